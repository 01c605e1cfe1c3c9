// Why the host lost audio, or hears some twice: each dropout the streaming
// engine finds names its cause, for the traces.
#pragma once

#include <cstddef>
#include <iterator>

enum class DropoutCause {
    PeriodWaitFailed,   // the wait for a period failed: a ring error flag, a broken ring header, a failed wait
    InputNotReleased,   // an input period could not be handed back to its ring
    OutputRefused,      // the output ring refused a period
};

inline constexpr const char* kDropoutCauseNames[] = {
    "period wait failed",
    "input period not released",
    "output period refused",
};

static_assert(std::size(kDropoutCauseNames) == static_cast<std::size_t>(DropoutCause::OutputRefused) + 1,
              "every cause has its name");

constexpr const char* DropoutCauseName(DropoutCause cause) {
    return kDropoutCauseNames[static_cast<std::size_t>(cause)];
}

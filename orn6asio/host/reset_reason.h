// Why the driver asks the host to reset (asioMessage with kAsioResetRequest).
// Every reset request names its reason; the reason alone decides whether the
// request carries the rate flag, which blocks createBuffers and start until
// the host has disposed its buffers.
#pragma once

#include <cstddef>
#include <iterator>

enum class ResetReason {
    PanelChangedRate,             // the panel changed the sampling rate while the host holds buffers
    PanelChangedBufferSize,       // ... the buffer-size index, while the host holds buffers
    PanelChangedUnit,             // ... the selected unit, while the host holds buffers
    UnitStoppedAnswering,         // a unit did not answer while the host holds buffers
    BufferSizeNotOffered,         // start with a buffer size the current rate does not offer
    BufferSizeSettingChanged,     // start while the buffer-size setting differs from the host's buffers
    StreamGaveUp,                 // the streaming thread gave up after a unit failure
    StreamDidNotEnd,              // the streaming thread did not end within its time after a stop
    RateChangedWhilePrepared,     // setSampleRate changed the rate under the host's buffers
    RunningRateRefused,           // setSampleRate while running: the units refused the new rate
    RunningRateNotRestarted,      // setSampleRate while running: the stream did not start at the new rate
    FormatChangedWhilePrepared,   // kAsioSetIoFormat changed the format under the host's buffers
    UnitsOffAfterWake,            // the units were still off ten power polls after a wake-up
    PowerQueryFailedAfterWake,    // the power state could not be asked after a wake-up
    RestartAfterWakeFailed,       // the stream did not start again after a wake-up
};

struct ResetRule {
    ResetReason reason;
    bool rateFlag;    // the host's buffers no longer fit: blocks createBuffers and start
    const char* name; // for traces
};

inline constexpr ResetRule kResetRules[] = {
    {ResetReason::PanelChangedRate, true, "panel changed the rate"},
    {ResetReason::PanelChangedBufferSize, false, "panel changed the buffer size"},
    {ResetReason::PanelChangedUnit, false, "panel changed the unit"},
    {ResetReason::UnitStoppedAnswering, true, "unit stopped answering"},
    {ResetReason::BufferSizeNotOffered, true, "buffer size not offered"},
    {ResetReason::BufferSizeSettingChanged, false, "buffer-size setting changed"},
    {ResetReason::StreamGaveUp, true, "stream gave up"},
    {ResetReason::StreamDidNotEnd, true, "stream did not end"},
    {ResetReason::RateChangedWhilePrepared, true, "rate changed while prepared"},
    {ResetReason::RunningRateRefused, true, "running rate refused"},
    {ResetReason::RunningRateNotRestarted, true, "running rate not restarted"},
    {ResetReason::FormatChangedWhilePrepared, true, "format changed while prepared"},
    {ResetReason::UnitsOffAfterWake, true, "units off after wake-up"},
    {ResetReason::PowerQueryFailedAfterWake, true, "power query failed after wake-up"},
    {ResetReason::RestartAfterWakeFailed, true, "restart after wake-up failed"},
};

// Every reason has its row, in the order of the enumeration.
static_assert([] {
    for (std::size_t i = 0; i < std::size(kResetRules); ++i) {
        if (static_cast<std::size_t>(kResetRules[i].reason) != i) {
            return false;
        }
    }
    return std::size(kResetRules) == static_cast<std::size_t>(ResetReason::RestartAfterWakeFailed) + 1;
}());

constexpr const ResetRule& ResetRuleOf(ResetReason reason) { return kResetRules[static_cast<std::size_t>(reason)]; }

// The rules of the IASIO calls in one table: in which driver states each call is
// legal, and what it answers otherwise. Every call enters the driver through
// CKyxAsioDriver::Enter, which applies its row; the bodies only do their job.
#pragma once

#include <cstdint>

#include "host/iasio.h"

// Driver states.
enum : long { LOADED = 0, INITIALIZED = 1, PREPARED = 2, RUNNING = 3, SUSPENDED = 4 };

enum class AsioCall : std::uint8_t {
    Init,
    GetDriverName,
    GetDriverVersion,
    GetErrorMessage,
    Start,
    Stop,
    GetChannels,
    GetLatencies,
    GetBufferSize,
    CanSampleRate,
    GetSampleRate,
    SetSampleRate,
    GetClockSources,
    SetClockSource,
    GetSamplePosition,
    GetChannelInfo,
    CreateBuffers,
    DisposeBuffers,
    ControlPanel,
    Future,
    OutputReady,
};

struct CallRule {
    AsioCall call;
    const char* name;
    std::uint32_t legalStates;  // bit (1 << state) for each state the call is legal in
    ASIOError refusal;          // the answer outside those states
    const char* refusalText;    // stored as the error text on refusal, or null
    bool answersBool;           // answers ASIOBool: a failing body answers ASIOFalse
};

const CallRule& RuleOf(AsioCall call) noexcept;
bool IsLegal(const CallRule& rule, long state) noexcept;

// Names for traces: "LOADED" … "RUNNING", else "Unknown"; ASIOError values by their names.
const char* StateName(long state) noexcept;
const char* ErrorName(ASIOError error) noexcept;

// The two trace sites of every call. Callers look at g_trace.IsEnabled first, so
// that a call made from inside a buffer switch costs one branch while tracing is off.
void TraceCallEntry(const CallRule& rule, long state) noexcept;
void TraceCallExit(const CallRule& rule, long result) noexcept;

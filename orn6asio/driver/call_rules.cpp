/*
 * Holds one constant row per IASIO call and answers from it whether the call is legal in a given
 * driver state. RuleOf finds the row by using the call's enum value as an index, IsLegal tests the
 * state against the row's bit mask, and the two trace functions turn row, state and result into
 * readable text. Nothing here changes after compilation, so no lock is needed. The verdict holds
 * only for the state passed in; a body whose state may change meanwhile has to look again under
 * its own lock, as CreateBuffers does.
 */
#include "driver/call_rules.h"

#include <iterator>

#include "trace/trace.h"

namespace {

// {1D0A5F43-3C5B-4F0E-9E4B-2A6B8C1D7E21}
constexpr GUID kTraceMessages{0x1d0a5f43, 0x3c5b, 0x4f0e, {0x9e, 0x4b, 0x2a, 0x6b, 0x8c, 0x1d, 0x7e, 0x21}};

enum Message : USHORT {
    kCallEntered = 1,
    kCallRefused,
    kCallEnded,
};

// The state must lie in 0 to 31, since a shift outside the width of the type is undefined; IsLegal
// checks the range first.
constexpr std::uint32_t Bit(long state) { return 1u << state; }

// The five bits make 31, and without LOADED 30. A new state must be added here, and to the range
// in IsLegal if it lies beyond SUSPENDED.
constexpr std::uint32_t kEveryState = Bit(LOADED) | Bit(INITIALIZED) | Bit(PREPARED) | Bit(RUNNING) | Bit(SUSPENDED);
constexpr std::uint32_t kAfterInit = kEveryState & ~Bit(LOADED);

constexpr char kAlreadyInitialized[] = "ASIO driver was initialized before this time.\n";

//   call                         name                  legal in                        otherwise
constexpr CallRule kRules[] = {
    {AsioCall::Init,              "init",              Bit(LOADED),                    ASIOFalse,      kAlreadyInitialized, true},
    {AsioCall::GetDriverName,     "getDriverName",     kEveryState,                    ASE_OK,         nullptr, false},
    {AsioCall::GetDriverVersion,  "getDriverVersion",  kEveryState,                    ASE_OK,         nullptr, false},
    {AsioCall::GetErrorMessage,   "getErrorMessage",   kEveryState,                    ASE_OK,         nullptr, false},
    {AsioCall::Start,             "start",             Bit(PREPARED) | Bit(SUSPENDED), ASE_NotPresent, nullptr, false},
    // Legal everywhere; it acts in RUNNING and SUSPENDED only.
    {AsioCall::Stop,              "stop",              kEveryState,                    ASE_OK,         nullptr, false},
    {AsioCall::GetChannels,       "getChannels",       kAfterInit,                     ASE_NotPresent, nullptr, false},
    {AsioCall::GetLatencies,      "getLatencies",      kAfterInit,                     ASE_NotPresent, nullptr, false},
    {AsioCall::GetBufferSize,     "getBufferSize",     kAfterInit,                     ASE_NotPresent, nullptr, false},
    {AsioCall::CanSampleRate,     "canSampleRate",     kAfterInit,                     ASE_NotPresent, nullptr, false},
    {AsioCall::GetSampleRate,     "getSampleRate",     kAfterInit,                     ASE_NotPresent, nullptr, false},
    {AsioCall::SetSampleRate,     "setSampleRate",     kAfterInit,                     ASE_NotPresent, nullptr, false},
    {AsioCall::GetClockSources,   "getClockSources",   kAfterInit,                     ASE_NotPresent, nullptr, false},
    {AsioCall::SetClockSource,    "setClockSource",    kAfterInit,                     ASE_NotPresent, nullptr, false},
    {AsioCall::GetSamplePosition, "getSamplePosition", kAfterInit,                     ASE_NotPresent, nullptr, false},
    {AsioCall::GetChannelInfo,    "getChannelInfo",    kAfterInit,                     ASE_NotPresent, nullptr, false},
    {AsioCall::CreateBuffers,     "createBuffers",     Bit(INITIALIZED),               ASE_NotPresent, nullptr, false},
    {AsioCall::DisposeBuffers,    "disposeBuffers",    Bit(PREPARED),                  ASE_NotPresent, nullptr, false},
    {AsioCall::ControlPanel,      "controlPanel",      kEveryState,                    ASE_OK,         nullptr, false},
    {AsioCall::Future,            "future",            kEveryState,                    ASE_OK,         nullptr, false},
    // Legal everywhere; it acts in RUNNING only.
    {AsioCall::OutputReady,       "outputReady",       kEveryState,                    ASE_OK,         nullptr, false},
};

// Counts on OutputReady being the last enumerator. A call added before it without a row stops the
// build, but one added after it would go unnoticed until this line names the new last call.
static_assert(std::size(kRules) == static_cast<std::size_t>(AsioCall::OutputReady) + 1, "one row per call");

constexpr bool RowsInCallOrder() {
    for (std::size_t i = 0; i < std::size(kRules); ++i) {
        if (static_cast<std::size_t>(kRules[i].call) != i) {
            return false;
        }
    }
    return true;
}
// The size alone would not catch two swapped rows, which would give each of those calls the
// other's rules.
static_assert(RowsInCallOrder(), "rows in the order of AsioCall");

} // namespace

// Indexes without a bounds check, so the argument must be a declared enumerator; the two
// assertions above then guarantee the right row.
const CallRule& RuleOf(AsioCall call) noexcept { return kRules[static_cast<std::size_t>(call)]; }

bool IsLegal(const CallRule& rule, long state) noexcept {
    // The range test comes first so that Bit never sees a bad shift. For start the mask is 4 + 16
    // = 20: PREPARED (4) passes, RUNNING (8) gives 0 and is refused.
    return state >= LOADED && state <= SUSPENDED && (rule.legalStates & Bit(state)) != 0;
}

const char* StateName(long state) noexcept {
    switch (state) {
    case LOADED:
        return "LOADED";
    case INITIALIZED:
        return "INITIALIZED";
    case PREPARED:
        return "PREPARED";
    case RUNNING:
        return "RUNNING";
    // SUSPENDED lands here too, so a trace shows it the same way as a value out of range.
    default:
        return "Unknown";
    }
}

const char* ErrorName(ASIOError error) noexcept {
    switch (error) {
    case ASE_OK:
        return "ASE_OK";
    case ASE_SUCCESS:
        return "ASE_SUCCESS";
    case ASE_NotPresent:
        return "ASE_NotPresent";
    case ASE_HWMalfunction:
        return "ASE_HWMalfunction";
    case ASE_InvalidParameter:
        return "ASE_InvalidParameter";
    case ASE_InvalidMode:
        return "ASE_InvalidMode";
    case ASE_SPNotAdvancing:
        return "ASE_SPNotAdvancing";
    case ASE_NoClock:
        return "ASE_NoClock";
    case ASE_NoMemory:
        return "ASE_NoMemory";
    default:
        return "Unknown";
    }
}

// Legality is worked out again from the state given, so the caller must pass the same state it
// decides by, or the trace may contradict the answer.
void TraceCallEntry(const CallRule& rule, long state) noexcept {
    Trace(TraceLevel::Information, kTraceMessages, IsLegal(rule, state) ? kCallEntered : kCallRefused, rule.name,
          StateName(state));
}

void TraceCallExit(const CallRule& rule, long result) noexcept {
    // ASIOFalse and ASE_OK are both 0, so the number alone cannot tell failure from success.
    // Without the row's flag, a failed init would be traced as "ASE_OK".
    Trace(TraceLevel::Information, kTraceMessages, kCallEnded, rule.name,
          rule.answersBool ? (result != ASIOFalse ? "ASIOTrue" : "ASIOFalse") : ErrorName(result));
}

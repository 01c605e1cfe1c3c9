#include "call_model.h"

#include <initializer_list>

namespace HostFuzz {

namespace {

bool OneOf(long result, std::initializer_list<long> results) {
    for (const long r : results) {
        if (r == result) {
            return true;
        }
    }
    return false;
}

// What a call's body may answer once the call is legal. `valid` arguments are
// ones a careful host passes: pointers to its own memory, channels the driver
// reported, a size from getBufferSize, a listed rate.
bool BodyMayAnswer(AsioCall call, bool valid, long result, bool unitGone) {
    switch (call) {
    case AsioCall::Init:
        return OneOf(result, {ASIOTrue, ASIOFalse});
    case AsioCall::GetDriverName:
    case AsioCall::GetErrorMessage:
    case AsioCall::ControlPanel:
    case AsioCall::OutputReady:
        return result == ASE_OK;
    case AsioCall::GetDriverVersion:
        return result > 0;
    case AsioCall::Start:
        // A unit that does not answer, a buffer size the settings no longer
        // offer, a unit that refuses to start.
        return OneOf(result, {ASE_OK, ASE_NotPresent, ASE_InvalidMode, ASE_HWMalfunction});
    case AsioCall::Stop:
        // Not present: the unit stayed asleep while the stop waited for it.
        return OneOf(result, {ASE_OK, ASE_NotPresent});
    case AsioCall::GetChannels:
        return valid ? OneOf(result, {ASE_OK, ASE_NotPresent}) : result == ASE_InvalidParameter;
    case AsioCall::GetLatencies:
    case AsioCall::GetBufferSize:
    case AsioCall::GetSampleRate:
    case AsioCall::GetClockSources:
    case AsioCall::GetSamplePosition:
        return result == (valid ? ASE_OK : ASE_InvalidParameter);
    case AsioCall::GetChannelInfo:
        return result == (valid ? ASE_OK : ASE_InvalidParameter) || (unitGone && result == ASE_InvalidParameter);
    case AsioCall::CanSampleRate:
        return valid ? OneOf(result, {ASE_OK, ASE_NoClock}) : result == ASE_NoClock;
    case AsioCall::SetSampleRate:
        // A unit that refuses the rate or does not answer, a layout the buffers
        // do not fit, a stream that could not start again. A rate of 0 is a mode
        // the driver does not have; a unit asleep is not asked about any rate.
        return valid ? OneOf(result, {ASE_OK, ASE_NoClock, ASE_InvalidMode, ASE_NotPresent, ASE_HWMalfunction})
                     : OneOf(result, {ASE_NoClock, ASE_InvalidMode, ASE_NotPresent});
    case AsioCall::SetClockSource:
        return result == (valid ? ASE_OK : ASE_NotPresent);
    case AsioCall::CreateBuffers:
        // Valid: a unit that does not answer or refuses, a rate change the host
        // has not taken up yet, a size the DSD format has no period for.
        return valid ? OneOf(result, {ASE_OK, ASE_NotPresent, ASE_NoClock, ASE_HWMalfunction, ASE_NoMemory,
                                      ASE_InvalidParameter, ASE_InvalidMode})
                     : OneOf(result, {ASE_NotPresent, ASE_NoClock, ASE_InvalidParameter, ASE_InvalidMode});
    case AsioCall::DisposeBuffers:
        // Not present: another thread disposed of them or started a stream first.
        return OneOf(result, {ASE_OK, ASE_NotPresent});
    case AsioCall::Future:
        return valid ? OneOf(result, {ASE_SUCCESS, ASE_NotPresent, ASE_InvalidParameter})
                     : result == ASE_InvalidParameter;
    }
    return false;
}

} // namespace

bool MayAnswer(AsioCall call, bool validArguments, long state, long result, bool unitGone) {
    const CallRule& rule = RuleOf(call);
    if (!IsLegal(rule, state)) {
        return result == rule.refusal;
    }
    return BodyMayAnswer(call, validArguments, result, unitGone);
}

StateSet StatesAfter(AsioCall call, long state, long result) {
    const StateSet same = StateBit(state);
    if (!IsLegal(RuleOf(call), state)) {
        return same;
    }
    switch (call) {
    case AsioCall::Init:
        return StateBit(result == ASIOTrue ? INITIALIZED : LOADED);
    case AsioCall::Start:
        return result == ASE_OK ? StateBit(RUNNING) : same;
    case AsioCall::Stop:
        return (state == RUNNING || state == SUSPENDED) ? (same | StateBit(PREPARED)) : same;
    case AsioCall::SetSampleRate:
        // A running change whose stream does not come back leaves it PREPARED.
        return state == RUNNING ? (same | StateBit(PREPARED)) : same;
    case AsioCall::CreateBuffers:
        return result == ASE_OK ? StateBit(PREPARED) : same;
    case AsioCall::DisposeBuffers:
        return result == ASE_OK ? StateBit(INITIALIZED) : same;
    default:
        return same;
    }
}

bool CCallModel::Allows(AsioCall call, bool validArguments, long result) const {
    for (long state = LOADED; state <= SUSPENDED; ++state) {
        if ((m_possible & StateBit(state)) != 0 && MayAnswer(call, validArguments, state, result, m_unitGone)) {
            return true;
        }
    }
    return false;
}

bool CCallModel::Observe(AsioCall call, bool validArguments, long result) {
    StateSet next = 0;
    for (long state = LOADED; state <= SUSPENDED; ++state) {
        if ((m_possible & StateBit(state)) != 0 && MayAnswer(call, validArguments, state, result, m_unitGone)) {
            next |= StatesAfter(call, state, result);
        }
    }
    if (next == 0) {
        return false;
    }
    m_possible = next;
    Widen();
    return true;
}

void CCallModel::AllowAny(const std::vector<AsioCall>& calls) {
    static constexpr long kResults[] = {ASIOFalse, ASIOTrue, ASE_SUCCESS, ASE_NotPresent, ASE_HWMalfunction,
                                        ASE_InvalidParameter, ASE_InvalidMode, ASE_NoClock, ASE_NoMemory};
    for (StateSet before = 0; before != m_possible;) {
        before = m_possible;
        for (long state = LOADED; state <= SUSPENDED; ++state) {
            if ((before & StateBit(state)) == 0) {
                continue;
            }
            for (const AsioCall call : calls) {
                for (const long result : kResults) {
                    if (MayAnswer(call, true, state, result)) {
                        m_possible |= StatesAfter(call, state, result);
                    }
                }
            }
        }
    }
    Widen();
}

const char* CallName(AsioCall call) { return RuleOf(call).name; }

const char* ResultName(AsioCall call, long result) {
    if (RuleOf(call).answersBool) {
        return result == ASIOFalse ? "ASIOFalse" : "ASIOTrue";
    }
    return ErrorName(result);
}

std::string StatesText(StateSet states) {
    std::string text;
    for (long state = LOADED; state <= SUSPENDED; ++state) {
        if ((states & StateBit(state)) != 0) {
            text += text.empty() ? "" : "|";
            text += state == SUSPENDED ? "SUSPENDED" : StateName(state);
        }
    }
    return text.empty() ? "none" : text;
}

} // namespace HostFuzz

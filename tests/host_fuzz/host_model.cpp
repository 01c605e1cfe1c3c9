#include "host_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

namespace HostFuzz {

namespace {

// The rates the interface's driver offers, as its documentation lists them.
constexpr std::array<double, 13> kPcmRates{32000,  44100,  48000,  88200,   96000,   176400, 192000,
                                          352800, 384000, 705600, 768000, 1411200, 1536000};
constexpr std::array<double, 10> kDsdRates{2822400, 5644800,  11289600, 22579200, 45158400,
                                          3072000, 6144000, 12288000, 24576000, 49152000};
// The buffer sizes in unit frames, one row per rate (44100, 48000, 88200, 96000;
// every other rate, DSD included, uses the first), one column per setting.
constexpr double kRowRates[] = {44100, 48000, 88200, 96000};
constexpr std::uint32_t kBufferFrames[4][6] = {
    {64, 64, 128, 256, 256, 512},
    {64, 64, 128, 128, 256, 512},
    {64, 128, 128, 256, 256, 512},
    {64, 64, 128, 128, 256, 512},
};
constexpr long kDsdSamplesPerWord = 32;
// The periods the units take, in frames.
constexpr long kSmallestPeriod = 64;
constexpr long kLargestPeriod = 2048;

template <std::size_t N>
bool Listed(const std::array<double, N>& rates, double rate) {
    return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

std::vector<long> Union(std::vector<long> answers, std::initializer_list<long> more) {
    for (const long answer : more) {
        if (std::find(answers.begin(), answers.end(), answer) == answers.end()) {
            answers.push_back(answer);
        }
    }
    return answers;
}

bool Contains(const std::vector<long>& answers, long result) {
    return std::find(answers.begin(), answers.end(), result) != answers.end();
}

// Whether the call is legal in the state, from the interface's rules: init only
// before it; createBuffers only without buffers; disposeBuffers only with
// buffers and no stream; start with buffers and no stream (or asleep); stop and
// the informational calls always; the rest once init succeeded.
bool Legal(HostCall call, long state) {
    switch (call) {
    case HostCall::Init:
        return state == kLoaded;
    case HostCall::GetDriverName:
    case HostCall::GetDriverVersion:
    case HostCall::GetErrorMessage:
    case HostCall::ControlPanel:
    case HostCall::Future:
    case HostCall::OutputReady:
    case HostCall::Stop:
        return true;
    case HostCall::CreateBuffers:
        return state == kInitialized;
    case HostCall::DisposeBuffers:
        return state == kPrepared;
    case HostCall::Start:
        return state == kPrepared || state == kSuspended;
    default:
        return state != kLoaded;
    }
}

long Refusal(HostCall call) { return call == HostCall::Init ? long{ASIOFalse} : long{ASE_NotPresent}; }

} // namespace

void CHostModel::Begin(const UnitShape& unit, std::uint32_t storedRate) {
    *this = CHostModel();
    m_unit = unit;
    m_storedRate = storedRate;
}

bool CHostModel::RateSupported(double rate, long format) const {
    if (!(rate > 0) || std::floor(rate) != rate) {
        return false;
    }
    double unitRate = rate;
    if (format == kDsdFormat) {
        if (!Listed(kDsdRates, rate)) {
            return false;
        }
        unitRate = rate / kDsdSamplesPerWord;
    }
    return Listed(kPcmRates, unitRate) && unitRate >= m_unit.minRate && unitRate <= m_unit.maxRate;
}

// DSD needs units that all take it and 32-bit words; before init no unit is known.
bool CHostModel::DsdAllowed(long state) const { return state != kLoaded && m_unit.dsd && m_unit.bits == 32; }

// Whether the rate and the format in force offer `size`: unknown while either
// is, since the same number of samples is a different period in PCM and DSD.
CHostModel::Knowledge CHostModel::SizeOffered(long size) const {
    if (m_rate == 0 || m_format == kUnknownFormat || size <= 0) {
        return kUnknown;
    }
    const long frames = m_format == kDsdFormat ? size / kDsdSamplesPerWord : size;
    std::size_t row = 0;
    for (std::size_t i = 0; i < std::size(kRowRates); ++i) {
        if (m_rate == kRowRates[i]) {
            row = i;
        }
    }
    const auto& sizes = kBufferFrames[row];
    const bool offered =
        (m_format != kDsdFormat || size % kDsdSamplesPerWord == 0) &&
        std::find(std::begin(sizes), std::end(sizes), static_cast<std::uint32_t>(frames)) != std::end(sizes);
    return offered ? kYes : kNo;
}

std::vector<long> CHostModel::Answers(HostCall call, const Arguments& a, long state, bool inside) const {
    if (!Legal(call, state)) {
        return {Refusal(call)};
    }
    const bool trouble = m_unitTrouble;
    switch (call) {
    case HostCall::Init:
        // A unit of any of the widths the driver takes comes up; one in trouble
        // may not, nor can the settings be read while another process holds them.
        return trouble || m_settingsHeld ? std::vector<long>{ASIOTrue, ASIOFalse} : std::vector<long>{ASIOTrue};
    case HostCall::GetDriverName:
    case HostCall::GetErrorMessage:
    case HostCall::ControlPanel:
    case HostCall::OutputReady:
        return {ASE_OK};
    case HostCall::GetDriverVersion:
        return {1};
    case HostCall::Stop:
        // Before init no unit is there to stop; otherwise a stop always stops.
        if (state == kLoaded) {
            return {ASE_NotPresent};
        }
        // A reload after the unit went away leaves the driver without units.
        return trouble ? std::vector<long>{ASE_OK, ASE_NotPresent} : std::vector<long>{ASE_OK};
    case HostCall::Start: {
        // After a reset request with the rate flag the host must dispose of its
        // buffers first; a buffer size the rate does not offer is the wrong mode.
        std::vector<long> answers;
        if (m_resetPending != kNo) {
            answers.push_back(ASE_NotPresent);
        }
        if (m_resetPending != kYes) {
            if (m_sizeOffered != kNo) {
                answers.push_back(ASE_OK);
            }
            if (m_sizeOffered != kYes) {
                answers.push_back(ASE_InvalidMode);
            }
        }
        if (trouble) {
            // Units asleep or gone, or refusing to start.
            answers = Union(answers, {ASE_NotPresent, ASE_HWMalfunction});
        }
        if (inside) {
            // After a stop inside the buffer switch the old stream's thread is the caller's own.
            answers = Union(answers, {ASE_NotPresent});
        }
        return answers;
    }
    case HostCall::GetChannels:
        if (!a.valid) {
            return {ASE_InvalidParameter};
        }
        return trouble ? std::vector<long>{ASE_OK, ASE_NotPresent} : std::vector<long>{ASE_OK};
    case HostCall::GetLatencies:
    case HostCall::GetBufferSize:
    case HostCall::GetSampleRate:
    case HostCall::GetClockSources:
    case HostCall::GetSamplePosition:
        return {a.valid ? ASE_OK : ASE_InvalidParameter};
    case HostCall::CanSampleRate:
        if (m_format == kUnknownFormat || trouble) {
            return {ASE_OK, ASE_NoClock};
        }
        return {RateSupported(a.rate, m_format) ? ASE_OK : ASE_NoClock};
    case HostCall::SetSampleRate: {
        // 0 asks for an external clock, which the driver does not have.
        if (a.rate == 0) {
            return {ASE_InvalidMode};
        }
        const bool pcm = RateSupported(a.rate, kPcmFormat);
        const bool dsd = RateSupported(a.rate, kDsdFormat);
        const bool supported = m_format == kDsdFormat ? dsd : m_format == kPcmFormat ? pcm : pcm || dsd;
        const bool unsupported = m_format == kDsdFormat ? !dsd : m_format == kPcmFormat ? !pcm : !(pcm && dsd);
        std::vector<long> answers;
        if (unsupported || trouble) {
            answers.push_back(ASE_NoClock);
        }
        if (trouble || m_settingsHeld) {
            // The units' power is waited for, and the settings taken, before the rate is judged.
            answers = Union(answers, {ASE_NotPresent});
        }
        if (supported) {
            answers.push_back(ASE_OK);
            if (trouble || m_settingsHeld) {
                // Units asleep, refusing the rate or not restarting; the settings out of reach.
                answers = Union(answers, {ASE_NotPresent, ASE_HWMalfunction});
            }
            if (inside && state == kRunning) {
                // No stream can begin inside the old one's buffer switch.
                answers = Union(answers, {ASE_NotPresent});
            }
            if (state == kRunning && m_resetPending != kNo) {
                // A running change starts the stream again, which a pending reset request refuses.
                answers = Union(answers, {ASE_NotPresent});
            }
        }
        return answers;
    }
    case HostCall::SetClockSource:
        return {a.reference == 0 ? ASE_OK : ASE_NotPresent};
    case HostCall::GetChannelInfo:
        if (!a.valid) {
            return {ASE_InvalidParameter};
        }
        return trouble ? std::vector<long>{ASE_OK, ASE_InvalidParameter} : std::vector<long>{ASE_OK};
    case HostCall::CreateBuffers: {
        // A size of no period at all: none, or in DSD not a whole number of 32-sample words.
        const bool wholeWords = a.bufferSize % kDsdSamplesPerWord == 0;
        const bool takenPcm = a.valid && a.bufferSize > 0;
        const bool takenDsd = takenPcm && wholeWords;
        // The units take periods of 64 to 2048 frames and refuse the buffer request for others.
        const auto unitsTake = [&a](bool dsd) {
            const long frames = dsd ? a.bufferSize / kDsdSamplesPerWord : a.bufferSize;
            return frames >= kSmallestPeriod && frames <= kLargestPeriod ? ASE_OK : ASE_HWMalfunction;
        };
        // The pointers and the count are looked at first, then the units are set
        // to the current rate: after a switch of format the rate the driver holds
        // may be one the units cannot run in it. The size and the channels come after.
        const bool rateKnown = m_rate != 0 && m_format != kUnknownFormat;
        const bool rateRefused = rateKnown && !RateSupported(m_rate, m_format);
        std::vector<long> answers;
        if (!a.countValid) {
            answers.push_back(ASE_InvalidParameter);
        } else if (rateRefused) {
            answers.push_back(ASE_NoClock);
        } else {
            if (!rateKnown) {
                answers.push_back(ASE_NoClock);
            }
            if (m_format != kDsdFormat ? takenPcm : takenDsd) {
                answers.push_back(unitsTake(m_format == kDsdFormat));
            }
            if (m_format != kPcmFormat ? !takenDsd : !takenPcm) {
                answers = Union(answers, {ASE_InvalidParameter});
            }
        }
        if (m_format == kUnknownFormat && takenDsd) {
            answers = Union(answers, {unitsTake(true)});
        }
        if (trouble) {
            // Units asleep, gone (no channels), refusing the rate or the buffers.
            answers = Union(answers, {ASE_NotPresent, ASE_NoClock, ASE_HWMalfunction, ASE_InvalidParameter});
        }
        if (m_settingsHeld) {
            answers = Union(answers, {ASE_NotPresent});
        }
        return answers;
    }
    case HostCall::DisposeBuffers:
        return {ASE_OK};
    case HostCall::Future:
        switch (a.selector) {
        case kAsioEnableTimeCodeRead:
        case kAsioDisableTimeCodeRead:
        case kAsioCanTimeInfo:
        case kAsioCanTimeCode:
            return {ASE_SUCCESS};
        case kAsioSetInputMonitor:
        case kAsioCanInputMonitor:
            return {ASE_NotPresent};
        case kAsioGetIoFormat:
            return {a.formatType < 0 ? ASE_InvalidParameter : ASE_SUCCESS};
        case kAsioCanDoIoFormat:
        case kAsioSetIoFormat:
            // A format the units cannot give is neither done nor taken: DSD
            // needs units that all take it and 32-bit words.
            if (a.formatType == kPcmFormat) {
                return {ASE_SUCCESS};
            }
            if (a.formatType == kDsdFormat) {
                if (trouble && state != kLoaded) {
                    return {ASE_SUCCESS, ASE_InvalidParameter};
                }
                return {DsdAllowed(state) ? ASE_SUCCESS : ASE_InvalidParameter};
            }
            return {ASE_InvalidParameter};
        default:
            return {ASE_InvalidParameter};
        }
    }
    return {};
}

StateSet CHostModel::StatesAfter(HostCall call, const Arguments& /*arguments*/, long state, long result) const {
    const StateSet same = StateBit(state);
    if (!Legal(call, state)) {
        return same;
    }
    switch (call) {
    case HostCall::Init:
        return StateBit(result == ASIOTrue ? kInitialized : kLoaded);
    case HostCall::Start:
        return result == ASE_OK ? StateBit(kRunning) : same;
    case HostCall::Stop:
        // A stop always ends a stream, whatever the units answer.
        return state == kRunning || state == kSuspended ? StateBit(kPrepared) : same;
    case HostCall::SetSampleRate:
        // A running change that could not start again leaves the stream stopped.
        return state == kRunning && result != ASE_OK ? (same | StateBit(kPrepared)) : same;
    case HostCall::CreateBuffers:
        return result == ASE_OK ? StateBit(kPrepared) : same;
    case HostCall::DisposeBuffers:
        return result == ASE_OK ? StateBit(kInitialized) : same;
    default:
        return same;
    }
}

bool CHostModel::Allows(HostCall call, const Arguments& arguments, long result) const {
    for (long state = kLoaded; state < kStateCount; ++state) {
        if ((m_possible & StateBit(state)) != 0 && Contains(Answers(call, arguments, state), result)) {
            return true;
        }
    }
    return false;
}

CHostModel CHostModel::Unknowing(const UnitShape& unit, bool unitTrouble, bool settingsHeld) {
    CHostModel model;
    model.m_unit = unit;
    model.m_possible = kStreamStates;
    model.m_format = kUnknownFormat;
    model.m_resetPending = kUnknown;
    model.m_sizeOffered = kUnknown;
    model.m_indexKnown = false;
    model.m_unitTrouble = unitTrouble;
    model.m_settingsHeld = settingsHeld;
    return model;
}

bool CHostModel::AllowsInside(HostCall call, const Arguments& arguments, long result) const {
    for (long state = kPrepared; state <= kSuspended; ++state) {
        if (Contains(Answers(call, arguments, state, true), result)) {
            return true;
        }
    }
    return false;
}

bool CHostModel::Observe(HostCall call, const Arguments& arguments, long result) {
    StateSet next = 0;
    StateSet explaining = 0;
    for (long state = kLoaded; state < kStateCount; ++state) {
        if ((m_possible & StateBit(state)) != 0 && Contains(Answers(call, arguments, state), result)) {
            next |= StatesAfter(call, arguments, state, result);
            explaining |= StateBit(state);
        }
    }
    if (next == 0) {
        return false;
    }
    Learn(call, arguments, explaining, result);
    m_possible = next;
    Widen();
    return true;
}

// What an answer tells about what the driver holds, besides its state.
void CHostModel::Learn(HostCall call, const Arguments& a, StateSet before, long result) {
    const bool succeeded = result == ASE_OK || result == ASE_SUCCESS || (call == HostCall::Init && result == ASIOTrue);
    if (!succeeded) {
        // A start in the wrong mode asks the host to reset with the rate flag.
        if (call == HostCall::Start && result == ASE_InvalidMode) {
            m_resetPending = kYes;
        }
        return;
    }
    const bool onlyPrepared = before == StateBit(kPrepared);
    switch (call) {
    case HostCall::Init:
        if ((before & StateBit(kLoaded)) != 0) {
            UnitsOpened();
            m_format = kPcmFormat;
            m_resetPending = kNo;
            m_rate = m_storedRate >= m_unit.minRate && m_storedRate <= m_unit.maxRate ? m_storedRate : 0;
        }
        break;
    case HostCall::SetSampleRate: {
        // With the rate in force unknown, so is whether this one changes it.
        const bool known = m_rate != 0;
        if ((!known || m_rate != a.rate) && (before & StateBit(kPrepared)) != 0) {
            // The host's buffers were made for the old rate.
            m_resetPending = onlyPrepared && known && m_resetPending != kUnknown ? kYes : kUnknown;
        }
        m_rate = a.rate;
        m_storedRate = static_cast<std::uint32_t>(a.rate);
        if (m_bufferSize != 0 && m_indexKnown && m_sizeOffered != kUnknown) {
            m_sizeOffered = SizeOffered(m_bufferSize);
        }
        break;
    }
    case HostCall::CreateBuffers:
        UnitsOpened();
        m_resetPending = kNo;
        m_bufferSize = a.bufferSize;
        m_sizeOffered = SizeOffered(m_bufferSize);
        break;
    case HostCall::DisposeBuffers:
        m_resetPending = kNo;
        break;
    case HostCall::Future:
        if (a.selector == kAsioSetIoFormat) {
            if ((before & StateBit(kPrepared)) != 0 && m_format != a.formatType) {
                m_resetPending = onlyPrepared && m_format != kUnknownFormat && m_resetPending != kUnknown ? kYes
                                                                                                          : kUnknown;
            }
            m_format = a.formatType;
        }
        break;
    default:
        break;
    }
}

std::string CHostModel::Expected(HostCall call, const Arguments& arguments) const {
    std::vector<long> all;
    for (long state = kLoaded; state < kStateCount; ++state) {
        if ((m_possible & StateBit(state)) != 0) {
            for (const long answer : Answers(call, arguments, state)) {
                if (!Contains(all, answer)) {
                    all.push_back(answer);
                }
            }
        }
    }
    std::string text;
    for (const long answer : all) {
        text += (text.empty() ? "" : " or ") + ResultName(call, answer);
    }
    return text.empty() ? "nothing" : text;
}

void CHostModel::AllowAny(const std::vector<HostCall>& calls) {
    static constexpr long kResults[] = {ASIOFalse, ASIOTrue, ASE_SUCCESS, ASE_NotPresent, ASE_HWMalfunction,
                                        ASE_InvalidParameter, ASE_InvalidMode, ASE_NoClock, ASE_NoMemory};
    for (const HostCall call : calls) {
        if (call == HostCall::SetSampleRate) {
            m_rate = 0;
        } else if (call == HostCall::Future) {
            m_format = kUnknownFormat;
        } else if (call == HostCall::CreateBuffers) {
            m_bufferSize = 0;
        }
    }
    m_resetPending = kUnknown;
    m_sizeOffered = kUnknown;
    const Arguments any;
    for (StateSet before = 0; before != m_possible;) {
        before = m_possible;
        for (long state = kLoaded; state < kStateCount; ++state) {
            if ((before & StateBit(state)) == 0) {
                continue;
            }
            for (const HostCall call : calls) {
                for (const long result : kResults) {
                    m_possible |= StatesAfter(call, any, state, result);
                }
            }
        }
    }
    Widen();
}

// init and createBuffers succeed only with the unit opened and answering.
void CHostModel::UnitsOpened() {
    m_unitsMayBeClosed = false;
    m_unitTrouble = m_unitFaulted;
}

void CHostModel::UnitTrouble(bool on) {
    m_unitFaulted = on || m_unitGoneForGood;
    m_unitsMayBeClosed = m_unitsMayBeClosed || on;
    m_unitTrouble = m_unitFaulted || m_unitsMayBeClosed;
}

void CHostModel::SettingsWritten(std::uint32_t storedRate) {
    if (storedRate != 0) {
        m_storedRate = storedRate;
    }
    m_rate = 0;
    m_indexKnown = false;
    m_resetPending = kUnknown;
    m_sizeOffered = kUnknown;
}

void CHostModel::StreamMayMove() {
    m_streamMoves = true;
    Widen();
}

void CHostModel::Widen() {
    if (m_streamMoves && (m_possible & kStreamStates) != 0) {
        m_possible |= kStreamStates;
    }
}

const char* CallName(HostCall call) {
    static const char* const kNames[] = {
        "init",           "getDriverName",   "getDriverVersion", "getErrorMessage", "start",
        "stop",           "getChannels",     "getLatencies",     "getBufferSize",   "canSampleRate",
        "getSampleRate",  "setSampleRate",   "getClockSources",  "setClockSource",  "getSamplePosition",
        "getChannelInfo", "createBuffers",   "disposeBuffers",   "controlPanel",    "future",
        "outputReady",
    };
    return kNames[static_cast<std::size_t>(call)];
}

std::string ResultName(HostCall call, long result) {
    if (call == HostCall::Init) {
        return result == ASIOFalse ? "ASIOFalse" : "ASIOTrue";
    }
    if (call == HostCall::GetDriverVersion) {
        return std::to_string(result);
    }
    switch (result) {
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
        return std::to_string(result);
    }
}

std::string StatesText(StateSet states) {
    static const char* const kNames[] = {"LOADED", "INITIALIZED", "PREPARED", "RUNNING", "SUSPENDED"};
    std::string text;
    for (long state = kLoaded; state < kStateCount; ++state) {
        if ((states & StateBit(state)) != 0) {
            text += text.empty() ? "" : "|";
            text += kNames[state];
        }
    }
    return text.empty() ? "none" : text;
}

} // namespace HostFuzz

#include "host_sequence.h"

#include <cmath>
#include <cwchar>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

#include "registered_driver.h"
#include "sync/mutex_guard.h"
#include "sync/settings_mutex.h"
#include "sync/settings_notice.h"
#include "sync/unique_handle.h"
#include "test_host.h"

namespace HostFuzz {

using DriverTest::CTestHost;

namespace {

constexpr int kChannelsEachWay = 2; // the bench unit: 2 in, 2 out

bool Chance(std::mt19937& rng, int percent) { return static_cast<int>(rng() % 100) < percent; }

int Pick(std::mt19937& rng, int count) { return static_cast<int>(rng() % static_cast<std::uint32_t>(count)); }

template <class T, std::size_t N>
const T& PickOf(std::mt19937& rng, const T (&items)[N]) {
    return items[rng() % N];
}

// The emulator's words are ASCII.
std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (const wchar_t c : text) {
        narrow += static_cast<char>(c);
    }
    return narrow;
}

std::string Number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// Rates a host may ask for, and values no host should.
constexpr double kListedRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
const double kStrangeRates[] = {0, -44100, 12345, 1e12, std::numeric_limits<double>::quiet_NaN()};

Invocation Simple(AsioCall call, long (*make)(IASIO*)) {
    return {call, true, CallName(call), [make](IASIO* driver) { return make(driver); }};
}

Invocation RateCall(std::mt19937& rng, AsioCall call) {
    const bool valid = !Chance(rng, 15);
    const double rate = valid ? PickOf(rng, kListedRates) : PickOf(rng, kStrangeRates);
    const std::string text = std::string(CallName(call)) + "(" + Number(rate) + ")";
    if (call == AsioCall::SetSampleRate) {
        return {call, valid, text, [rate](IASIO* driver) { return driver->setSampleRate(rate); }};
    }
    return {call, valid, text, [rate](IASIO* driver) { return driver->canSampleRate(rate); }};
}

// createBuffers as a host makes it: the driver's preferred size, some of its
// channels; or with one thing wrong.
Invocation CreateBuffersCall(std::mt19937& rng) {
    struct Shape {
        int count;
        int channels[5];
        bool inputs[5];
        long size;
        bool nullInfos;
        bool nullCallbacks;
    } shape{};
    shape.count = 1 + Pick(rng, 4);
    for (int i = 0; i < shape.count; ++i) {
        // Each of the four channels once.
        shape.inputs[i] = i % 2 == 0;
        shape.channels[i] = i / 2;
    }
    bool valid = true;
    bool preferred = true;
    std::string what = "preferred size";
    if (Chance(rng, 25)) {
        switch (Pick(rng, 7)) {
        case 0:
            shape.nullInfos = true, valid = false, what = "no buffer infos";
            break;
        case 1:
            shape.nullCallbacks = true, valid = false, what = "no callbacks";
            break;
        case 2:
            shape.count = 0, valid = false, what = "no channels";
            break;
        case 3:
            shape.count = 5, shape.channels[4] = 2, valid = false, what = "more channels than the unit has";
            break;
        case 4:
            shape.channels[0] = kChannelsEachWay + 5, valid = false, what = "a channel out of range";
            break;
        case 5:
            shape.size = PickOf(rng, {0L, -1L, -512L}), valid = false, preferred = false;
            what = "size " + std::to_string(shape.size);
            break;
        default:
            // Sizes the driver does not offer, and sizes DSD has no period for:
            // refused now or at start, but a host may well ask.
            shape.size = PickOf(rng, {1L, 7L, 13L, 100L, 333L, 4096L, 65536L}), preferred = false;
            what = "size " + std::to_string(shape.size);
            break;
        }
    }
    const std::string text = "createBuffers(" + std::to_string(shape.count) + " channels, " + what + ")";
    return {AsioCall::CreateBuffers, valid, text, [shape, preferred](IASIO* driver) {
                long size = shape.size;
                if (preferred) {
                    long minSize = 0;
                    long maxSize = 0;
                    long granularity = 0;
                    driver->getBufferSize(&minSize, &maxSize, &size, &granularity);
                }
                ASIOBufferInfo infos[5]{};
                for (int i = 0; i < shape.count && i < 5; ++i) {
                    infos[i].isInput = shape.inputs[i] ? ASIOTrue : ASIOFalse;
                    infos[i].channelNum = shape.channels[i];
                }
                return driver->createBuffers(shape.nullInfos ? nullptr : infos, shape.count, size,
                                             shape.nullCallbacks ? nullptr : CTestHost::Instance().Callbacks());
            }};
}

Invocation FutureCall(std::mt19937& rng) {
    struct Selector {
        long selector;
        const char* name;
        int option; // 0 none, 1 PCM format, 2 DSD format, 3 an unknown format, 4 input monitor
        bool valid;
    };
    static constexpr Selector kSelectors[] = {
        {kAsioEnableTimeCodeRead, "kAsioEnableTimeCodeRead", 0, true},
        {kAsioDisableTimeCodeRead, "kAsioDisableTimeCodeRead", 0, true},
        {kAsioCanTimeInfo, "kAsioCanTimeInfo", 0, true},
        {kAsioCanTimeCode, "kAsioCanTimeCode", 0, true},
        {kAsioCanInputMonitor, "kAsioCanInputMonitor", 0, true},
        {kAsioSetInputMonitor, "kAsioSetInputMonitor", 4, true},
        {kAsioGetIoFormat, "kAsioGetIoFormat", 1, true},
        {kAsioCanDoIoFormat, "kAsioCanDoIoFormat(PCM)", 1, true},
        {kAsioCanDoIoFormat, "kAsioCanDoIoFormat(DSD)", 2, true},
        {kAsioSetIoFormat, "kAsioSetIoFormat(PCM)", 1, true},
        {kAsioSetIoFormat, "kAsioSetIoFormat(PCM)", 1, true},
        {kAsioSetIoFormat, "kAsioSetIoFormat(DSD)", 2, true},
        {kAsioCanReportOverload, "kAsioCanReportOverload", 0, true},
        {kAsioSetIoFormat, "kAsioSetIoFormat(format 7)", 3, false},
        {kAsioSetIoFormat, "kAsioSetIoFormat(null)", 0, false},
        {kAsioGetIoFormat, "kAsioGetIoFormat(null)", 0, false},
        {kAsioCanDoIoFormat, "kAsioCanDoIoFormat(null)", 0, false},
        {0x7fffffff, "selector 0x7fffffff", 0, false},
        {-1, "selector -1", 0, false},
    };
    const Selector& s = PickOf(rng, kSelectors);
    return {AsioCall::Future, s.valid, std::string("future(") + s.name + ")", [s](IASIO* driver) {
                ASIOIoFormat format{};
                // An input monitor request: input, output, gain, state, pan.
                long monitor[5] = {-1, 0, 0x20000000, ASIOTrue, 0x3fffffff};
                void* option = nullptr;
                if (s.option >= 1 && s.option <= 3) {
                    format.FormatType = s.option == 1 ? kASIOPCMFormat : s.option == 2 ? kASIODSDFormat
                                                                                        : static_cast<ASIOIoFormatType>(7);
                    option = &format;
                } else if (s.option == 4) {
                    option = monitor;
                }
                return driver->future(s.selector, option);
            }};
}

// Calls the host makes from inside its callbacks.
Invocation CalloutInvocation(std::mt19937& rng) {
    switch (Pick(rng, 8)) {
    case 0:
    case 1:
        return Simple(AsioCall::GetSamplePosition, [](IASIO* driver) {
            ASIOSamples position{};
            ASIOTimeStamp stamp{};
            return driver->getSamplePosition(&position, &stamp);
        });
    case 2:
        return Simple(AsioCall::GetSampleRate, [](IASIO* driver) {
            ASIOSampleRate rate = 0;
            return driver->getSampleRate(&rate);
        });
    case 3:
        return Simple(AsioCall::OutputReady, [](IASIO* driver) { return driver->outputReady(); });
    case 4:
        return Simple(AsioCall::Stop, [](IASIO* driver) { return driver->stop(); });
    case 5:
        return Simple(AsioCall::Start, [](IASIO* driver) { return driver->start(); });
    case 6: {
        const double rate = Chance(rng, 50) ? 44100 : 48000;
        return {AsioCall::SetSampleRate, true, "setSampleRate(" + Number(rate) + ")",
                [rate](IASIO* driver) { return driver->setSampleRate(rate); }};
    }
    default:
        // Judged as a start: a stop's answers are among a start's.
        return {AsioCall::Start, true, "stop, then start", [](IASIO* driver) {
                    const ASIOError stopped = driver->stop();
                    return stopped == ASE_OK ? driver->start() : stopped;
                }};
    }
}

} // namespace

CHostSequence::CHostSequence(std::uint32_t seed, DriverTest::CFaultBench& bench)
    : m_seed(seed), m_bench(bench), m_rng(seed) {
    for (int i = 0; i < 64; ++i) {
        m_calloutChoices.push_back(CalloutInvocation(m_rng));
    }
}

CHostSequence::~CHostSequence() {
    CTestHost::Instance().OnSwitch(nullptr);
    CTestHost::Instance().OnReset(nullptr);
    CTestHost::Instance().OnResync(nullptr);
}

void CHostSequence::Note(const std::string& line) {
    m_lastProgress = ::GetTickCount64();
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.push_back(line);
}

void CHostSequence::Fail(const std::string& what) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.push_back("  ^ FAILED: " + what);
    m_failures.push_back(what);
}

std::string CHostSequence::Log() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::string text;
    for (const std::string& line : m_log) {
        text += line + "\n";
    }
    return text;
}

std::string CHostSequence::TryLog() const {
    std::unique_lock<std::mutex> guard(m_lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        return "(the log is busy)\n";
    }
    std::string text;
    for (const std::string& line : m_log) {
        text += line + "\n";
    }
    return text;
}

long CHostSequence::Make(const Invocation& invocation, IASIO* driver, const char* thread) {
    const ULONGLONG before = ::GetTickCount64();
    const long result = invocation.make(driver);
    const ULONGLONG took = ::GetTickCount64() - before;
    Note(std::string(thread) + ": " + invocation.text + (invocation.valid ? "" : " [invalid]") + " -> " +
         ResultName(invocation.call, result) + " (" + std::to_string(result) + ") " + std::to_string(took) + " ms");
    if (took > kCallBoundMs) {
        Fail(invocation.text + " took " + std::to_string(took) + " ms");
    }
    return result;
}

Invocation CHostSequence::RandomInvocation(std::mt19937& rng) {
    switch (Pick(rng, 22)) {
    case 0:
        return Simple(AsioCall::Init, [](IASIO* driver) { return static_cast<long>(driver->init(nullptr)); });
    case 1:
        return Chance(rng, 10) ? Invocation{AsioCall::GetDriverName, false, "getDriverName(null)",
                                            [](IASIO* driver) {
                                                driver->getDriverName(nullptr);
                                                return long{ASE_OK};
                                            }}
                               : Simple(AsioCall::GetDriverName, [](IASIO* driver) {
                                     char name[32] = {};
                                     driver->getDriverName(name);
                                     return long{ASE_OK};
                                 });
    case 2:
        return Simple(AsioCall::GetDriverVersion, [](IASIO* driver) { return driver->getDriverVersion(); });
    case 3:
        return Simple(AsioCall::GetErrorMessage, [](IASIO* driver) {
            char text[124] = {};
            driver->getErrorMessage(text);
            return long{ASE_OK};
        });
    case 4:
    case 5:
        return Simple(AsioCall::Start, [](IASIO* driver) { return driver->start(); });
    case 6:
        return Simple(AsioCall::Stop, [](IASIO* driver) { return driver->stop(); });
    case 7: {
        const bool valid = !Chance(rng, 20);
        return {AsioCall::GetChannels, valid, valid ? "getChannels" : "getChannels(null)", [valid](IASIO* driver) {
                    long inputs = 0;
                    long outputs = 0;
                    return driver->getChannels(&inputs, valid ? &outputs : nullptr);
                }};
    }
    case 8: {
        const bool valid = !Chance(rng, 20);
        return {AsioCall::GetLatencies, valid, valid ? "getLatencies" : "getLatencies(null)",
                [valid](IASIO* driver) {
                    long input = 0;
                    long output = 0;
                    return driver->getLatencies(valid ? &input : nullptr, &output);
                }};
    }
    case 9: {
        const bool valid = !Chance(rng, 20);
        return {AsioCall::GetBufferSize, valid, valid ? "getBufferSize" : "getBufferSize(null)",
                [valid](IASIO* driver) {
                    long minSize = 0;
                    long maxSize = 0;
                    long preferred = 0;
                    long granularity = 0;
                    return driver->getBufferSize(&minSize, &maxSize, &preferred, valid ? &granularity : nullptr);
                }};
    }
    case 10:
        return RateCall(rng, AsioCall::CanSampleRate);
    case 11: {
        const bool valid = !Chance(rng, 20);
        return {AsioCall::GetSampleRate, valid, valid ? "getSampleRate" : "getSampleRate(null)",
                [valid](IASIO* driver) {
                    ASIOSampleRate rate = 0;
                    return driver->getSampleRate(valid ? &rate : nullptr);
                }};
    }
    case 12:
        return RateCall(rng, AsioCall::SetSampleRate);
    case 13: {
        const bool valid = !Chance(rng, 20);
        return {AsioCall::GetClockSources, valid, valid ? "getClockSources" : "getClockSources(null)",
                [valid](IASIO* driver) {
                    ASIOClockSource clocks[4]{};
                    long count = 4;
                    return driver->getClockSources(valid ? clocks : nullptr, &count);
                }};
    }
    case 14: {
        const long reference = Chance(rng, 80) ? 0 : PickOf(rng, {1L, -1L, 99L});
        return {AsioCall::SetClockSource, reference == 0, "setClockSource(" + std::to_string(reference) + ")",
                [reference](IASIO* driver) { return driver->setClockSource(reference); }};
    }
    case 15: {
        const bool valid = !Chance(rng, 20);
        return {AsioCall::GetSamplePosition, valid, valid ? "getSamplePosition" : "getSamplePosition(null)",
                [valid](IASIO* driver) {
                    ASIOSamples position{};
                    ASIOTimeStamp stamp{};
                    return driver->getSamplePosition(&position, valid ? &stamp : nullptr);
                }};
    }
    case 16: {
        const bool null = Chance(rng, 10);
        const long channel = Chance(rng, 80) ? Pick(rng, kChannelsEachWay) : PickOf(rng, {-1L, 2L, 64L, 1000000L});
        const bool input = Chance(rng, 50);
        const bool valid = !null && channel >= 0 && channel < kChannelsEachWay;
        const std::string text = null ? "getChannelInfo(null)"
                                      : "getChannelInfo(" + std::string(input ? "in " : "out ") +
                                            std::to_string(channel) + ")";
        return {AsioCall::GetChannelInfo, valid, text, [null, channel, input](IASIO* driver) {
                    ASIOChannelInfo info{};
                    info.channel = channel;
                    info.isInput = input ? ASIOTrue : ASIOFalse;
                    return driver->getChannelInfo(null ? nullptr : &info);
                }};
    }
    case 17:
    case 18:
        return CreateBuffersCall(rng);
    case 19:
        return Simple(AsioCall::DisposeBuffers, [](IASIO* driver) { return driver->disposeBuffers(); });
    case 20:
        if (Chance(rng, 20)) {
            return Simple(AsioCall::ControlPanel, [](IASIO* driver) { return driver->controlPanel(); });
        }
        return Simple(AsioCall::OutputReady, [](IASIO* driver) { return driver->outputReady(); });
    default:
        return FutureCall(rng);
    }
}

// Half of the calls move the driver on as a host that wants to stream does.
Invocation CHostSequence::NextInvocation(bool mayInit) {
    const StateSet possible = m_model.Possible();
    if (Chance(m_rng, 50)) {
        if (possible == StateBit(LOADED) && mayInit) {
            return Simple(AsioCall::Init, [](IASIO* driver) { return static_cast<long>(driver->init(nullptr)); });
        }
        if (possible == StateBit(INITIALIZED)) {
            return CreateBuffersCall(m_rng);
        }
        if ((possible & StateBit(PREPARED)) != 0) {
            return Simple(AsioCall::Start, [](IASIO* driver) { return driver->start(); });
        }
    }
    return RandomInvocation(m_rng);
}

void CHostSequence::CallAlone() {
    IASIO* const driver = m_driver.load();
    const Invocation invocation = NextInvocation(true);
    const long result = Make(invocation, driver, "host");
    ++m_figures.calls;
    const StateSet before = m_model.Possible();
    if (!m_model.Observe(invocation.call, invocation.valid, result)) {
        Fail(invocation.text + " answered " + ResultName(invocation.call, result) + ", which no state of " +
             StatesText(before) + " explains");
    }
}

void CHostSequence::Burst() {
    const int threads = 2 + Pick(m_rng, 3);
    std::vector<std::vector<Invocation>> work(static_cast<std::size_t>(threads));
    std::vector<AsioCall> calls;
    // Two threads that make the same transition at once are what goes wrong most.
    const bool same = Chance(m_rng, 40);
    const Invocation shared = NextInvocation(true);
    for (auto& list : work) {
        const int count = 1 + Pick(m_rng, 5);
        for (int i = 0; i < count; ++i) {
            list.push_back(same && i == 0 ? shared : RandomInvocation(m_rng));
            calls.push_back(list.back().call);
        }
    }
    m_model.AllowAny(calls);
    Note("burst on " + std::to_string(threads) + " threads, states " + StatesText(m_model.Possible()));
    ++m_figures.bursts;

    IASIO* const driver = m_driver.load();
    const CUniqueHandle go(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < work.size(); ++t) {
        running.emplace_back([this, &work, t, driver, event = go.Get()] {
            ::WaitForSingleObject(event, INFINITE);
            const std::string name = "thread " + std::to_string(t + 1);
            for (const Invocation& invocation : work[t]) {
                const long result = Make(invocation, driver, name.c_str());
                if (!m_model.Allows(invocation.call, invocation.valid, result)) {
                    Fail(invocation.text + " on " + name + " answered " + ResultName(invocation.call, result) +
                         ", which no state of " + StatesText(m_model.Possible()) + " explains");
                }
            }
        });
    }
    ::SetEvent(go.Get());
    for (std::thread& thread : running) {
        thread.join();
    }
    m_figures.calls += calls.size();
    m_model.AllowAny(calls);
}

void CHostSequence::Fault(const std::wstring& fault) {
    // An unplugged unit takes no stream faults: nothing happens, as nothing happens to a unit that is out.
    if (!m_bench.Emulator().Fault(DriverTest::kBenchUnit, fault)) {
        Note("  the emulator did not take it: " + Narrow(m_bench.Emulator().LastReply()));
    }
}

void CHostSequence::OutsideEvent() {
    static const wchar_t* const kFaults[] = {
        L"stall", L"ring-error=input", L"ring-error=output", L"ring-error=both", L"ring-corrupt=both",
        L"power=off", L"refuse-rate", L"pending=SET_SAMPLE_RATE", L"pending=START", L"stuck=STOP",
        L"fail=START", L"fail=PREPARE_BUFFERS", L"pending=QUERY_RESTART",
    };
    ++m_figures.events;
    m_model.Blur();
    switch (Pick(m_rng, 8)) {
    case 0:
    case 1: {
        const wchar_t* const fault = PickOf(m_rng, kFaults);
        Note("event: fault " + Narrow(fault));
        // A unit that is asleep or refuses requests tells a driver that reloads
        // the settings meanwhile of no channels, as an unplugged one does.
        if (std::wcscmp(fault, L"stall") != 0 && std::wcsncmp(fault, L"ring-", 5) != 0) {
            m_model.UnitMayBeGone();
            m_unitGone = true;
        }
        Fault(fault);
        break;
    }
    case 2:
        Note("event: faults cleared");
        m_bench.Emulator().ClearFaults(DriverTest::kBenchUnit);
        break;
    case 3:
        Note(m_plugged ? "event: unplug" : "event: plug");
        if (m_plugged) {
            m_model.UnitMayBeGone();
            m_unitGone = true;
            m_bench.Emulator().Unplug(DriverTest::kBenchUnit);
        } else {
            m_bench.Emulator().Plug(DriverTest::kBenchUnit);
        }
        m_plugged = !m_plugged;
        break;
    case 4:
    case 5: {
        // As the panel writes: under the settings mutex, then the change notice.
        const bool rate = Chance(m_rng, 50);
        const DWORD value = rate ? PickOf(m_rng, {44100UL, 48000UL, 96000UL}) : static_cast<DWORD>(Pick(m_rng, 8));
        Note(std::string("event: the panel writes ") + (rate ? "sampling_rate " : "the buffer size index ") +
             std::to_string(value));
        const CUniqueHandle mutex = CreateSettingsMutex();
        {
            CMutexGuard settingsLock(mutex.Get(), ::WaitForSingleObject(mutex.Get(), static_cast<DWORD>(kCallBoundMs)));
            if (!settingsLock.IsHeld()) {
                Fail("the panel waited for the settings mutex in vain");
                break;
            }
            if (rate) {
                DriverTest::StoreSamplingRate(value);
            } else {
                DriverTest::StoreBufferSizeIndex(value);
            }
        }
        NotifySettingsChanged();
        break;
    }
    default: {
        const WPARAM event = Chance(m_rng, 50) ? PBT_APMSUSPEND : PBT_APMRESUMEAUTOMATIC;
        Note(event == PBT_APMSUSPEND ? "event: the system goes to sleep" : "event: the system wakes up");
        if (m_bench.WindowThread() != 0) {
            m_bench.PostPower(event);
        }
        break;
    }
    }
}

void CHostSequence::Callout(const char* where) {
    if (IASIO* const driver = m_releaseInCallback.exchange(nullptr)) {
        const ULONGLONG before = ::GetTickCount64();
        driver->Release();
        const ULONGLONG took = ::GetTickCount64() - before;
        Note(std::string(where) + ": the last Release " + std::to_string(took) + " ms");
        if (took > kCallBoundMs) {
            Fail(std::string("the last Release inside ") + where + " took " + std::to_string(took) + " ms");
        }
        m_releasedInCallback = true;
        return;
    }
    ++m_calloutsInside;
    IASIO* const driver = m_driver.load();
    if (m_calloutsOn.load() && driver != nullptr && m_calloutBudget.fetch_sub(1) > 0) {
        const Invocation& invocation = m_calloutChoices[m_calloutTurn++ % m_calloutChoices.size()];
        const long result = Make(invocation, driver, where);
        ++m_calloutCalls;
        // Inside a callback the driver has its buffers; a stop or start may move it anywhere among them.
        bool explained = false;
        for (long state = PREPARED; state <= SUSPENDED; ++state) {
            explained = explained || MayAnswer(invocation.call, invocation.valid, state, result, m_unitGone.load());
        }
        if (!explained) {
            Fail(invocation.text + " inside " + where + " answered " + ResultName(invocation.call, result));
        }
    }
    --m_calloutsInside;
}

void CHostSequence::CalloutsOff() {
    m_calloutsOn = false;
    if (!DriverTest::AwaitCondition([&] { return m_calloutsInside.load() == 0; }, DriverTest::kHangMs)) {
        Fail("a call from inside a callback never came back");
    }
}

void CHostSequence::ReleaseInsideACallback() {
    CalloutsOff();
    Note("the host lets go of the driver in its next callback");
    m_releaseInCallback = m_driver.exchange(nullptr);
    if (DriverTest::AwaitCondition([&] { return m_releasedInCallback.load(); }, 300 + Pick(m_rng, 700))) {
        return;
    }
    if (IASIO* const back = m_releaseInCallback.exchange(nullptr)) {
        Note("no callback came: the host keeps the driver");
        m_driver = back;
        return;
    }
    // A callback took it at the last moment.
    if (!DriverTest::AwaitCondition([&] { return m_releasedInCallback.load(); }, DriverTest::kHangMs)) {
        Fail("the last Release inside a callback never came back");
    }
}

void CHostSequence::EndSequence() {
    CalloutsOff();
    if (IASIO* const back = m_releaseInCallback.exchange(nullptr)) {
        m_driver = back;
    }
    if (IASIO* const driver = m_driver.exchange(nullptr)) {
        if (Chance(m_rng, 50)) {
            Make(Simple(AsioCall::Stop, [](IASIO* d) { return d->stop(); }), driver, "host");
            Make(Simple(AsioCall::DisposeBuffers, [](IASIO* d) { return d->disposeBuffers(); }), driver, "host");
        }
        const ULONGLONG before = ::GetTickCount64();
        driver->Release();
        const ULONGLONG took = ::GetTickCount64() - before;
        Note("host: the last Release " + std::to_string(took) + " ms");
        if (took > kCallBoundMs) {
            Fail("the last Release took " + std::to_string(took) + " ms");
        }
    }
    if (!DriverTest::AwaitCondition([] { return DriverTest::CanUnloadNow() == S_OK; }, 10000)) {
        Fail("the driver object lives on after the host let go of it");
    }
    m_figures.calloutCalls = m_calloutCalls.load();
    m_figures.releasesInCallback = m_releasedInCallback.load() ? 1 : 0;
}

void CHostSequence::Run() {
    // How this host answers the driver's questions.
    const long engineVersion = Chance(m_rng, 80) ? 2 : 1;
    const long timeInfo = Chance(m_rng, 50) ? 1 : 0;
    const bool hasAsioMessage = Chance(m_rng, 90);
    const bool takesResync = Chance(m_rng, 70);
    CTestHost& host = CTestHost::Instance();
    host.Reset(engineVersion, timeInfo, hasAsioMessage, takesResync);
    host.OnSwitch([this](long) { Callout("buffer switch"); });
    host.OnReset([this] { Callout("reset request"); });
    host.OnResync([this] { Callout("resync request"); });
    Note("seed " + std::to_string(m_seed) + ": engine version " + std::to_string(engineVersion) + ", time info " +
         std::to_string(timeInfo) + (hasAsioMessage ? "" : ", no asioMessage") +
         (takesResync ? ", takes resync requests" : ""));

    IASIO* driver = nullptr;
    {
        DriverTest::CComRef<IASIO> created;
        if (DriverTest::CreateDriver(created) != S_OK) {
            Fail("CoCreateInstance failed");
            return;
        }
        driver = created.Detach();
    }
    m_driver = driver;
    m_model.Reset();

    const int steps = 30 + Pick(m_rng, 40);
    for (int step = 0; step < steps && m_driver.load() != nullptr; ++step) {
        const int roll = Pick(m_rng, 100);
        if (roll < 55) {
            CallAlone();
        } else if (roll < 65) {
            Burst();
        } else if (roll < 78) {
            OutsideEvent();
        } else if (roll < 92) {
            m_model.Blur();
            m_calloutBudget = 1 + Pick(m_rng, 8);
            m_calloutsOn = true;
            Note("the host calls from its next " + std::to_string(m_calloutBudget.load()) + " callbacks");
        } else if (roll < 95) {
            ReleaseInsideACallback();
        } else {
            const DWORD ms = 20 + static_cast<DWORD>(Pick(m_rng, 200));
            Note("the host waits " + std::to_string(ms) + " ms");
            ::Sleep(ms);
        }
    }
    EndSequence();
}

} // namespace HostFuzz

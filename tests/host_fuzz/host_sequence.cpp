#include "host_sequence.h"

#include <cwchar>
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

// The emulator's words are ASCII.
std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (const wchar_t c : text) {
        narrow += static_cast<char>(c);
    }
    return narrow;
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

std::string CHostSequence::JoinedLog() const {
    std::string text;
    for (const std::string& line : m_log) {
        text += line + "\n";
    }
    return text;
}

std::string CHostSequence::Log() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return JoinedLog();
}

std::string CHostSequence::TryLog() const {
    std::unique_lock<std::mutex> guard(m_lock, std::try_to_lock);
    return guard.owns_lock() ? JoinedLog() : "(the log is busy)\n";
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

// Half of the calls move the driver on as a host that wants to stream does.
Invocation CHostSequence::NextInvocation() {
    const StateSet possible = m_model.Possible();
    if (Chance(m_rng, 50)) {
        if (possible == StateBit(LOADED)) {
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
    const Invocation invocation = NextInvocation();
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
    const Invocation shared = NextInvocation();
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

void CHostSequence::UnitMayBeGone() {
    m_model.UnitMayBeGone();
    m_unitGone = true;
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
            UnitMayBeGone();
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
            UnitMayBeGone();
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

/*
 * Plays one random sequence of host calls against a live driver object and judges the answers by a
 * model of what the driver may say. Run shapes the emulated unit, creates the driver and draws
 * steps: lone calls, bursts on several threads, outside events and calls planned for callbacks;
 * EndSequence lets go of the driver and gathers the figures. The generator and m_model's changes
 * stay on the sequence's thread, while callbacks share atomics, a table drawn beforehand and the
 * locked log. An event that may disturb the stream has to be told to the model before the next
 * answer is judged.
 */
#include "host_sequence.h"

#include <algorithm>
#include <cwchar>
#include <thread>

#include "registered_driver.h"
#include "squatter_events.h"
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
    // The cast narrows each character on its own, which is exact for ASCII but would garble
    // anything wider.
    std::string narrow;
    for (const wchar_t c : text) {
        narrow += static_cast<char>(c);
    }
    return narrow;
}

// Init answers with a boolean, whose failure value 0 is the same number as ASE_OK, so one test
// cannot serve all calls. The others may report success in two ways, ASE_OK or ASE_SUCCESS, and
// both count.
bool Succeeded(HostCall call, long result) {
    return call == HostCall::Init ? result == ASIOTrue : result == ASE_OK || result == ASE_SUCCESS;
}

// How long after the panel's write or a power message the driver may still be
// taking it up (the watcher reloads, the window wakes the stream).
constexpr ULONGLONG kSettleMs = 500;
// Calls planned for the next callbacks lapse after this long without them.
constexpr ULONGLONG kCalloutsMs = 2000;
// How long another process holds the settings mutex, at least and at most.
constexpr DWORD kShortestHoldMs = 100;
constexpr DWORD kLongestHoldMs = 3000;
// The unit the suite streams on afterwards, as the bench makes it.
constexpr wchar_t kBenchShape[] = L"in=2x32 out=2x32 dsd=1 rates=44100-192000";

} // namespace

// The calls that callbacks will make are drawn here because Callout must not touch m_rng, which
// has no lock and belongs to the sequence's thread. The checker gets two functions, one to report
// a failure and one to name the current step; Fail takes the log's lock itself.
CHostSequence::CHostSequence(std::uint32_t seed, DriverTest::CFaultBench& bench)
    : m_seed(seed), m_bench(bench), m_rng(seed),
      m_checks([this](const std::string& what) { Fail(what); }, [this] { return Step(); }) {
    for (int i = 0; i < 64; ++i) {
        m_calloutChoices.push_back(CalloutInvocation(m_rng));
    }
}

// The hooks capture this sequence and the test host is a singleton that outlives it, so they are
// detached before anything else goes. The bench's shape is put back here rather than in
// EndSequence, because Run returns early when the driver cannot be created.
CHostSequence::~CHostSequence() {
    CTestHost::Instance().Watch(nullptr);
    CTestHost::Instance().OnSwitch(nullptr);
    CTestHost::Instance().OnReset(nullptr);
    CTestHost::Instance().OnResync(nullptr);
    EndSettingsSquatter(true);
    m_bench.Emulator().Command(L"set \"" + DriverTest::kBenchUnit + L"\" " + kBenchShape);
}

std::string CHostSequence::Step() const { return "step " + std::to_string(m_step.load()); }

// Besides logging, this stamps the time of the latest sign of life: a call is noted only once it
// has returned, so a call that hangs leaves m_lastProgress standing still.
void CHostSequence::Note(const std::string& line) {
    m_lastProgress = ::GetTickCount64();
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.push_back(line);
}

// A failure is recorded and the sequence goes on. It lands in the log as well as in the list of
// failures, so that it can be read among the calls around it; with several threads running, the
// line above it may belong to another thread.
void CHostSequence::Fail(const std::string& what) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.push_back("  ^ FAILED: " + what);
    m_failures.push_back(what);
}

// The caller must hold m_lock. Taking it here would lock a std::mutex twice on one thread, as Log
// and TryLog already hold it.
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

// Does not wait for the lock, so a log can still be asked for when a stuck thread holds it; the
// price is that a busy moment yields only the placeholder text.
std::string CHostSequence::TryLog() const {
    std::unique_lock<std::mutex> guard(m_lock, std::try_to_lock);
    return guard.owns_lock() ? JoinedLog() : "(the log is busy)\n";
}

// The one path for logged and timed calls, used by the host's thread, the burst's threads and the
// callbacks. It judges the time taken and the memory complaint only; whether the result is legal
// is left to the caller, since each of them has a different model to ask.
long CHostSequence::Make(const Invocation& invocation, IASIO* driver, const char* thread, bool loaded,
                         CallOutcome& outcome) {
    // The bound is chosen before the call: while another process holds the settings mutex, the
    // driver may rightly wait for it, and the longer bound applies.
    const ULONGLONG bound = m_settingsSquatter ? kCallBoundHeldMs : kCallBoundMs;
    const ULONGLONG before = ::GetTickCount64();
    const long result = invocation.make(driver, loaded, outcome);
    const ULONGLONG took = ::GetTickCount64() - before;
    Note(std::string(thread) + ": " + invocation.text + (invocation.arguments.valid ? "" : " [invalid]") + " -> " +
         ResultName(invocation.call, result) + " " + std::to_string(took) + " ms");
    if (took > bound) {
        Fail(invocation.text + " took " + std::to_string(took) + " ms");
    }
    if (!outcome.memory.empty()) {
        Fail(outcome.memory);
    }
    return result;
}

// Brackets the two calls that can start a stream, because the new stream's first callbacks may
// arrive before the call has returned. The checker must hear of the possibility first and of the
// return afterwards. Burst uses Make directly, as it puts one such bracket around all its threads.
long CHostSequence::MakeOne(const Invocation& invocation, IASIO* driver, const char* thread, bool loaded,
                            CallOutcome& outcome) {
    const bool mayBegin = invocation.call == HostCall::Start || invocation.call == HostCall::SetSampleRate;
    if (mayBegin) {
        m_checks.StreamMayBegin();
    }
    const long result = Make(invocation, driver, thread, loaded, outcome);
    if (mayBegin) {
        m_checks.BeginCallReturned();
    }
    return result;
}

// Half of the calls move the driver on as a host that wants to stream does:
// one that takes DSD switches to it and to a DSD rate first, one that reads time
// code asks for it before it starts.
Invocation CHostSequence::NextInvocation() {
    const StateSet possible = m_model.Possible();
    // After calls on several threads the host finds out where the driver is the
    // way it would: it stops, disposes of its buffers and initialises again, and
    // each answer narrows what the driver may be doing.
    const bool unsure = (possible & (possible - 1)) != 0;
    // Clearing the lowest bit leaves something only if two or more states are possible: for
    // INITIALIZED and PREPARED, 6 & 5 is 4, so the host is unsure; for PREPARED alone, 4 & 3 is 0.
    // The order below matters: stop comes before disposeBuffers and that before init, each undoing
    // the most advanced state still possible.
    if (unsure && Chance(m_rng, 50)) {
        if ((possible & (StateBit(kRunning) | StateBit(kSuspended))) != 0) {
            // A host that means to stop calls nothing more from its callbacks.
            CalloutsOff();
            return Simple(HostCall::Stop, [](IASIO* driver) { return driver->stop(); });
        }
        if ((possible & StateBit(kPrepared)) != 0) {
            return Simple(HostCall::DisposeBuffers, [](IASIO* driver) { return driver->disposeBuffers(); });
        }
        return Simple(HostCall::Init, [](IASIO* driver) { return static_cast<long>(driver->init(nullptr)); });
    }
    if (Chance(m_rng, 50)) {
        if (possible == StateBit(kLoaded)) {
            return Simple(HostCall::Init, [](IASIO* driver) { return static_cast<long>(driver->init(nullptr)); });
        }
        if (possible == StateBit(kInitialized)) {
            const bool dsdUnit = m_unit.dsd && m_unit.bits == 32;
            if (dsdUnit && Chance(m_rng, 30)) {
                // The format comes before the rate: until the model knows that the driver takes
                // DSD, the format call is made, and only then is a DSD rate asked for.
                return m_model.Dsd() ? DsdRateCall(m_rng) : DsdFormatCall();
            }
            return CreateBuffersCall(m_rng, m_unit.channelsEachWay);
        }
        // This tests the bit rather than equality, so a start is also tried when PREPARED is just
        // one of several possible states.
        if ((possible & StateBit(kPrepared)) != 0) {
            if (Chance(m_rng, 30)) {
                return TimeCodeCall();
            }
            return Simple(HostCall::Start, [](IASIO* driver) { return driver->start(); });
        }
    }
    // Reached when neither draw chose a purposeful call, and also when the draw succeeded but the
    // driver is known to be running or suspended, for which there is no next step towards
    // streaming.
    return RandomInvocation(m_rng, m_unit.channelsEachWay);
}

// True when nothing but the coming call should change what a host sees, which is what makes two
// snapshots comparable. The comparison is strict: after an event at 1000 ms, the sequence is calm
// from 1501 ms on.
bool CHostSequence::Calm() const {
    return !m_calloutsOn.load() && m_calloutsInside.load() == 0 && !m_settingsSquatter &&
           !m_model.HasUnitTrouble() && ::GetTickCount64() - m_lastEvent > kSettleMs;
}

// Takes a snapshot for comparison before and after a refused call. Results are stored along with
// values, so a query that begins or ceases to fail shows up too. The outputs start from zero, so
// that a query which writes nothing compares equal instead of comparing leftovers. The sample
// position is left out because it moves by itself. These queries bypass Make and the model, so
// they are neither logged nor timed.
CHostSequence::Observed CHostSequence::Observe(IASIO* driver) {
    Observed seen;
    long inputs = 0;
    long outputs = 0;
    seen.values.push_back(driver->getChannels(&inputs, &outputs));
    seen.values.push_back(inputs);
    seen.values.push_back(outputs);
    for (const bool input : {true, false}) {
        for (long channel = 0; channel < m_unit.channelsEachWay; ++channel) {
            ASIOChannelInfo info{};
            info.channel = channel;
            info.isInput = input ? ASIOTrue : ASIOFalse;
            seen.values.push_back(driver->getChannelInfo(&info));
            seen.values.push_back(info.type);
            seen.values.push_back(info.isActive);
            seen.texts.push_back(info.name);
        }
    }
    ASIOIoFormat format{};
    seen.values.push_back(driver->future(kAsioGetIoFormat, &format));
    seen.values.push_back(format.FormatType);
    ASIOSampleRate rate = 0;
    seen.values.push_back(driver->getSampleRate(&rate));
    seen.values.push_back(static_cast<long>(rate));
    long sizes[4] = {};
    seen.values.push_back(driver->getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]));
    seen.values.insert(seen.values.end(), std::begin(sizes), std::end(sizes));
    long latencies[2] = {};
    seen.values.push_back(driver->getLatencies(&latencies[0], &latencies[1]));
    seen.values.insert(seen.values.end(), std::begin(latencies), std::end(latencies));
    ASIOClockSource clock{};
    // On entry the count says how many entries there is room for, here one; the driver overwrites
    // it with its own number.
    long count = 1;
    seen.values.push_back(driver->getClockSources(&clock, &count));
    seen.values.push_back(count);
    seen.texts.push_back(clock.name);
    return seen;
}

// What the host did, for what the checker expects between the calls.
void CHostSequence::Tell(const Invocation& invocation, long result, bool alone) {
    // Calls already inside a callback count as well as planned ones, since a call can still be
    // running after the plan was switched off.
    const bool calloutsOff = !m_calloutsOn.load() && m_calloutsInside.load() == 0;
    switch (invocation.call) {
    case HostCall::Stop:
        // A callback's call may start the stream again meanwhile.
        if (alone && calloutsOff) {
            m_checks.Stopped();
        }
        break;
    case HostCall::Start:
        if (alone && Succeeded(invocation.call, result)) {
            // The dropouts of this stream can be judged at its stop only if no callback could have
            // stopped and restarted it meanwhile, so the knowledge is fixed at the moment of the
            // start.
            m_streamCountKnown = calloutsOff;
            m_checks.StartSucceeded();
        }
        break;
    case HostCall::SetSampleRate:
        // A rate change on a running stream begins a new stream, so the checker treats it as a
        // start. CallAlone has already let the model observe the answer, so the states asked for
        // here are those after the call.
        if (alone && Succeeded(invocation.call, result) && (m_model.Possible() & StateBit(kRunning)) != 0) {
            m_checks.StartSucceeded();
        }
        break;
    case HostCall::Future:
        if (Succeeded(invocation.call, result) && invocation.arguments.selector == kAsioEnableTimeCodeRead) {
            m_checks.TimeCodeRead(alone);
        } else if (invocation.arguments.selector == kAsioDisableTimeCodeRead) {
            m_checks.TimeCodeRead(false);
        }
        break;
    default:
        break;
    }
}

// Makes one call while the sequence's own thread makes no other, and takes it through the whole
// judgement: snapshot, call, model, checker, snapshot again. It changes m_model and draws from
// m_rng, so it belongs on the sequence's thread. The invocation is a copy because the buffer size
// is filled in after the call.
void CHostSequence::CallAlone(Invocation invocation) {
    IASIO* const driver = m_driver.load();
    const StateSet before = m_model.Possible();
    const bool calloutsOff = !m_calloutsOn.load() && m_calloutsInside.load() == 0;
    // A refused call must change nothing a host can see; a running rate change
    // that cannot start again leaves the units at the new rate, as documented.
    const bool changes = invocation.call != HostCall::SetSampleRate || (before & StateBit(kRunning)) == 0;
    // Whether the call will be refused is known only afterwards, so the snapshot has to be taken
    // beforehand for any call that could be judged.
    const bool judgeRefusal = changes && Calm();
    Observed seen;
    if (judgeRefusal) {
        seen = Observe(driver);
    }
    CallOutcome outcome;
    // The invocation is told that the driver is merely loaded only when that is the one possible
    // state, not when it is one of several.
    const long result = MakeOne(invocation, driver, "host", before == StateBit(kLoaded), outcome);
    ++m_figures.calls;
    if (invocation.call == HostCall::CreateBuffers) {
        // The size is settled while the call is made, and the model's answer depends on it, so it
        // must be copied before Observe and Expected read the arguments.
        invocation.arguments.bufferSize = outcome.bufferSize;
        if (result == ASE_OK) {
            m_checks.BuffersMade(outcome.bufferSize);
        }
    }
    // After a stop nothing moves the stream on its own but the host's calls from callbacks.
    if (invocation.call == HostCall::Stop && calloutsOff) {
        // Must come before Observe, so that this very stop is already judged and followed up with
        // a stream that no longer moves on its own.
        m_model.StreamStill();
    }
    if (!m_model.Observe(invocation.call, invocation.arguments, result)) {
        Fail(invocation.text + " answered " + ResultName(invocation.call, result) + "; in " + StatesText(before) +
             " the answer is " + m_model.Expected(invocation.call, invocation.arguments));
    }
    Tell(invocation, result, true);
    if (judgeRefusal && !Succeeded(invocation.call, result)) {
        ++m_refusalChecks;
        if (!(Observe(driver) == seen)) {
            Fail("the refused " + invocation.text + " (" + ResultName(invocation.call, result) +
                 ") changed what the host sees");
        }
    }
    if (invocation.call == HostCall::Stop && calloutsOff && (before & kStreamStates) != 0) {
        // Dropouts are compared only if the stream's count is known from its start and the driver
        // could make the dropout section itself, without another process having made it first.
        if (m_streamCountKnown && !m_sectionSquatter) {
            m_checks.CheckDropouts(m_takesResync, true);
        }
        // A stop leaves the driver where its buffers can be disposed of, whatever the unit does.
        const bool dispose = Chance(m_rng, 50) || m_disposeAfterStop;
        m_disposeAfterStop = false;
        if (dispose) {
            // Going through CallAlone again means that a dispose refused after a stop fails the
            // sequence. The nesting ends there, because only a stop leads back to this point.
            CallAlone(Simple(HostCall::DisposeBuffers, [](IASIO* d) { return d->disposeBuffers(); }));
        }
    }
}

// Runs 2 to 4 threads with 1 to 5 calls each, at most 20 in all. The calls are drawn before a
// thread starts, so a seed repeats the same lists, though not the order in which the threads get
// through the driver.
void CHostSequence::Burst() {
    const int threads = 2 + Pick(m_rng, 3);
    std::vector<std::vector<Invocation>> work(static_cast<std::size_t>(threads));
    std::vector<HostCall> calls;
    // Two threads that make the same transition at once are what goes wrong most.
    const bool same = Chance(m_rng, 40);
    const Invocation shared = NextInvocation();
    bool enables = false;
    bool disables = false;
    for (auto& list : work) {
        const int count = 1 + Pick(m_rng, 5);
        for (int i = 0; i < count; ++i) {
            // With `same`, each thread's first call is the shared one, and as the threads wait for
            // one event, these calls meet in the driver as closely as possible.
            list.push_back(same && i == 0 ? shared : RandomInvocation(m_rng, m_unit.channelsEachWay));
            calls.push_back(list.back().call);
            enables |= list.back().arguments.selector == kAsioEnableTimeCodeRead;
            disables |= list.back().arguments.selector == kAsioDisableTimeCodeRead;
        }
    }
    // The model is widened before the threads start, since they judge their answers by it. Until
    // they are joined it is only read, which is why they can share it without a lock.
    m_model.AllowAny(calls);
    // While the threads run, a stream may stop and begin again with other buffers.
    const long bufferSizeBefore = m_checks.BufferSize();
    m_checks.StreamMayBegin();
    // Zero stands for an unknown size: during the burst a callback may belong to the old buffers
    // or to new ones.
    m_checks.BuffersMade(0);
    m_streamCountKnown = false;
    Note("burst on " + std::to_string(threads) + " threads, states " + StatesText(m_model.Possible()));
    ++m_figures.bursts;

    IASIO* const driver = m_driver.load();
    // A manual-reset event, so that one SetEvent lets all threads go, including one that reaches
    // its wait later. An auto-reset event would release a single thread.
    const CUniqueHandle go(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<std::vector<long>> made(work.size()); // buffer sizes each thread made
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < work.size(); ++t) {
        // The lists are captured by reference and outlive the threads, which are joined below.
        // Each thread touches only its own entry of `work` and `made`, so neither needs a lock;
        // the index is copied because the loop changes it.
        running.emplace_back([this, &work, &made, t, driver, event = go.Get()] {
            ::WaitForSingleObject(event, INFINITE);
            const std::string name = "thread " + std::to_string(t + 1);
            for (Invocation& invocation : work[t]) {
                CallOutcome outcome;
                const long result = Make(invocation, driver, name.c_str(), false, outcome);
                invocation.arguments.bufferSize = outcome.bufferSize;
                if (invocation.call == HostCall::CreateBuffers && result == ASE_OK) {
                    made[t].push_back(outcome.bufferSize);
                }
                if (!m_model.Allows(invocation.call, invocation.arguments, result)) {
                    Fail(invocation.text + " on " + name + " answered " + ResultName(invocation.call, result) +
                         "; in " + StatesText(m_model.Possible()) + " the answer is " +
                         m_model.Expected(invocation.call, invocation.arguments));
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
    // Whatever stream runs now has the buffers of the burst's last successful
    // createBuffers, or the earlier ones: known unless the burst made several sizes.
    std::vector<long> sizes;
    for (const std::vector<long>& thread : made) {
        sizes.insert(sizes.end(), thread.begin(), thread.end());
    }
    // On an empty list all_of never calls the lambda, so front() is not read, and the next line
    // handles that case first. Sizes 512 and 512 give 512, sizes 512 and 1024 give 0 for unknown,
    // and no successful createBuffers gives the size from before the burst.
    const bool oneSize = std::all_of(sizes.begin(), sizes.end(), [&](long size) { return size == sizes.front(); });
    const long size = sizes.empty() ? bufferSizeBefore : oneSize ? sizes.front() : 0;
    m_checks.BeginCallReturned();
    m_checks.BuffersMade(size);
    // If the burst held both an enable and a disable, it is not known which came last, so the
    // disable decides.
    if (disables) {
        m_checks.TimeCodeRead(false);
    } else if (enables) {
        m_checks.TimeCodeRead(true);
    }
}

void CHostSequence::Fault(const std::wstring& fault) {
    // An unplugged unit takes no stream faults: nothing happens, as nothing happens to a unit that is out.
    if (!m_bench.Emulator().Fault(DriverTest::kBenchUnit, fault)) {
        Note("  the emulator did not take it: " + Narrow(m_bench.Emulator().LastReply()));
    }
}

// The trouble is kept twice: in the model for the sequence's thread, and in an atomic flag for the
// callbacks, which must not read the model while it changes.
void CHostSequence::UnitTrouble() {
    m_model.UnitTrouble(true);
    m_unitTrouble = true;
}

// With `wait` false this does nothing until the planned time is over, so Run can call it at each
// step; with `wait` true the hold is ended even before its time.
void CHostSequence::EndSettingsSquatter(bool wait) {
    if (!m_settingsSquatter || (!wait && ::GetTickCount64() < m_settingsHeldUntil)) {
        return;
    }
    m_settingsSquatter->Release();
    m_settingsSquatter.reset();
    m_model.SettingsMutexHeld(false);
    // The end of the hold counts as an event: the driver may only now get at the settings, so Calm
    // has to wait out the settling time again.
    m_lastEvent = ::GetTickCount64();
}

void CHostSequence::OutsideEvent() {
    static const wchar_t* const kFaults[] = {
        L"stall", L"ring-error=input", L"ring-error=output", L"ring-error=both", L"ring-corrupt=both",
        L"power=off", L"refuse-rate", L"pending=SET_SAMPLE_RATE", L"pending=START", L"stuck=STOP",
        L"fail=START", L"fail=PREPARE_BUFFERS", L"pending=QUERY_RESTART",
    };
    ++m_figures.events;
    // A unit unplugged or in trouble is soon itself again, or there would be little left to stream.
    int event = Pick(m_rng, 9);
    // An unplugged unit comes back in about 53 of 100 events: 50 by this draw, and a ninth of the
    // 30 that also pass the next draw, as being unplugged counts as trouble.
    if (!m_plugged && Chance(m_rng, 50)) {
        event = 3;
    } else if (m_unitTrouble.load() && Chance(m_rng, 40)) {
        event = 2;
    }
    switch (event) {
    case 0:
    case 1: {
        const wchar_t* const fault = PickOf(m_rng, kFaults);
        Note("event: fault " + Narrow(fault));
        // Ring faults and stalls cost periods, not the unit's answers.
        if (std::wcscmp(fault, L"stall") != 0 && std::wcsncmp(fault, L"ring-", 5) != 0) {
            // Faults such as fail=START can make the driver's own requests fail, so from here on
            // the model must accept the answers that follow from such a failure.
            UnitTrouble();
        }
        m_model.StreamMayMove();
        Fault(fault);
        break;
    }
    case 2:
        Note("event: faults cleared");
        m_bench.Emulator().ClearFaults(DriverTest::kBenchUnit);
        if (m_plugged) {
            m_model.UnitTrouble(false);
            // The flag is read back from the model rather than cleared, because trouble may
            // outlast the fault: the driver may have closed the unit and not yet opened it again.
            // While the unit is unplugged, clearing its faults changes neither.
            m_unitTrouble = m_model.HasUnitTrouble();
        }
        break;
    case 3:
        Note(m_plugged ? "event: unplug" : "event: plug");
        if (m_plugged) {
            m_model.UnitUnplugged();
            m_unitTrouble = true;
            m_model.StreamMayMove();
            m_bench.Emulator().Unplug(DriverTest::kBenchUnit);
        } else {
            // The model is not told of the return, because plugging in does not revive the handles
            // the driver holds; the trouble stays until the model learns otherwise.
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
        m_model.SettingsWritten(rate ? value : 0);
        m_lastEvent = ::GetTickCount64();
        const CUniqueHandle mutex = CreateSettingsMutex();
        {
            CMutexGuard settingsLock(mutex.Get(),
                                     ::WaitForSingleObject(mutex.Get(), static_cast<DWORD>(kCallBoundHeldMs)));
            if (!settingsLock.IsHeld()) {
                Fail("the panel waited for the settings mutex in vain");
                // Leaves the whole switch, so that nothing is stored and no change notice goes
                // out.
                break;
            }
            if (rate) {
                DriverTest::StoreSamplingRate(value);
            } else {
                DriverTest::StoreBufferSizeIndex(value);
            }
        }
        // The notice is sent after the guard's block has ended, so a reader woken by it does not
        // find the mutex still held by this thread.
        NotifySettingsChanged();
        break;
    }
    case 6: {
        if (m_settingsSquatter) {
            break;
        }
        // Between 100 and 2999 ms: a pick of 400 makes a hold of 500 ms.
        const DWORD ms = kShortestHoldMs + static_cast<DWORD>(Pick(m_rng, kLongestHoldMs - kShortestHoldMs));
        Note("event: another process holds the settings mutex for " + std::to_string(ms) + " ms");
        m_settingsSquatter =
            std::make_unique<DriverTest::CSquatterProcess>(std::wstring(kSquatSettingsMutex) + L" " + std::to_wstring(ms));
        if (!m_settingsSquatter->IsHolding()) {
            Fail("the other process could not take the settings mutex");
        }
        m_settingsHeldUntil = ::GetTickCount64() + ms;
        m_model.SettingsMutexHeld(true);
        break;
    }
    default: {
        const WPARAM event = Chance(m_rng, 50) ? PBT_APMSUSPEND : PBT_APMRESUMEAUTOMATIC;
        Note(event == PBT_APMSUSPEND ? "event: the system goes to sleep" : "event: the system wakes up");
        m_lastEvent = ::GetTickCount64();
        m_model.StreamMayMove();
        m_checks.PositionMayJump();
        // Without a window thread there is nobody to post to. The model has been widened all the
        // same, which does no harm, as it only allows more answers.
        if (m_bench.WindowThread() != 0) {
            m_bench.PostPower(event);
        }
        break;
    }
    }
}

// The system wakes up at the moment the host stops, or just after: the stop wins.
void CHostSequence::WakeAsTheHostStops() {
    // A host that means to stop calls nothing more from its callbacks: then the
    // stop must leave the driver where its buffers can be disposed of.
    CalloutsOff();
    ++m_figures.events;
    m_lastEvent = ::GetTickCount64();
    enum { kWake, kSleepThenWake, kSleepStopWake };
    const int order = Pick(m_rng, 3);
    static const char* const kOrders[] = {"event: a wake-up as the host stops",
                                          "event: sleep, then a wake-up as the host stops",
                                          "event: sleep, the host stops, then a wake-up"};
    Note(kOrders[order]);
    m_model.StreamMayMove();
    m_checks.PositionMayJump();
    const bool window = m_bench.WindowThread() != 0;
    // The first order posts just a wake-up before the stop, the second a sleep and a wake-up
    // before it, and the third a sleep before it and the wake-up once it has returned.
    if (window && order != kWake) {
        m_bench.PostPower(PBT_APMSUSPEND);
    }
    if (window && order != kSleepStopWake) {
        m_bench.PostPower(PBT_APMRESUMEAUTOMATIC);
    }
    // Turns the even chance of a dispose after the stop into a certainty, provided that the driver
    // could have held buffers. In the third order the wake-up then arrives after the buffers are
    // gone.
    m_disposeAfterStop = true;
    CallAlone(Simple(HostCall::Stop, [](IASIO* d) { return d->stop(); }));
    if (window && order == kSleepStopWake) {
        m_bench.PostPower(PBT_APMRESUMEAUTOMATIC);
    }
}

// The unit sleeps or is unplugged just before or while the host stops: the stop
// ends the stream all the same.
void CHostSequence::UnitGoesAwayDuringStop() {
    CalloutsOff();
    ++m_figures.events;
    m_lastEvent = ::GetTickCount64();
    // A unit that is already out cannot be unplugged again, so only the power fault is left for
    // it.
    const bool unplug = m_plugged && Chance(m_rng, 50);
    // Up to 10 ms before the stop, or up to 20 ms into it.
    const int delayMs = Pick(m_rng, 30) - 10;
    Note(std::string("event: the unit ") + (unplug ? "is unplugged" : "powers off") + " " +
         std::to_string(delayMs < 0 ? -delayMs : delayMs) + " ms " + (delayMs < 0 ? "before" : "into") +
         " the host's stop");
    // The model is told here, before the second thread exists, because CallAlone will be using the
    // model while that thread takes the unit away.
    if (unplug) {
        m_model.UnitUnplugged();
        m_unitTrouble = true;
        m_plugged = false;
    } else {
        UnitTrouble();
    }
    const auto goAway = [this, unplug] {
        if (unplug) {
            m_bench.Emulator().Unplug(DriverTest::kBenchUnit);
        } else {
            Fault(L"power=off");
        }
    };
    m_disposeAfterStop = true;
    // A pick of 3 gives -7: the unit goes, 7 ms pass and the stop follows, all on this thread. A
    // pick of 25 gives 15: a second thread takes the unit away 15 ms after it starts, while this
    // one makes the stop.
    if (delayMs < 0) {
        goAway();
        ::Sleep(static_cast<DWORD>(-delayMs));
        CallAlone(Simple(HostCall::Stop, [](IASIO* d) { return d->stop(); }));
        return;
    }
    std::thread away([goAway, delayMs] {
        ::Sleep(static_cast<DWORD>(delayMs));
        goAway();
    });
    CallAlone(Simple(HostCall::Stop, [](IASIO* d) { return d->stop(); }));
    // Joined before returning, because the thread uses this sequence and the next step must find
    // the unit's state settled.
    away.join();
}

// Runs inside the driver's callbacks, on whatever thread they come, so it uses neither m_rng nor
// m_model. It either makes the last Release, if the host has planned that, or one of the planned
// calls.
void CHostSequence::Callout(const char* where) {
    // The exchange hands the pointer to a single callback, so the driver is released once even if
    // several callbacks arrive together.
    if (IASIO* const driver = m_releaseInCallback.exchange(nullptr)) {
        m_checks.ReleaseBegins();
        const ULONGLONG before = ::GetTickCount64();
        driver->Release();
        const ULONGLONG took = ::GetTickCount64() - before;
        Note(std::string(where) + ": the last Release " + std::to_string(took) + " ms");
        if (took > kCallBoundMs) {
            Fail(std::string("the last Release inside ") + where + " took " + std::to_string(took) + " ms");
        }
        // Set only after Release has come back and been judged, as the sequence's thread waits for
        // this flag before it goes on.
        m_releasedInCallback = true;
        return;
    }
    // The count must go up before the flag is read. CalloutsOff clears the flag and then waits for
    // the count to reach zero, so a callback either is waited for or sees the flag cleared; the
    // other way round, one could slip through between the two.
    ++m_calloutsInside;
    IASIO* const driver = m_driver.load();
    // fetch_sub returns the value before the subtraction, so a budget of 1 lets one callback
    // through and the next sees 0. Later ones push it below zero, where it stays closed until a
    // new plan sets it.
    if (m_calloutsOn.load() && driver != nullptr && m_calloutBudget.fetch_sub(1) > 0) {
        const Invocation& invocation = m_calloutChoices[m_calloutTurn++ % m_calloutChoices.size()];
        CallOutcome outcome;
        const long result = MakeOne(invocation, driver, where, false, outcome);
        ++m_calloutCalls;
        // A callback cannot follow the sequence's states, so it judges by a model that knows only
        // the unit. The settings mutex is taken as held in any case, which also allows the answers
        // of a driver that waited in vain.
        const CHostModel judge = CHostModel::Unknowing(m_unit, m_unitTrouble.load(), true);
        if (!judge.AllowsInside(invocation.call, invocation.arguments, result)) {
            Fail(invocation.text + " inside " + where + " answered " + ResultName(invocation.call, result));
        }
    }
    --m_calloutsInside;
}

// Once this returns without a failure, no planned call is inside the driver and none will begin.
// It must not be called from a callout, which would wait for its own count to fall.
void CHostSequence::CalloutsOff() {
    m_calloutsOn = false;
    if (!DriverTest::AwaitCondition([&] { return m_calloutsInside.load() == 0; }, DriverTest::kHangMs)) {
        Fail("a call from inside a callback never came back");
    }
}

void CHostSequence::ReleaseInsideACallback() {
    CalloutsOff();
    Note("the host lets go of the driver in its next callback");
    // Planned calls have ended by now, so no callback is still using the pointer as it moves from
    // m_driver to the release slot. With m_driver null, Run's loop ends unless the pointer is put
    // back.
    m_releaseInCallback = m_driver.exchange(nullptr);
    if (DriverTest::AwaitCondition([&] { return m_releasedInCallback.load(); }, 300 + Pick(m_rng, 700))) {
        return;
    }
    // Callback and host both take the pointer by exchange, so exactly one of them gets it. If it
    // is still here, no callback has released the driver and the host owns the reference again.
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
    if (m_driver.load() != nullptr) {
        // In the other half of the sequences the driver is let go in whatever state it is in,
        // perhaps with buffers made and the stream running.
        if (Chance(m_rng, 50)) {
            CallAlone(Simple(HostCall::Stop, [](IASIO* d) { return d->stop(); }));
            CallAlone(Simple(HostCall::DisposeBuffers, [](IASIO* d) { return d->disposeBuffers(); }));
        }
        IASIO* const driver = m_driver.exchange(nullptr);
        // The system wakes up at the moment the host lets go: nothing starts again.
        if (Chance(m_rng, 25) && m_bench.WindowThread() != 0) {
            Note("event: a wake-up as the host lets go");
            m_bench.PostPower(PBT_APMRESUMEAUTOMATIC);
        }
        // The checker must hear of this before the call, since callbacks can still arrive while
        // Release is at work.
        m_checks.ReleaseBegins();
        const ULONGLONG before = ::GetTickCount64();
        driver->Release();
        const ULONGLONG took = ::GetTickCount64() - before;
        Note("host: the last Release " + std::to_string(took) + " ms");
        if (took > kCallBoundMs) {
            Fail("the last Release took " + std::to_string(took) + " ms");
        }
    }
    // Checked after either kind of last Release, including one made inside a callback. The object
    // may take a moment to end, hence the wait of up to 10 seconds rather than a single question.
    if (!DriverTest::AwaitCondition([] { return DriverTest::CanUnloadNow() == S_OK; }, 10000)) {
        Fail("the driver object lives on after the host let go of it");
    }
    m_checks.ReleaseEnded();
    EndSettingsSquatter(true);
    m_sectionSquatter.reset();
    m_figures.calloutCalls = m_calloutCalls.load();
    m_figures.releasesInCallback = m_releasedInCallback.load() ? 1 : 0;
    m_figures.callbacks = m_checks.Callbacks();
    // The comparisons around refused calls are made in this class, not by the checker, so their
    // count is added here.
    m_figures.checks = m_checks.Checks() + m_refusalChecks;
}

// The sequence's unit: 16, 24 or 32 bits, with or without DSD, up to 192000 or
// 352800 Hz (DSD256). The driver may see it only once it is made.
void CHostSequence::ShapeTheUnit() {
    // 32 is listed twice and so comes up half the time. Since only 32-bit units are steered
    // towards DSD, about 35 in 100 sequences get a unit that can be.
    m_unit.bits = PickOf(m_rng, {16u, 24u, 32u, 32u});
    m_unit.dsd = Chance(m_rng, 70);
    m_unit.maxRate = Chance(m_rng, 50) ? 352800 : 192000;
    const std::wstring shape = L"in=2x" + std::to_wstring(m_unit.bits) + L" out=2x" + std::to_wstring(m_unit.bits) +
                               L" dsd=" + (m_unit.dsd ? L"1" : L"0") + L" rates=44100-" +
                               std::to_wstring(m_unit.maxRate);
    // Only the first two characters are compared, so a reply that says more after its "ok" counts
    // as accepted.
    if (m_bench.Emulator().Command(L"set \"" + DriverTest::kBenchUnit + L"\" " + shape).compare(0, 2, L"ok") != 0) {
        Fail("the emulator did not take the unit's shape: " + Narrow(m_bench.Emulator().LastReply()));
    }
    Note("unit: " + Narrow(shape));
}

// A stream that may be running is listened to for a while: the checks on its
// switches need switches.
void CHostSequence::Listen(bool running) {
    // 100 to 599 ms for a stream that may be running, 20 to 219 ms otherwise.
    const DWORD ms = running ? 100 + static_cast<DWORD>(Pick(m_rng, 500)) : 20 + static_cast<DWORD>(Pick(m_rng, 200));
    Note("the host waits " + std::to_string(ms) + " ms");
    ::Sleep(ms);
}

// Sets up the host and the unit before the driver exists, so that the driver meets both as they
// will stay and its first callback finds the hooks in place. Then it plays 30 to 69 steps, fewer
// if a callback makes the last Release.
void CHostSequence::Run() {
    // How this host answers the driver's questions.
    const long engineVersion = Chance(m_rng, 80) ? 2 : 1;
    const long timeInfo = Chance(m_rng, 50) ? 1 : 0;
    const bool hasAsioMessage = Chance(m_rng, 90);
    const bool takesResync = Chance(m_rng, 70);
    // A host without asioMessage cannot be asked for a resync, whatever was drawn for it, so both
    // draws must agree.
    m_takesResync = hasAsioMessage && takesResync;
    ShapeTheUnit();
    if (Chance(m_rng, 10)) {
        Note("another process made the dropout section first");
        m_sectionSquatter = std::make_unique<DriverTest::CSquatterProcess>(kSquatDropouts);
    }
    CTestHost& host = CTestHost::Instance();
    host.Reset(engineVersion, timeInfo, hasAsioMessage, takesResync);
    host.OnSwitch([this](long) { Callout("buffer switch"); });
    host.OnReset([this] { Callout("reset request"); });
    host.OnResync([this] { Callout("resync request"); });
    host.Watch(&m_checks);
    Note("seed " + std::to_string(m_seed) + ": engine version " + std::to_string(engineVersion) + ", time info " +
         std::to_string(timeInfo) + (hasAsioMessage ? "" : ", no asioMessage") +
         (takesResync ? ", takes resync requests" : ""));

    IASIO* driver = nullptr;
    {
        DriverTest::CComRef<IASIO> created;
        if (DriverTest::CreateDriver(created) != S_OK) {
            Fail("CoCreateInstance failed");
            // Nothing has been called yet, so EndSequence is not needed; the destructor detaches
            // the hooks and restores the unit.
            return;
        }
        // The reference is taken out of its holder because the last Release has to be made by
        // hand, timed, and sometimes from inside a callback.
        driver = created.Detach();
    }
    m_driver = driver;
    m_model.Begin(m_unit, DriverTest::StoredSamplingRate().value_or(0));

    const int steps = 30 + Pick(m_rng, 40);
    for (int step = 0; step < steps && m_driver.load() != nullptr; ++step) {
        ++m_step;
        EndSettingsSquatter(false);
        // Callouts no callback took up lapse, as a host's plan for its next callbacks would.
        if (m_calloutsOn.load() && ::GetTickCount64() > m_calloutsUntil) {
            CalloutsOff();
        }
        const bool running = (m_model.Possible() & StateBit(kRunning)) != 0;
        // Of 100 rolls, 50 are lone calls, 10 bursts, 12 outside events, 3 wake-ups at a stop, 3
        // units lost at a stop, 12 plans for callbacks, 3 releases inside a callback and 7 waits.
        // If the stream may be running, a quarter of the steps are waits before this roll counts.
        const int roll = Pick(m_rng, 100);
        if (running && Chance(m_rng, 25)) {
            Listen(true);
        } else if (roll < 50) {
            CallAlone(NextInvocation());
        } else if (roll < 60) {
            Burst();
        } else if (roll < 72) {
            OutsideEvent();
        } else if (roll < 75) {
            WakeAsTheHostStops();
        } else if (roll < 78) {
            UnitGoesAwayDuringStop();
        } else if (roll < 90) {
            // The budget and the deadline are set before the flag, because a callback may act as
            // soon as it sees the flag.
            m_calloutBudget = 1 + Pick(m_rng, 8);
            m_calloutsUntil = ::GetTickCount64() + kCalloutsMs;
            m_calloutsOn = true;
            m_model.StreamMayMove();
            // Callbacks do not report their calls to this model, so whatever their starts, stops
            // and rate changes may lead to is allowed for now, ahead of the next lone call.
            m_model.AllowAny({HostCall::Start, HostCall::Stop, HostCall::SetSampleRate});
            m_checks.StreamMayBegin();
            m_checks.BeginCallReturned();
            m_streamCountKnown = false;
            Note("the host calls from its next " + std::to_string(m_calloutBudget.load()) + " callbacks");
        } else if (roll < 93) {
            ReleaseInsideACallback();
        } else {
            Listen(running);
        }
    }
    // The ending counts as a step of its own, so that a failure in it is not put down to the last
    // step of the loop.
    ++m_step;
    EndSequence();
}

} // namespace HostFuzz

#include "engine/stream_engine.h"

#include <avrt.h>

#include "engine/sample_copy.h"
#include "host/driver_thread.h"
#include "host/host_clock.h"
#include "trace/trace.h"

namespace {

// {5D3B9A27-1E4C-4B86-A0F3-7C2D8E9F1A2B}
constexpr GUID kTraceMessages{0x5d3b9a27, 0x1e4c, 0x4b86, {0xa0, 0xf3, 0x7c, 0x2d, 0x8e, 0x9f, 0x1a, 0x2b}};

enum Message : USHORT {
    kThreadStart = 1,
    kNoMultimediaClass,
    kNoMultimediaPriority,
    kNoThreadPriority,
    kThreadEnd,
    kWaitFailed,
    kReleaseFailed,
    kArmFailed,
    kRecoveryStart,
    kRecoveryGaveUp,
    kRecoveryRestarted,
    kOutputWriteFailed,
    kThreadNotCreated,
    kThreadTerminated,
    kDropout,
};

// Why Recovery gave up, for the traces.
enum class GiveUp : std::uint32_t {
    UnitsWillNotRestart = 2, // no unit asks for a restart, or the units refused it
    RestartDidNotHelp = 3,   // the pass after a restart failed before a single buffer switch
};

// Whether the host created a buffer for any channel of the unit.
bool HasAnyBuffer(const std::vector<std::uint8_t*>& buffers) {
    for (const std::uint8_t* buffer : buffers) {
        if (buffer != nullptr) {
            return true;
        }
    }
    return false;
}

constexpr DWORD kLoopStopped = 0;
constexpr DWORD kLoopFailed = 1;
// The time code runs this far ahead of the sample position.
constexpr double kTimeCodeOffsetSeconds = 600.0;
constexpr double kTwoPow32 = 4294967296.0;

void SplitSamples(double value, ASIOSamples& samples) {
    samples.hi = static_cast<unsigned long>(value / kTwoPow32);
    samples.lo = static_cast<unsigned long>(value - static_cast<double>(samples.hi) * kTwoPow32);
}

} // namespace

CStreamEngine::CStreamEngine(CDeviceSet& units, CHostDoor& door, CDropoutSection& dropouts)
    : m_units(units), m_door(door), m_dropouts(dropouts), m_stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

// The driver ends and collects every stream before it goes; a thread left here
// has left the host's callbacks (the door is shut) and is waited for.
CStreamEngine::~CStreamEngine() {
    if (m_streamThread) {
        m_stopRequested.store(1);
        SetEvent(m_stopEvent.Get());
        WaitForSingleObject(m_streamThread.Get(), INFINITE);
    }
}

ASIOError CStreamEngine::Prepare(ASIOBufferInfo* infos, long count, const BufferShape& shape,
                                 const StreamGeometry& geometry) {
    auto prepared = std::make_unique<CPreparedStream>();
    const ASIOError built = prepared->m_hostBuffers.Build(infos, count, shape, m_units);
    if (built != ASE_OK) {
        return built;
    }
    prepared->m_geometry = geometry;
    m_prepared = std::move(prepared);
    m_clockSourceChanged.store(0);
    m_rateChanged.store(0);
    return ASE_OK;
}

void CStreamEngine::UseTimeInfo(double rate) {
    m_prepared->m_timeInfoMode = 1;
    m_rate.store(rate);
    m_rateChanged.store(0);
    ASIOTime& time = m_prepared->m_asioTime;
    time = {};
    time.timeInfo.speed = 1.0;
    time.timeInfo.sampleRate = rate;
    time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    time.timeCode.speed = 1.0;
    time.timeCode.flags = kTcValid | kTcRunning;
}

void CStreamEngine::ChangeRate(double rate) {
    m_rate.store(rate);
    m_rateChanged.store(1);
}

void CStreamEngine::Release() {
    m_prepared.reset();
    m_clockSourceChanged.store(0);
    m_rateChanged.store(0);
}

StreamStart CStreamEngine::Start(bool fromHost) {
    if (fromHost) {
        m_position.Set(0, 0);
        m_halfIndex.store(0);
        m_outputFrameOffset = 0;
        m_outputPeriod = 0;
        m_dropouts.RestartCount();
    }
    m_stopRequested.store(0);
    ResetEvent(m_stopEvent.Get());
    DWORD id = 0;
    m_streamThread.Reset(StartDriverThread(ThreadRole::Streaming, &CStreamEngine::ThreadMain, this, CREATE_SUSPENDED,
                                           &id));
    if (!m_streamThread) {
        Trace(TraceLevel::Error, kTraceMessages, kThreadNotCreated, GetLastError());
        m_stopRequested.store(1);
        return StreamStart::NoThread;
    }
    m_streamThreadId.store(id);
    if (!StartUnits()) {
        // The thread never ran: it leaves at once, touching nothing.
        m_stopRequested.store(1);
        ResumeThread(m_streamThread.Get());
        WaitForSingleObject(m_streamThread.Get(), INFINITE);
        m_streamThread.Reset();
        m_streamThreadId.store(0);
        return StreamStart::UnitsRefused;
    }
    m_dropouts.SetStreaming(true);
    ResumeThread(m_streamThread.Get());
    return StreamStart::Started;
}

bool CStreamEngine::StartUnits() {
    if (!m_units.StartStreaming()) {
        return false;
    }
    m_unitsStreaming.store(true);
    return true;
}

void CStreamEngine::StopUnits() {
    if (m_unitsStreaming.exchange(false)) {
        m_units.StopStreaming();
    }
}

void CStreamEngine::End() {
    m_stopRequested.store(1);
    SetEvent(m_stopEvent.Get());
    m_dropouts.SetStreaming(false);
    m_endDeadline = GetTickCount64() + kStreamEndMilliseconds;
    if (IsStreamThread()) {
        StopUnits();
    }
}

CUniqueHandle CStreamEngine::EndedThreadHandle() const {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), m_streamThread.Get(), GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0);
    return CUniqueHandle(copy);
}

bool CStreamEngine::ReapEnded() {
    if (m_streamThread && WaitForSingleObject(m_streamThread.Get(), 0) != WAIT_OBJECT_0) {
        return false;
    }
    m_streamThread.Reset();
    m_streamThreadId.store(0);
    return true;
}

void CStreamEngine::TerminateEnded() {
    // A thread kept inside the host's callback for so long is not coming back.
    // Its reference to the module stays taken: whether it let go of it is
    // unknown, and a module that stays loaded is harmless.
    Trace(TraceLevel::Error, kTraceMessages, kThreadTerminated, kStreamEndMilliseconds);
    TerminateThread(m_streamThread.Get(), 1);
    WaitForSingleObject(m_streamThread.Get(), INFINITE);
    m_units.CancelAll();
    StopUnits();
    m_streamThread.Reset();
    m_streamThreadId.store(0);
    m_door.RequestReset(ResetReason::StreamDidNotEnd);
}

DWORD WINAPI CStreamEngine::ThreadMain(LPVOID self) { return static_cast<CStreamEngine*>(self)->RunThread(); }

DWORD CStreamEngine::RunThread() {
    // A thread discarded before it ran touches nothing.
    if (StopRequested()) {
        return kLoopStopped;
    }
    const StreamGeometry& geometry = m_prepared->m_geometry;
    Trace(TraceLevel::Information, kTraceMessages, kThreadStart, geometry.hasInputs);
    DWORD taskIndex = 0;
    const HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
    if (task != nullptr) {
        if (!AvSetMmThreadPriority(task, AVRT_PRIORITY_CRITICAL)) {
            Trace(TraceLevel::Error, kTraceMessages, kNoMultimediaPriority, GetLastError());
        }
    } else {
        Trace(TraceLevel::Error, kTraceMessages, kNoMultimediaClass, GetLastError());
        if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
            Trace(TraceLevel::Error, kTraceMessages, kNoThreadPriority, GetLastError());
        }
    }
    m_dropoutNoted = false;
    const DWORD result = geometry.hasInputs ? DuplexLoop() : OutputOnlyLoop();
    // The way out of every stream, whatever ended it: the stream owns its units.
    m_units.CancelAll();
    StopUnits();
    if (task != nullptr) {
        AvRevertMmThreadCharacteristics(task);
    }
    Trace(TraceLevel::Information, kTraceMessages, kThreadEnd, result);
    return result;
}

// Marks every input period empty and arms the units: the start of a pass.
bool CStreamEngine::Arm() {
    for (std::uint32_t period = 0; period < m_prepared->m_geometry.m_periodCount; ++period) {
        if (!m_units.ReleaseInputPeriod(period)) {
            Trace(TraceLevel::Error, kTraceMessages, kReleaseFailed, period);
            return false;
        }
    }
    if (!m_units.Arm()) {
        Trace(TraceLevel::Error, kTraceMessages, kArmFailed);
        return false;
    }
    return true;
}

DWORD CStreamEngine::DuplexLoop() {
    const std::uint32_t periodCount = m_prepared->m_geometry.m_periodCount;
    std::uint32_t period = 0;
    bool afterRecovery = false;
    for (;;) {
        bool healthy = Arm();
        bool firstPeriod = true;
        bool switched = false; // a whole buffer switch, output written, in this pass
        while (healthy) {
            if (Leaving()) {
                return kLoopStopped;
            }
            const int waited = m_units.WaitPeriod(period, m_stopEvent.Get());
            if (waited == kPeriodStopped) {
                return kLoopStopped;
            }
            if (waited != kPeriodReady) {
                Trace(TraceLevel::Error, kTraceMessages, kWaitFailed, period);
                NoteDropout(DropoutCause::PeriodWaitFailed);
                break;
            }
            if (firstPeriod) {
                m_units.SyncPositions();
                firstPeriod = false;
            }
            // A period holds exactly one buffer: one copy, one release, one switch.
            CopyInput(period);
            if (!m_units.ReleaseInputPeriod(period)) {
                Trace(TraceLevel::Error, kTraceMessages, kReleaseFailed, period);
                NoteDropout(DropoutCause::InputNotReleased);
                break;
            }
            if (!BufferSwitch()) {
                if (Leaving()) {
                    return kLoopStopped;
                }
                // The output ring refused the period: the units and we disagree about it.
                Trace(TraceLevel::Error, kTraceMessages, kOutputWriteFailed, period);
                NoteDropout(DropoutCause::OutputRefused);
                break;
            }
            switched = true;
            period = period + 1 < periodCount ? period + 1 : 0;
        }
        if (Leaving()) {
            return kLoopStopped;
        }
        // One restart per failure: a restart that did not bring back a single
        // buffer switch did not help, and trying again would never end.
        if (afterRecovery && !switched) {
            Trace(TraceLevel::Error, kTraceMessages, kRecoveryGaveUp, static_cast<std::uint32_t>(GiveUp::RestartDidNotHelp));
            m_door.RequestReset(ResetReason::StreamGaveUp);
            return kLoopFailed;
        }
        if (!Recover()) {
            return kLoopFailed;
        }
        afterRecovery = true;
    }
}

// One restart of the units after a streaming error; false when that is not
// possible. The stream owns its units: nothing else starts or stops them while
// its thread runs, so no lock is taken (an end of the stream meanwhile is seen
// by the loop, and the way out stops the units again).
bool CStreamEngine::Recover() {
    Trace(TraceLevel::Information, kTraceMessages, kRecoveryStart);
    bool restarted = false;
    if (!Leaving() && m_units.QueryRestart()) {
        m_units.CancelAll();
        m_units.FillSilence();
        StopUnits();
        restarted = StartUnits();
    }
    if (!restarted) {
        Trace(TraceLevel::Error, kTraceMessages, kRecoveryGaveUp, static_cast<std::uint32_t>(GiveUp::UnitsWillNotRestart));
        if (!Leaving()) {
            m_door.RequestReset(ResetReason::StreamGaveUp);
        }
        return false;
    }
    Trace(TraceLevel::Information, kTraceMessages, kRecoveryRestarted);
    return true;
}

// One dropout per gap the host hears: failures that follow each other with no
// buffer switch between them (a failure, then the restart that did not help)
// are one. A failure that a stop caused is none. Counted for the panel, traced
// with its cause, and told to a host that takes kAsioResyncRequest.
void CStreamEngine::NoteDropout(DropoutCause cause) {
    if (m_dropoutNoted || Leaving()) {
        return;
    }
    m_dropoutNoted = true;
    const std::uint32_t count = m_dropouts.Add();
    Trace(TraceLevel::Warning, kTraceMessages, kDropout, DropoutCauseName(cause), count);
    m_door.RequestResync();
}

DWORD CStreamEngine::OutputOnlyLoop() {
    const std::uint32_t periodCount = m_prepared->m_geometry.m_periodCount;
    bool failed = false;
    // Pre-roll: the units get every period before the first wait.
    for (std::uint32_t i = 0; i < periodCount && !failed; ++i) {
        failed = !BufferSwitch();
    }
    if (failed && Leaving()) {
        return kLoopStopped;
    }
    if (failed) {
        NoteDropout(DropoutCause::OutputRefused);
    }
    if (!failed && !m_units.Arm()) {
        Trace(TraceLevel::Error, kTraceMessages, kArmFailed);
        failed = true;
    }
    while (!failed) {
        if (Leaving()) {
            return kLoopStopped;
        }
        const int waited = m_units.WaitPeriod(static_cast<std::uint32_t>(m_halfIndex.load()), m_stopEvent.Get());
        if (waited == kPeriodStopped) {
            return kLoopStopped;
        }
        if (waited != kPeriodReady) {
            Trace(TraceLevel::Error, kTraceMessages, kWaitFailed, 0u);
            NoteDropout(DropoutCause::PeriodWaitFailed);
            failed = true;
            break;
        }
        // A period the output ring refused is lost; the loop goes on.
        if (!BufferSwitch() && !Leaving()) {
            NoteDropout(DropoutCause::OutputRefused);
        }
    }
    if (Leaving()) {
        return kLoopStopped;
    }
    m_door.RequestReset(ResetReason::StreamGaveUp);
    return kLoopFailed;
}

bool CStreamEngine::BufferSwitch() {
    CPreparedStream& prepared = *m_prepared;
    const StreamGeometry& geometry = prepared.m_geometry;
    double samples = 0;
    double nanoseconds = 0;
    m_position.Get(samples, nanoseconds);
    m_position.Set(samples + geometry.m_hostBufferSize,
                   static_cast<double>(SystemMilliseconds()) * kNanosecondsPerMillisecond);
    m_outputReadyCalled = 0;
    m_streamFailed = 0;
    if (StopRequested()) {
        return false;
    }
    const long half = m_halfIndex.load();
    m_inSwitch = true;
    m_dropoutNoted = false;
    bool called;
    if (prepared.m_timeInfoMode != 0) {
        ASIOTime& time = prepared.m_asioTime;
        m_position.Get(time.timeInfo.samplePosition, time.timeInfo.systemTime);
        const double rate = m_rate.load();
        if (m_rateChanged.exchange(0) != 0) {
            time.timeInfo.sampleRate = rate;
            time.timeInfo.flags |= kSampleRateChanged;
        }
        // The time code is valid only while the host has it read: once it turns
        // reading off, the last code written must not pass for a current one.
        if (m_timeCodeRead.load() != 0) {
            const double position =
                time.timeInfo.samplePosition.hi * kTwoPow32 + time.timeInfo.samplePosition.lo;
            SplitSamples(rate * kTimeCodeOffsetSeconds + position, time.timeCode.timeCodeSamples);
            time.timeCode.flags |= kTcValid | kTcRunning;
        } else {
            time.timeCode.flags &= ~static_cast<unsigned long>(kTcValid | kTcRunning);
        }
        if (m_clockSourceChanged.exchange(0) != 0) {
            time.timeInfo.flags |= kClockSourceChanged;
        }
        called = m_door.BufferSwitchTimeInfo(&time, half);
        time.timeInfo.flags &= ~static_cast<unsigned long>(kSampleRateChanged | kClockSourceChanged);
    } else {
        called = m_door.BufferSwitch(half);
    }
    m_inSwitch = false;
    // A stop from inside the callback: the host's buffers may be gone already.
    // A host that let go of the driver gets nothing more, as after a stop.
    if (StopRequested() || !called) {
        return false;
    }
    const long other = half == 0 ? 1 : 0;
    if (prepared.m_hostBuffers.m_outputMap.empty()) {
        m_halfIndex.store(other);
    } else if (m_hostUsesOutputReady.load() == 0) {
        // The half the host filled during the previous switch goes out now.
        m_halfIndex.store(other);
        PushOutput();
    } else {
        // The half just handed to the host goes out at once (unless outputReady sent it).
        if (m_outputReadyCalled == 0) {
            PushOutput();
        }
        m_halfIndex.store(other);
    }
    return m_streamFailed == 0;
}

// Only the streaming thread writes the output, so that every half reaches the
// units once: inside a buffer switch outputReady sends the half at once; from any
// other thread, or outside a switch, it only marks the host as one that calls it,
// and the half goes out when the switch returns.
void CStreamEngine::OutputReady() {
    m_hostUsesOutputReady.store(1);
    if (!IsStreamThread() || !m_inSwitch || m_outputReadyCalled != 0) {
        return;
    }
    m_outputReadyCalled = 1;
    PushOutput();
}

void CStreamEngine::PushOutput() {
    const StreamGeometry& geometry = m_prepared->m_geometry;
    const std::uint32_t period = m_outputPeriod;
    CopyOutput(period, m_outputFrameOffset);
    m_outputFrameOffset += geometry.m_bufferFrames;
    if (m_outputFrameOffset < geometry.m_periodFrames) {
        return;
    }
    m_outputFrameOffset = 0;
    if (!m_units.WriteOutputPeriod(period)) {
        Trace(TraceLevel::Error, kTraceMessages, kOutputWriteFailed, period);
        m_streamFailed = 1;
    }
    m_outputPeriod = period == 0 ? 1 : 0;
}

void CStreamEngine::BeginSleep(double rate) {
    double samples = 0;
    double nanoseconds = 0;
    m_position.Get(samples, nanoseconds);
    m_sleepRate = rate;
    m_sleepPosition = samples;
    // The position stands for the moment of the latest buffer switch; time runs on from there.
    m_sleepStartMs = nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds / kNanosecondsPerMillisecond)
                                     : SystemMilliseconds();
    m_sleepBuffers = 0;
}

void CStreamEngine::AdvanceAsleep() {
    const double buffer = m_prepared != nullptr ? m_prepared->m_geometry.m_hostBufferSize : 0;
    if (m_sleepRate <= 0 || buffer <= 0) {
        return;
    }
    const std::uint64_t elapsedMs = SystemMilliseconds() - m_sleepStartMs;
    const auto buffers = static_cast<std::uint64_t>(static_cast<double>(elapsedMs) * m_sleepRate / 1000.0 / buffer);
    if (buffers == m_sleepBuffers) {
        return;
    }
    // The half follows the position, as if the buffers had been switched.
    if (((buffers - m_sleepBuffers) & 1) != 0) {
        m_halfIndex.store(m_halfIndex.load() == 0 ? 1 : 0);
    }
    m_sleepBuffers = buffers;
    // Stamped with the moment the last whole buffer was complete.
    const double lastBufferMs = static_cast<double>(buffers) * buffer * 1000.0 / m_sleepRate;
    m_position.Set(m_sleepPosition + static_cast<double>(buffers) * buffer,
                   (static_cast<double>(m_sleepStartMs) + lastBufferMs) * kNanosecondsPerMillisecond);
}

void CStreamEngine::CopyInput(std::uint32_t period) {
    const CHostBuffers& buffers = m_prepared->m_hostBuffers;
    const auto& units = buffers.m_inputByUnit[static_cast<std::size_t>(m_halfIndex.load())];
    for (std::size_t unit = 0; unit < units.size(); ++unit) {
        if (!HasAnyBuffer(units[unit])) {
            continue;
        }
        const std::uint8_t* data = m_units.Channel(unit).InputPeriodData(period);
        if (data == nullptr) {
            continue;
        }
        const UnitSlots slots{static_cast<std::uint32_t>(units[unit].size()), buffers.BytesPerSample()};
        CopyUnitFromPeriod(data, slots, 0, m_prepared->m_geometry.m_bufferFrames, units[unit].data());
    }
}

void CStreamEngine::CopyOutput(std::uint32_t period, std::uint32_t frameOffset) {
    const CHostBuffers& buffers = m_prepared->m_hostBuffers;
    const auto& units = buffers.m_outputByUnit[static_cast<std::size_t>(m_halfIndex.load())];
    for (std::size_t unit = 0; unit < units.size(); ++unit) {
        if (!HasAnyBuffer(units[unit])) {
            continue;
        }
        std::uint8_t* data = m_units.Channel(unit).OutputPeriodData(period);
        if (data == nullptr) {
            continue;
        }
        const UnitSlots slots{static_cast<std::uint32_t>(units[unit].size()), buffers.BytesPerSample()};
        CopyUnitIntoPeriod(units[unit].data(), slots, frameOffset, m_prepared->m_geometry.m_bufferFrames, data);
    }
}

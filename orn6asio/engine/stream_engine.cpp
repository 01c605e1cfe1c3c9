#include "engine/stream_engine.h"

#include <avrt.h>
#include <mmsystem.h>

#include "driver/driver_thread.h"
#include "engine/sample_copy.h"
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

} // namespace

CStreamEngine::CStreamEngine(CDeviceSet& units, CHostBuffers& buffers, IStreamHost& host)
    : m_units(units), m_buffers(buffers), m_host(host), m_stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

// The driver ends every stream before it goes; a thread left here is waited for.
CStreamEngine::~CStreamEngine() { EndThread(INFINITE); }

void CStreamEngine::Prepare(const StreamGeometry& geometry, ASIOCallbacks* callbacks) {
    m_geometry = geometry;
    m_callbacks = callbacks;
    m_timeInfoMode = 0;
    m_asioTime = {};
}

void CStreamEngine::UseTimeInfo(double rate) {
    m_timeInfoMode = 1;
    m_rate.store(rate);
    m_rateChanged.store(0);
    m_asioTime = {};
    m_asioTime.timeInfo.speed = 1.0;
    m_asioTime.timeInfo.sampleRate = rate;
    m_asioTime.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    m_asioTime.timeCode.speed = 1.0;
    m_asioTime.timeCode.flags = kTcValid | kTcRunning;
}

void CStreamEngine::ChangeRate(double rate) {
    m_rate.store(rate);
    m_rateChanged.store(1);
}

void CStreamEngine::Release() {
    m_geometry = {};
    m_callbacks = nullptr;
    m_timeInfoMode = 0;
    m_asioTime = {};
    m_clockSourceChanged.store(0);
    m_rateChanged.store(0);
}

void CStreamEngine::RestartPosition() {
    m_position.Set(0, 0);
    m_halfIndex.store(0);
    m_outputFrameOffset = 0;
    m_outputPeriod = 0;
}

bool CStreamEngine::CreateThread() {
    DWORD id = 0;
    m_streamThread.Reset(StartDriverThread(&CStreamEngine::ThreadMain, this, CREATE_SUSPENDED, &id));
    if (!m_streamThread) {
        Trace(TraceLevel::Error, kTraceMessages, kThreadNotCreated, GetLastError());
        return false;
    }
    m_streamThreadId.store(id);
    return true;
}

void CStreamEngine::DiscardThread() {
    SignalStop();
    ResumeThread(m_streamThread.Get());
    EndThread(INFINITE);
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

void CStreamEngine::Run() {
    m_stopRequested.store(0);
    ResetEvent(m_stopEvent.Get());
    ResumeThread(m_streamThread.Get());
}

void CStreamEngine::RequestStop() { m_stopRequested.store(1); }

void CStreamEngine::SignalStop() {
    m_stopRequested.store(1);
    if (m_stopEvent) {
        SetEvent(m_stopEvent.Get());
    }
}

bool CStreamEngine::EndThread(DWORD waitMs) {
    if (!m_streamThread || IsStreamThread()) {
        return true;
    }
    bool ended = true;
    if (WaitForSingleObject(m_streamThread.Get(), waitMs) != WAIT_OBJECT_0) {
        // A thread kept inside the host's callback for so long is not coming back.
        // Its reference to the module stays taken: whether it let go of it is
        // unknown, and a module that stays loaded is harmless.
        Trace(TraceLevel::Error, kTraceMessages, kThreadTerminated, waitMs);
        TerminateThread(m_streamThread.Get(), 1);
        WaitForSingleObject(m_streamThread.Get(), INFINITE);
        m_units.CancelAll();
        StopUnits();
        ended = false;
    }
    m_streamThread.Reset();
    m_streamThreadId.store(0);
    return ended;
}

DWORD WINAPI CStreamEngine::ThreadMain(LPVOID self) { return static_cast<CStreamEngine*>(self)->RunThread(); }

DWORD CStreamEngine::RunThread() {
    // A thread discarded before it ran touches nothing.
    if (m_stopRequested.load() != 0) {
        return kLoopStopped;
    }
    Trace(TraceLevel::Information, kTraceMessages, kThreadStart, m_geometry.hasInputs);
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
    const DWORD result = m_geometry.hasInputs ? DuplexLoop() : OutputOnlyLoop();
    // The way out of every stream, whatever ended it: nobody else stops these units.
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
    for (std::uint32_t period = 0; period < m_geometry.periodCount; ++period) {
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
    std::uint32_t period = 0;
    bool afterRecovery = false;
    for (;;) {
        bool healthy = Arm();
        bool firstPeriod = true;
        bool switched = false; // a whole buffer switch, output written, in this pass
        while (healthy) {
            if (m_stopRequested.load() != 0) {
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
                if (m_stopRequested.load() != 0) {
                    return kLoopStopped;
                }
                // The output ring refused the period: the units and we disagree about it.
                Trace(TraceLevel::Error, kTraceMessages, kOutputWriteFailed, period);
                NoteDropout(DropoutCause::OutputRefused);
                break;
            }
            switched = true;
            period = period + 1 < m_geometry.periodCount ? period + 1 : 0;
        }
        if (m_stopRequested.load() != 0) {
            return kLoopStopped;
        }
        // One restart per failure: a restart that did not bring back a single
        // buffer switch did not help, and trying again would never end.
        if (afterRecovery && !switched) {
            Trace(TraceLevel::Error, kTraceMessages, kRecoveryGaveUp, 3u);
            m_host.RequestReset(ResetReason::StreamGaveUp);
            return kLoopFailed;
        }
        if (!Recover()) {
            return kLoopFailed;
        }
        afterRecovery = true;
    }
}

// One restart of the units after a streaming error; false when that is not possible.
bool CStreamEngine::Recover() {
    Trace(TraceLevel::Information, kTraceMessages, kRecoveryStart);
    if (!m_host.TryEnterStreamLock()) {
        Trace(TraceLevel::Error, kTraceMessages, kRecoveryGaveUp, 1u);
        m_host.RequestReset(ResetReason::StreamGaveUp);
        return false;
    }
    bool restarted = false;
    if (m_units.QueryRestart()) {
        m_units.CancelAll();
        m_units.FillSilence();
        StopUnits();
        restarted = StartUnits();
    }
    m_host.LeaveStreamLock();
    if (!restarted) {
        Trace(TraceLevel::Error, kTraceMessages, kRecoveryGaveUp, 2u);
        m_host.RequestReset(ResetReason::StreamGaveUp);
        return false;
    }
    Trace(TraceLevel::Information, kTraceMessages, kRecoveryRestarted);
    return true;
}

// One dropout per gap the host hears: failures that follow each other with no
// buffer switch between them (a failure, then the restart that did not help)
// are one. A failure that a stop caused is none.
void CStreamEngine::NoteDropout(DropoutCause cause) {
    if (m_dropoutNoted || m_stopRequested.load() != 0) {
        return;
    }
    m_dropoutNoted = true;
    m_host.ReportDropout(cause);
}

DWORD CStreamEngine::OutputOnlyLoop() {
    bool failed = false;
    // Pre-roll: the units get every period before the first wait.
    for (std::uint32_t i = 0; i < m_geometry.periodCount && !failed; ++i) {
        failed = !BufferSwitch();
    }
    if (failed) {
        NoteDropout(DropoutCause::OutputRefused);
    }
    if (!failed && !m_units.Arm()) {
        Trace(TraceLevel::Error, kTraceMessages, kArmFailed);
        failed = true;
    }
    while (!failed) {
        if (m_stopRequested.load() != 0) {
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
        if (!BufferSwitch()) {
            NoteDropout(DropoutCause::OutputRefused);
        }
    }
    if (m_stopRequested.load() != 0) {
        return kLoopStopped;
    }
    m_host.RequestReset(ResetReason::StreamGaveUp);
    return kLoopFailed;
}

bool CStreamEngine::BufferSwitch() {
    double samples = 0;
    double nanoseconds = 0;
    m_position.Get(samples, nanoseconds);
    m_position.Set(samples + m_geometry.hostBufferSize, static_cast<double>(timeGetTime()) * 1000000.0);
    m_outputReadyCalled = 0;
    m_streamFailed = 0;
    if (m_stopRequested.load() != 0) {
        return false;
    }
    const long half = m_halfIndex.load();
    m_inSwitch = true;
    m_dropoutNoted = false;
    if (m_timeInfoMode != 0) {
        m_position.Get(m_asioTime.timeInfo.samplePosition, m_asioTime.timeInfo.systemTime);
        const double rate = m_rate.load();
        if (m_rateChanged.exchange(0) != 0) {
            m_asioTime.timeInfo.sampleRate = rate;
            m_asioTime.timeInfo.flags |= kSampleRateChanged;
        }
        if (m_timeCodeRead.load() != 0) {
            const double code = rate * kTimeCodeOffsetSeconds + m_asioTime.timeInfo.samplePosition.lo;
            m_asioTime.timeCode.timeCodeSamples.hi = 0;
            m_asioTime.timeCode.timeCodeSamples.lo =
                static_cast<unsigned long>(static_cast<std::uint64_t>(code) & 0xFFFFFFFFu);
        }
        if (m_clockSourceChanged.exchange(0) != 0) {
            m_asioTime.timeInfo.flags |= kClockSourceChanged;
        }
        m_callbacks->bufferSwitchTimeInfo(&m_asioTime, half, ASIOTrue);
        m_asioTime.timeInfo.flags &= ~static_cast<unsigned long>(kSampleRateChanged | kClockSourceChanged);
    } else {
        m_callbacks->bufferSwitch(half, ASIOTrue);
    }
    m_inSwitch = false;
    // A stop from inside the callback: the host's buffers may be gone already.
    if (m_stopRequested.load() != 0) {
        return false;
    }
    const long other = half == 0 ? 1 : 0;
    if (m_buffers.m_outputMap.empty()) {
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
    const std::uint32_t period = m_outputPeriod;
    CopyOutput(period, m_outputFrameOffset);
    m_outputFrameOffset += m_geometry.bufferFrames;
    if (m_outputFrameOffset < m_geometry.periodFrames) {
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
    m_sleepStart = nanoseconds > 0 ? static_cast<DWORD>(static_cast<std::uint64_t>(nanoseconds / 1000000.0))
                                   : timeGetTime();
    m_sleepBuffers = 0;
}

void CStreamEngine::AdvanceAsleep() {
    const double buffer = m_geometry.hostBufferSize;
    if (m_sleepRate <= 0 || buffer <= 0) {
        return;
    }
    const DWORD elapsedMs = timeGetTime() - m_sleepStart;
    const auto buffers = static_cast<std::uint64_t>(elapsedMs * m_sleepRate / 1000.0 / buffer);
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
                   (static_cast<double>(m_sleepStart) + lastBufferMs) * 1000000.0);
}

void CStreamEngine::CopyInput(std::uint32_t period) {
    const auto& units = m_buffers.m_inputByUnit[static_cast<std::size_t>(m_halfIndex.load())];
    for (std::size_t unit = 0; unit < units.size(); ++unit) {
        if (!HasAnyBuffer(units[unit])) {
            continue;
        }
        const std::uint8_t* data = m_units.Channel(unit).InputPeriodData(period);
        if (data == nullptr) {
            continue;
        }
        const UnitSlots slots{static_cast<std::uint32_t>(units[unit].size()), m_buffers.BytesPerSample()};
        CopyUnitFromPeriod(data, slots, 0, m_geometry.bufferFrames, units[unit].data());
    }
}

void CStreamEngine::CopyOutput(std::uint32_t period, std::uint32_t frameOffset) {
    const auto& units = m_buffers.m_outputByUnit[static_cast<std::size_t>(m_halfIndex.load())];
    for (std::size_t unit = 0; unit < units.size(); ++unit) {
        if (!HasAnyBuffer(units[unit])) {
            continue;
        }
        std::uint8_t* data = m_units.Channel(unit).OutputPeriodData(period);
        if (data == nullptr) {
            continue;
        }
        const UnitSlots slots{static_cast<std::uint32_t>(units[unit].size()), m_buffers.BytesPerSample()};
        CopyUnitIntoPeriod(units[unit].data(), slots, frameOffset, m_geometry.bufferFrames, data);
    }
}

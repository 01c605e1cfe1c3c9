// The streaming engine: the host's prepared buffers and, while the driver runs,
// the real-time thread that waits for each period of the units, copies it into
// the host's half, calls the host's buffer switch and sends the host's output
// back; plus the position and outputReady. How a period travels is drawn in
// TIMELINE.md beside this file.
//
// Threads: the streaming thread runs the loops and every buffer switch (and,
// inside it, whatever the host calls back). The driver's transitions prepare,
// start and end streams with the driver's transition lock held, and wait for
// an ended stream's thread with no lock held (EndedThreadHandle): nothing the
// engine does on a lock's behalf waits for the streaming thread. A stream owns
// its units while it runs: it restarts them itself after a streaming error and
// stops them on its way out, whatever ended it. Values both sides touch are
// atomics; the prepared stream is fixed while a thread runs.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "device/device_set.h"
#include "engine/prepared_stream.h"
#include "engine/stream_position.h"
#include "host/dropout_cause.h"
#include "host/host_door.h"
#include "sync/dropout_section.h"
#include "sync/unique_handle.h"

// How long an ended stream's thread may take to leave the host's callback.
inline constexpr DWORD kStreamEndMilliseconds = 10000;

enum class StreamStart { Started, NoThread, UnitsRefused };

class CStreamEngine {
public:
    CStreamEngine(CDeviceSet& units, CHostDoor& door, CDropoutSection& dropouts);
    CStreamEngine(const CStreamEngine&) = delete;
    CStreamEngine& operator=(const CStreamEngine&) = delete;
    ~CStreamEngine();

    // False when the stop event could not be created.
    bool IsReady() const { return static_cast<bool>(m_stopEvent); }

    // ---- The prepared stream: createBuffers and disposeBuffers (transition lock) ----
    // Builds the host's buffers for `infos`; on failure nothing is kept.
    ASIOError Prepare(ASIOBufferInfo* infos, long count, const BufferShape& shape, const StreamGeometry& geometry);
    // The host answered kAsioSupportsTimeInfo with nonzero: bufferSwitchTimeInfo at `rate`.
    void UseTimeInfo(double rate);
    // The host reported an engine version below 2.
    void ForgetOutputReady() { m_hostUsesOutputReady.store(0); }
    void Release();
    const CPreparedStream* Prepared() const { return m_prepared.get(); }
    bool IsChannelActive(bool isInput, std::uint32_t channel) const {
        return m_prepared != nullptr && m_prepared->m_hostBuffers.IsActive(isInput, channel);
    }
    // The units run at another rate now: the next buffer switch reports it, once
    // with kSampleRateChanged, and the time code follows it.
    void ChangeRate(double rate);

    // ---- Running streams (transition lock) ----
    // A start by the host begins the position and the dropouts at 0; a restart
    // after a wake-up carries them on. Only without a thread (none, or reaped).
    StreamStart Start(bool fromHost);
    // Ends the running stream: no buffer switch reaches the host from now on,
    // and its thread leaves at its next chance. On that thread itself (a stop
    // inside the host's callback) the units stop at once: the thread is away
    // from the rings until the callback returns.
    void End();
    bool HasThread() const { return static_cast<bool>(m_streamThread); }
    // A thread whose stream was ended and that may not have left yet.
    bool IsEnding() const { return HasThread() && StopRequested(); }
    bool IsStreamThread() const { return GetCurrentThreadId() == m_streamThreadId.load(); }
    // An ended thread's handle for a wait with no lock held, and the moment
    // by which it must have left.
    CUniqueHandle EndedThreadHandle() const;
    ULONGLONG EndDeadline() const { return m_endDeadline; }
    // Forgets a thread that has left; false while it runs.
    bool ReapEnded();
    // A thread kept in the host's callback past its deadline: terminated, its
    // units' I/O cancelled and the units stopped; the host is asked to reset.
    void TerminateEnded();

    // ---- Host calls, any thread ----
    void GetSamplePosition(ASIOSamples& position, ASIOTimeStamp& time) const { m_position.Get(position, time); }
    void OutputReady();
    void SetTimeCodeRead(bool on) { m_timeCodeRead.store(on ? 1 : 0); }
    void MarkClockSourceChanged() { m_clockSourceChanged.store(1); }

    // ---- While the driver is SUSPENDED (the window thread, transition lock) ----
    // The position goes on from where the stream stopped, at `rate` host samples a second.
    void BeginSleep(double rate);
    // Moves the position by the whole buffers the time since BeginSleep is worth.
    void AdvanceAsleep();

    // Streaming thread only: one buffer switch. False when a stop arrived or
    // writing the output failed.
    bool BufferSwitch();

private:
    static DWORD WINAPI ThreadMain(LPVOID self);
    DWORD RunThread();
    DWORD DuplexLoop();
    DWORD OutputOnlyLoop();
    bool Arm();
    bool Recover();
    bool StartUnits();
    void StopUnits();
    void NoteDropout(DropoutCause cause);
    void PushOutput();
    void CopyInput(std::uint32_t period);
    void CopyOutput(std::uint32_t period, std::uint32_t frameOffset);
    bool StopRequested() const { return m_stopRequested.load() != 0; }
    // The stream was ended, or the host let go of the driver: the loops leave.
    bool Leaving() const { return StopRequested() || m_door.IsGone(); }

    CDeviceSet& m_units;
    CHostDoor& m_door;
    CDropoutSection& m_dropouts;

    // Made by Prepare, gone with Release; fixed while a thread runs.
    std::unique_ptr<CPreparedStream> m_prepared;

    // Streaming thread only (buffer switches).
    bool m_inSwitch = false;     // inside the host's buffer switch
    bool m_dropoutNoted = false; // since the host's latest buffer switch
    std::uint32_t m_outputReadyCalled = 0;
    std::uint32_t m_streamFailed = 0;
    std::uint32_t m_outputFrameOffset = 0;
    std::uint32_t m_outputPeriod = 0;

    // The sleep's start: transition lock.
    double m_sleepRate = 0;
    double m_sleepPosition = 0;
    std::uint64_t m_sleepStartMs = 0;
    std::uint64_t m_sleepBuffers = 0;

    // The thread: its handle under the transition lock; the rest atomics.
    CUniqueHandle m_stopEvent;
    CUniqueHandle m_streamThread;
    ULONGLONG m_endDeadline = 0;
    std::atomic<DWORD> m_streamThreadId{0};
    std::atomic<std::uint32_t> m_stopRequested{0};
    std::atomic<bool> m_unitsStreaming{false};
    std::atomic<long> m_halfIndex{0};
    std::atomic<std::uint32_t> m_hostUsesOutputReady{0};
    std::atomic<std::uint32_t> m_timeCodeRead{0};
    std::atomic<std::uint32_t> m_clockSourceChanged{0};
    std::atomic<double> m_rate{0}; // for the time information and the time code
    std::atomic<std::uint32_t> m_rateChanged{0};
    CStreamPosition m_position; // m_samplePosition and m_systemTime
};

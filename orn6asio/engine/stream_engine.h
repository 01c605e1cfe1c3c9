// The streaming engine: the real-time thread that waits for each period of the
// units, copies it into the host's half, calls the host's buffer switch and
// sends the host's output back, plus the position and outputReady. How a period
// travels is drawn in TIMELINE.md beside this file.
//
// Threads: the streaming thread runs the loops and every buffer switch (and,
// inside it, whatever the host calls back: outputReady, getSamplePosition, ...).
// Host threads start and stop it under the driver's stream lock; the streaming
// thread may end its own stream from inside a buffer switch, and then leaves when
// the host's callback returns. Whatever ended it, the thread stops its units on
// its way out. Values both sides touch are atomics; the buffers, maps and
// geometry are fixed from createBuffers to disposeBuffers, while no thread runs.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "device/device_set.h"
#include "engine/host_buffers.h"
#include "engine/stream_position.h"
#include "host/dropout_cause.h"
#include "host/iasio.h"
#include "host/reset_reason.h"
#include "sync/unique_handle.h"

// What the engine needs from the driver object that owns it.
class IStreamHost {
public:
    virtual void RequestReset(ResetReason reason) = 0;
    // The host lost audio, or hears some twice (streaming thread, no lock held).
    virtual void ReportDropout(DropoutCause cause) = 0;
    // Recovery takes the stream lock only when nobody holds it: a stop waits
    // for the streaming thread while holding it.
    virtual bool TryEnterStreamLock() = 0;
    virtual void LeaveStreamLock() = 0;

protected:
    ~IStreamHost() = default;
};

// The periods of one createBuffers.
struct StreamGeometry {
    std::uint32_t bufferFrames = 0;   // unit frames per half
    std::uint32_t periodFrames = 0;   // unit frames per period (equal to bufferFrames)
    std::uint32_t periodCount = 0;
    std::uint32_t hostBufferSize = 0; // host samples per half
    bool hasInputs = false;           // the duplex loop, else the output-only loop
};

class CStreamEngine {
public:
    CStreamEngine(CDeviceSet& units, CHostBuffers& buffers, IStreamHost& host);
    CStreamEngine(const CStreamEngine&) = delete;
    CStreamEngine& operator=(const CStreamEngine&) = delete;
    ~CStreamEngine();

    // False when the stop event could not be created.
    bool IsReady() const { return static_cast<bool>(m_stopEvent); }

    // ---- createBuffers and FreeBuffers (host thread, no stream running) ----
    void Prepare(const StreamGeometry& geometry, ASIOCallbacks* callbacks);
    // kAsioSupportsTimeInfo answered nonzero: bufferSwitchTimeInfo at `rate`.
    void UseTimeInfo(double rate);
    // The host reported an engine version below 2.
    void ForgetOutputReady() { m_hostUsesOutputReady.store(0); }
    void Release();
    bool UsesTimeInfo() const { return m_timeInfoMode != 0; }
    // The units run at another rate now: the next buffer switch reports it, once
    // with kSampleRateChanged, and the time code follows it.
    void ChangeRate(double rate);

    // ---- start and stop (the driver's stream lock held) ----
    void RestartPosition();
    bool CreateThread();   // suspended
    void DiscardThread();  // the units did not start: the thread leaves at once
    bool StartUnits();
    void Run();            // clears the stop request and resumes the thread
    void RequestStop();    // every stop: buffer switches no longer reach the host
    void SignalStop();
    bool IsStreamThread() const { return GetCurrentThreadId() == m_streamThreadId.load(); }
    // Waits for the streaming thread to leave, `waitMs` at most; then it is
    // terminated, its pending unit I/O cancelled and its units stopped, and the
    // answer is false. The streaming thread itself does not wait: its handle stays
    // for the next caller.
    bool EndThread(DWORD waitMs);
    // Stops the units unless their streaming thread already did on its way out.
    void StopUnits();

    // ---- host calls, any thread ----
    void GetSamplePosition(ASIOSamples& position, ASIOTimeStamp& time) const { m_position.Get(position, time); }
    void OutputReady();
    void SetTimeCodeRead(bool on) { m_timeCodeRead.store(on ? 1 : 0); }
    void MarkClockSourceChanged() { m_clockSourceChanged.store(1); }

    // ---- While the driver is SUSPENDED (the window thread, the stream lock held) ----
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
    void NoteDropout(DropoutCause cause);
    void PushOutput();
    void CopyInput(std::uint32_t period);
    void CopyOutput(std::uint32_t period, std::uint32_t frameOffset);

    CDeviceSet& m_units;
    CHostBuffers& m_buffers;
    IStreamHost& m_host;

    // Fixed from Prepare to Release.
    StreamGeometry m_geometry;
    ASIOCallbacks* m_callbacks = nullptr;
    std::uint32_t m_timeInfoMode = 0;

    // Streaming thread only (buffer switches).
    ASIOTime m_asioTime{};
    bool m_inSwitch = false; // inside the host's buffer switch
    bool m_dropoutNoted = false; // since the host's latest buffer switch
    std::uint32_t m_outputReadyCalled = 0;
    std::uint32_t m_streamFailed = 0;
    std::uint32_t m_outputFrameOffset = 0;
    std::uint32_t m_outputPeriod = 0;

    // The sleep's start: the window thread only.
    double m_sleepRate = 0;
    double m_sleepPosition = 0;
    DWORD m_sleepStart = 0;
    std::uint64_t m_sleepBuffers = 0;

    // Shared between host threads and the streaming thread.
    CUniqueHandle m_stopEvent;
    CUniqueHandle m_streamThread;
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

// The ASIO driver object that hosts create through COM: the IASIO calls, the
// transitions they make on the one transition path, and the threads the driver
// runs beside the host's. THREADS.md beside this file tells which thread may
// do what and wait for what.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>

#include "driver/call_rules.h"
#include "driver/transition_path.h"
#include "driver/unit_session.h"
#include "driver/unknown.h"
#include "engine/stream_engine.h"
#include "host/host_door.h"
#include "host/iasio.h"
#include "host/thread_slot.h"
#include "sync/critical_section.h"
#include "sync/dropout_section.h"
#include "sync/unique_handle.h"
#include "trace/trace.h"

inline constexpr std::size_t kErrorTextBytes = 128;
// How long a host call waits for the units' power before it answers ASE_NotPresent.
inline constexpr DWORD kPowerWaitMilliseconds = 3000;

// Locks, always taken in this order; a lock further down is never held while
// waiting for one further up, and no lock of ours is held while the host is called:
//   0. m_initLock                    init, for init's whole run: two threads that
//                                    call init at once do it once
//   1. the driver-activity mutex     window thread, for the window's whole life
//   2. the transition lock           CTransitionPath: every change of state, one at
//                                    a time; never held while waiting for a thread
//                                    of the driver
//   3. the settings mutex            machine-wide, shared with other driver objects
//                                    and the panel; waited for a bounded time
//   4. CUnitSession's facts lock     only to copy what the host reads
//   5. CDeviceSet's lock             membership and requests; never held across a
//                                    wait other than one request's
//   6. a CDeviceChannel's lock       one request in flight per unit
//
// Fields and who touches them:
//   m_path, m_door, m_session, m_engine, m_dropouts: see their headers
//   m_errorText                      m_errorLock (init's thread and the window thread write it)
//   m_windowThread, m_watcherThread, m_windowReady, m_aliveEvent, m_changedEvent,
//   m_quitEvent                      init and the teardown, while the threads they
//                                    start are not running or are being joined
//   m_hwnd                           atomic: written by the window thread
//   m_resumeRetries                  window thread, under the transition lock
//   m_exclusiveMutex, m_hostMutex, m_activeEvent
//                                    window thread only
//   m_hostCalls, m_hostCallsDone     atomics and an event: IASIO calls in progress
//                                    on host threads, for a teardown on a thread of its own
class CKyxAsioDriver : public IASIO, public CUnknown {
public:
    CKyxAsioDriver(IUnknown* outer, HRESULT* result);
    ~CKyxAsioDriver() override;

    // IUnknown of IASIO: forwarded to the owner.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE InnerRelease() override;

    ASIOBool init(void* systemHandle) override;
    void getDriverName(char* name) override;
    long getDriverVersion() override;
    void getErrorMessage(char* text) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(long* inputChannels, long* outputChannels) override;
    ASIOError getLatencies(long* inputLatency, long* outputLatency) override;
    ASIOError getBufferSize(long* minSize, long* maxSize, long* preferredSize, long* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, long* sourceCount) override;
    ASIOError setClockSource(long reference) override;
    ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, long channelCount, long bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(long selector, void* option) override;
    ASIOError outputReady() override;

private:
    friend LRESULT CALLBACK DriverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    class CCallInProgress;

    // The one door of every IASIO call: the call's row of the legality table,
    // then the body; a body's exception becomes the call's failure here.
    template <class Body>
    long Enter(AsioCall call, Body&& body);

    // ---- Transitions: each runs its body on m_path (the transition lock held) ----
    ASIOBool Init();
    ASIOError CreateBuffers(ASIOBufferInfo* bufferInfos, long channelCount, long bufferSize,
                            ASIOCallbacks* callbacks);
    ASIOError DisposeBuffers();
    ASIOError Start();
    ASIOError Stop();
    ASIOError ChangeSampleRate(ASIOSampleRate sampleRate);
    ASIOError Future(long selector, void* option);
    ASIOError SetIoFormat(const ASIOIoFormat* format);
    // The window thread: the system goes to sleep, wakes up (also each tick of
    // timer 1), and each tick of timer 2 while asleep.
    void OnSuspend();
    void OnResume();
    void OnSuspendedTick();
    // The watcher thread: the panel changed a setting. False when the settings
    // mutex could not be had: the change is handled again later.
    bool HandleSettingsChange();
    // The host let go: everything the object runs and holds ends.
    void Teardown();

    // ---- Inside the bodies (the transition lock held) ----
    // Starts a stream from PREPARED or SUSPENDED; the state it leaves.
    Outcome<ASIOError> StartStream(bool fromHost);
    // Ends a running or suspended stream in `to` (PREPARED, or SUSPENDED for a sleep).
    Outcome<ASIOError> EndStream(long to);
    Outcome<ASIOError> FreeBuffers();
    // The units' rate changes while the host holds no running stream.
    Outcome<ASIOError> ChangeStoppedRate(std::uint32_t rate);
    // The second half of a running rate change, once the old stream has left.
    Outcome<ASIOError> CompleteRunningRate(std::uint32_t rate, std::uint32_t intent);

    // The host let go of the object (kyx_asio_driver.cpp).
    void LetGo();
    static DWORD WINAPI TeardownThread(LPVOID self);

    static DWORD WINAPI WindowThread(LPVOID self);
    static DWORD WINAPI WatcherThread(LPVOID self);
    DWORD RunWindowThread();
    DWORD RunWatcherThread();
    void FailInit(const char* text);
    void EndWindowThread();
    void EndWatcherThread();
    // Timers of the hidden window; only its own thread sets and kills them.
    void KillTimers();

    // The hidden window's two timers.
    static constexpr UINT_PTR kResumePollTimer = 1;      // polls the units' power after a wake-up
    static constexpr UINT kResumePollMilliseconds = 100;
    static constexpr std::uint32_t kResumePolls = 10;    // then the host is asked to reset
    static constexpr UINT_PTR kSuspendedSwitchTimer = 2; // moves the position while SUSPENDED

    CCriticalSection m_initLock;
    CHostDoor m_door;
    CUnitSession m_session;
    CDropoutSection m_dropouts;
    CStreamEngine m_engine;
    CTransitionPath m_path;

    CCriticalSection m_errorLock;
    char m_errorText[kErrorTextBytes] = {};

    CUniqueHandle m_watcherThread;
    CUniqueHandle m_windowThread;
    CUniqueHandle m_windowReady;
    HANDLE m_aliveEvent = nullptr; // copies of the settings' events, for the watcher
    HANDLE m_changedEvent = nullptr;
    HANDLE m_quitEvent = nullptr;
    std::atomic<HWND> m_hwnd{nullptr};
    std::uint32_t m_resumeRetries = 0;
    CUniqueHandle m_exclusiveMutex;
    CUniqueHandle m_hostMutex;
    CUniqueHandle m_activeEvent;

    std::atomic<long> m_hostCalls{0};
    CUniqueHandle m_hostCallsDone; // set while no host thread is inside an IASIO call
};

// An IASIO call in progress. On a host thread the object counts it: a teardown
// that runs on a thread of its own waits until the host's calls have returned
// (the driver's own threads it joins). The count drops last of all, when
// nothing of the object is touched any more.
class CKyxAsioDriver::CCallInProgress {
public:
    explicit CCallInProgress(CKyxAsioDriver& driver);
    CCallInProgress(const CCallInProgress&) = delete;
    CCallInProgress& operator=(const CCallInProgress&) = delete;
    ~CCallInProgress();

private:
    CKyxAsioDriver& m_driver;
    const bool m_counted;
};

template <class Body>
long CKyxAsioDriver::Enter(AsioCall call, Body&& body) {
    const CCallInProgress inProgress(*this);
    const CallRule& rule = RuleOf(call);
    const long state = m_path.State();
    const bool tracing = g_trace.IsEnabled(TraceLevel::Information);
    if (tracing) {
        TraceCallEntry(rule, state);
    }
    if (!IsLegal(rule, state)) {
        if (rule.refusalText != nullptr) {
            FailInit(rule.refusalText);
        }
        return rule.refusal;
    }
    long result;
    try {
        result = body();
    } catch (const std::bad_alloc&) {
        result = rule.answersBool ? long{ASIOFalse} : long{ASE_NoMemory};
    } catch (const std::exception&) {
        result = rule.answersBool ? long{ASIOFalse} : long{ASE_HWMalfunction};
    }
    if (tracing) {
        TraceCallExit(rule, result);
    }
    return result;
}

// The process's one live driver object, or null.
extern std::atomic<CUnknown*> g_activeDriver;

// The class table's creation function: refuses a second object in the process.
CUnknown* CreateDriverInstance(IUnknown* outer, HRESULT* result);

// The ASIO driver object that hosts create through COM: its state machine, its
// threads and everything it opens on the host's behalf.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <vector>

#include "com/unknown.h"
#include "device/device_list.h"
#include "device/device_set.h"
#include "driver/call_rules.h"
#include "engine/host_buffers.h"
#include "engine/stream_engine.h"
#include "host/iasio.h"
#include "host/reset_reason.h"
#include "rates/rate_model.h"
#include "settings/reg_util2.h"
#include "driver/thread_slot.h"
#include "sync/critical_section.h"
#include "sync/dropout_section.h"
#include "sync/mutex_guard.h"
#include "sync/unique_handle.h"
#include "trace/trace.h"

inline constexpr std::size_t kErrorTextBytes = 128;
inline constexpr std::size_t kSelectedDeviceChars = kSelectedChars;

class CKyxAsioDriver;

// One of the driver object's locks held for a scope: the settings mutex, the
// stream lock, or none (a scope that only holds back calls into the host). While
// a thread holds one, a reset request it decides waits in the thread's slot
// (driver/thread_slot.h); the end of its outermost scope sends it, with no lock of
// ours held. Every lock of the object is taken through this class.
class CDriverLock {
public:
    CDriverLock(CKyxAsioDriver& driver, HANDLE mutex);
    CDriverLock(CKyxAsioDriver& driver, CCriticalSection* section);
    explicit CDriverLock(CKyxAsioDriver& driver);
    CDriverLock(const CDriverLock&) = delete;
    CDriverLock& operator=(const CDriverLock&) = delete;
    ~CDriverLock() { Release(); }

    // Leaves the lock now (and sends what the thread decided, when it was the outermost).
    void Release();

private:
    CKyxAsioDriver& m_driver;
    CMutexGuard m_mutex;
    CCriticalSection* m_section = nullptr;
    bool m_counted = true;
};

// Threads that enter the object:
//   host       any thread of the host calling IASIO, also from inside the driver's
//              callbacks on the driver's own threads
//   window     the hidden window thread: named objects, power messages, timers
//   watcher    the settings watcher thread: the panel's change notices
//   streaming  the real-time thread between start and stop
//   teardown   destroys the object when the host let go of it inside the driver
//
// Locks, always taken in this order (a lock further down is never held while
// waiting for one further up):
//   0. m_initLock                     init on the host thread, for init's whole run:
//                                     two threads that call init at once do it once
//   1. the driver-activity mutex      window thread, for the window's whole life
//   2. m_settingsMutex                named and machine-wide, shared with other driver
//                                     objects and the panel; recursive per thread
//   3. m_streamLock                   the stream's transitions: start, stop, suspend,
//                                     resume, disposeBuffers, Recovery
//   4. CDeviceSet's lock              membership and requests; never held across a
//                                     wait other than one request's
//   5. a CDeviceChannel's lock        one request in flight per unit
//
// How the host may call in (TIMELINE.md tells it from the host's side):
//   - The host is called only with no lock of ours held: a reset request decided
//     under a lock goes out when the thread leaves its outermost CDriverLock.
//   - A driver thread never waits for itself, nor for a lock whose holder may be
//     waiting for it. The streaming thread takes no lock on its real-time path and
//     waits for none of the driver's: it passes m_streamLock by (a stop it makes
//     inside a buffer switch is done with atomics), Recovery only tries it, and no
//     thread waits for the streaming thread while holding m_settingsMutex.
//   - What a driver thread cannot finish itself is finished by its exit path (the
//     streaming thread stops its units on its way out) or by another thread (the
//     next start, disposeBuffers or the teardown collects a streaming thread that
//     ended inside its own switch; the host's last Release made inside the driver
//     hands the teardown to a thread of its own). A new stream cannot begin inside
//     the old one's buffer switch: start there is refused.
class CKyxAsioDriver : public IASIO, public CUnknown, private IStreamHost {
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

    // The one door of every reset request to the host (driver/reset_request.cpp).
    void RequestReset(ResetReason reason) override;
    bool AwaitDevicePower(DWORD milliseconds);
    bool EnsureDevice();
    void ReloadSettings();
    bool OpenSelectedDevice();

private:
    friend LRESULT CALLBACK DriverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    friend class CDriverLock;

    // The one door of every IASIO call: the call's row of the legality table,
    // then the body; a body's exception becomes the call's failure here.
    template <class Body>
    long Enter(AsioCall call, Body&& body);

    CDriverLock LockSettings() { return CDriverLock(*this, m_settingsMutex.Get()); }
    CDriverLock LockStream();
    // Holds back calls into the host until the scope ends, locking nothing.
    CDriverLock HoldHostCalls() { return CDriverLock(*this); }
    // Sends the reset requests waiting in the calling thread's slot (CDriverLock),
    // and the resync request, when one waits there.
    void SendPendingResets();
    // kAsioResyncRequest, to a host that said it takes it (driver/dropout_report.cpp).
    void SendResync();

    // The host let go of the object (driver_object.cpp).
    void LetGo();
    static DWORD WINAPI TeardownThread(LPVOID self);

    // The bodies, each run by Enter once the call is legal.
    ASIOBool Init();
    ASIOError CreateBuffers(ASIOBufferInfo* bufferInfos, long channelCount, long bufferSize,
                            ASIOCallbacks* callbacks);
    ASIOError DisposeBuffers();
    ASIOError FreeBuffers();
    ASIOError ChangeSampleRate(ASIOSampleRate sampleRate);
    bool SetDeviceRate(std::uint32_t rate);
    ASIOError Future(long selector, void* option);
    ASIOError SetIoFormat(const ASIOIoFormat* format);
    ASIOError Start();
    ASIOError Stop();
    ASIOError ChangeRunningRate(std::uint32_t rate);

    // What a start needs of the settings, read under m_settingsMutex before the
    // stream lock is taken.
    struct StreamSettings {
        std::uint32_t rate = 0;            // m_currentRate
        std::uint32_t offeredSize = 0;     // the buffer size the settings offer, in host samples
    };
    StreamSettings ReadStreamSettings();

    // With m_streamLock held (LockStream).
    ASIOError StartEngine(bool fromHost, const StreamSettings& settings);
    // Ends a running stream; the state becomes `to` (PREPARED, or SUSPENDED for a
    // sleep). A SUSPENDED driver becomes PREPARED. True when a stream was running.
    bool StopEngine(long to);
    // Waits for a streaming thread that was told to end (never when the caller is
    // that thread); one that does not end in time is terminated and the host asked to reset.
    void AwaitStreamEnd();

    // Power (driver_power.cpp), on the window thread: the system goes to sleep,
    // the system woke up (also each tick of timer 1), and each tick of timer 2.
    void OnSuspend();
    void OnResume();
    void OnSuspendedTick();

    // The hidden window's two timers.
    static constexpr UINT_PTR kResumePollTimer = 1;      // polls the units' power after a wake-up
    static constexpr UINT kResumePollMilliseconds = 100;
    static constexpr std::uint32_t kResumePolls = 10;    // then the host is asked to reset
    static constexpr UINT_PTR kSuspendedSwitchTimer = 2; // moves the position while SUSPENDED

    // IStreamHost: Recovery's access to the stream lock, and the dropouts the
    // streaming thread finds (driver/dropout_report.cpp).
    bool TryEnterStreamLock() override;
    void LeaveStreamLock() override;
    void ReportDropout(DropoutCause cause) override;

    static DWORD WINAPI WindowThread(LPVOID self);
    static DWORD WINAPI WatcherThread(LPVOID self);
    DWORD RunWindowThread();
    DWORD RunWatcherThread();
    void HandleSettingsChange();
    void FailInit(const char* text);
    void EndWindowThread();
    void EndWatcherThread();
    void NormaliseStoredRate();
    void AdoptUnitLayout();
    bool IsRateSupported(double rate) const;
    std::uint32_t CurrentBufferSize() const;
    bool ToDeviceFrames(std::uint32_t hostSamples, std::uint32_t& frames) const;
    std::uint32_t ToHostSamples(std::uint32_t frames) const;

    // ---- Fixed from construction to destruction ----
    CCriticalSection m_initLock;               // lock 0
    CUniqueHandle m_settingsMutex;             // the handle; the mutex is lock 2
    CCriticalSection m_streamLock;             // lock 3

    // ---- Under m_settingsMutex (host, watcher; window and streaming through
    //      RequestReset). They describe the units in use and the settings. ----
    std::uint32_t m_dsdCapable = 0;
    ASIOIoFormat m_ioFormat{};
    CDeviceList m_devices;
    std::uint32_t m_bufferSizeIndex = kDefaultBufferSizeIndex;
    std::uint32_t m_currentRate = 0;           // a running stream's rate changes only while it is stopped
    std::uint32_t m_storedRate = 0;
    wchar_t m_selectedDevice[kSelectedDeviceChars + 1] = {};
    std::uint32_t m_inputCount = 0;
    std::uint32_t m_outputCount = 0;
    std::uint32_t m_bitsPerSample = kDefaultBitsPerSample;
    std::uint32_t m_bytesPerSample = kDefaultBitsPerSample / 8;
    ASIOSampleType m_sampleType = ASIOSTInt32LSB;
    std::uint32_t m_minRate = 0;
    std::uint32_t m_maxRate = 0;
    double m_pendingRate = 0;                  // the rate a running change switches to, while it does
    char m_errorText[kErrorTextBytes] = {};    // the window thread writes it while init waits for it

    // ---- Atomics, read by any thread without a lock ----
    std::atomic<long> m_state{LOADED};         // LOADED -> INITIALIZED -> PREPARED under m_settingsMutex,
                                               // PREPARED -> INITIALIZED under it and m_streamLock; the
                                               // stream's states under m_streamLock, or by the streaming
                                               // thread's own stop (see above)
    std::atomic<std::uint32_t> m_rateResetPending{0}; // set under m_settingsMutex
    std::atomic<ASIOCallbacks*> m_callbacks{nullptr}; // set and cleared under m_settingsMutex
    std::atomic<bool> m_hostTakesResync{false}; // with m_callbacks: the host answered that it takes
                                                // kAsioResyncRequest
    std::atomic<HWND> m_hwnd{nullptr};         // written by the window thread
    std::atomic<bool> m_hostGone{false};       // the host let go: no call reaches it any more
    std::atomic<long> m_callsInside{0};        // IASIO calls in progress, on any thread

    // ---- Made by createBuffers under m_settingsMutex before the state says PREPARED,
    //      freed by disposeBuffers under m_settingsMutex and m_streamLock; start reads
    //      them under m_streamLock, a stream without a lock ----
    CHostBuffers m_hostBuffers;                // halves, maps, in-use flags, the units' layout
    std::uint32_t m_bufferFrames = 0;          // unit frames per half
    std::uint32_t m_periodCount = 0;
    std::uint32_t m_hostBufferSize = 0;        // host samples per half
    std::uint32_t m_periodFrames = 0;

    // ---- Owned by init and the destructor, on the host thread, while the threads
    //      that use them are not running (m_settings' reads and writes of the
    //      settings themselves are made under m_settingsMutex) ----
    CRegUtil2 m_settings;
    HANDLE m_aliveEvent = nullptr;             // copies of m_settings' events, for the watcher
    HANDLE m_changedEvent = nullptr;
    HANDLE m_quitEvent = nullptr;
    CUniqueHandle m_watcherThread;
    CUniqueHandle m_windowThread;
    CUniqueHandle m_windowReady;

    // ---- Window thread only ----
    std::uint32_t m_resumeRetries = 0;         // power polls done since a wake-up
    CUniqueHandle m_exclusiveMutex;
    CUniqueHandle m_hostMutex;
    CUniqueHandle m_activeEvent;               // set and reset under m_settingsMutex

    // ---- Its own lock (lock 4), except the per-period calls of the streaming thread ----
    CDeviceSet m_deviceSet;

    // ---- The dropouts published for the panel: created by init (once the
    //      single-host mutex is held), closed by a failed init and the destructor;
    //      the count restarts and the stream flag changes under m_streamLock (or by
    //      the streaming thread's own stop), the streaming thread adds ----
    CDropoutSection m_dropouts;

    // ---- The streaming engine. Declared last: it uses the units and the buffers. It holds
    //        m_streamThread                     under m_streamLock (the streaming thread
    //                                           never waits for itself)
    //        m_stopEvent                        fixed from construction
    //        m_stopRequested, m_halfIndex, m_hostUsesOutputReady, m_timeCodeRead,
    //        clock source and rate changes, whether the units stream
    //                                           atomics: any thread
    //        m_outputReadyCalled, m_streamFailed, m_outputPeriod, m_outputFrameOffset
    //                                           streaming thread (reset by a start
    //                                           while no stream runs)
    //        m_samplePosition, m_systemTime     one consistent pair of atomics, written
    //                                           by the streaming thread, or while
    //                                           SUSPENDED by the window thread under
    //                                           m_streamLock (with the sleep's start)
    //        m_asioTime, m_timeInfoMode         set up by createBuffers, then
    //                                           streaming thread only ----
    CStreamEngine m_engine;
};

// An IASIO call in progress: the thread is inside the driver, and the object
// counts it. The count drops last of all, when nothing of the object is touched any more.
class CCallInProgress {
public:
    explicit CCallInProgress(std::atomic<long>& calls) : m_calls(calls) {
        ++m_calls;
        ThreadSlot::EnterDriver();
    }
    CCallInProgress(const CCallInProgress&) = delete;
    CCallInProgress& operator=(const CCallInProgress&) = delete;
    ~CCallInProgress() {
        ThreadSlot::LeaveDriver();
        --m_calls;
    }

private:
    std::atomic<long>& m_calls;
};

template <class Body>
long CKyxAsioDriver::Enter(AsioCall call, Body&& body) {
    const CCallInProgress inProgress(m_callsInside);
    const CallRule& rule = RuleOf(call);
    const long state = m_state.load();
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

// The ASIO driver object that hosts create through COM: its state machine, its
// threads and everything it opens on the host's behalf.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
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
#include "sync/critical_section.h"
#include "sync/unique_handle.h"
#include "trace/trace.h"

inline constexpr std::size_t kErrorTextBytes = 128;
inline constexpr std::size_t kSelectedDeviceChars = kSelectedChars;

// Threads that enter the object:
//   host       any thread of the host calling IASIO (also from inside its buffer switch)
//   window     the hidden window thread: named objects, power messages, timers
//   watcher    the settings watcher thread: the panel's change notices
//   streaming  the real-time thread between start and stop
//
// Locks, always taken in this order (a lock further down is never held while
// waiting for one further up):
//   1. the driver-activity mutex      window thread, for the window's whole life
//   2. m_settingsMutex                named and machine-wide, shared with other driver
//                                     objects and the panel; recursive per thread
//   3. m_streamLock                   start, stop, suspend, resume, Recovery
//   4. CDeviceSet's lock              every call into the opened units
//   5. a CDeviceChannel's lock        one request in flight per unit
// The streaming thread takes none of 2 and 3 on its real-time path; it takes
// m_settingsMutex only on its failure paths (through RequestReset) and
// m_streamLock only with TryEnter (Recovery). The window thread takes
// m_streamLock for the power handlers and timer 2; like start and stop it asks
// the host for a reset only after leaving it.
class CKyxAsioDriver : public IASIO, public CUnknown, private IStreamHost {
public:
    CKyxAsioDriver(IUnknown* outer, HRESULT* result);
    ~CKyxAsioDriver() override;

    // IUnknown of IASIO: forwarded to the owner.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID riid, void** ppv) override;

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
    long RequestReset(ResetReason reason) override;
    bool AwaitDevicePower(DWORD milliseconds);
    bool EnsureDevice();
    void ReloadSettings();
    bool OpenSelectedDevice();

private:
    friend LRESULT CALLBACK DriverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The one door of every IASIO call: the call's row of the legality table,
    // then the body; a body's exception becomes the call's failure here.
    template <class Body>
    long Enter(AsioCall call, Body&& body);

    // The bodies, each run by Enter once the call is legal.
    ASIOBool Init();
    ASIOError CreateBuffers(ASIOBufferInfo* bufferInfos, long channelCount, long bufferSize,
                            ASIOCallbacks* callbacks);
    ASIOError FreeBuffers();
    ASIOError ChangeSampleRate(ASIOSampleRate sampleRate);
    bool SetDeviceRate(std::uint32_t rate);
    ASIOError Future(long selector, void* option);
    ASIOError SetIoFormat(const ASIOIoFormat* format);
    ASIOError Start();
    ASIOError Stop();
    ASIOError ChangeRunningRate(std::uint32_t rate);

    // Both with m_streamLock held. A reset request they decide on is made by the
    // caller once it has left the lock (the settings mutex comes before it).
    ASIOError StartEngine(bool fromHost, std::optional<ResetReason>& reset);
    ASIOError StopEngine(std::optional<ResetReason>& reset);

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

    // IStreamHost: Recovery's access to the stream lock.
    bool TryEnterStreamLock() override;
    void LeaveStreamLock() override;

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
    void AskHostAboutEngineAndTime(ASIOCallbacks* callbacks);

    // ---- Shared through the settings mutex (host, watcher; window and streaming
    //      through RequestReset). They describe the units in use and the settings. ----
    std::uint32_t m_dsdCapable = 0;            // written by init, read by host calls after it
    ASIOIoFormat m_ioFormat{};
    CDeviceList m_devices;
    std::uint32_t m_bufferSizeIndex = kDefaultBufferSizeIndex;
    std::uint32_t m_currentRate = 0;           // stable while RUNNING: a rate change stops first
    std::uint32_t m_storedRate = 0;
    wchar_t m_selectedDevice[kSelectedDeviceChars + 1] = {};
    std::uint32_t m_inputCount = 0;
    std::uint32_t m_outputCount = 0;
    std::uint32_t m_bitsPerSample = kDefaultBitsPerSample;
    std::uint32_t m_bytesPerSample = kDefaultBitsPerSample / 8;
    ASIOSampleType m_sampleType = ASIOSTInt32LSB;
    std::uint32_t m_minRate = 0;
    std::uint32_t m_maxRate = 0;
    double m_pendingRate = 0;

    // ---- Atomics, read by any thread without a lock ----
    std::atomic<long> m_state{LOADED};         // changes under m_settingsMutex (buffers) or m_streamLock (streaming)
    std::atomic<std::uint32_t> m_rateResetPending{0};
    std::atomic<ASIOCallbacks*> m_callbacks{nullptr}; // set and cleared under m_settingsMutex
    std::atomic<HWND> m_hwnd{nullptr};         // written by the window thread

    // ---- Guarded by m_streamLock (host, window, streaming via TryEnter) ----
    std::optional<CCriticalSection> m_streamLock; // exists from a successful init on

    // ---- Set up by createBuffers (host, under m_settingsMutex) and fixed until
    //      disposeBuffers; the streaming thread reads them without a lock ----
    CHostBuffers m_hostBuffers;                // halves, maps, in-use flags, the units' layout
    std::uint32_t m_bufferFrames = 0;          // unit frames per half
    std::uint32_t m_periodCount = 0;
    std::uint32_t m_hostBufferSize = 0;        // host samples per half
    std::uint32_t m_periodFrames = 0;

    // ---- Owned by init and the destructor (host thread, while no other thread uses them) ----
    CRegUtil2 m_settings;
    CUniqueHandle m_settingsMutex;
    HANDLE m_aliveEvent = nullptr;             // copies of m_settings' events, for the watcher
    HANDLE m_changedEvent = nullptr;
    HANDLE m_quitEvent = nullptr;
    CUniqueHandle m_watcherThread;
    CUniqueHandle m_windowThread;
    CUniqueHandle m_windowReady;
    char m_errorText[kErrorTextBytes] = {};    // written before m_windowReady is set or by host calls

    // ---- Window thread only ----
    std::uint32_t m_resumeRetries = 0;         // power polls done since a wake-up
    CUniqueHandle m_exclusiveMutex;
    CUniqueHandle m_hostMutex;
    CUniqueHandle m_activeEvent;               // set and reset under m_settingsMutex

    // ---- Its own lock (taken last) ----
    CDeviceSet m_deviceSet;

    // ---- The streaming engine, started and stopped under m_streamLock. Declared
    //      last: it uses the units and the buffers. It holds
    //        m_streamThread, m_stopEvent        host threads under m_streamLock
    //        m_stopRequested, m_halfIndex, m_outputFrameOffset, m_outputPeriod,
    //        m_hostUsesOutputReady, m_outputReadyCalled, m_streamFailed,
    //        m_timeCodeRead                     atomics: host threads and streaming
    //        m_samplePosition, m_systemTime     one consistent pair of atomics,
    //                                           written by the streaming thread
    //        m_asioTime, m_timeInfoMode         set up by createBuffers, then
    //                                           streaming thread only ----
    CStreamEngine m_engine;
};

template <class Body>
long CKyxAsioDriver::Enter(AsioCall call, Body&& body) {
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

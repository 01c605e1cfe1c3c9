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
#include "host/iasio.h"
#include "rates/rate_model.h"
#include "settings/reg_util2.h"
#include "sync/critical_section.h"
#include "sync/unique_handle.h"
#include "trace/trace.h"

inline constexpr std::size_t kErrorTextBytes = 128;
inline constexpr std::size_t kSelectedDeviceChars = 128;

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
// m_streamLock only with TryEnter (Recovery).
class CKyxAsioDriver : public IASIO, public CUnknown {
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

    long RequestReset(std::uint32_t rateChanged);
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
    ASIOError Stop();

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
    ASIOError StopEngine();
    bool IsRateSupported(double rate) const;
    std::uint32_t CurrentBufferSize() const;
    bool ToDeviceFrames(std::uint32_t hostSamples, std::uint32_t& frames) const;
    std::uint32_t ToHostSamples(std::uint32_t frames) const;
    void AskHostAboutTimeInfo(ASIOCallbacks* callbacks);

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
    std::atomic<std::uint32_t> m_timeCodeRead{0};
    std::atomic<HWND> m_hwnd{nullptr};         // written by the window thread
    std::atomic<std::uint32_t> m_stopRequested{0};

    // ---- Guarded by m_streamLock (host, window, streaming via TryEnter) ----
    std::optional<CCriticalSection> m_streamLock; // exists from a successful init on

    // ---- Set up by createBuffers (host, under m_settingsMutex) and fixed until
    //      disposeBuffers; the streaming thread reads them without a lock ----
    CHostBuffers m_hostBuffers;                // halves, maps, in-use flags, the units' layout
    std::uint32_t m_bufferFrames = 0;          // unit frames per half
    std::uint32_t m_periodCount = 0;
    std::uint32_t m_hostBufferSize = 0;        // host samples per half
    std::uint32_t m_periodFrames = 0;
    std::uint32_t m_timeInfoMode = 0;
    ASIOTime m_asioTime{};
    std::atomic<std::uint32_t> m_hostUsesOutputReady{0};

    // ---- Owned by init and the destructor (host thread, while no other thread uses them) ----
    CRegUtil2 m_settings;
    CUniqueHandle m_settingsMutex;
    HANDLE m_aliveEvent = nullptr;             // copies of m_settings' events, for the watcher
    HANDLE m_changedEvent = nullptr;
    HANDLE m_quitEvent = nullptr;
    CUniqueHandle m_watcherThread;
    CUniqueHandle m_windowThread;
    CUniqueHandle m_windowReady;
    CUniqueHandle m_stopEvent;                 // signalled by stop, waited on by the streaming thread
    char m_errorText[kErrorTextBytes] = {};    // written before m_windowReady is set or by host calls

    // ---- Window thread only ----
    CUniqueHandle m_exclusiveMutex;
    CUniqueHandle m_hostMutex;
    CUniqueHandle m_activeEvent;               // set and reset under m_settingsMutex

    // ---- Its own lock (taken last) ----
    CDeviceSet m_deviceSet;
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

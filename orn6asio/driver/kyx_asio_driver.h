// The ASIO driver object that hosts create through COM: its state machine, its
// threads and everything it opens on the host's behalf.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "com/unknown.h"
#include "critical_section.h"
#include "device/device_list.h"
#include "device/device_set.h"
#include "host/iasio.h"
#include "settings/reg_util2.h"
#include "sync/unique_handle.h"

// Driver states.
enum : long { LOADED = 0, INITIALIZED = 1, PREPARED = 2, RUNNING = 3, SUSPENDED = 4 };

inline constexpr std::size_t kErrorTextBytes = 128;
inline constexpr std::size_t kSelectedDeviceChars = 128;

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

    static DWORD WINAPI WindowThread(LPVOID self);
    static DWORD WINAPI WatcherThread(LPVOID self);
    DWORD RunWindowThread();
    DWORD RunWatcherThread();
    void HandleSettingsChange();
    void FailInit(const char* text);
    void EndWindowThread();
    void EndWatcherThread();
    void NormaliseStoredRate();
    ASIOError StopEngine();
    bool IsRateSupported(double rate) const;
    std::uint32_t CurrentBufferSize() const;
    std::uint32_t ToHostSamples(std::uint32_t frames) const;

    std::uint32_t m_dsdCapable = 0;
    ASIOIoFormat m_ioFormat{};
    CDeviceList m_devices;
    std::uint32_t m_bufferSizeIndex = 3;
    std::uint32_t m_currentRate = 0;
    std::uint32_t m_storedRate = 0;
    wchar_t m_selectedDevice[kSelectedDeviceChars + 1] = {};
    CRegUtil2 m_settings;
    CUniqueHandle m_settingsMutex;
    std::uint32_t m_inputCount = 0;
    std::uint32_t m_outputCount = 0;
    std::uint32_t m_bitsPerSample = 32;
    std::uint32_t m_bytesPerSample = 4;
    ASIOSampleType m_sampleType = ASIOSTInt32LSB;
    std::uint32_t m_minRate = 0;
    std::uint32_t m_maxRate = 0;
    std::vector<std::uint32_t> m_inputInUse;
    std::vector<std::uint32_t> m_outputInUse;
    std::atomic<long> m_state{LOADED};
    std::atomic<std::uint32_t> m_rateResetPending{0};
    std::atomic<ASIOCallbacks*> m_callbacks{nullptr};
    char m_errorText[kErrorTextBytes] = {};
    std::uint32_t m_timeCodeRead = 0;
    ASIOTime m_asioTime{};
    std::optional<CCriticalSection> m_streamLock;
    HANDLE m_aliveEvent = nullptr;
    HANDLE m_changedEvent = nullptr;
    HANDLE m_quitEvent = nullptr;
    CUniqueHandle m_watcherThread;
    double m_pendingRate = 0;
    CUniqueHandle m_exclusiveMutex;
    CUniqueHandle m_hostMutex;
    CUniqueHandle m_activeEvent;
    CDeviceSet m_deviceSet;
    CUniqueHandle m_windowThread;
    CUniqueHandle m_windowReady;
    std::atomic<HWND> m_hwnd{nullptr};
    CUniqueHandle m_stopEvent;
    std::atomic<std::uint32_t> m_stopRequested{0};
};

// The process's one live driver object, or null.
extern std::atomic<CUnknown*> g_activeDriver;

// The class table's creation function: refuses a second object in the process.
CUnknown* CreateDriverInstance(IUnknown* outer, HRESULT* result);

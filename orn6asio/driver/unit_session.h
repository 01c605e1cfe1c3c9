// The units the driver uses and the settings it shares with the panel: the
// settings store and mutex, the attached units, the opened ones, and what the
// host is told about them (channels, sample type, rates, buffer size,
// latencies, the I/O format).
//
// Locks: everything that changes here changes inside one of the driver's
// transitions (the transition lock held), and what the host reads outside them
// is also written under m_factsLock, a short lock held only to copy values;
// the host's queries read under m_factsLock alone, so a query made inside a
// buffer switch waits for no unit request and no other process. The settings
// and the selected unit are used under the settings mutex, waited for a bounded
// time (driver/settings_lock.h).
#pragma once

#include <windows.h>

#include <cstdint>

#include "device/device_list.h"
#include "device/device_set.h"
#include "host/iasio.h"
#include "rates/rate_model.h"
#include "settings/reg_util2.h"
#include "sync/critical_section.h"
#include "sync/unique_handle.h"

inline constexpr std::size_t kSelectedDeviceChars = kSelectedChars;

// The flags of a settings change: what the panel changed since the driver last read the settings.
enum SettingsChange : std::uint32_t {
    kBufferSizeChanged = 1,
    kRateChanged = 8,
    kSelectionChanged = 16,
};

// EnsureDevice's answers.
enum class UnitCheck { Answers, Reopened, Failed, StoppedAnswering };

class CUnitSession {
public:
    CUnitSession();
    CUnitSession(const CUnitSession&) = delete;
    CUnitSession& operator=(const CUnitSession&) = delete;

    HANDLE SettingsMutex() const { return m_settingsMutex.Get(); }
    CRegUtil2& Settings() { return m_settings; }
    CDeviceSet& Units() { return m_deviceSet; }

    // ---- Transitions (transition lock held) ----
    // Re-reads every setting, enumerates the units and opens the selected one;
    // false when the settings mutex could not be had (nothing changed then).
    bool ReloadSettings();
    bool OpenSelectedDevice();
    bool HasUnits() const { return m_devices.Size() != 0; }
    // The units are opened for the first time: PCM, and whether they all take DSD.
    void BeginInitialized();
    // The units answer, or were opened again (a driver without buffers), or they
    // stopped answering (the host holds buffers: it must be asked to reset).
    UnitCheck EnsureDevice(bool hostHoldsBuffers);
    // Sets the units to `rate` (a DSD rate in DSD format); false when they refuse.
    bool SetDeviceRate(std::uint32_t rate);
    // The rate a host asks for, as whole hertz, when the units can run at it.
    bool IsRateSupported(double rate) const;
    // What the settings say now against what the driver uses; the values read.
    std::uint32_t ReadSettingsChange(std::uint32_t& bufferSizeIndex, std::uint32_t& rate);
    // The host holds buffers: the new index counts from its next createBuffers,
    // the new rate is stored until it becomes current through a rate change.
    void TakeChangeWhileBuffersExist(std::uint32_t change, std::uint32_t bufferSizeIndex, std::uint32_t rate);
    // A running rate change: the stored rate and the rate getSampleRate reports.
    void BeginRateChange(std::uint32_t rate);
    // The units run at `rate` now; it is stored.
    void CompleteRateChange(std::uint32_t rate);
    // The units refused the new rate: the stored rate goes back to the current one.
    void AbandonRateChange();
    void ClearPendingRate();
    // kAsioSetIoFormat: false, and nothing changed, for a format the units cannot give.
    bool SetIoFormat(const ASIOIoFormat& format, bool& typeChanged);
    // The destructor's normalisation of the stored rate.
    void NormaliseStoredRate();

    // Polls the units' power every 100 ms until all are on (true), the query
    // fails or `milliseconds` have passed (false); with no unit open it waits
    // (bounded) for a settings reload to finish. Any thread, no lock of ours held.
    bool AwaitDevicePower(DWORD milliseconds);

    // ---- What the transitions read (transition lock held) ----
    std::uint32_t CurrentRate() const { return m_currentRate; }
    std::uint32_t StoredRate() const { return m_storedRate; }
    std::uint32_t BufferSizeIndex() const { return m_bufferSizeIndex; }
    std::uint32_t InputCount() const { return m_inputCount; }
    std::uint32_t OutputCount() const { return m_outputCount; }
    std::uint32_t BytesPerSample() const { return m_bytesPerSample; }
    ASIOSampleType SampleType() const { return m_sampleType; }
    bool IsDsd() const { return m_ioFormat.FormatType == kASIODSDFormat; }
    // The buffer size in unit frames for the setting at the current rate.
    std::uint32_t CurrentBufferSize() const { return BufferFramesFor(m_currentRate, m_bufferSizeIndex); }
    bool ToDeviceFrames(std::uint32_t hostSamples, std::uint32_t& frames) const;
    std::uint32_t ToHostSamples(std::uint32_t frames) const;

    // ---- The host's queries, any thread (m_factsLock) ----
    // False when the units have no channels.
    bool Channels(long& inputs, long& outputs) const;
    ASIOSampleType ChannelType(bool isInput, std::uint32_t channel, bool& exists) const;
    void Latencies(long& input, long& output) const;
    long HostBufferSize() const;
    bool CanSampleRate(double rate) const;
    double SampleRateForHost() const;
    void IoFormat(ASIOIoFormat& format) const;
    // What kAsioSetIoFormat with `type` would do: true when it would be taken.
    bool CanDoIoFormat(ASIOIoFormatType type) const;

private:
    // The units' power, asked once more under the settings mutex when no unit answers.
    bool QueryDevicePower(BOOL& on);
    class CFactsWrite;
    void AdoptUnitLayout();
    void CloseUnits();

    CUniqueHandle m_settingsMutex;
    CRegUtil2 m_settings;
    CDeviceList m_devices;
    CDeviceSet m_deviceSet;
    wchar_t m_selectedDevice[kSelectedDeviceChars + 1] = {};

    // What the host is told: written under the transition lock and m_factsLock.
    mutable CCriticalSection m_factsLock;
    std::uint32_t m_dsdCapable = 0;
    ASIOIoFormat m_ioFormat{};
    std::uint32_t m_bufferSizeIndex = kDefaultBufferSizeIndex;
    std::uint32_t m_currentRate = 0;
    std::uint32_t m_storedRate = 0;
    double m_pendingRate = 0; // the rate a running change switches to, while it does
    std::uint32_t m_inputCount = 0;
    std::uint32_t m_outputCount = 0;
    std::uint32_t m_bitsPerSample = kDefaultBitsPerSample;
    std::uint32_t m_bytesPerSample = kDefaultBitsPerSample / 8;
    ASIOSampleType m_sampleType = ASIOSTInt32LSB;
    std::uint32_t m_minRate = 0;
    std::uint32_t m_maxRate = 0;
};

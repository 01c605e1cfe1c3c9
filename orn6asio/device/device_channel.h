// One opened unit: its long-lived overlapped control handle, its stream
// formats, its local period buffers and the two sample rings.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "critical_section.h"
#include "device/device_entry.h"
#include "device/period_buffer.h"
#include "device/unit_name_table.h"
#include "device/wire_protocol.h"

// The rates probed when a unit is opened, in this order.
inline constexpr std::uint32_t kStandardRates[] = {32000,  44100,  48000,  88200,   96000,   176400, 192000,
                                                   352800, 384000, 705600, 768000, 1411200, 1536000};

inline constexpr std::uint32_t kDefaultSampleRate = 44100;
inline constexpr std::uint32_t kDefaultBitsPerSample = 32;

// WaitPeriod results.
enum : int { kPeriodReady = 0, kPeriodStopped = 1, kPeriodError = 2 };

class CDeviceChannel {
public:
    CDeviceChannel();
    CDeviceChannel(const CDeviceChannel&) = delete;
    CDeviceChannel& operator=(const CDeviceChannel&) = delete;
    ~CDeviceChannel();

    bool Open(const wchar_t* path, const wchar_t* instanceId, const wchar_t* description);
    void Close();

    bool Request(DWORD code, void* input, DWORD inputSize, void* output, DWORD outputSize,
                 DWORD* bytesReturned = nullptr);

    bool SetSampleRate(std::uint32_t rate);
    bool Activate();
    bool Deactivate();
    bool Start();
    bool Stop();
    bool Ping();
    bool Arm();
    bool QueryRestart(std::uint32_t& value);
    bool GetSyncValue(std::uint32_t& value);
    bool SetSyncValue(std::uint32_t value);

    bool PrepareBuffers(std::uint32_t periodCount, std::uint32_t framesPerPeriod, std::uint32_t bytesPerSample,
                        std::uint32_t hasInput, std::uint32_t hasOutput, std::uint32_t bufferSizePosition,
                        std::uint16_t dsd, std::uint32_t inputMargin, std::uint32_t outputMargin);
    bool ReleaseBuffers();
    void FillSilence();

    std::uint8_t* InputPeriodData(std::uint32_t index);
    std::uint8_t* OutputPeriodData(std::uint32_t index);

    // The streaming thread's calls: no allocation, no request, no lock.
    int WaitPeriod(std::uint32_t index, HANDLE stopEvent);
    bool ReleaseInputPeriod(std::uint32_t index);
    bool WriteOutputPeriod(std::uint32_t index);

    // Throws std::out_of_range for a channel the unit does not have and
    // std::invalid_argument for a missing buffer.
    void GetChannelName(bool isInput, std::uint32_t localIndex, char* name, std::uint32_t baseNumber) const;

    BOOL CancelIo();
    BOOL GetPowerState(BOOL& on);

    std::uint32_t GetSampleRate() const { return SampleRate; }
    std::uint32_t GetInputChannels() const { return InputChannels; }
    std::uint32_t GetOutputChannels() const { return OutputChannels; }
    std::uint32_t GetBitsPerSample() const { return BitsPerSample; }
    RATE_RANGE GetRateRange() const { return RateRange; }
    std::uint32_t GetDsdSupport() const { return DsdSupport; }
    const std::vector<RATE_FORMAT>& GetFormats() const { return Formats; }

private:
    bool RequestValue(DWORD code, std::uint32_t& value);
    void BuildFormats();
    void DeriveCurrentFormat();
    void FreePeriods();
    void CloseEvents();

    HANDLE Handle = INVALID_HANDLE_VALUE;
    CCriticalSection Lock;
    OVERLAPPED Overlapped{};
    std::vector<PERIOD_BUFFER> InputPeriods;
    std::vector<PERIOD_BUFFER> OutputPeriods;
    std::uint32_t PeriodCount = 0;
    HANDLE DataEvent = nullptr;
    std::uint32_t WaitOnInput = 0;
    RING_HEADER* InputRing = nullptr;
    RING_HEADER* OutputRing = nullptr;
    std::uint32_t SampleRate = kDefaultSampleRate;
    std::uint32_t InputChannels = 0;
    std::uint32_t OutputChannels = 0;
    std::uint32_t BitsPerSample = kDefaultBitsPerSample;
    std::uint16_t Dsd = 0;
    wchar_t InstanceId[kPathChars] = {};
    wchar_t Description[kDescriptionChars] = {};
    const UnitNameEntry* NameTable = nullptr;
    RATE_RANGE RateRange{};
    std::vector<RATE_FORMAT> Formats;
    std::uint32_t DsdSupport = 0;
    std::uint32_t DeviceValue = 0;
    std::uint32_t InputMargin = 0;
};

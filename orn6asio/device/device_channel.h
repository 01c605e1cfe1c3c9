// One opened unit: its long-lived overlapped control handle, its stream
// formats, its local period buffers and the two sample rings.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "device/device_entry.h"
#include "device/period_buffer.h"
#include "device/unit_name_table.h"
#include "device/wire_protocol.h"
#include "sync/critical_section.h"

inline constexpr std::uint32_t kDefaultBitsPerSample = 32;

// WaitPeriod results.
enum : int { kPeriodReady = 0, kPeriodStopped = 1, kPeriodError = 2 };

// What the units are asked to set up when the host creates its buffers.
struct PeriodSetup {
    std::uint32_t periodCount = 0;
    std::uint32_t framesPerPeriod = 0;
    std::uint32_t bytesPerSample = 0;
    bool hasInput = false;  // the opened units offer inputs: WaitPeriod waits for input data
    bool hasOutput = false; // the opened units offer outputs
    std::uint32_t bufferSizePosition = 0;
    bool dsd = false;
    std::uint32_t inputMargin = 0;  // frames per channel kept back in the input ring
    std::uint32_t outputMargin = 0; // frames per channel, for the kernel driver
};

// How long a request the kernel driver left pending may take to end once cancelled.
inline constexpr DWORD kCancelWaitMilliseconds = 1000;

class CDeviceChannel {
public:
    // `nameStem` is the text generated channel names start with (the driver's name).
    explicit CDeviceChannel(const char* nameStem);
    CDeviceChannel(const CDeviceChannel&) = delete;
    CDeviceChannel& operator=(const CDeviceChannel&) = delete;
    ~CDeviceChannel();

    bool Open(const wchar_t* path, const wchar_t* instanceId, const wchar_t* description);
    void Close();

    // Requests carry at most kMaxRequestBytes each way.
    bool Request(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                 DWORD* bytesReturned = nullptr);
    // A request that stayed pending after its cancellation marks the unit failed:
    // every later request fails at once.
    bool HasFailed() const { return Failed; }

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

    bool PrepareBuffers(const PeriodSetup& setup);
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

    // Cancels every request of the handle, from whichever thread issued it.
    BOOL CancelIo();
    BOOL GetPowerState(BOOL& on);

    std::uint32_t GetSampleRate() const { return SampleRate; }
    std::uint32_t GetInputChannels() const { return InputChannels; }
    std::uint32_t GetOutputChannels() const { return OutputChannels; }
    std::uint32_t GetBitsPerSample() const { return BitsPerSample; }
    RATE_RANGE GetRateRange() const { return RateRange; }
    std::uint32_t GetDsdSupport() const { return DsdSupport; }
    const std::vector<RATE_FORMAT>& GetFormats() const { return Formats; }

    static constexpr DWORD kMaxRequestBytes = 64;

private:
    // The OVERLAPPED of the channel's requests and the bytes the kernel driver
    // reads and writes: owned by the channel rather than by a caller's frame,
    // so that a request the kernel driver never completes writes nowhere else.
    struct CRequestSlot {
        OVERLAPPED overlapped{};
        unsigned char input[kMaxRequestBytes] = {};
        unsigned char output[kMaxRequestBytes] = {};
    };

    bool RequestValue(DWORD code, std::uint32_t& value);
    void AbandonPendingRequest(DWORD code);
    void ReleaseRequestSlot();
    void BuildFormats();
    void DeriveCurrentFormat();
    bool RingsFit(const PeriodSetup& setup);
    std::uint32_t InputThreshold() const;
    void FreePeriods();

    const char* const NameStem;
    HANDLE Handle = INVALID_HANDLE_VALUE;
    CCriticalSection Lock;
    std::unique_ptr<CRequestSlot> Slot;
    bool Failed = false;
    std::vector<PERIOD_BUFFER> InputPeriods;
    std::vector<PERIOD_BUFFER> OutputPeriods;
    std::uint32_t PeriodCount = 0;
    HANDLE DataEvent = nullptr;
    std::uint32_t WaitOnInput = 0;
    RING_HEADER* InputRing = nullptr;
    RING_HEADER* OutputRing = nullptr;
    // Ring capacities as the kernel driver reported them at preparation.
    std::uint32_t InputCapacity = 0;
    std::uint32_t OutputCapacity = 0;
    std::uint32_t SampleRate;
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

// The opened units acting as one device: combined facts, group commands with
// rollback, the per-period calls and the power query.
//
// Lock: serialises the membership (open, close) and every request made through
// the set; it is never held across a wait other than one request's. The
// per-period calls (WaitPeriod, ReleaseInputPeriod, WriteOutputPeriod and the
// copies through Channel) take no lock: the streaming thread makes them while
// the units hold buffers, when the membership is fixed and no other call touches
// the periods or the rings, and a control request must reach a unit while the
// streaming thread waits for it (each unit serialises its own requests).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sync/critical_section.h"
#include "device/device_channel.h"

// The channel counts and sample width of one opened unit at its current rate.
struct UnitLayout {
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 0;
    std::uint32_t bitsPerSample = 0;

    bool operator==(const UnitLayout& other) const {
        return inputChannels == other.inputChannels && outputChannels == other.outputChannels &&
               bitsPerSample == other.bitsPerSample;
    }
    bool operator!=(const UnitLayout& other) const { return !(*this == other); }
};

class CDeviceSet {
public:
    // `nameStem` is the text generated channel names start with (the driver's name).
    explicit CDeviceSet(const char* nameStem);
    CDeviceSet(const CDeviceSet&) = delete;
    CDeviceSet& operator=(const CDeviceSet&) = delete;
    ~CDeviceSet();

    bool OpenDevice(const wchar_t* path, const wchar_t* instanceId, const wchar_t* description);
    void CloseAll();
    std::size_t GetDeviceCount();

    std::uint32_t GetInputChannelCount();
    std::uint32_t GetOutputChannelCount();
    std::uint32_t GetBitsPerSample();
    std::uint32_t IsDsdCapable();
    RATE_RANGE GetRateRange();
    // Each unit's layout, in open order.
    std::vector<UnitLayout> GetUnitLayouts();
    // (unit index, channel index within the unit); throws std::out_of_range past the last channel.
    std::pair<std::size_t, std::uint32_t> LocateChannel(bool isInput, std::uint32_t globalIndex);
    void GetChannelName(bool isInput, std::uint32_t globalIndex, char* name);

    bool Activate();
    bool PrepareBuffers(const PeriodSetup& setup);
    bool StartStreaming();

    bool SetSampleRate(std::uint32_t rate);
    bool Ping();
    bool Arm();
    bool SyncPositions();
    bool QueryRestart();

    bool StopStreaming();
    bool ReleaseBuffers();
    bool CancelAll();
    void FillSilence();

    bool GetPowerState(BOOL& on);

    // Streaming thread only, without the lock (see above).
    int WaitPeriod(std::uint32_t index, HANDLE stopEvent);
    bool ReleaseInputPeriod(std::uint32_t index);
    bool WriteOutputPeriod(std::uint32_t index);
    CDeviceChannel& Channel(std::size_t index) { return *Channels[index]; }

private:
    template <class Command, class Undo>
    bool RunWithRollback(Command command, Undo undo);
    template <class Command>
    bool RunUntilFailure(Command command);
    std::pair<std::size_t, std::uint32_t> LocateChannelLocked(bool isInput, std::uint32_t globalIndex);

    const char* const NameStem;
    CCriticalSection Lock;
    std::vector<std::unique_ptr<CDeviceChannel>> Channels;
};

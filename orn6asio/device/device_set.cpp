/*
 * Makes a group of opened units behave as one device: channels are numbered across the units in
 * open order, sample width and rate range narrow to what the units share, and a command goes to
 * one unit after another. Commands differ in what a refusal does. Activation, buffer preparation
 * and start undo the units already done, rate changes and pings stop where they are, and stop and
 * release carry on to the last unit. Control calls hold Lock throughout, so the unit indices they
 * use stay valid; the per-period calls walk the same vector without it.
 */
#include "device/device_set.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "trace/trace.h"

namespace {
// {8254A6D4-AEBF-483B-B885-B7C0A807F3D4}
constexpr GUID kTraceMessages{0x8254a6d4, 0xaebf, 0x483b, {0xb8, 0x85, 0xb7, 0xc0, 0xa8, 0x07, 0xf3, 0xd4}};

// Values run from 1 to 15 by position, so inserting one in the middle renumbers those after it;
// append new ones to keep the existing numbers.
enum Message : USHORT {
    kChannelNotAllocated = 1,
    kOpenFailed,
    kNoCommonRange,
    kRolledBack,
    kUnitRefused,
    kSyncReadFailed,
    kSyncWriteFailed,
    kQueryRestartFailed,
    kStopFailed,
    kReleaseFailed,
    kCancelled,
    kPowerQueryFailed,
    kUnitOff,
    kWaitStopped,
    kWaitFailed,
};

// Room set aside at construction, not a limit: a sixth unit merely makes the vector grow.
constexpr std::size_t kReservedUnits = 5;
} // namespace

CDeviceSet::CDeviceSet(const char* nameStem) : NameStem(nameStem) { Channels.reserve(kReservedUnits); }

CDeviceSet::~CDeviceSet() { CloseAll(); }

bool CDeviceSet::OpenDevice(const wchar_t* path, const wchar_t* instanceId, const wchar_t* description) {
    CCriticalSectionGuard guard(Lock);
    // The nothrow form yields null when the object cannot be allocated, so that case ends in a
    // trace and false instead of an exception.
    std::unique_ptr<CDeviceChannel> channel(new (std::nothrow) CDeviceChannel(NameStem));
    if (!channel) {
        Trace(TraceLevel::Error, kTraceMessages, kChannelNotAllocated, path);
        return false;
    }
    // On failure the unique_ptr destroys the channel on return, so Channels holds only units whose
    // Open succeeded.
    if (!channel->Open(path, instanceId, description)) {
        Trace(TraceLevel::Error, kTraceMessages, kOpenFailed, "failed to open device", path);
        return false;
    }
    // The position gained here is the unit's index everywhere in this class and fixes where its
    // channels fall in the global numbering.
    Channels.push_back(std::move(channel));
    return true;
}

void CDeviceSet::CloseAll() {
    CCriticalSectionGuard guard(Lock);
    // Destroys the channel objects, so a reference obtained from Channel() must not be used after
    // this.
    Channels.clear();
}

std::size_t CDeviceSet::GetDeviceCount() {
    CCriticalSectionGuard guard(Lock);
    return Channels.size();
}

std::uint32_t CDeviceSet::GetInputChannelCount() {
    CCriticalSectionGuard guard(Lock);
    std::uint32_t total = 0;
    for (const auto& channel : Channels) {
        total += channel->GetInputChannels();
    }
    return total;
}

std::uint32_t CDeviceSet::GetOutputChannelCount() {
    CCriticalSectionGuard guard(Lock);
    std::uint32_t total = 0;
    for (const auto& channel : Channels) {
        total += channel->GetOutputChannels();
    }
    return total;
}

std::uint32_t CDeviceSet::GetBitsPerSample() {
    CCriticalSectionGuard guard(Lock);
    // Starting from the default caps the result at 32 bits, which is also the answer for an empty
    // set. Units of 32 and 24 bits give 24.
    std::uint32_t bits = kDefaultBitsPerSample;
    for (const auto& channel : Channels) {
        bits = std::min(bits, channel->GetBitsPerSample());
    }
    return bits;
}

// Zero if one unit reports zero, or if the set is empty; otherwise the value of the unit opened
// last. Values of different units are not merged.
std::uint32_t CDeviceSet::IsDsdCapable() {
    CCriticalSectionGuard guard(Lock);
    std::uint32_t support = 0;
    for (const auto& channel : Channels) {
        support = channel->GetDsdSupport();
        if (support == 0) {
            break;
        }
    }
    return support;
}

RATE_RANGE CDeviceSet::GetRateRange() {
    CCriticalSectionGuard guard(Lock);
    // Starts as wide as possible and is intersected with each unit's range: 44100 to 192000 with
    // 48000 to 96000 leaves 48000 to 96000. An empty set returns this starting range unchanged.
    RATE_RANGE range{0, 0xFFFFFFFF};
    for (const auto& channel : Channels) {
        const RATE_RANGE unit = channel->GetRateRange();
        range.minRate = std::max(range.minRate, unit.minRate);
        range.maxRate = std::min(range.maxRate, unit.maxRate);
    }
    // Disjoint ranges cross over: 44100 to 48000 with 88200 to 96000 gives a minimum of 88200
    // above a maximum of 48000. The caller then gets {0, 0}.
    if (range.minRate > range.maxRate) {
        Trace(TraceLevel::Error, kTraceMessages, kNoCommonRange, range.minRate, range.maxRate);
        return {0, 0};
    }
    return range;
}

std::vector<UnitLayout> CDeviceSet::GetUnitLayouts() {
    CCriticalSectionGuard guard(Lock);
    std::vector<UnitLayout> layouts;
    layouts.reserve(Channels.size());
    for (const auto& channel : Channels) {
        layouts.push_back({channel->GetInputChannels(), channel->GetOutputChannels(), channel->GetBitsPerSample()});
    }
    return layouts;
}

// The caller must hold Lock, since the returned unit index means something only while the
// membership stays the same.
std::pair<std::size_t, std::uint32_t> CDeviceSet::LocateChannelLocked(bool isInput, std::uint32_t globalIndex) {
    std::uint32_t before = 0;
    for (std::size_t unit = 0; unit < Channels.size(); ++unit) {
        const std::uint32_t count =
            isInput ? Channels[unit]->GetInputChannels() : Channels[unit]->GetOutputChannels();
        // With units of 8 and 4 inputs, global index 9 fails 9 < 8, then passes 9 < 12 and becomes
        // unit 1, channel 1. A unit without channels in this direction can never match and is
        // passed over.
        if (globalIndex < before + count) {
            return {unit, globalIndex - before};
        }
        before += count;
    }
    throw std::out_of_range("");
}

std::pair<std::size_t, std::uint32_t> CDeviceSet::LocateChannel(bool isInput, std::uint32_t globalIndex) {
    CCriticalSectionGuard guard(Lock);
    return LocateChannelLocked(isInput, globalIndex);
}

void CDeviceSet::GetChannelName(bool isInput, std::uint32_t globalIndex, char* name) {
    CCriticalSectionGuard guard(Lock);
    const auto [unit, local] = LocateChannelLocked(isInput, globalIndex);
    // The difference is the number of channels in the units before this one, for instance 9 - 1 =
    // 8, which lets the unit number its channels across the whole set. Lookup and use share one
    // hold of Lock, so the index cannot go stale between them.
    Channels[unit]->GetChannelName(isInput, local, name, globalIndex - local);
}

// Runs the command on the units in open order and returns true only if each accepted it. The unit
// that refuses is not undone here, so a command must clean up after its own failure. An empty set
// counts as failure.
template <class Command, class Undo>
bool CDeviceSet::RunWithRollback(Command command, Undo undo) {
    CCriticalSectionGuard guard(Lock);
    if (Channels.empty()) {
        return false;
    }
    for (std::size_t unit = 0; unit < Channels.size(); ++unit) {
        if (!command(*Channels[unit])) {
            Trace(TraceLevel::Error, kTraceMessages, kRolledBack, unit);
            // Undoes in reverse order: a refusal by unit 2 undoes 1, then 0. Testing before
            // decrementing keeps the unsigned counter from wrapping, and for unit 0 the body does
            // not run. Results of the undo calls are ignored.
            for (std::size_t earlier = unit; earlier-- > 0;) {
                undo(*Channels[earlier]);
            }
            return false;
        }
    }
    return true;
}

// Has no undo: if unit 1 refuses a new sample rate, unit 0 keeps it and later units are not asked.
// After false, the units may therefore differ.
template <class Command>
bool CDeviceSet::RunUntilFailure(Command command) {
    CCriticalSectionGuard guard(Lock);
    if (Channels.empty()) {
        return false;
    }
    for (std::size_t unit = 0; unit < Channels.size(); ++unit) {
        if (!command(*Channels[unit])) {
            Trace(TraceLevel::Error, kTraceMessages, kUnitRefused, unit);
            return false;
        }
    }
    return true;
}

bool CDeviceSet::Activate() {
    return RunWithRollback([](CDeviceChannel& c) { return c.Activate(); },
                           [](CDeviceChannel& c) { c.Deactivate(); });
}

bool CDeviceSet::PrepareBuffers(const PeriodSetup& setup) {
    return RunWithRollback([&setup](CDeviceChannel& c) { return c.PrepareBuffers(setup); },
                           [](CDeviceChannel& c) { c.ReleaseBuffers(); });
}

bool CDeviceSet::StartStreaming() {
    return RunWithRollback([](CDeviceChannel& c) { return c.Start(); }, [](CDeviceChannel& c) { c.Stop(); });
}

bool CDeviceSet::SetSampleRate(std::uint32_t rate) {
    return RunUntilFailure([rate](CDeviceChannel& c) { return c.SetSampleRate(rate); });
}

bool CDeviceSet::Ping() {
    return RunUntilFailure([](CDeviceChannel& c) { return c.Ping(); });
}

bool CDeviceSet::Arm() {
    CCriticalSectionGuard guard(Lock);
    if (Channels.empty()) {
        return false;
    }
    // Stops at the first unit that refuses, without a trace, and leaves the units before it armed.
    return std::all_of(Channels.begin(), Channels.end(), [](const auto& c) { return c->Arm(); });
}

// Reads the value of each unit before writing any, because the minimum is known only after the
// last read. Values 480, 512 and 496 end with 480 written to all three.
bool CDeviceSet::SyncPositions() {
    CCriticalSectionGuard guard(Lock);
    if (Channels.empty()) {
        return false;
    }
    std::uint32_t smallest = 0xFFFFFFFF;
    for (std::size_t unit = 0; unit < Channels.size(); ++unit) {
        std::uint32_t value = 0;
        if (!Channels[unit]->GetSyncValue(value)) {
            Trace(TraceLevel::Error, kTraceMessages, kSyncReadFailed, unit);
            return false;
        }
        smallest = std::min(smallest, value);
    }
    // A failure in this pass leaves the earlier units already set to the minimum; their former
    // values are not restored.
    for (std::size_t unit = 0; unit < Channels.size(); ++unit) {
        if (!Channels[unit]->SetSyncValue(smallest)) {
            Trace(TraceLevel::Error, kTraceMessages, kSyncWriteFailed, unit);
            return false;
        }
    }
    return true;
}

// True when at least one unit reports a nonzero value. False is ambiguous: it also covers an empty
// set and a failed query.
bool CDeviceSet::QueryRestart() {
    CCriticalSectionGuard guard(Lock);
    bool restart = false;
    for (std::size_t unit = 0; unit < Channels.size(); ++unit) {
        std::uint32_t value = 0;
        if (!Channels[unit]->QueryRestart(value)) {
            Trace(TraceLevel::Error, kTraceMessages, kQueryRestartFailed, unit);
            return false;
        }
        restart = restart || value != 0;
    }
    return restart;
}

// A unit that fails to stop is only traced, so that the remaining units are still stopped. The
// result is true regardless and tells the caller nothing about failures.
bool CDeviceSet::StopStreaming() {
    CCriticalSectionGuard guard(Lock);
    for (std::size_t unit = 0; unit < Channels.size(); ++unit) {
        if (!Channels[unit]->Stop()) {
            Trace(TraceLevel::Error, kTraceMessages, kStopFailed, unit);
        }
    }
    return true;
}

// Follows the same pattern as StopStreaming: failures are traced, the walk goes on, and the result
// is always true.
bool CDeviceSet::ReleaseBuffers() {
    CCriticalSectionGuard guard(Lock);
    for (std::size_t unit = 0; unit < Channels.size(); ++unit) {
        if (!Channels[unit]->ReleaseBuffers()) {
            Trace(TraceLevel::Error, kTraceMessages, kReleaseFailed, unit);
        }
    }
    return true;
}

bool CDeviceSet::CancelAll() {
    CCriticalSectionGuard guard(Lock);
    for (std::size_t unit = 0; unit < Channels.size(); ++unit) {
        const BOOL result = Channels[unit]->CancelIo();
        Trace(TraceLevel::Information, kTraceMessages, kCancelled, unit, result);
    }
    return true;
}

void CDeviceSet::FillSilence() {
    CCriticalSectionGuard guard(Lock);
    for (const auto& channel : Channels) {
        channel->FillSilence();
    }
}

bool CDeviceSet::GetPowerState(BOOL& on) {
    CCriticalSectionGuard guard(Lock);
    if (Channels.empty()) {
        return false;
    }
    for (std::size_t unit = 0; unit < Channels.size(); ++unit) {
        BOOL unitOn = FALSE;
        if (!Channels[unit]->GetPowerState(unitOn)) {
            Trace(TraceLevel::Error, kTraceMessages, kPowerQueryFailed, unit, GetLastError());
            return false;
        }
        // One unit that is off decides for the set, so later units are not queried. On a false
        // return `on` has not been written.
        if (!unitOn) {
            Trace(TraceLevel::Information, kTraceMessages, kUnitOff, unit);
            on = FALSE;
            return true;
        }
    }
    on = TRUE;
    return true;
}

// The per-period calls take no lock (see the header): WaitPeriod may wait as
// long as a unit delivers nothing, and the units' other requests must get through.
int CDeviceSet::WaitPeriod(std::uint32_t index, HANDLE stopEvent) {
    if (Channels.empty()) {
        return kPeriodError;
    }
    // Waiting in turn costs no extra time: while one unit is awaited the others go on filling, so
    // the total is set by the slowest. The period is ready only once each unit has reported so.
    for (std::size_t unit = 0; unit < Channels.size(); ++unit) {
        const int result = Channels[unit]->WaitPeriod(index, stopEvent);
        if (result == kPeriodStopped) {
            Trace(TraceLevel::Information, kTraceMessages, kWaitStopped, unit);
            return kPeriodStopped;
        }
        if (result != kPeriodReady) {
            Trace(TraceLevel::Error, kTraceMessages, kWaitFailed, unit);
            return kPeriodError;
        }
    }
    return kPeriodReady;
}

// Stops at the first unit that fails, leaving later ones untouched for this period. Unlike
// WaitPeriod, an empty set yields true here and in WriteOutputPeriod.
bool CDeviceSet::ReleaseInputPeriod(std::uint32_t index) {
    return std::all_of(Channels.begin(), Channels.end(),
                       [index](const auto& c) { return c->ReleaseInputPeriod(index); });
}

bool CDeviceSet::WriteOutputPeriod(std::uint32_t index) {
    return std::all_of(Channels.begin(), Channels.end(),
                       [index](const auto& c) { return c->WriteOutputPeriod(index); });
}

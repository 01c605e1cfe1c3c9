// What the driver may answer a host's call, from the host interface's
// documented semantics and the driver's published tables, written here on their
// own: which states each call is legal in, and, in each state, the answers it
// may give. Where the state and the unit are known the set is exact (one
// answer); it widens only for a named reason the sequence reports (a fault of
// the unit, another process holding the settings mutex, calls from inside
// callbacks, several threads at once). The model keeps the set of states the
// driver may be in, narrowed by every answer seen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/iasio.h"

namespace HostFuzz {

enum class HostCall : std::uint8_t {
    Init,
    GetDriverName,
    GetDriverVersion,
    GetErrorMessage,
    Start,
    Stop,
    GetChannels,
    GetLatencies,
    GetBufferSize,
    CanSampleRate,
    GetSampleRate,
    SetSampleRate,
    GetClockSources,
    SetClockSource,
    GetSamplePosition,
    GetChannelInfo,
    CreateBuffers,
    DisposeBuffers,
    ControlPanel,
    Future,
    OutputReady,
};

// The driver's states as a host sees them.
enum DriverState : long { kLoaded, kInitialized, kPrepared, kRunning, kSuspended, kStateCount };

using StateSet = std::uint32_t; // bit (1 << state) per state

constexpr StateSet StateBit(long state) { return 1u << state; }
constexpr StateSet kStreamStates = StateBit(kPrepared) | StateBit(kRunning) | StateBit(kSuspended);
constexpr StateSet kAnyState = StateBit(kLoaded) | StateBit(kInitialized) | kStreamStates;

// The emulated unit a sequence runs on.
struct UnitShape {
    std::uint32_t bits = 32;
    bool dsd = true;
    std::uint32_t minRate = 44100;
    std::uint32_t maxRate = 192000;
    long channelsEachWay = 2;
};

// What a call was made with, as far as its answer depends on it.
struct Arguments {
    bool valid = true;    // the host's memory, channels the driver has, a known selector
    bool countValid = true; // createBuffers: buffer infos, callbacks and a channel count the driver can take
    double rate = 0;      // canSampleRate, setSampleRate
    long reference = 0;   // setClockSource
    long selector = 0;    // future
    long formatType = -1; // future's format: PCM 0, DSD 1, another value; -1 none
    long bufferSize = 0;  // createBuffers: the size asked for
};

class CHostModel {
public:
    // A new object on `unit`, with `storedRate` in the settings: LOADED.
    void Begin(const UnitShape& unit, std::uint32_t storedRate);

    StateSet Possible() const { return m_possible; }

    // Whether some state the driver may be in explains the answer.
    bool Allows(HostCall call, const Arguments& arguments, long result) const;
    // The same for a call made from inside one of the driver's callbacks: the
    // driver holds buffers then, and a stop or start inside may have moved it
    // anywhere among PREPARED, RUNNING and SUSPENDED.
    bool AllowsInside(HostCall call, const Arguments& arguments, long result) const;
    // A model of `unit` that knows nothing but the unit: for the callbacks'
    // threads, which judge their calls apart from the sequence's model.
    static CHostModel Unknowing(const UnitShape& unit, bool unitTrouble, bool settingsHeld);
    // A call made alone: false when no state explains its answer; otherwise the
    // states are narrowed to those that do, and moved on.
    bool Observe(HostCall call, const Arguments& arguments, long result);
    // The answers the states the driver may be in allow, for the log.
    std::string Expected(HostCall call, const Arguments& arguments) const;
    // Calls made at once on several threads may end in any order: every state
    // any of them can lead to is possible during and after them, and what they
    // may change is no longer known.
    void AllowAny(const std::vector<HostCall>& calls);

    // ---- What happens around the host's calls ----
    // The unit is faulted, asleep, unplugged (or all that is cleared again):
    // its requests may fail, and the driver may have closed it meanwhile; it
    // opens it again only at its next init or createBuffers.
    void UnitTrouble(bool on);
    // The unit was unplugged: the handles the driver holds answer nothing
    // until it opens the unit again, which it does only without buffers.
    void UnitUnplugged() { m_unitGoneForGood = m_unitFaulted = m_unitsMayBeClosed = m_unitTrouble = true; }
    bool HasUnitTrouble() const { return m_unitTrouble; }
    // Another process holds the settings mutex (for up to as long as the driver waits).
    void SettingsMutexHeld(bool held) { m_settingsHeld = held; }
    // The panel wrote a setting (`storedRate`, or 0 for the buffer size): the
    // rate may change, and a reset request may be pending for the host's buffers.
    void SettingsWritten(std::uint32_t storedRate);
    // Sleep or wake-up, or the host's calls from inside callbacks: the stream
    // may move among PREPARED, RUNNING and SUSPENDED on its own.
    void StreamMayMove();
    void StreamStill() { m_streamMoves = false; }

    // The host's buffer size at its latest createBuffers, in host samples (0 unknown).
    long BufferSize() const { return m_bufferSize; }
    // True when the driver is known to take DSD in its current state.
    bool Dsd() const { return m_format == kDsdFormat; }
    // The rate a host's setSampleRate (or init) is known to have left, 0 when not known.
    double Rate() const { return m_rate; }

private:
    enum Knowledge : std::uint8_t { kNo, kYes, kUnknown };
    static constexpr long kPcmFormat = 0;
    static constexpr long kDsdFormat = 1;
    static constexpr long kUnknownFormat = -1;

    std::vector<long> Answers(HostCall call, const Arguments& arguments, long state, bool inside = false) const;
    // The states `result` in `state` leaves the driver in.
    StateSet StatesAfter(HostCall call, const Arguments& arguments, long state, long result) const;
    void Learn(HostCall call, const Arguments& arguments, StateSet before, long result);
    bool RateSupported(double rate, long format) const;
    bool DsdAllowed(long state) const;
    Knowledge SizeOffered(long size) const;
    void Widen();
    void UnitsOpened();

    UnitShape m_unit;
    StateSet m_possible = StateBit(kLoaded);
    long m_format = kPcmFormat;
    double m_rate = 0;
    std::uint32_t m_storedRate = 0;
    std::uint32_t m_bufferSizeIndex = 3;
    bool m_indexKnown = true;
    long m_bufferSize = 0;
    Knowledge m_resetPending = kNo;   // a reset request with the rate flag since the buffers were made
    Knowledge m_sizeOffered = kYes;   // the buffers' size is one the current rate offers
    bool m_unitTrouble = false;      // either of the two below
    bool m_unitFaulted = false;      // a fault is on, or the unit is out
    bool m_unitsMayBeClosed = false; // since a fault, until the driver opened the unit again
    bool m_unitGoneForGood = false;
    bool m_settingsHeld = false;
    bool m_streamMoves = false;
};

const char* CallName(HostCall call);
std::string ResultName(HostCall call, long result);
std::string StatesText(StateSet states);

} // namespace HostFuzz

// What the driver may answer a host call, whatever thread makes it: the states
// it may be in, narrowed by every answer seen and moved on by the transitions the
// answers say happened. A state where the call is refused answers what the
// driver's own legality table says; a state where it is legal answers one of the
// results its body can give for arguments of that kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/call_rules.h"

namespace HostFuzz {

using StateSet = std::uint32_t; // bit (1 << state) per driver state

constexpr StateSet StateBit(long state) { return 1u << state; }
constexpr StateSet kStreamStates = StateBit(PREPARED) | StateBit(RUNNING) | StateBit(SUSPENDED);
constexpr StateSet kAnyState = StateBit(LOADED) | StateBit(INITIALIZED) | kStreamStates;

// Whether the driver may answer `result` in `state`, for valid or invalid
// arguments; `unitGone`: the unit may have been unplugged since the driver
// counted its channels, and it counts none while the unit is out.
bool MayAnswer(AsioCall call, bool validArguments, long state, long result, bool unitGone = false);
// The states that answering `result` in `state` may leave the driver in.
StateSet StatesAfter(AsioCall call, long state, long result);

class CCallModel {
public:
    // A new object: LOADED.
    void Reset() {
        m_possible = StateBit(LOADED);
        m_blurred = false;
        m_unitGone = false;
    }
    StateSet Possible() const { return m_possible; }

    // Whether some state the driver may be in explains the answer (without moving on).
    bool Allows(AsioCall call, bool validArguments, long result) const;
    // A call made alone: false when no state explains its answer; otherwise the
    // states are narrowed to those that do and moved on.
    bool Observe(AsioCall call, bool validArguments, long result);
    // From now on things outside the host's own calls change the stream (faults,
    // power, calls from inside callbacks): its states are not told apart any more.
    void Blur() { m_blurred = true; Widen(); }
    // The unit was unplugged, or answers no request: from now on the channels a
    // host was told of may be gone.
    void UnitMayBeGone() { m_unitGone = true; }
    bool UnitGone() const { return m_unitGone; }
    // Calls made at once on several threads may end in any order: every state
    // any of them can lead to is possible during and after them.
    void AllowAny(const std::vector<AsioCall>& calls);

private:
    void Widen() {
        if (m_blurred && (m_possible & kStreamStates) != 0) {
            m_possible |= kStreamStates;
        }
    }

    StateSet m_possible = StateBit(LOADED);
    bool m_blurred = false;
    bool m_unitGone = false;
};

// "init", "ASE_NotPresent" …, for the sequence log.
const char* CallName(AsioCall call);
const char* ResultName(AsioCall call, long result);
std::string StatesText(StateSet states);

} // namespace HostFuzz

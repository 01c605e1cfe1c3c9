// The calls a host makes, ready to be made: each IASIO method with valid
// arguments most of the time and invalid ones some of the time (null pointers,
// channels out of range, sizes of no period, unknown selectors and formats, no
// room for a clock source), the host's memory guarded around every
// out-parameter, and the calls a host makes from inside the driver's
// callbacks. A seeded generator picks them, so the same seed picks the same calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "host/iasio.h"
#include "host_model.h"

namespace HostFuzz {

// What making a call found besides its answer.
struct CallOutcome {
    long bufferSize = 0; // createBuffers: the size it asked for
    std::string memory;  // the host's memory written where the call may not write, or empty
};

// A host call ready to be made: what it is, its arguments as the model judges
// them, and how to make it on a driver. `loaded`: the driver is surely LOADED,
// where no call writes to the host's memory.
struct Invocation {
    HostCall call;
    Arguments arguments;
    std::string text;
    std::function<long(IASIO*, bool loaded, CallOutcome&)> make;
};

inline bool Chance(std::mt19937& rng, int percent) { return static_cast<int>(rng() % 100) < percent; }

inline int Pick(std::mt19937& rng, int count) { return static_cast<int>(rng() % static_cast<std::uint32_t>(count)); }

template <class T, std::size_t N>
const T& PickOf(std::mt19937& rng, const T (&items)[N]) {
    return items[rng() % N];
}

// A call with no arguments that matter.
Invocation Simple(HostCall call, long (*make)(IASIO*));
// createBuffers as a host makes it, or with one thing wrong.
Invocation CreateBuffersCall(std::mt19937& rng, long channelsEachWay);
// Any IASIO call but Release.
Invocation RandomInvocation(std::mt19937& rng, long channelsEachWay);
// What a host that takes DSD does before it makes buffers: switch to DSD, then
// choose one of the DSD rates up to DSD256.
Invocation DsdFormatCall();
Invocation DsdRateCall(std::mt19937& rng);
// A host that reads time code asks for it before it starts.
Invocation TimeCodeCall();
// What a host calls from inside a callback: getSamplePosition, getSampleRate,
// outputReady, stop, start, setSampleRate, or a stop and then a start.
Invocation CalloutInvocation(std::mt19937& rng);

} // namespace HostFuzz

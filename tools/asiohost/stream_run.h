// The host's streaming mode: buffers for every channel, start, a run of some
// seconds, stop. Without a file to play, every output carries a sequence of its
// own and the inputs are checked sample by sample against them (the unit loops
// its outputs back); with one, the outputs play it. The inputs can be recorded.
#pragma once

#include <string>

#include "emulated_unit.h"
#include "host/iasio.h"

struct StreamOptions {
    double seconds = 5;
    std::wstring play;   // WAV file to play, or empty
    std::wstring record; // WAV file to record the inputs into, or empty
};

// 0 when the run streamed and, when checking, every frame came back exactly.
int RunStream(IASIO* asio, const StreamOptions& options, const CEmulatedUnitView& unit);

// The engine path, for units joined as one device: the driver opens only the
// unit the settings select, so several units are streamed by the driver's own
// engine and device set (orn6asio/engine, orn6asio/device) without the COM
// object around them, as the driver would stream them: every channel both ways,
// buffer switches with time information, and a host whose switch writes each
// output's sequence and checks every input sample.
#pragma once

#include "bench_config.h"
#include "round_figures.h"

class CEmulatorClient;

// Streams for `seconds`; the emulator's counters are the caller's.
RoundFigures RunEngineRound(const BenchConfig& config, double seconds, CEmulatorClient& emulator);

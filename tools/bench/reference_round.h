// The reference path: the bare consumer the driver is measured against. It
// opens the same emulated unit through the device I/O seam and streams the
// same periods with the driver's margins: wait on the data event, take the
// period out of the input ring, one memcpy in, the host's work, one memcpy
// out, the period into the output ring. No COM, no driver, no host around it.
#pragma once

#include "bench_config.h"
#include "round_figures.h"

class CEmulatorClient;

// Streams for `seconds` on a thread of its own; the emulator's counters are the caller's.
RoundFigures RunReferenceRound(const BenchConfig& config, double seconds, CEmulatorClient& emulator);

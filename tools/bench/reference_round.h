// The reference path: the bare consumer the driver is measured against. It
// opens the same emulated units through the device I/O seam and streams the
// same periods with the driver's margins: per unit, wait on its data event,
// take the period out of its input ring and one memcpy in; the host's work on
// all channels; per unit, one memcpy out and the period into its output ring.
// No COM, no driver, no host around it.
#pragma once

#include "bench_config.h"
#include "round_figures.h"

class CEmulatorClient;

// Streams for `seconds` on a thread of its own; the emulator's counters are the caller's.
RoundFigures RunReferenceRound(const BenchConfig& config, double seconds, CEmulatorClient& emulator);

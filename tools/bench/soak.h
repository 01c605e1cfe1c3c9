// The soak: one duplex loopback through the driver for a long time, with a
// report every interval and at the end.
#pragma once

#include "bench_config.h"
#include "bench_data.h"

class CEmulatorClient;

// 0 when the run streamed throughout with no frame lost or wrong. Each report
// also goes into the run's data.
int RunSoak(const BenchConfig& config, double seconds, double reportSeconds, CEmulatorClient& emulator,
            CBenchData& data);

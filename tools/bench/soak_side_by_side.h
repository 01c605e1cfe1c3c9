// The side-by-side soak: does the driver glitch more often than a bare
// consumer of the same emulated unit? Reference and driver rounds alternate
// for the whole run, so both meet the same machine; each path's glitch events
// (a run of lost or wrong frames counts once) are counted over its streamed
// time and compared as Poisson rates.
#pragma once

#include "bench_config.h"
#include "bench_data.h"

class CEmulatorClient;

// 0 when every round streamed and the driver path did not glitch more often
// than chance explains (its excess has a chance of 5 % or more).
int RunSideBySideSoak(const BenchConfig& config, double seconds, double roundSeconds, CEmulatorClient& emulator,
                      CBenchData& data);

// One configuration streamed by the reference path (A) and the driver path (B)
// in alternating rounds, A B A B, so drift in the machine's load hits both;
// the figures of each path, and the driver's as a ratio to the reference's.
#pragma once

#include <cstdint>
#include <vector>

#include "bench_config.h"
#include "round_figures.h"

class CEmulatorClient;

struct ComparedConfig {
    BenchConfig config;
    RoundFigures reference;
    RoundFigures driver;
};

// One round of one path on the bench unit, with the emulator's counters of that round.
RoundFigures ReferenceRound(const BenchConfig& config, double seconds, CEmulatorClient& emulator);
RoundFigures DriverRound(const BenchConfig& config, double seconds, CEmulatorClient& emulator);

ComparedConfig CompareConfig(const BenchConfig& config, std::uint32_t rounds, double seconds,
                             CEmulatorClient& emulator);
void PrintComparison(const ComparedConfig& compared);
// One line per configuration: the figures the targets are about.
void PrintSummary(const std::vector<ComparedConfig>& all);

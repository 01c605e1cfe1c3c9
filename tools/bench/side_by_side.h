// One configuration streamed by the reference path (A) and the driver path (B)
// in alternating rounds, A B A B, so drift in the machine's load hits both;
// the figures of each path, and the driver's as a ratio to the reference's.
// Joined units are streamed by the driver's engine (B) instead of the driver.
#pragma once

#include <cstdint>
#include <vector>

#include "bench_config.h"
#include "round_figures.h"

class CEmulatorClient;

// What streams against the reference: the driver created through COM (one
// unit), or the driver's engine and device set on their own (joined units).
enum class BenchPath { Driver, Engine };
const char* PathName(BenchPath path);

struct ComparedConfig {
    BenchConfig config;
    BenchPath path = BenchPath::Driver;
    RoundFigures reference;
    RoundFigures driver; // the figures of `path`
};

// One round of one path on the bench units, with the emulator's counters of that round.
RoundFigures ReferenceRound(const BenchConfig& config, double seconds, CEmulatorClient& emulator);
RoundFigures DriverRound(const BenchConfig& config, double seconds, CEmulatorClient& emulator);
RoundFigures EngineRound(const BenchConfig& config, double seconds, CEmulatorClient& emulator);

ComparedConfig CompareConfig(const BenchConfig& config, std::uint32_t rounds, double seconds,
                             CEmulatorClient& emulator, BenchPath path = BenchPath::Driver);
void PrintComparison(const ComparedConfig& compared);
// One line per configuration: the figures the targets are about.
void PrintSummary(const std::vector<ComparedConfig>& all);

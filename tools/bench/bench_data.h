// A run's results as data: one JSON file per run, rewritten whole each time
// something is added (a soak's file is current after every round), for
// tools/bench/draw_figures.py and anyone comparing runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "copy_bench.h"
#include "side_by_side.h"

// One point of a soak's record: where a path stood at a moment of the run.
struct SoakSample {
    double seconds;            // since the soak began
    std::string path;          // "reference" or "driver"
    std::uint64_t events;      // glitch events of the path so far
    std::uint64_t lost;        // frames lost so far
    std::uint64_t wrong;       // samples wrong so far
    std::uint64_t overruns;    // emulator events so far
    std::uint64_t underruns;
    std::uint64_t verifiedFrames;
    double roundMaxWakeUs;     // the longest wake latency of the round just ended (0 in a plain soak)
    std::uint64_t privateKiB;  // the host process
    std::uint32_t handles;
};

// A path's totals over a side-by-side soak.
struct SoakPathTotals {
    std::string path;
    std::uint64_t rounds = 0;
    double hours = 0;          // time streamed: periods times the period's length
    std::uint64_t events = 0;
    double ratePerHour = 0;
    double rateLow = 0;        // 95 % interval of the rate
    double rateHigh = 0;
    std::uint64_t verifiedFrames = 0;
    std::uint64_t lost = 0;
    std::uint64_t wrong = 0;
    std::uint64_t overruns = 0;
    std::uint64_t underruns = 0;
    double maxWakeUs = 0;
};

struct SoakRecord {
    std::string mode; // "driver" or "side-by-side"
    std::string config;
    std::uint32_t slackMs = 0;
    bool busy = false;
    double seconds = 0;
    double roundSeconds = 0;
    std::vector<SoakSample> samples;
    std::vector<SoakPathTotals> totals;
    double chanceDriverExcess = 1; // see ChanceOfAsManyOnDriver
};

class CBenchData {
public:
    // `path` may be empty: nothing is written.
    explicit CBenchData(std::wstring path) : m_path(std::move(path)) {}

    // `mode`: "side-by-side", "scale", "copies" or "soak".
    void SetRun(const std::string& mode, std::uint32_t rounds, double seconds, bool busy, std::uint32_t slackMs);
    void AddConfig(const ComparedConfig& compared);
    void SetCopies(const std::vector<CopyFigures>& copies) { m_copies = copies; }
    SoakRecord& Soak() { return m_soak; }

    // Writes the file anew; false when it cannot be written.
    bool Write() const;

private:
    struct ConfigData {
        BenchConfig config;
        BenchPath path;
        RoundFigures reference;
        RoundFigures driver;
    };

    std::wstring m_path;
    std::string m_started;
    std::string m_mode;
    std::uint32_t m_rounds = 0;
    double m_seconds = 0;
    bool m_busy = false;
    std::uint32_t m_slackMs = 0;
    std::vector<ConfigData> m_configs;
    std::vector<CopyFigures> m_copies;
    SoakRecord m_soak;
};

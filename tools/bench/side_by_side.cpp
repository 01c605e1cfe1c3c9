/*
 * Streams rounds of a configuration on the reference path and on the driver or its engine, sums
 * them per path and prints the two next to each other. Each round resets the emulator's counters,
 * streams, then adds the counters to the figures the stream measured itself, so a round's overruns
 * and underruns are its own. The counters belong to the emulated units that all paths share, so
 * rounds must run one after another. CompareConfig collects the sums; the two print functions only
 * read them.
 */
#include "side_by_side.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include <algorithm>

#include "driver_stream.h"
#include "emulator_counters.h"
#include "engine_round.h"
#include "reference_round.h"

namespace {

// Constructing the object with true does the reset; the values it holds are not needed, so it is
// dropped at once. Every unit has counters of its own, hence the loop.
void ResetEmulatorCounters(const BenchConfig& config, CEmulatorClient& emulator) {
    for (std::uint32_t unit = 0; unit < config.units; ++unit) {
        CEmulatorCounters(emulator, true, unit);
    }
}

// The units' overruns and underruns added up; the clock's intervals of the unit that woke worst.
void AddEmulatorCounters(RoundFigures& figures, const BenchConfig& config, CEmulatorClient& emulator) {
    for (std::uint32_t unit = 0; unit < config.units; ++unit) {
        const CEmulatorCounters counters(emulator, false, unit);
        figures.overruns += counters[L"input_overruns"];
        figures.underruns += counters[L"output_underruns"];
        // Each percentile takes its maximum by itself, so with joined units p50 and p99 may come
        // from different units.
        figures.clock.p50 = std::max(figures.clock.p50, counters[L"wake_interval_p50_us"]);
        figures.clock.p90 = std::max(figures.clock.p90, counters[L"wake_interval_p90_us"]);
        figures.clock.p99 = std::max(figures.clock.p99, counters[L"wake_interval_p99_us"]);
        figures.clock.p999 = std::max(figures.clock.p999, counters[L"wake_interval_p999_us"]);
        figures.clock.max = std::max(figures.clock.max, counters[L"wake_interval_max_us"]);
    }
}

} // namespace

const char* PathName(BenchPath path) { return path == BenchPath::Engine ? "engine" : "driver"; }

// Opens, streams and closes the driver once. A failed open or start prints the reason and returns
// empty figures, whose completed is false, so the sum they are added to counts as incomplete too.
RoundFigures DriverRound(const BenchConfig& config, double seconds, CEmulatorClient& emulator) {
    // Room for the wake latencies: the periods the round should take, a fifth more, and 64 for
    // very short rounds. At 48000 frames a second and 480 a period, 10 s make 1000 periods and
    // room for 1264.
    const std::uint64_t expected =
        static_cast<std::uint64_t>(seconds * config.UnitRate() / config.PeriodFrames() * 1.2) + 64;
    CDriverStream stream;
    std::string why;
    if (!stream.Open(config, expected, why)) {
        std::printf("  driver: %s\n", why.c_str());
        return {};
    }
    // Reset after opening and before starting, so the counters cover the streaming and not the
    // setup.
    ResetEmulatorCounters(config, emulator);
    if (!stream.Start(why)) {
        std::printf("  driver: %s\n", why.c_str());
        return {};
    }
    Sleep(static_cast<DWORD>(seconds * 1000));
    // Close comes first, so the check and the figures are read when streaming has ended and no
    // longer change.
    stream.Close();
    PrintDepartures("driver", stream.Check());
    RoundFigures figures = stream.Figures();
    AddEmulatorCounters(figures, config, emulator);
    return figures;
}

RoundFigures ReferenceRound(const BenchConfig& config, double seconds, CEmulatorClient& emulator) {
    // RunReferenceRound opens and streams in one call, so the reset can only come before all of
    // it.
    ResetEmulatorCounters(config, emulator);
    RoundFigures figures = RunReferenceRound(config, seconds, emulator);
    AddEmulatorCounters(figures, config, emulator);
    return figures;
}

RoundFigures EngineRound(const BenchConfig& config, double seconds, CEmulatorClient& emulator) {
    ResetEmulatorCounters(config, emulator);
    RoundFigures figures = RunEngineRound(config, seconds, emulator);
    AddEmulatorCounters(figures, config, emulator);
    return figures;
}

namespace {

// Without a positive reference there is nothing to divide by: "-" when the driver has nothing
// either, "inf" when only the driver has some. Otherwise 12.5 against 10 gives "1.25".
std::string Ratio(double driver, double reference) {
    if (reference <= 0) {
        return driver <= 0 ? "-" : "inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", driver / reference);
    return text;
}

// The format must take exactly one double; counts are cast to double by the callers so that one
// helper prints them and the times alike.
void Line(const char* what, double reference, double driver, const char* format, bool ratio) {
    char a[32], b[32];
    std::snprintf(a, sizeof a, format, reference);
    std::snprintf(b, sizeof b, format, driver);
    std::printf("  %-26s %12s %12s %10s\n", what, a, b, ratio ? Ratio(driver, reference).c_str() : "");
}

} // namespace

ComparedConfig CompareConfig(const BenchConfig& config, std::uint32_t rounds, double seconds,
                             CEmulatorClient& emulator, BenchPath path) {
    ComparedConfig compared{config, path, {}, {}};
    // Add combines completed with a logical and, so a sum that began at its default of false could
    // never become true.
    compared.reference.completed = true;
    compared.driver.completed = true;
    for (std::uint32_t round = 0; round < rounds; ++round) {
        compared.reference.Add(ReferenceRound(config, seconds, emulator));
        compared.driver.Add(path == BenchPath::Engine ? EngineRound(config, seconds, emulator)
                                                      : DriverRound(config, seconds, emulator));
    }
    return compared;
}

void PrintComparison(const ComparedConfig& compared) {
    const RoundFigures& a = compared.reference;
    const RoundFigures& b = compared.driver;
    const char* second = PathName(compared.path);
    std::printf("  %-26s %12s %12s %7s/ref\n", "", "reference", second, second);
    Line("buffer switches", static_cast<double>(a.periods), static_cast<double>(b.periods), "%.0f", true);
    Line("samples verified", static_cast<double>(a.verified), static_cast<double>(b.verified), "%.0f", true);
    Line("frames lost", static_cast<double>(a.lost), static_cast<double>(b.lost), "%.0f", false);
    Line("samples wrong", static_cast<double>(a.wrong), static_cast<double>(b.wrong), "%.0f", false);
    Line("glitch events", static_cast<double>(a.events), static_cast<double>(b.events), "%.0f", false);
    Line("emulator overruns", static_cast<double>(a.overruns), static_cast<double>(b.overruns), "%.0f", false);
    Line("emulator underruns", static_cast<double>(a.underruns), static_cast<double>(b.underruns), "%.0f", false);
    // A mean weighted by periods: the CPU time of all rounds over all their periods, not the
    // average of the rounds' means. The wake percentiles below are likewise taken over the
    // latencies of all rounds together.
    Line("thread CPU per period, us", a.CpuPerPeriodUs(), b.CpuPerPeriodUs(), "%.1f", true);
    Line("wake latency p50, us", a.WakePercentile(0.5), b.WakePercentile(0.5), "%.0f", true);
    Line("wake latency p99, us", a.WakePercentile(0.99), b.WakePercentile(0.99), "%.0f", true);
    Line("wake latency p99.9, us", a.WakePercentile(0.999), b.WakePercentile(0.999), "%.0f", true);
    Line("wake latency max, us", a.WakePercentile(1.0), b.WakePercentile(1.0), "%.0f", true);
    Line("emu clock interval p99, us", static_cast<double>(a.clock.p99), static_cast<double>(b.clock.p99),
         "%.0f", false);
    Line("periods without a stamp", static_cast<double>(a.unstamped), static_cast<double>(b.unstamped), "%.0f",
         false);
    if (!a.completed || !b.completed) {
        std::printf("  a round did not stream to its end (%s)\n", !a.completed ? "reference" : second);
    }
    std::fflush(stdout);
}

void PrintSummary(const std::vector<ComparedConfig>& all) {
    std::printf("\nsummary (reference | driver, or its engine for joined units | ratio to the reference; p99 "
                "difference in us)\n");
    std::printf("  %-22s %9s %17s %21s %26s\n", "configuration", "lost/wrong", "glitches ref|drv",
                "CPU/period us (ratio)", "wake p99 us (drv - ref)");
    for (const ComparedConfig& c : all) {
        const RoundFigures& a = c.reference;
        const RoundFigures& b = c.driver;
        // Kept in variables because each call copies all the latencies, and both values are
        // printed and subtracted.
        const double p99a = a.WakePercentile(0.99);
        const double p99b = b.WakePercentile(0.99);
        // The suffix tells the rows apart when a configuration was streamed through both the
        // driver and the engine.
        const std::string name = c.config.Name() + (c.path == BenchPath::Engine ? " engine" : "");
        // The glitches column adds the emulator's overruns and underruns, not the glitch events
        // that PrintComparison lists. The difference carries its sign: a p99 of 120 us for the
        // reference and 150 us for the driver ends in (+30).
        std::printf("  %-22s %4llu|%-5llu %8llu|%-8llu %6.1f|%6.1f (%s) %8.0f|%6.0f (%+.0f)\n", name.c_str(),
                    static_cast<unsigned long long>(a.lost + a.wrong), static_cast<unsigned long long>(b.lost + b.wrong),
                    static_cast<unsigned long long>(a.overruns + a.underruns),
                    static_cast<unsigned long long>(b.overruns + b.underruns), a.CpuPerPeriodUs(), b.CpuPerPeriodUs(),
                    Ratio(b.CpuPerPeriodUs(), a.CpuPerPeriodUs()).c_str(), p99a, p99b, p99b - p99a);
    }
}

/*
 * Alternates rounds of the reference and the driver for a long time and tests whether the driver
 * glitches more often than chance explains. Each round is folded into its path's totals, which are
 * kept small enough for a run of any length. After each pair the summaries and the chance are
 * worked out anew and written, so the record is up to date while the soak goes on. The final table
 * and the exit code are taken from that record.
 */
#include "soak_side_by_side.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "glitch_rate.h"
#include "process_usage.h"
#include "side_by_side.h"

namespace {

// Below this chance the driver's excess of glitches counts as real. The printed wording and the
// exit code both use it, so they agree.
constexpr double kSignificant = 0.05;

// The running totals of one path. Hours are time streamed, the exposure that the glitch rates are
// based on.
struct CPathTotals {
    const char* name;
    RoundFigures sum; // without the wake latencies: a long run would keep them all
    double hours = 0;
    std::uint64_t rounds = 0;
    double maxWakeUs = 0;
};

// Takes the round by value because it empties the latencies, while the caller still reads the
// longest wake from its own copy.
void AddRound(CPathTotals& totals, RoundFigures round, const BenchConfig& config) {
    // Must come before the clear: without latencies the percentile is 0.
    totals.maxWakeUs = std::max(totals.maxWakeUs, round.WakePercentile(1.0));
    round.wakeUs.clear();
    // Counted from the periods streamed, not from the clock, so opening and closing between rounds
    // don't dilute the rate. 360000 periods of 480 frames at 48000 a second make 3600 s, or 1
    // hour.
    totals.hours += static_cast<double>(round.periods) * config.PeriodFrames() / config.UnitRate() / 3600.0;
    totals.sum.Add(round);
    ++totals.rounds;
}

SoakPathTotals Summary(const CPathTotals& t, std::uint32_t channels) {
    SoakPathTotals s;
    s.path = t.name;
    s.rounds = t.rounds;
    s.hours = t.hours;
    s.events = t.sum.events;
    s.ratePerHour = t.hours > 0 ? static_cast<double>(t.sum.events) / t.hours : 0;
    // A path that has streamed nothing gets an exposure of one hour here, so the interval is never
    // asked for with zero time.
    const RateInterval interval = PoissonInterval(t.sum.events, t.hours > 0 ? t.hours : 1);
    s.rateLow = interval.low;
    s.rateHigh = interval.high;
    // The check counts a sample per channel, so dividing by the channels gives frames.
    s.verifiedFrames = t.sum.verified / channels;
    s.lost = t.sum.lost;
    s.wrong = t.sum.wrong;
    s.overruns = t.sum.overruns;
    s.underruns = t.sum.underruns;
    s.maxWakeUs = t.maxWakeUs;
    return s;
}

void PrintTotals(const SoakPathTotals& a, const SoakPathTotals& b, double chance) {
    const auto row = [](const char* what, const char* format, double x, double y) {
        char left[48], right[48];
        std::snprintf(left, sizeof left, format, x);
        std::snprintf(right, sizeof right, format, y);
        std::printf("  %-34s %16s %16s\n", what, left, right);
    };
    std::printf("  %-34s %16s %16s\n", "", "reference", "driver");
    row("rounds", "%.0f", static_cast<double>(a.rounds), static_cast<double>(b.rounds));
    row("time streamed, s", "%.0f", a.hours * 3600, b.hours * 3600);
    row("frames verified", "%.0f", static_cast<double>(a.verifiedFrames), static_cast<double>(b.verifiedFrames));
    row("glitch events", "%.0f", static_cast<double>(a.events), static_cast<double>(b.events));
    row("glitch events per hour", "%.2f", a.ratePerHour, b.ratePerHour);
    row("  95% interval, low", "%.2f", a.rateLow, b.rateLow);
    row("  95% interval, high", "%.2f", a.rateHigh, b.rateHigh);
    row("frames lost", "%.0f", static_cast<double>(a.lost), static_cast<double>(b.lost));
    row("samples wrong", "%.0f", static_cast<double>(a.wrong), static_cast<double>(b.wrong));
    row("emulator overrun events", "%.0f", static_cast<double>(a.overruns), static_cast<double>(b.overruns));
    row("emulator underrun events", "%.0f", static_cast<double>(a.underruns), static_cast<double>(b.underruns));
    row("longest wake latency, us", "%.0f", a.maxWakeUs, b.maxWakeUs);
    const std::uint64_t total = a.events + b.events;
    // Returns before the split is worked out, as without events there is nothing to divide between
    // the paths.
    if (total == 0) {
        std::printf("  no glitch on either path\n");
        return;
    }
    // The driver's part of the time streamed is the part of the glitches it would get at equal
    // rates: with equal hours and 10 events, 5.0 are expected on the driver, whatever number fell
    // there.
    const double share = b.hours / (a.hours + b.hours);
    std::printf("  of %llu glitch events %llu fell on the driver path, %.1f at equal rates; the chance of %llu or "
                "more at equal rates: %.3f (%s)\n",
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(b.events),
                share * static_cast<double>(total), static_cast<unsigned long long>(b.events), chance,
                chance < kSignificant ? "the driver glitches more than chance explains" : "within chance");
}

} // namespace

// Returns 0 when every round streamed to its end and the driver's excess is within chance.
// Glitches alone don't fail the run, unlike in RunSoak: what counts is how they are spread over
// the two paths.
int RunSideBySideSoak(const BenchConfig& config, double seconds, double roundSeconds, CEmulatorClient& emulator,
                      CBenchData& data) {
    std::printf("side-by-side soak: %s for %.0f s, rounds of %.0f s alternating reference (A) and driver (B) on "
                "one emulated unit\n",
                config.Name().c_str(), seconds, roundSeconds);
    std::fflush(stdout);
    SoakRecord& record = data.Soak();
    record.mode = "side-by-side";
    record.config = config.Name();
    record.seconds = seconds;
    record.roundSeconds = roundSeconds;
    CPathTotals paths[2] = {{"reference", {}}, {"driver", {}}};
    const ULONGLONG begin = GetTickCount64();
    const auto elapsed = [begin] { return static_cast<double>(GetTickCount64() - begin) / 1000.0; };
    bool streamed = true;
    // The time is checked only before a pair, so a pair once begun runs to its end and both paths
    // get the same number of rounds. With 100 s and rounds of 30 s, a pair started after 60 s
    // carries the soak past 120 s.
    while (streamed && elapsed() < seconds) {
        for (CPathTotals& path : paths) {
            // The address tells which path this is, so the reference must stay first in the array
            // and the driver second.
            const bool driver = &path == &paths[1];
            const RoundFigures round = driver ? DriverRound(config, roundSeconds, emulator)
                                              : ReferenceRound(config, roundSeconds, emulator);
            // A broken round is left out of the totals and ends the soak. The pass still goes on
            // to the summaries below, so the rounds before it are kept and written.
            if (!round.completed || round.periods == 0) {
                std::printf("  the %s round did not stream to its end\n", path.name);
                streamed = false;
                break;
            }
            AddRound(path, round, config);
            const ProcessUsage usage = MeasureProcess();
            // The counts are the path's totals so far, but the wake latency is the longest of this
            // round alone.
            record.samples.push_back({elapsed(), path.name, path.sum.events, path.sum.lost, path.sum.wrong,
                                      path.sum.overruns, path.sum.underruns, path.sum.verified / config.channels,
                                      round.WakePercentile(1.0), usage.privateBytes / 1024, usage.handles});
            std::printf("  %6.0f s %c %-9s: %llu glitch events (%llu lost, %llu wrong), %llu overruns, %llu "
                        "underruns, longest wake %.0f us; so far %llu (A) and %llu (B)\n",
                        elapsed(), driver ? 'B' : 'A', path.name, static_cast<unsigned long long>(round.events),
                        static_cast<unsigned long long>(round.lost), static_cast<unsigned long long>(round.wrong),
                        static_cast<unsigned long long>(round.overruns),
                        static_cast<unsigned long long>(round.underruns), round.WakePercentile(1.0),
                        static_cast<unsigned long long>(paths[0].sum.events),
                        static_cast<unsigned long long>(paths[1].sum.events));
            std::fflush(stdout);
        }
        // Replaced on every pass, not appended to, so the record holds exactly one summary per
        // path.
        record.totals = {Summary(paths[0], config.channels), Summary(paths[1], config.channels)};
        // The driver's events and hours go first, the reference's second; swapped, the test would
        // look for an excess on the reference.
        record.chanceDriverExcess =
            ChanceOfAsManyOnDriver(paths[1].sum.events, paths[1].hours, paths[0].sum.events, paths[0].hours);
        data.Write();
    }
    // With a length of zero the loop never runs and fills no totals, so this returns before they
    // are indexed.
    if (record.totals.size() != 2) {
        return 1;
    }
    // The slack and the busy flag are not set here; they are printed as they came in with the
    // run's data.
    std::printf("side-by-side soak result (%s, emulator slack %u ms%s), %.0f s:\n", config.Name().c_str(),
                record.slackMs, record.busy ? ", a second core kept busy" : "", elapsed());
    PrintTotals(record.totals[0], record.totals[1], record.chanceDriverExcess);
    return streamed && record.chanceDriverExcess >= kSignificant ? 0 : 1;
}

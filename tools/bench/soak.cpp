/*
 * Runs one long driver stream and judges it by its loopback check and the emulator's counters. The
 * calling thread only sleeps, and at each interval reads the stream's running counts, records a
 * sample and prints a progress line. Process usage is measured before the driver, with buffers, at
 * the end of streaming and after release, so growth can be placed in one of these phases. The
 * verdict is formed after the stream is closed and becomes the exit code.
 */
#include "soak.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "driver_stream.h"
#include "emulator_counters.h"
#include "process_usage.h"

namespace {

void PrintUsage(const char* when, const ProcessUsage& usage) {
    std::printf("  host process %s: %llu KiB private, %llu KiB working set, %u handles\n", when,
                static_cast<unsigned long long>(usage.privateBytes / 1024),
                static_cast<unsigned long long>(usage.workingSetBytes / 1024), usage.handles);
}

// Adds where the run stands to the run's data (while the driver streams).
void Record(double elapsed, const CDriverStream& stream, CEmulatorClient& emulator, const BenchConfig& config,
            CBenchData& data) {
    const CEmulatorCounters counters(emulator);
    const ProcessUsage usage = MeasureProcess();
    // The fields go by position. Verified samples are divided by the channels to give frames, and
    // the 0 stands where the side-by-side soak puts its longest wake latency, as no latencies are
    // kept here.
    data.Soak().samples.push_back({elapsed, "driver", stream.GlitchEvents(), stream.Lost(), stream.Wrong(),
                                   counters[L"input_overruns"], counters[L"output_underruns"],
                                   stream.Verified() / config.channels, 0, usage.privateBytes / 1024,
                                   usage.handles});
    // Written with every sample, so the data on record keeps up with a run that may last for
    // hours.
    data.Write();
}

void PrintProgress(const char* label, double elapsed, const CDriverStream& stream, CEmulatorClient& emulator) {
    const CEmulatorCounters counters(emulator);
    // The first start is the run's own and each further one a recovery: 3 starts print as 2
    // recoveries. The test below keeps 0 starts from wrapping around, as the count is unsigned.
    const std::uint64_t starts = counters[L"starts"];
    std::printf("%s %6.0f s: %llu buffer switches, %llu samples verified, %llu lost or wrong in %llu glitch events, "
                "%llu overruns, %llu underruns, %llu recoveries, %llu reset requests\n",
                label, elapsed, static_cast<unsigned long long>(stream.Switches()),
                static_cast<unsigned long long>(stream.Verified()),
                static_cast<unsigned long long>(stream.Lost() + stream.Wrong()),
                static_cast<unsigned long long>(stream.GlitchEvents()),
                static_cast<unsigned long long>(counters[L"input_overruns"]),
                static_cast<unsigned long long>(counters[L"output_underruns"]),
                static_cast<unsigned long long>(starts > 0 ? starts - 1 : 0),
                static_cast<unsigned long long>(stream.ResetRequests()));
    std::fflush(stdout);
}

} // namespace

int RunSoak(const BenchConfig& config, double seconds, double reportSeconds, CEmulatorClient& emulator,
            CBenchData& data) {
    data.Soak().mode = "driver";
    data.Soak().config = config.Name();
    data.Soak().seconds = seconds;
    std::printf("soak: %s, duplex loopback for %.0f s, a report every %.0f s\n", config.Name().c_str(), seconds,
                reportSeconds);
    const ProcessUsage before = MeasureProcess();
    CDriverStream stream;
    std::string why;
    // Latencies are not kept in a soak.
    if (!stream.Open(config, 0, why)) {
        std::printf("soak: %s\n", why.c_str());
        return 1;
    }
    // Must come before Start: the recoveries are worked out from the starts counted since this
    // reset.
    CEmulatorCounters(emulator, true);
    const ProcessUsage started = MeasureProcess();
    if (!stream.Start(why)) {
        std::printf("soak: %s\n", why.c_str());
        return 1;
    }
    PrintUsage("before the driver", before);
    PrintUsage("with buffers, before start", started);
    const ULONGLONG begin = GetTickCount64();
    const auto elapsed = [begin] { return static_cast<double>(GetTickCount64() - begin) / 1000.0; };
    double nextReport = reportSeconds;
    while (elapsed() < seconds) {
        // Sleeps to the next report or to the end, whichever is nearer. Sleep takes whole
        // milliseconds and may return slightly early; the loop then goes round again for the rest.
        const double wait = std::min(nextReport, seconds) - elapsed();
        if (wait > 0) {
            Sleep(static_cast<DWORD>(wait * 1000));
        }
        // A report due at the very end is left to the final one: with 90 s and a report every 30
        // s, the loop reports at 30 and 60. The due time moves by a fixed step, so delays in
        // reporting don't add up.
        if (elapsed() >= nextReport && elapsed() < seconds) {
            Record(elapsed(), stream, emulator, config, data);
            PrintProgress("  at", elapsed(), stream, emulator);
            PrintUsage("now", MeasureProcess());
            nextReport += reportSeconds;
        }
    }
    // Taken once, before closing, so that the last sample and the result line show the same
    // streaming time without the time of the release.
    const double total = elapsed();
    const ProcessUsage streamingEnd = MeasureProcess();
    Record(total, stream, emulator, config, data);
    stream.Close();
    const ProcessUsage after = MeasureProcess();
    PrintDepartures("soak", stream.Check());
    const CEmulatorCounters counters(emulator);
    std::printf("soak result:\n");
    PrintProgress("  after", total, stream, emulator);
    PrintUsage("with buffers, before start", started);
    PrintUsage("at the end of streaming", streamingEnd);
    PrintUsage("after the driver was released", after);
    const std::uint64_t glitches = counters[L"input_overruns"] + counters[L"output_underruns"];
    // A stream that never switched a buffer has no losses either, so it has to be ruled out by
    // itself. Recoveries and reset requests are printed but don't affect the verdict.
    const bool clean = stream.Switches() != 0 && stream.Lost() + stream.Wrong() == 0 && glitches == 0;
    std::printf("soak: %s\n", clean ? "clean" : "NOT clean");
    return clean ? 0 : 1;
}

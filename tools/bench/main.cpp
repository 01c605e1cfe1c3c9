// orn6bench.exe: the driver measured against a bare reference consumer of the
// same emulated unit, the driver's sample copies against memcpy, and soaks.
//   orn6bench [--driver DLL] [--config RATE/INDEX/CHANNELS]... [--rounds N] [--seconds S]
//             [--busy] [--slack MS] [--no-copies] [--data FILE]
//   orn6bench --copies [--data FILE]       only the copy benchmark
//   orn6bench [--driver DLL] --soak SECONDS [--report SECONDS] [--config ...] [--data FILE]
//   orn6bench [--driver DLL] --soak SECONDS --side-by-side [--seconds ROUND] [--busy] [--config ...]
//   orn6bench [--driver DLL] --scale [--rounds N] [--seconds S] [--busy] [--data FILE]
// RATE is a PCM rate or dsd64; CHANNELS at most 64. Without --config: 48000/0,
// 96000/0, 44100/3 and dsd64/0, each with 2 and 16 channels (a soak: 48000/0/2).
// --driver registers the DLL for the run; --data writes the run's figures as JSON.
// The cost curve (--scale) streams 48000/0 with one unit of 2, 8, 16, 32 and 64
// channels (the driver), then with 1, 2 and 4 units of 16 channels joined as one
// device (the driver's engine: the driver itself opens one unit).
// The side-by-side soak alternates reference and driver rounds (60 s each by
// default) for the whole time and compares their glitch rates.
// The exit code is 0 when every round streamed and no frame was lost or wrong;
// for the side-by-side soak, when the driver did not glitch more often than
// chance explains.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_environment.h"
#include "busy_core.h"
#include "copy_bench.h"
#include "bench_data.h"
#include "side_by_side.h"
#include "soak.h"
#include "soak_side_by_side.h"

namespace {

struct BenchOptions {
    std::wstring driverDll;
    std::vector<BenchConfig> configs;
    std::uint32_t rounds = 2;
    double seconds = 0; // per round; 0: 8, or 60 in a side-by-side soak
    bool busy = false;
    bool copies = true;
    bool onlyCopies = false;
    double soakSeconds = 0;
    double reportSeconds = 60;
    bool sideBySide = false;
    bool scale = false;
    std::uint32_t slackMs = 20;
    std::wstring dataFile;
};

bool ParseOptions(int argc, wchar_t** argv, BenchOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == L"--driver" && hasValue) {
            options.driverDll = argv[++i];
            for (wchar_t& c : options.driverDll) {
                c = c == L'/' ? L'\\' : c;
            }
        } else if (option == L"--config" && hasValue) {
            BenchConfig config;
            if (!ParseConfig(argv[++i], config)) {
                std::fwprintf(stderr, L"orn6bench: not a configuration: %ls\n", argv[i]);
                return false;
            }
            options.configs.push_back(config);
        } else if (option == L"--rounds" && hasValue) {
            options.rounds = static_cast<std::uint32_t>(std::wcstoul(argv[++i], nullptr, 10));
        } else if (option == L"--seconds" && hasValue) {
            options.seconds = std::wcstod(argv[++i], nullptr);
        } else if (option == L"--soak" && hasValue) {
            options.soakSeconds = std::wcstod(argv[++i], nullptr);
        } else if (option == L"--report" && hasValue) {
            options.reportSeconds = std::wcstod(argv[++i], nullptr);
        } else if (option == L"--slack" && hasValue) {
            options.slackMs = static_cast<std::uint32_t>(std::wcstoul(argv[++i], nullptr, 10));
        } else if (option == L"--data" && hasValue) {
            options.dataFile = argv[++i];
        } else if (option == L"--side-by-side") {
            options.sideBySide = true;
        } else if (option == L"--scale") {
            options.scale = true;
        } else if (option == L"--busy") {
            options.busy = true;
        } else if (option == L"--no-copies") {
            options.copies = false;
        } else if (option == L"--copies") {
            options.onlyCopies = true;
        } else {
            std::fwprintf(stderr, L"orn6bench: unknown option %ls\n", option.c_str());
            return false;
        }
    }
    if (options.seconds == 0) {
        options.seconds = options.sideBySide ? 60 : (options.scale ? 10 : 8);
    }
    if (options.sideBySide && options.soakSeconds <= 0) {
        std::fwprintf(stderr, L"orn6bench: --side-by-side belongs to --soak\n");
        return false;
    }
    if (options.rounds == 0 || options.seconds <= 0 || options.reportSeconds <= 0) {
        std::fwprintf(stderr, L"orn6bench: rounds, seconds and report interval must be positive\n");
        return false;
    }
    if (options.scale && (options.soakSeconds > 0 || options.onlyCopies || !options.configs.empty())) {
        std::fwprintf(stderr, L"orn6bench: --scale takes its own configurations and no soak or copies\n");
        return false;
    }
    if (options.configs.empty() && !options.scale) {
        options.configs = options.soakSeconds > 0 ? std::vector<BenchConfig>{BenchConfig{}} : DefaultConfigs();
    }
    return true;
}

const char* RunMode(const BenchOptions& options) {
    if (options.onlyCopies) {
        return "copies";
    }
    if (options.soakSeconds > 0) {
        return "soak";
    }
    return options.scale ? "scale" : "side-by-side";
}

// The configurations compared, and what streams against the reference in each.
std::vector<std::pair<BenchConfig, BenchPath>> ComparedRuns(const BenchOptions& options) {
    std::vector<std::pair<BenchConfig, BenchPath>> runs;
    if (!options.scale) {
        for (const BenchConfig& config : options.configs) {
            runs.emplace_back(config, BenchPath::Driver);
        }
        return runs;
    }
    for (const BenchConfig& config : ScaleUnitConfigs()) {
        runs.emplace_back(config, BenchPath::Driver);
    }
    for (const BenchConfig& config : ScaleJoinedConfigs()) {
        runs.emplace_back(config, BenchPath::Engine);
    }
    return runs;
}

int Run(const BenchOptions& options) {
    CBenchData data(options.dataFile);
    data.SetRun(RunMode(options), options.rounds, options.seconds, options.busy, options.slackMs);
    const auto written = [&data] {
        if (!data.Write()) {
            std::printf("orn6bench: the data file cannot be written\n");
            return false;
        }
        return true;
    };
    if (options.onlyCopies) {
        data.SetCopies(RunCopyBench());
        return written() ? 0 : 1;
    }
    CBenchEnvironment environment;
    std::string why;
    if (!environment.Prepare(options.driverDll, why)) {
        std::printf("orn6bench: %s\n", why.c_str());
        return 1;
    }
    std::unique_ptr<CBusyCore> busy;
    if (options.busy) {
        busy = std::make_unique<CBusyCore>();
    }
    if (options.soakSeconds > 0) {
        const BenchConfig& config = options.configs.front();
        if (!environment.UseUnit(config, options.slackMs, why)) {
            std::printf("orn6bench: %s\n", why.c_str());
            return 1;
        }
        data.Soak().slackMs = options.slackMs;
        data.Soak().busy = options.busy;
        const int result =
            options.sideBySide
                ? RunSideBySideSoak(config, options.soakSeconds, options.seconds, environment.Emulator(), data)
                : RunSoak(config, options.soakSeconds, options.reportSeconds, environment.Emulator(), data);
        return written() ? result : 1;
    }
    std::printf("side by side: %u rounds of %.0f s per path, alternating reference (A) and driver (B); "
                "emulator slack %u ms%s\n",
                options.rounds, options.seconds, options.slackMs, options.busy ? "; a second core kept busy" : "");
    std::vector<ComparedConfig> all;
    bool clean = true;
    for (const auto& [config, path] : ComparedRuns(options)) {
        std::printf("\n== %s: %u-frame periods at %u Hz, margins %u in / %u out; reference and %s\n",
                    config.Name().c_str(), config.PeriodFrames(), config.UnitRate(), config.InputMargin(),
                    config.OutputMargin(), PathName(path));
        std::fflush(stdout);
        if (!environment.UseUnit(config, options.slackMs, why)) {
            std::printf("orn6bench: %s\n", why.c_str());
            return 1;
        }
        all.push_back(CompareConfig(config, options.rounds, options.seconds, environment.Emulator(), path));
        PrintComparison(all.back());
        data.AddConfig(all.back());
        written();
        const ComparedConfig& c = all.back();
        clean = clean && c.reference.completed && c.driver.completed && c.driver.periods != 0 &&
                c.driver.lost + c.driver.wrong + c.reference.lost + c.reference.wrong == 0;
    }
    PrintSummary(all);
    busy.reset();
    if (options.copies && !options.scale) {
        std::printf("\n");
        data.SetCopies(RunCopyBench());
    }
    std::printf("\nframes lost or wrong: %s\n", clean ? "0" : "SOME (or a round did not stream)");
    return written() && clean ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    BenchOptions options;
    if (!ParseOptions(argc, argv, options)) {
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        std::printf("orn6bench: COM does not initialise\n");
        return 1;
    }
    const int result = Run(options);
    CoUninitialize();
    return result;
}

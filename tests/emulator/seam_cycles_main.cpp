// The same short-lived cycles from a second process:
//   emulator_seam_cycles.exe CONTROL_PATH THREADS CYCLES
// Exits with 0 when every cycle succeeded, 1 when some failed, 2 on bad arguments.
#include "seam_cycles.h"

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        return 2;
    }
    const auto threads = static_cast<unsigned>(std::wcstoul(argv[2], nullptr, 10));
    const auto cycles = static_cast<unsigned>(std::wcstoul(argv[3], nullptr, 10));
    const EmuTest::CCycleFailures failures = EmuTest::RunSeamCycles(argv[1], threads, cycles);
    if (failures.count != 0) {
        std::fprintf(stderr, "%u of %u cycles failed, the first with error %lu\n", failures.count, threads * cycles,
                     failures.firstError);
        return 1;
    }
    return 0;
}

// orn6emu.exe: the unit emulator service.
//   orn6emu.exe                  one default unit (2 in, 2 out, 44100-192000 Hz, 32-bit, DSD)
//   orn6emu.exe --empty          no unit; add them with commands
//   orn6emu.exe --config FILE    one command per line ("add id=... label=..."); '#' starts a comment
#include "service/control_commands.h"
#include "service/device_registry.h"
#include "service/emulator_service.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr wchar_t kDefaultUnit[] =
    L"add id=USB\\VID_7A11&PID_0B01&MI_00\\7&1A2B3C4D&0&0000 desc=\"ORVANE N6\" label=\"N6\"";

// Blank lines and lines with '#' in the first column count as success. A '#' after leading spaces
// is not a comment here and goes to ExecuteCommand. The stop flag is local, so a line that sets it
// does not end the program.
bool RunConfigLine(Emu::CEmulatorService& service, const std::wstring& line) {
    if (line.empty() || line[0] == L'#' || line.find_first_not_of(L" \t\r") == std::wstring::npos) {
        return true;
    }
    bool stop = false;
    const std::wstring reply = Emu::ExecuteCommand(service, line, stop);
    if (reply.compare(0, 2, L"ok") != 0) {
        std::fwprintf(stderr, L"orn6emu: %ls: %ls", line.c_str(), reply.c_str());
        return false;
    }
    return true;
}

// Runs the lines in file order and gives up at the first one refused. Units added by earlier lines
// stay in the service until wmain returns.
bool LoadConfig(Emu::CEmulatorService& service, const wchar_t* file) {
    std::wifstream input(file);
    if (!input) {
        std::fwprintf(stderr, L"orn6emu: cannot read %ls\n", file);
        return false;
    }
    std::wstring line;
    while (std::getline(input, line)) {
        if (!RunConfigLine(service, line)) {
            return false;
        }
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    Emu::CEmulatorService service;
    // Must come before RemoveLeftovers, so that a second copy of the program exits with 1 before
    // it can touch the devices of the running one.
    if (!service.Listen()) {
        std::fwprintf(stderr, L"orn6emu: another emulator is running\n");
        return 1;
    }
    Emu::CDeviceRegistry::RemoveLeftovers();
    bool defaultUnit = true;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (argument == L"--empty") {
            // Either option turns the default unit off. Arguments take effect as they are met, so
            // a --config file has already run when a later argument is refused with exit code 2.
            defaultUnit = false;
        } else if (argument == L"--config" && i + 1 < argc) {
            defaultUnit = false;
            if (!LoadConfig(service, argv[++i])) {
                return 2;
            }
        } else {
            std::fwprintf(stderr, L"usage: orn6emu [--empty] [--config FILE]\n");
            return 2;
        }
    }
    if (defaultUnit && !RunConfigLine(service, kDefaultUnit)) {
        return 2;
    }
    service.Run();
    return 0;
}

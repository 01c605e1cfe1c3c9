// asiohost: a small ASIO host. It finds drivers the way hosts do (the subkeys of
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO), creates the chosen one through COM by its
// "CLSID" value, reports what the driver says, and creates and disposes buffers
// for every channel.
//   asiohost --list
//   asiohost [DRIVER NAME] [--unit ID]
// DRIVER NAME defaults to "ORVANE N6 ASYNC". With --unit, the host also shows
// what the unit emulator's unit ID received.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "buffer_check.h"
#include "driver_access.h"
#include "emulated_unit.h"
#include "host/iasio.h"

namespace {

constexpr wchar_t kDefaultDriver[] = L"ORVANE N6 ASYNC";

void PrintDescription(IASIO* asio) {
    long inputs = 0;
    long outputs = 0;
    asio->getChannels(&inputs, &outputs);
    long minSize = 0;
    long maxSize = 0;
    long preferred = 0;
    long granularity = 0;
    asio->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
    long inputLatency = 0;
    long outputLatency = 0;
    asio->getLatencies(&inputLatency, &outputLatency);
    ASIOSampleRate rate = 0;
    asio->getSampleRate(&rate);
    std::printf("channels: %ld in, %ld out\nbuffer size: %ld\nlatencies: %ld in, %ld out\nsample rate: %.0f\n",
                inputs, outputs, preferred, inputLatency, outputLatency, rate);
    for (long i = 0; i < inputs + outputs; ++i) {
        ASIOChannelInfo info{};
        info.channel = i < inputs ? i : i - inputs;
        info.isInput = i < inputs ? ASIOTrue : ASIOFalse;
        if (asio->getChannelInfo(&info) == ASE_OK) {
            std::printf("  %s %ld: %s (type %ld)\n", info.isInput ? "in " : "out", info.channel, info.name,
                        info.type);
        }
    }
}

int RunDriver(const std::wstring& driver, const CEmulatedUnitView& unit) {
    IASIO* asio = CreateRegisteredDriver(driver);
    if (asio == nullptr) {
        return 2;
    }
    char name[32] = {};
    asio->getDriverName(name);
    std::printf("name: %s\nversion: %ld\n", name, asio->getDriverVersion());
    const ASIOBool ready = asio->init(nullptr);
    char error[124] = {};
    asio->getErrorMessage(error);
    std::printf("init: %s\nerror text: \"%s\"\n", ready ? "ready" : "failed", error);
    int result = ready ? 0 : 1;
    if (ready) {
        PrintDescription(asio);
        result = CheckBuffers(asio, unit);
    }
    asio->Release();
    return result;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 2;
    }
    std::wstring driver = kDefaultDriver;
    std::wstring unitId;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (argument == L"--list") {
            list = true;
        } else if (argument == L"--unit" && i + 1 < argc) {
            unitId = argv[++i];
        } else {
            driver = argument;
        }
    }
    int result = 0;
    if (list) {
        for (const std::wstring& name : ListDrivers()) {
            std::wprintf(L"%ls\n", name.c_str());
        }
    } else {
        result = RunDriver(driver, CEmulatedUnitView(unitId));
    }
    CoUninitialize();
    return result;
}

// asiohost: a small ASIO host. It finds drivers the way hosts do (the subkeys of
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO), creates the chosen one through COM by its
// "CLSID" value, reports what the driver says, and creates and disposes buffers
// for every channel; or it streams.
//   asiohost --list
//   asiohost [DRIVER NAME] [--unit ID]
//   asiohost [DRIVER NAME] [--unit ID] --stream SECONDS [--play IN.wav] [--record OUT.wav]
// DRIVER NAME defaults to "ORVANE N6 ASYNC". With --unit, the host also shows
// what the unit emulator's unit ID received and counted. --stream checks that
// every frame sent comes back on the inputs (a loopback unit), or plays a WAV
// file of the unit's rate; --record writes what the inputs received.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "buffer_check.h"
#include "buffer_infos.h"
#include "driver_access.h"
#include "driver_description.h"
#include "emulated_unit.h"
#include "host/iasio.h"
#include "stream_run.h"

namespace {

constexpr wchar_t kDefaultDriver[] = L"ORVANE N6 ASYNC";
// Exit codes: 0 all went well, 1 the driver failed a step, 2 there was no driver to ask.
constexpr int kExitDriverFailed = 1;
constexpr int kExitNoDriver = 2;

void PrintDescription(IASIO* asio) {
    DriverDescription d;
    DescribeDriver(asio, d);
    std::printf("channels: %ld in, %ld out\nbuffer size: %ld\nlatencies: %ld in, %ld out\nsample rate: %.0f\n",
                d.inputs, d.outputs, d.preferredSize, d.inputLatency, d.outputLatency, d.rate);
    for (const ASIOBufferInfo& channel : EveryChannel(d.inputs, d.outputs)) {
        ASIOChannelInfo info{};
        info.channel = channel.channelNum;
        info.isInput = channel.isInput;
        if (asio->getChannelInfo(&info) == ASE_OK) {
            std::printf("  %s %ld: %s (type %ld)\n", info.isInput ? "in " : "out", info.channel, info.name,
                        info.type);
        }
    }
}

int RunDriver(const std::wstring& driver, const CEmulatedUnitView& unit, const StreamOptions* stream) {
    IASIO* asio = CreateRegisteredDriver(driver);
    if (asio == nullptr) {
        return kExitNoDriver;
    }
    char name[kDriverNameBytes] = {};
    asio->getDriverName(name);
    std::printf("name: %s\nversion: %ld\n", name, asio->getDriverVersion());
    const ASIOBool ready = asio->init(nullptr);
    char error[kErrorTextBytes] = {};
    asio->getErrorMessage(error);
    std::printf("init: %s\nerror text: \"%s\"\n", ready ? "ready" : "failed", error);
    int result = ready ? 0 : kExitDriverFailed;
    if (ready) {
        PrintDescription(asio);
        result = stream != nullptr ? RunStream(asio, *stream, unit) : CheckBuffers(asio, unit);
    }
    asio->Release();
    return result;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return kExitNoDriver;
    }
    std::wstring driver = kDefaultDriver;
    std::wstring unitId;
    bool list = false;
    bool streaming = false;
    StreamOptions stream;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == L"--list") {
            list = true;
        } else if (argument == L"--unit" && hasValue) {
            unitId = argv[++i];
        } else if (argument == L"--stream" && hasValue) {
            streaming = true;
            stream.seconds = std::wcstod(argv[++i], nullptr);
        } else if (argument == L"--play" && hasValue) {
            stream.play = argv[++i];
        } else if (argument == L"--record" && hasValue) {
            stream.record = argv[++i];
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
        result = RunDriver(driver, CEmulatedUnitView(unitId), streaming ? &stream : nullptr);
    }
    CoUninitialize();
    return result;
}

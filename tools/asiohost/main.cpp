// asiohost: a small ASIO host. It finds drivers the way hosts do (the subkeys of
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO), creates the chosen one through COM by its
// "CLSID" value and reports what the driver says.
//   asiohost --list
//   asiohost [DRIVER NAME]        (default "ORVANE N6 ASYNC")
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/iasio.h"

namespace {

constexpr wchar_t kAsioKey[] = L"SOFTWARE\\ASIO";
constexpr wchar_t kDefaultDriver[] = L"ORVANE N6 ASYNC";

std::vector<std::wstring> ListDrivers() {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return names;
    }
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = 256;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name);
    }
    RegCloseKey(key);
    return names;
}

bool ReadDriverClass(const std::wstring& driver, CLSID& clsid) {
    const std::wstring path = std::wstring(kAsioKey) + L"\\" + driver;
    wchar_t text[64] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"CLSID", RRF_RT_REG_SZ, nullptr,
                     text, &size) != ERROR_SUCCESS) {
        return false;
    }
    return SUCCEEDED(CLSIDFromString(text, &clsid));
}

int RunDriver(const std::wstring& driver) {
    CLSID clsid{};
    if (!ReadDriverClass(driver, clsid)) {
        std::wprintf(L"driver \"%ls\" is not registered\n", driver.c_str());
        return 2;
    }
    IASIO* asio = nullptr;
    // Hosts ask for the driver interface with the class identifier itself.
    const HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, reinterpret_cast<void**>(&asio));
    if (FAILED(created)) {
        std::wprintf(L"CoCreateInstance failed: 0x%08lX\n", static_cast<unsigned long>(created));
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
    asio->Release();
    return result;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 2;
    }
    int result = 0;
    if (argc > 1 && std::wstring(argv[1]) == L"--list") {
        for (const std::wstring& driver : ListDrivers()) {
            std::wprintf(L"%ls\n", driver.c_str());
        }
    } else {
        result = RunDriver(argc > 1 ? argv[1] : kDefaultDriver);
    }
    CoUninitialize();
    return result;
}

// A second ASIO host process: creates the registered driver through COM, brings it
// up, reports that, and holds it until the test lets it go; then checks that the
// driver still answers as it did. With --try it only reports how init went; with
// --stream it streams until it is let go or killed; with --release-in-switch it
// lets go of the driver inside a buffer switch and unloads the DLL. A crash ends
// the process with the exception's code.
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <vector>

#include "buffer_infos.h"
#include "driver_access.h"
#include "driver_description.h"
#include "host/iasio.h"
#include "host_callbacks.h"
#include "second_host_events.h"
#include "sync/unique_handle.h"

namespace {

// Only a test that died waits this long.
constexpr DWORD kReleaseWaitMs = 120000;

constexpr char kUsedByAnotherHost[] = "Used by another ASIO host\n";
// Switches before the stream counts as running.
constexpr long kSwitchesBeforeReady = 20;
constexpr DWORD kSwitchWaitMs = 30000;

std::atomic<long> g_switches{0};
// --release-in-switch: the driver the buffer switch lets go of, and whether it did.
std::atomic<IASIO*> g_releaseInSwitch{nullptr};
std::atomic<bool> g_released{false};
// How long the process waits for the DLL to be unloaded, and then for a thread
// that still ran its code to fall over.
constexpr DWORD kUnloadWaitMs = 10000;
constexpr DWORD kAfterUnloadMs = 300;

// Counts the switches; with --release-in-switch, lets go of the driver in one.
// It tells the driver it takes no time information.
class CSecondHost : public CHostCallbacks {
public:
    CSecondHost() : CHostCallbacks(Answers()) {}

private:
    static HostAnswers Answers() {
        HostAnswers answers;
        answers.supportsTimeInfo = 0;
        return answers;
    }
    void OnBufferSwitch(long /*index*/, const ASIOTime* /*time*/) override {
        if (++g_switches >= kSwitchesBeforeReady) {
            if (IASIO* const driver = g_releaseInSwitch.exchange(nullptr)) {
                driver->Release();
                g_released = true;
            }
        }
    }
};

DWORD TryDriver(IASIO* driver) {
    if (driver->init(nullptr) == ASIOTrue) {
        return kSecondHostOk;
    }
    char error[kErrorTextBytes] = {};
    driver->getErrorMessage(error);
    return std::strcmp(error, kUsedByAnotherHost) == 0 ? kSecondHostRefused : kSecondHostInitFailed;
}

// init, buffers for every channel, start.
DWORD BringUp(IASIO* driver) {
    DriverDescription description;
    if (driver->init(nullptr) != ASIOTrue || !DescribeDriver(driver, description)) {
        return kSecondHostInitFailed;
    }
    std::vector<ASIOBufferInfo> infos = EveryChannel(description.inputs, description.outputs);
    static CSecondHost host;
    if (driver->createBuffers(infos.data(), static_cast<long>(infos.size()), description.preferredSize,
                              host.Callbacks()) != ASE_OK ||
        driver->start() != ASE_OK) {
        return kSecondHostNotStreaming;
    }
    return kSecondHostOk;
}

DWORD StreamDriver(IASIO* driver) {
    const CUniqueHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, kSecondHostReadyEvent));
    const CUniqueHandle release(::OpenEventW(SYNCHRONIZE, FALSE, kSecondHostReleaseEvent));
    if (!ready || !release) {
        return kSecondHostNoEvents;
    }
    const DWORD up = BringUp(driver);
    if (up != kSecondHostOk) {
        return up;
    }
    const ULONGLONG deadline = ::GetTickCount64() + kSwitchWaitMs;
    while (g_switches.load() < kSwitchesBeforeReady) {
        if (::GetTickCount64() > deadline) {
            return kSecondHostNotStreaming;
        }
        ::Sleep(5);
    }
    ::SetEvent(ready.Get());
    if (::WaitForSingleObject(release.Get(), kReleaseWaitMs) != WAIT_OBJECT_0) {
        return kSecondHostNotReleased;
    }
    driver->stop();
    driver->disposeBuffers();
    return kSecondHostOk;
}

// Takes over the caller's reference.
DWORD ReleaseInSwitch(IASIO* driver) {
    g_releaseInSwitch = driver;
    const DWORD up = BringUp(driver);
    if (up != kSecondHostOk) {
        if (g_releaseInSwitch.exchange(nullptr) != nullptr) {
            driver->Release();
        }
        return up;
    }
    const ULONGLONG deadline = ::GetTickCount64() + kSwitchWaitMs;
    while (!g_released.load()) {
        if (::GetTickCount64() > deadline) {
            return kSecondHostNotStreaming;
        }
        ::Sleep(5);
    }
    const ULONGLONG unloadDeadline = ::GetTickCount64() + kUnloadWaitMs;
    for (;;) {
        ::CoFreeUnusedLibrariesEx(0, 0);
        if (::GetModuleHandleW(L"orn6asio.dll") == nullptr) {
            break;
        }
        if (::GetTickCount64() > unloadDeadline) {
            return kSecondHostStillLoaded;
        }
        ::Sleep(1);
    }
    ::Sleep(kAfterUnloadMs);
    return kSecondHostOk;
}

LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* exception) {
    ::TerminateProcess(::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_CONTINUE_SEARCH;
}

DWORD HoldDriver(IASIO* driver) {
    const CUniqueHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, kSecondHostReadyEvent));
    const CUniqueHandle release(::OpenEventW(SYNCHRONIZE, FALSE, kSecondHostReleaseEvent));
    if (!ready || !release) {
        return kSecondHostNoEvents;
    }
    if (driver->init(nullptr) != ASIOTrue) {
        return kSecondHostInitFailed;
    }
    long inputs = 0;
    long outputs = 0;
    ASIOSampleRate rate = 0;
    if (driver->getChannels(&inputs, &outputs) != ASE_OK || driver->getSampleRate(&rate) != ASE_OK) {
        return kSecondHostInitFailed;
    }
    ::SetEvent(ready.Get());
    if (::WaitForSingleObject(release.Get(), kReleaseWaitMs) != WAIT_OBJECT_0) {
        return kSecondHostNotReleased;
    }
    long inputsAfter = 0;
    long outputsAfter = 0;
    ASIOSampleRate rateAfter = 0;
    char error[kErrorTextBytes] = {};
    driver->getErrorMessage(error);
    const bool undisturbed = driver->getChannels(&inputsAfter, &outputsAfter) == ASE_OK && inputsAfter == inputs &&
                             outputsAfter == outputs && driver->getSampleRate(&rateAfter) == ASE_OK &&
                             rateAfter == rate && error[0] == '\0';
    return undisturbed ? kSecondHostOk : kSecondHostDisturbed;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* mode = argc > 1 ? argv[1] : L"";
    ::SetUnhandledExceptionFilter(&EndOnCrash);
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return kSecondHostNotCreated;
    }
    IASIO* driver = nullptr;
    DWORD result = kSecondHostNotCreated;
    if (SUCCEEDED(CreateDriverObject(CLSID_Orn6AsioDriver, &driver))) {
        if (std::wcscmp(mode, kSecondHostReleaseInSwitch) == 0) {
            result = ReleaseInSwitch(driver);
        } else {
            if (std::wcscmp(mode, kSecondHostTry) == 0) {
                result = TryDriver(driver);
            } else if (std::wcscmp(mode, kSecondHostStream) == 0) {
                result = StreamDriver(driver);
            } else {
                result = HoldDriver(driver);
            }
            driver->Release();
        }
    }
    ::CoUninitialize();
    return static_cast<int>(result);
}

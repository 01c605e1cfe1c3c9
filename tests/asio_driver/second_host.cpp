// A second ASIO host process: creates the registered driver through COM, brings it
// up, reports that, and holds it until the test lets it go; then checks that the
// driver still answers as it did.
#include <windows.h>
#include <objbase.h>

#include "host/iasio.h"
#include "second_host_events.h"
#include "sync/unique_handle.h"

namespace {

// Only a test that died waits this long.
constexpr DWORD kReleaseWaitMs = 120000;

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
    char error[124] = {};
    driver->getErrorMessage(error);
    const bool undisturbed = driver->getChannels(&inputsAfter, &outputsAfter) == ASE_OK && inputsAfter == inputs &&
                             outputsAfter == outputs && driver->getSampleRate(&rateAfter) == ASE_OK &&
                             rateAfter == rate && error[0] == '\0';
    return undisturbed ? kSecondHostOk : kSecondHostDisturbed;
}

} // namespace

int wmain() {
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return kSecondHostNotCreated;
    }
    IASIO* driver = nullptr;
    DWORD result = kSecondHostNotCreated;
    if (SUCCEEDED(::CoCreateInstance(CLSID_Orn6AsioDriver, nullptr, CLSCTX_INPROC_SERVER, CLSID_Orn6AsioDriver,
                                     reinterpret_cast<void**>(&driver)))) {
        result = HoldDriver(driver);
        driver->Release();
    }
    ::CoUninitialize();
    return static_cast<int>(result);
}

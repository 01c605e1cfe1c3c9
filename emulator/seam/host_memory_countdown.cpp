// The host buffers' memory as the emulator variant of the driver allocates it:
// a test that sets the environment variable ORN6_FAIL_HOST_ALLOCATION to N in
// the host process makes the N-th allocation from then on fail (and the
// variable is removed); without it, allocations succeed as in the shipped driver.
#include "engine/host_memory.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace HostMemory {

namespace {
constexpr wchar_t kCountdown[] = L"ORN6_FAIL_HOST_ALLOCATION";

// True when this allocation is the one to fail.
bool CountDown() {
    wchar_t text[16] = {};
    const DWORD length = GetEnvironmentVariableW(kCountdown, text, 16);
    if (length == 0 || length >= 16) {
        return false;
    }
    const unsigned long left = std::wcstoul(text, nullptr, 10);
    if (left <= 1) {
        SetEnvironmentVariableW(kCountdown, nullptr);
        return true;
    }
    std::swprintf(text, 16, L"%lu", left - 1);
    SetEnvironmentVariableW(kCountdown, text);
    return false;
}
} // namespace

std::uint8_t* Allocate(std::size_t bytes) noexcept {
    if (CountDown()) {
        return nullptr;
    }
    return static_cast<std::uint8_t*>(std::calloc(1, bytes != 0 ? bytes : 1));
}

void Free(std::uint8_t* block) noexcept { std::free(block); }

} // namespace HostMemory

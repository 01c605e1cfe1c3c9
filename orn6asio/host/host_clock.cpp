/*
 * Extends timeGetTime's 32-bit reading to 64 bits, guided by GetTickCount64.
 */
#include "host/host_clock.h"

#include <windows.h>
#include <mmsystem.h>

std::uint64_t SystemMilliseconds() noexcept { return UnwrapMilliseconds(timeGetTime(), GetTickCount64()); }

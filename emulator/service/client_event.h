// The client's data event, referenced as a kernel driver references a user
// handle for an event it will set: the value must name an event in the
// client's handle table that the client itself may set and wait on. The
// service keeps a handle with exactly those two rights.
#pragma once

#include "sync/unique_handle.h"

#include <windows.h>

#include <cstdint>

namespace Emu {

// Empty when the value names no handle, an object that is no event, or an
// event handle without EVENT_MODIFY_STATE and SYNCHRONIZE.
CUniqueHandle ReferenceClientEvent(DWORD processId, std::uint64_t handleValue);

} // namespace Emu

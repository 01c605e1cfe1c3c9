// What each thread has to do with the driver, kept in a thread-local slot of the
// module (no allocation, nothing to free when a thread ends):
//   - how many of the driver object's locks it holds (the settings mutex, the
//     stream lock): a reset request decided while it holds one waits in the slot
//     and goes to the host when the thread leaves its outermost lock, so the host
//     is never called with a lock of ours held;
//   - whether it owes the host a resync request (a dropout it found): sent as the
//     reset requests are, with no lock of ours held;
//   - whether it is inside the driver: one of the driver's own threads, or in an
//     IASIO call (calls nest when a host calls back from inside a callback). The
//     host's last Release on such a thread cannot free the object there.
#pragma once

#include <cstdint>

#include "host/reset_reason.h"

namespace ThreadSlot {

// False when the process has no thread-local slot left for the module.
bool IsAvailable();

void EnterLock();
// True when the thread held no other lock of the driver.
bool LeaveLock();

void EnterDriver();
void LeaveDriver();
bool IsInsideDriver();

void AddPendingReset(ResetReason reason);
// The reasons waiting in the slot, one bit each (bit = the reason's value), and the slot emptied of them.
std::uint32_t TakePendingResets();

void AddPendingResync();
// True when a resync request was waiting; the slot no longer holds it.
bool TakePendingResync();

} // namespace ThreadSlot

// Who the calling thread is to the driver, and what it owes the host, kept in a
// thread-local slot of the module (no allocation, nothing to free when a thread
// ends):
//   - its role (host/thread_role.h): set once by the driver's own threads when
//     they start; every other thread is a host thread;
//   - how many of the driver object's locks it holds, and how deep it is inside
//     the host's callbacks: a message to the host (a reset or resync request)
//     that it decides meanwhile waits in the slot and goes out when it holds no
//     lock and has returned from every callback (host/host_door.h);
//   - how deep it is inside IASIO calls (they nest when a host calls back from
//     inside a callback): the host's last Release on such a thread cannot free
//     the object there.
#pragma once

#include <cstdint>

#include "host/reset_reason.h"
#include "host/thread_role.h"

namespace ThreadSlot {

// False when the process has no thread-local slot left for the module.
bool IsAvailable();

void SetRole(ThreadRole role);
ThreadRole Role();

void EnterLock();
void LeaveLock();
bool HoldsLock();

void EnterHost();
void LeaveHost();
bool IsInsideHost();

void EnterDriver();
void LeaveDriver();
// Inside an IASIO call, or one of the driver's own threads.
bool IsInsideDriver();

void AddPendingReset(ResetReason reason);
// The reasons waiting in the slot, one bit each (bit = the reason's value); the slot no longer holds them.
std::uint32_t TakePendingResets();
void AddPendingResync();
// True when a resync request was waiting; the slot no longer holds it.
bool TakePendingResync();

} // namespace ThreadSlot

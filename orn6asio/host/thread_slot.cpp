/*
 * Keeps what the driver knows about the calling thread in one 64-bit thread-local word. Each
 * function loads the word, changes its own bit field and stores it back; no lock is needed because
 * a thread reaches only its own value. A thread that has stored nothing reads zero, which means
 * role Host, no locks, no nested calls and nothing pending. Enter and Leave must pair up on the
 * same thread, and the Take functions read and clear in one go.
 */
#include "host/thread_slot.h"

#include <windows.h>

#include <cstddef>

namespace {

// The slot's value: the locks held in bits 0 to 7, the host callbacks the thread
// is inside in bits 8 to 15, the IASIO calls in bits 16 to 23, the role in bits
// 24 to 31, the pending reset reasons in bits 32 to 47, a pending resync in bit 48.
constexpr std::uintptr_t kLockOne = 1;
constexpr std::uintptr_t kLockMask = 0xFF;
constexpr std::uintptr_t kHostOne = std::uintptr_t{1} << 8;
constexpr std::uintptr_t kHostMask = std::uintptr_t{0xFF} << 8;
constexpr std::uintptr_t kDriverOne = std::uintptr_t{1} << 16;
constexpr std::uintptr_t kDriverMask = std::uintptr_t{0xFF} << 16;
constexpr unsigned kRoleShift = 24;
constexpr std::uintptr_t kRoleMask = std::uintptr_t{0xFF} << kRoleShift;
constexpr unsigned kResetShift = 32;
constexpr std::uintptr_t kResetsMask = std::uintptr_t{0xFFFF} << kResetShift;
constexpr std::uintptr_t kResyncBit = std::uintptr_t{1} << 48;

// Bits 32 to 47 give room for sixteen reasons. The last one now is 14, at bit 46; a reason of
// value 16 would land on the resync bit.
static_assert(static_cast<std::size_t>(ResetReason::RestartAfterWakeFailed) < 16,
              "every reason has its bit in the slot");
static_assert(sizeof(std::uintptr_t) == 8, "the slot holds 64 bits");

// Allocated when the module loads, freed when it unloads.
class CSlotIndex {
public:
    CSlotIndex() : m_index(TlsAlloc()) {}
    CSlotIndex(const CSlotIndex&) = delete;
    CSlotIndex& operator=(const CSlotIndex&) = delete;
    ~CSlotIndex() {
        if (m_index != TLS_OUT_OF_INDEXES) {
            TlsFree(m_index);
        }
    }
    DWORD Get() const { return m_index; }

private:
    const DWORD m_index;
};

const CSlotIndex g_slot;

// A successful TlsGetValue resets the thread's last error, so read GetLastError before calling
// into ThreadSlot.
std::uintptr_t Load() { return reinterpret_cast<std::uintptr_t>(TlsGetValue(g_slot.Get())); }
void Store(std::uintptr_t value) { TlsSetValue(g_slot.Get(), reinterpret_cast<void*>(value)); }

// Each counter has eight bits, so nesting must stay at 255 or below to keep out of the next field.
void Increment(std::uintptr_t one) { Store(Load() + one); }

// A count of zero stays zero. Without the test, taking a lock away from 0x100 would borrow from
// the host field and leave 0xFF, 255 locks and no callback.
void Decrement(std::uintptr_t one, std::uintptr_t mask) {
    const std::uintptr_t value = Load();
    if ((value & mask) != 0) {
        Store(value - one);
    }
}

} // namespace

ThreadRole CurrentThreadRole() { return ThreadSlot::Role(); }

namespace ThreadSlot {

bool IsAvailable() { return g_slot.Get() != TLS_OUT_OF_INDEXES; }

void SetRole(ThreadRole role) {
    Store((Load() & ~kRoleMask) | (static_cast<std::uintptr_t>(role) << kRoleShift));
}

ThreadRole Role() { return static_cast<ThreadRole>((Load() & kRoleMask) >> kRoleShift); }

void EnterLock() { Increment(kLockOne); }
void LeaveLock() { Decrement(kLockOne, kLockMask); }
bool HoldsLock() { return (Load() & kLockMask) != 0; }

void EnterHost() { Increment(kHostOne); }
void LeaveHost() { Decrement(kHostOne, kHostMask); }
bool IsInsideHost() { return (Load() & kHostMask) != 0; }

void EnterDriver() { Increment(kDriverOne); }
void LeaveDriver() { Decrement(kDriverOne, kDriverMask); }
// The driver's own threads count as inside even at IASIO depth zero.
bool IsInsideDriver() { return (Load() & kDriverMask) != 0 || Role() != ThreadRole::Host; }

// StreamGaveUp has value 6 and sets bit 38; adding the same reason twice leaves one request.
void AddPendingReset(ResetReason reason) {
    Store(Load() | (std::uintptr_t{1} << (kResetShift + static_cast<unsigned>(reason))));
}

std::uint32_t TakePendingResets() {
    const std::uintptr_t value = Load();
    Store(value & ~kResetsMask);
    return static_cast<std::uint32_t>((value & kResetsMask) >> kResetShift);
}

void AddPendingResync() { Store(Load() | kResyncBit); }

bool TakePendingResync() {
    const std::uintptr_t value = Load();
    Store(value & ~kResyncBit);
    return (value & kResyncBit) != 0;
}

} // namespace ThreadSlot

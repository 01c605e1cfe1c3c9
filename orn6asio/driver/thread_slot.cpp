/*
 * Packs a thread's standing with the driver into one pointer-sized TLS value, which the functions
 * load, change in one field and store back. This needs no lock, since a thread reaches only its
 * own value. A thread that has stored nothing reads null, which means no locks, no entries and
 * nothing pending.
 */
#include "driver/thread_slot.h"

#include <windows.h>

#include <cstddef>

namespace {

// The slot's value: the locks held in bits 0 to 7, the driver entries in bits 8
// to 15, the pending reset reasons in bits 16 to 47, a pending resync in bit 48.
constexpr std::uintptr_t kLockOne = 1;
constexpr std::uintptr_t kLockMask = 0xFF;
constexpr std::uintptr_t kInsideOne = std::uintptr_t{1} << 8;
constexpr std::uintptr_t kInsideMask = std::uintptr_t{0xFF} << 8;
constexpr unsigned kPendingShift = 16;
constexpr std::uintptr_t kResetsMask = std::uintptr_t{0xFFFFFFFF} << kPendingShift;
constexpr std::uintptr_t kResyncBit = std::uintptr_t{1} << 48;

// A reason of 32 would land on bit 48, the resync bit. The check covers the other reasons only
// while none has a greater value.
static_assert(static_cast<std::size_t>(ResetReason::RestartAfterWakeFailed) < 32,
              "every reason has its bit in the slot");
static_assert(sizeof(std::uintptr_t) == 8, "the resync bit lies above the reasons");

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

std::uintptr_t Load() { return reinterpret_cast<std::uintptr_t>(TlsGetValue(g_slot.Get())); }
void Store(std::uintptr_t value) { TlsSetValue(g_slot.Get(), reinterpret_cast<void*>(value)); }

} // namespace

namespace ThreadSlot {

bool IsAvailable() { return g_slot.Get() != TLS_OUT_OF_INDEXES; }

// Nesting must not pass 255: one more would carry into the entry count above.
void EnterLock() { Store(Load() + kLockOne); }

// Two nested locks go from 2 to 1 (false), then from 1 to 0 (true). At 0 nothing is subtracted, as
// that would borrow from the fields above.
bool LeaveLock() {
    const std::uintptr_t value = Load();
    if ((value & kLockMask) == 0) {
        return true;
    }
    Store(value - kLockOne);
    return (value & kLockMask) == kLockOne;
}

void EnterDriver() { Store(Load() + kInsideOne); }

void LeaveDriver() {
    const std::uintptr_t value = Load();
    if ((value & kInsideMask) != 0) {
        Store(value - kInsideOne);
    }
}

bool IsInsideDriver() { return (Load() & kInsideMask) != 0; }

void AddPendingReset(ResetReason reason) {
    // Reason 3 sets bit 19, and TakePendingResets returns it as 8; the same reason added twice
    // stays one bit.
    Store(Load() | (std::uintptr_t{1} << (kPendingShift + static_cast<unsigned>(reason))));
}

std::uint32_t TakePendingResets() {
    const std::uintptr_t value = Load();
    Store(value & ~kResetsMask);
    return static_cast<std::uint32_t>((value & kResetsMask) >> kPendingShift);
}

void AddPendingResync() { Store(Load() | kResyncBit); }

bool TakePendingResync() {
    const std::uintptr_t value = Load();
    Store(value & ~kResyncBit);
    return (value & kResyncBit) != 0;
}

} // namespace ThreadSlot

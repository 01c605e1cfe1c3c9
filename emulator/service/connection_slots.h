// The connections the service serves at once, as a fixed number of slots: a
// serving thread holds one from its start to its very end, so the service
// can also wait until no serving thread runs before it goes.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Emu {

class CConnectionSlots {
public:
    // A slot taken. It goes back when the object goes, on whatever path: a
    // connection dropped before or during its hand-off to a serving thread, a
    // thread that could not be started, or the end of the serving thread.
    class CSlot {
    public:
        CSlot() noexcept = default;
        CSlot(CSlot&& other) noexcept : m_slots(other.m_slots) { other.m_slots = nullptr; }
        CSlot(const CSlot&) = delete;
        CSlot& operator=(const CSlot&) = delete;
        CSlot& operator=(CSlot&&) = delete;
        // The last thing a serving thread does: the service may be gone right after.
        ~CSlot();

        explicit operator bool() const noexcept { return m_slots != nullptr; }

    private:
        friend class CConnectionSlots;
        explicit CSlot(CConnectionSlots& slots) noexcept : m_slots(&slots) {}

        CConnectionSlots* m_slots = nullptr;
    };

    explicit CConnectionSlots(std::uint32_t count) : m_free(count) {}

    // Takes a slot, waiting up to waitMs for one to be given back; an empty
    // slot on time-out and once closed.
    CSlot Acquire(DWORD waitMs);
    // Refuses further slots and wakes a waiting Acquire.
    void Close();
    // Closes, then waits until every slot taken has been given back.
    void CloseAndWait();

private:
    void Release();

    std::mutex m_lock; // guards everything below
    std::condition_variable m_changed;
    std::uint32_t m_free;
    std::uint32_t m_taken = 0;
    bool m_closed = false;
};

} // namespace Emu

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
    explicit CConnectionSlots(std::uint32_t count) : m_free(count) {}

    // Takes a slot, waiting up to waitMs for one to be released; false on
    // time-out and once closed.
    bool Acquire(DWORD waitMs);
    // The last thing a serving thread does: the service may be gone right after.
    void Release();
    // Refuses further slots and wakes a waiting Acquire.
    void Close();
    // Closes, then waits until every slot taken has been released.
    void CloseAndWait();

private:
    std::mutex m_lock; // guards everything below
    std::condition_variable m_changed;
    std::uint32_t m_free;
    std::uint32_t m_taken = 0;
    bool m_closed = false;
};

} // namespace Emu

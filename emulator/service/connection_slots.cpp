#include "service/connection_slots.h"

#include <chrono>

namespace Emu {

CConnectionSlots::CSlot::~CSlot() {
    if (m_slots != nullptr) {
        m_slots->Release();
    }
}

CConnectionSlots::CSlot CConnectionSlots::Acquire(DWORD waitMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_changed.wait_for(guard, std::chrono::milliseconds(waitMs), [this] { return m_closed || m_free != 0; }) ||
        m_closed) {
        return CSlot();
    }
    --m_free;
    ++m_taken;
    return CSlot(*this);
}

void CConnectionSlots::Release() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_free;
    --m_taken;
    // Notified under the lock: a CloseAndWait that wakes cannot return (and let
    // the service be destroyed) before this thread has let go of the lock.
    m_changed.notify_all();
}

void CConnectionSlots::Close() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
    m_changed.notify_all();
}

void CConnectionSlots::CloseAndWait() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_closed = true;
    m_changed.notify_all();
    m_changed.wait(guard, [this] { return m_taken == 0; });
}

} // namespace Emu

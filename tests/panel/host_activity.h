// The driver-activity objects held as an initialised driver in a host holds
// them: the mutex owned, then the event set. Let go in reverse at the end.
#pragma once

#include <windows.h>

#include "sync/named_objects.h"
#include "sync/unique_handle.h"

namespace PanelTest {

class CHostActivity {
public:
    CHostActivity() : m_mutex(CreateDriverActivityMutex()) {
        m_held = m_mutex && ::WaitForSingleObject(m_mutex.Get(), INFINITE) == WAIT_OBJECT_0;
        m_event = CreateDriverActivityEvent();
        if (m_held && m_event) {
            ::SetEvent(m_event.Get());
        }
    }
    CHostActivity(const CHostActivity&) = delete;
    CHostActivity& operator=(const CHostActivity&) = delete;
    ~CHostActivity() { End(); }

    bool IsActive() const noexcept { return m_held && m_event; }

    // As a driver's teardown: reset the event, then release the mutex.
    void End() {
        if (m_event) {
            ::ResetEvent(m_event.Get());
        }
        if (m_held) {
            ::ReleaseMutex(m_mutex.Get());
            m_held = false;
        }
    }

private:
    CUniqueHandle m_mutex;
    CUniqueHandle m_event;
    bool m_held = false;
};

} // namespace PanelTest

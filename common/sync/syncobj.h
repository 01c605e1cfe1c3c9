// The driver's settings-change events: the presence event that tells the panel a
// driver listens, the change event the panel sets after writing a setting, and the
// stop event that ends the driver's settings watcher.
#pragma once

#include <windows.h>

// Copies of the three event handles for the thread that waits on them.
struct SettingsEventHandles {
    HANDLE presenceEvent;
    HANDLE changeEvent;
    HANDLE stopEvent;
};

// Base of the objects that own named synchronisation objects: not copyable, since
// each handle has one owner.
class SYNCOBJ {
public:
    SYNCOBJ(const SYNCOBJ&) = delete;
    SYNCOBJ& operator=(const SYNCOBJ&) = delete;

protected:
    SYNCOBJ() = default;
    ~SYNCOBJ() = default;

    // Closes `handle` unless it is null, and sets it to null.
    static void CloseAndClear(HANDLE& handle) noexcept;
};

class SYNCOBJ_ASIO : public SYNCOBJ {
public:
    SYNCOBJ_ASIO() = default;
    ~SYNCOBJ_ASIO() { CloseEvents(); }

    // Creates the three events, or opens existing named ones unchanged. Returns
    // true when all three exist; otherwise none is kept.
    bool CreateEvents();

    // Closes the events that are open: change, stop, then presence.
    void CloseEvents() noexcept;

    // Copies the three handles when all exist; they stay owned by this object.
    bool GetHandles(SettingsEventHandles& destination) const noexcept;

private:
    HANDLE m_presenceEvent = nullptr;
    HANDLE m_changeEvent = nullptr;
    HANDLE m_stopEvent = nullptr;
};

/*
 * Creates, lends out and closes the three events behind the driver's settings watcher.
 * CreateEvents leaves either all three handles or none, and GetHandles relies on the same test
 * before it copies them. The handles remain owned here, so a thread using the copies must have
 * finished before CloseEvents runs.
 */
#include "sync/syncobj.h"

#include "sync/named_objects.h"
#include "trace/trace.h"

namespace {

// {A3C1D944-2D38-4609-A5E4-FFE13AF2B6B7}
constexpr GUID kMessageGuid{0xa3c1d944, 0x2d38, 0x4609, {0xa5, 0xe4, 0xff, 0xe1, 0x3a, 0xf2, 0xb6, 0xb7}};

enum Message : USHORT {
    kCreateEvents = 1,
    kCreateFailed,
    kHandlesMissing,
};

// Names the event in a trace; the stop event has no name.
const wchar_t* TraceName(const wchar_t* name) noexcept { return name != nullptr ? name : L"(stop)"; }

HANDLE CreateTracedEvent(bool manualReset, const wchar_t* name) {
    HANDLE event = ::CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, name);
    if (event == nullptr) {
        // The name goes through TraceName because the stop event passes null.
        Trace(TraceLevel::Error, kMessageGuid, kCreateFailed, TraceName(name), ::GetLastError());
    }
    return event;
}

} // namespace

void SYNCOBJ::CloseAndClear(HANDLE& handle) noexcept {
    if (handle != nullptr) {
        ::CloseHandle(handle);
        // Nulling the caller's variable makes a second close do nothing.
        handle = nullptr;
    }
}

bool SYNCOBJ_ASIO::CreateEvents() {
    Trace(TraceLevel::Information, kMessageGuid, kCreateEvents);
    // A repeated call would otherwise overwrite open handles and leak them.
    CloseEvents();
    m_presenceEvent = CreateTracedEvent(true, kPresenceEventName);
    m_changeEvent = CreateTracedEvent(false, kChangeEventName);
    // Unnamed, so each object gets its own stop event, while the other two are shared by name.
    m_stopEvent = CreateTracedEvent(false, nullptr);
    if (m_presenceEvent == nullptr || m_changeEvent == nullptr || m_stopEvent == nullptr) {
        // Closes whichever events were created before one failed; null handles are skipped.
        CloseEvents();
        return false;
    }
    return true;
}

void SYNCOBJ_ASIO::CloseEvents() noexcept {
    CloseAndClear(m_changeEvent);
    CloseAndClear(m_stopEvent);
    CloseAndClear(m_presenceEvent);
}

bool SYNCOBJ_ASIO::GetHandles(SettingsEventHandles& destination) const noexcept {
    if (m_presenceEvent == nullptr || m_changeEvent == nullptr || m_stopEvent == nullptr) {
        Trace(TraceLevel::Error, kMessageGuid, kHandlesMissing);
        return false;
    }
    destination = {m_presenceEvent, m_changeEvent, m_stopEvent};
    return true;
}

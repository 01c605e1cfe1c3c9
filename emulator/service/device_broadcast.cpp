/*
 * Queues device arrivals and removals and sends each one as WM_DEVICECHANGE to the top-level
 * windows from a worker thread. Announce appends to the queue and wakes Run, which takes entries
 * out in order and sends them with the lock released. The queue and the stop flag are both guarded
 * by m_lock.
 */
#include "service/device_broadcast.h"

#include "service/audio_category.h"

#include <windows.h>

#include <dbt.h>

#include <cstring>
#include <vector>

namespace Emu {

namespace {

// Limit for one window, not for the whole round: three windows that do not answer can hold up the
// next message by about three seconds.
constexpr UINT kSendTimeoutMs = 1000;

struct CBroadcast {
    WPARAM event;
    const DEV_BROADCAST_DEVICEINTERFACE_W* message;
};

BOOL CALLBACK SendToWindow(HWND window, LPARAM parameter) {
    const auto* broadcast = reinterpret_cast<const CBroadcast*>(parameter);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_DEVICECHANGE, broadcast->event, reinterpret_cast<LPARAM>(broadcast->message),
                        SMTO_ABORTIFHUNG | SMTO_NORMAL, kSendTimeoutMs, &result);
    // Keeps EnumWindows going even when this window timed out.
    return TRUE;
}

void SendToAllWindows(bool arrival, const std::wstring& interfacePath) {
    // The structure ends with the path, so it is allocated with room for it.
    const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                             (interfacePath.size() + 1) * sizeof(wchar_t);
    // A path of 10 characters needs 22 bytes after the fixed part, terminator included.
    std::vector<unsigned char> buffer(size, 0);
    auto* message = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
    message->dbcc_size = static_cast<DWORD>(size);
    message->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    message->dbcc_classguid = kAudioInterfaceClass;
    std::memcpy(message->dbcc_name, interfacePath.c_str(), (interfacePath.size() + 1) * sizeof(wchar_t));
    CBroadcast broadcast{arrival ? static_cast<WPARAM>(DBT_DEVICEARRIVAL) : static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE),
                         message};
    EnumWindows(SendToWindow, reinterpret_cast<LPARAM>(&broadcast));
}

} // namespace

// m_thread is the last member declared, so the lock, queue and flag exist before Run starts.
CDeviceBroadcaster::CDeviceBroadcaster() : m_thread([this] { Run(); }) {}

CDeviceBroadcaster::~CDeviceBroadcaster() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Changed under the lock, so Run cannot miss it between testing its condition and going to
        // sleep.
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void CDeviceBroadcaster::Announce(bool arrival, const std::wstring& interfacePath) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.emplace_back(arrival, interfacePath);
    }
    m_wake.notify_one();
}

void CDeviceBroadcaster::Run() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return m_stopping || !m_queue.empty(); });
        // An empty queue here means that stopping was requested; entries still queued are sent
        // first.
        if (m_queue.empty()) {
            return;
        }
        // A copy, not a reference, because the entry is popped before it is sent.
        const auto [arrival, path] = m_queue.front();
        m_queue.pop_front();
        guard.unlock();
        SendToAllWindows(arrival, path);
        guard.lock();
    }
}

} // namespace Emu

// Tells the top-level windows that an audio device interface arrived or went,
// as Windows does with WM_DEVICECHANGE. The messages go out in order on a
// thread of their own, so a command that plugs or unplugs a unit never waits
// for a window that is slow to answer (its owner may be the one waiting for
// the command).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace Emu {

class CDeviceBroadcaster {
public:
    CDeviceBroadcaster();
    CDeviceBroadcaster(const CDeviceBroadcaster&) = delete;
    CDeviceBroadcaster& operator=(const CDeviceBroadcaster&) = delete;
    // Sends what is queued, then ends the thread.
    ~CDeviceBroadcaster();

    // `interfacePath` is the interface path the discovery sees (with reference string).
    void Announce(bool arrival, const std::wstring& interfacePath);

private:
    void Run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::pair<bool, std::wstring>> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace Emu

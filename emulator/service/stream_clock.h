// The sample clock of a running stream: a thread that wakes about every
// millisecond (with 1 ms timer resolution asked for while it runs) and moves
// exactly the frames that the performance counter says are due, in packets of
// at most one millisecond. Pacing by the counter (not by adding up sleep
// times) keeps the clock from drifting. When the thread itself was kept from
// running for longer than the rings' slack, it moves only the slack's worth
// and lets the rest of that time pass (counted as skipped), so a starved
// emulator does not pose as a client that was late.
#pragma once

#include "service/stream_statistics.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace Emu {

class CStreamClock {
public:
    using CMover = std::function<void(std::uint32_t frames)>;

    CStreamClock(std::uint32_t rate, std::uint64_t slackFrames, CMover mover, CStreamStatistics& statistics,
                 const std::atomic<bool>& stalled);
    CStreamClock(const CStreamClock&) = delete;
    CStreamClock& operator=(const CStreamClock&) = delete;
    ~CStreamClock();

    static std::uint64_t PacketFrames(std::uint32_t rate) { return (std::uint64_t{rate} + 999) / 1000; }

private:
    void Run();

    std::uint32_t m_rate;
    std::uint64_t m_slackFrames;
    CMover m_mover;
    CStreamStatistics& m_statistics;
    const std::atomic<bool>& m_stalled;
    HANDLE m_stopEvent;
    std::thread m_thread;
};

} // namespace Emu

// The sample clock of a running stream: a thread that wakes about every
// millisecond and moves exactly the frames that the performance counter says
// are due, in packets of at most one millisecond. Pacing by the counter (not
// by adding up sleep times) keeps the clock from drifting.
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

    CStreamClock(std::uint32_t rate, CMover mover, CStreamStatistics& statistics, const std::atomic<bool>& stalled);
    CStreamClock(const CStreamClock&) = delete;
    CStreamClock& operator=(const CStreamClock&) = delete;
    ~CStreamClock();

    static std::uint32_t PacketFrames(std::uint32_t rate) { return (rate + 999) / 1000; }

private:
    void Run();

    std::uint32_t m_rate;
    CMover m_mover;
    CStreamStatistics& m_statistics;
    const std::atomic<bool>& m_stalled;
    HANDLE m_stopEvent;
    std::thread m_thread;
};

} // namespace Emu

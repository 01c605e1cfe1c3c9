/*
 * Turns elapsed performance-counter time into calls of the mover, on a thread that lives as long
 * as the object. Each wake reports its interval to the statistics, works out the frames due since
 * the origin and moves those not yet moved. The statistics and the stall flag are held by
 * reference and must outlive the clock.
 */
#include "service/stream_clock.h"

#include "service/timer_resolution.h"

#include <algorithm>

namespace Emu {

// The thread starts inside the initializer list. m_thread is declared last in the class so that
// all the members Run uses are ready by then.
CStreamClock::CStreamClock(std::uint32_t rate, std::uint64_t slackFrames, CMover mover, CStreamStatistics& statistics,
                           const std::atomic<bool>& stalled)
    : m_rate(rate), m_slackFrames(slackFrames), m_mover(std::move(mover)), m_statistics(statistics), m_stalled(stalled),
      m_stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_thread([this] { Run(); }) {}

CStreamClock::~CStreamClock() {
    SetEvent(m_stopEvent);
    // Once joined, no mover call can be running, and the event can be closed.
    m_thread.join();
    CloseHandle(m_stopEvent);
}

void CStreamClock::Run() {
    const CTimerResolution resolution;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    const std::uint64_t ticksPerSecond = static_cast<std::uint64_t>(frequency.QuadPart);
    std::uint64_t origin = static_cast<std::uint64_t>(now.QuadPart);
    std::uint64_t lastWake = origin;
    std::uint64_t moved = 0;
    const std::uint64_t packet = PacketFrames(m_rate);

    while (WaitForSingleObject(m_stopEvent, 1) == WAIT_TIMEOUT) {
        QueryPerformanceCounter(&now);
        const std::uint64_t ticks = static_cast<std::uint64_t>(now.QuadPart);
        m_statistics.AddWakeInterval((ticks - lastWake) * 1000000u / ticksPerSecond);
        lastWake = ticks;
        if (m_stalled.load(std::memory_order_relaxed)) {
            // A stalled unit delivers nothing and resumes without a burst.
            origin = ticks;
            moved = 0;
            continue;
        }
        const std::uint64_t elapsed = ticks - origin;
        // Whole seconds and the remainder are scaled apart to keep the products small. At
        // 10,000,000 ticks per second and rate 48000, 25,000,000 ticks give 96000 + 24000 = 120000
        // frames.
        std::uint64_t due = (elapsed / ticksPerSecond) * m_rate + (elapsed % ticksPerSecond) * m_rate / ticksPerSecond;
        if (due - moved > m_slackFrames) {
            m_statistics.AddSkipped(due - moved - m_slackFrames);
            // With 1000 frames outstanding and a slack of 600, 400 are counted as skipped and the
            // loop below moves 600.
            moved = due - m_slackFrames;
        }
        while (moved < due) {
            const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(due - moved, packet));
            m_mover(frames);
            moved += frames;
        }
    }
}

} // namespace Emu

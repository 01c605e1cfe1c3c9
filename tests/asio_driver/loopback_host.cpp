/*
 * Streams a numbered sequence through the driver and compares what comes back, all from inside the
 * buffer switch. The test thread asks for a new sequence only by raising a generation counter. The
 * streaming thread notices the change at its next switch, plays silence for the gap, then checks
 * inputs and fills outputs. It publishes the results under that generation, so a reader can tell
 * current figures from stale ones. The one-time habit and the outputReady worker are triggered at
 * the end of each switch.
 */
#include "loopback_host.h"

#include <windows.h>

#include <cstring>

#include "buffer_infos.h"
#include "driver_description.h"
#include "test_host.h"
#include "test_waits.h"

namespace DriverTest {

// The switch handler captures `this` and signals the worker's event, so it is detached before
// StopWorker closes that event.
CLoopbackHost::~CLoopbackHost() {
    CTestHost::Instance().OnSwitch(nullptr);
    StopWorker();
}

void CLoopbackHost::DoInSwitch(std::function<void()> habit) {
    m_habit = std::move(habit);
    m_habitStarted.store(false);
    m_habitDone.store(false);
    m_habitTook.store(0);
    // Arming comes last, so the streaming thread that takes the flag also sees the new function
    // and the cleared results. m_habit is not atomic: an earlier habit must have finished first.
    m_habitArmed.store(true);
}

bool CLoopbackHost::AwaitHabit() const {
    return AwaitCondition([this] { return m_habitDone.load(); });
}

void CLoopbackHost::RunHabit() {
    if (!m_habitArmed.exchange(false)) {
        return;
    }
    const ULONGLONG before = ::GetTickCount64();
    m_habitStarted.store(true);
    m_habit();
    // Stored before the done flag, so whoever sees the habit done reads its final duration.
    m_habitTook.store(::GetTickCount64() - before);
    m_habitDone.store(true);
}

void CLoopbackHost::CallOutputReadyFromWorker() {
    if (m_worker.joinable()) {
        return;
    }
    // Auto-reset: switches that signal before the worker wakes merge into one outputReady call.
    m_workerWake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_workerQuit.store(false);
    m_worker = std::thread([this] {
        while (!m_workerQuit.load()) {
            // Quit is read again after the wait because StopWorker wakes the thread through the
            // same event.
            if (::WaitForSingleObject(m_workerWake, 100) == WAIT_OBJECT_0 && !m_workerQuit.load()) {
                m_driver->outputReady();
            }
        }
    });
    m_workerOn.store(true);
}

void CLoopbackHost::StopWorker() {
    m_workerOn.store(false);
    if (m_worker.joinable()) {
        m_workerQuit.store(true);
        ::SetEvent(m_workerWake);
        // The worker waits on the event, so it must end before the handle is closed.
        m_worker.join();
    }
    if (m_workerWake != nullptr) {
        ::CloseHandle(m_workerWake);
        m_workerWake = nullptr;
    }
}

ASIOError CLoopbackHost::CreateBuffers(IASIO* driver) {
    m_driver = driver;
    DriverDescription description;
    if (!DescribeDriver(driver, description)) {
        return ASE_NotPresent;
    }
    const long inputs = description.inputs;
    const long outputs = description.outputs;
    m_size = description.preferredSize;
    m_rate = description.rate;
    m_infos = EveryChannel(inputs, outputs);
    // Output k comes back on input k.
    m_channels = static_cast<std::uint32_t>(inputs < outputs ? inputs : outputs);
    m_check = CLoopbackCheck(m_channels, kBytes, 0);
    // Truncating and adding one covers the whole gap: 0.6 s at 44100 Hz with 512 frames is 51.7
    // buffers, so 52 switches.
    m_gapSwitches = static_cast<std::uint64_t>(kGapSeconds * m_rate / static_cast<double>(m_size)) + 1;
    CTestHost::Instance().OnSwitch([this](long half) { Switch(half); });
    StartOver();
    return driver->createBuffers(m_infos.data(), static_cast<long>(m_infos.size()), m_size,
                                 CTestHost::Instance().Callbacks());
}

void CLoopbackHost::StartOver() { ++m_generation; }

void CLoopbackHost::Switch(long half) {
    // Read once, so a StartOver during this switch cannot label the old sequence's figures as the
    // new one's.
    const std::uint32_t generation = m_generation.load();
    if (generation != m_seenGeneration) {
        m_seenGeneration = generation;
        m_gapLeft = m_gapSwitches;
        m_sequenceSwitches = 0;
        m_check.Restart();
    }
    if (m_askRate.load()) {
        ASIOSampleRate rate = 0;
        m_driver->getSampleRate(&rate);
    }
    const auto frames = static_cast<std::uint32_t>(m_size);
    if (m_gapLeft != 0) {
        --m_gapLeft;
        for (const ASIOBufferInfo& info : m_infos) {
            if (!info.isInput) {
                std::memset(info.buffers[half], 0, std::size_t{frames} * kBytes);
            }
        }
    } else {
        Check(half, generation);
    }
    if (m_workerOn.load()) {
        ::SetEvent(m_workerWake);
    }
    RunHabit();
}

void CLoopbackHost::Check(long half, std::uint32_t generation) {
    const auto frames = static_cast<std::uint32_t>(m_size);
    // Position in the sequence, shared by inputs and outputs: with 512 frames the third checked
    // switch starts at 1024.
    const std::uint64_t first = m_sequenceSwitches * frames;
    for (const ASIOBufferInfo& info : m_infos) {
        const auto channel = static_cast<std::uint32_t>(info.channelNum);
        if (channel >= m_channels) {
            continue;
        }
        auto* buffer = static_cast<std::uint8_t*>(info.buffers[half]);
        if (info.isInput) {
            m_check.CheckInput(channel, first, frames, buffer);
        } else {
            m_check.FillOutput(channel, first, frames, buffer);
        }
    }
    ++m_sequenceSwitches;
    m_verified.store(m_check.Verified());
    m_wrong.store(m_check.Lost() + m_check.Wrong());
    m_lagsAgree.store(m_check.LagsAgree());
    // Published last, so a reader that finds this generation also finds its figures.
    m_published.store(generation);
}

LoopbackFigures CLoopbackHost::Figures() const {
    // Figures of an earlier sequence are not this one's.
    if (m_published.load() != m_generation.load()) {
        return {0, 0, false};
    }
    return {m_verified.load(), m_wrong.load(), m_lagsAgree.load()};
}

bool CLoopbackHost::AwaitVerified(std::uint64_t frames) const {
    return AwaitCondition([this, frames] { return Figures().verified >= frames; });
}

} // namespace DriverTest

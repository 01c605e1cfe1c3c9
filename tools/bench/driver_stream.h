// The driver path: the registered driver created through COM as hosts create
// it, every channel both ways, and a host whose buffer switch writes each
// output's sequence and checks every input sample. The switch also measures
// the wake latency of its period and how long it ran itself, so the driver's
// streaming thread can be charged only for what the driver did.
// One stream at a time: the host callbacks have no context argument.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_config.h"
#include "host/iasio.h"
#include "host_callbacks.h"
#include "period_stamps_view.h"
#include "round_figures.h"
#include "loopback_check.h"

class CDriverStream : private CHostCallbacks {
public:
    CDriverStream() = default;
    CDriverStream(const CDriverStream&) = delete;
    CDriverStream& operator=(const CDriverStream&) = delete;
    ~CDriverStream();

    // Creates and initialises the driver, sets the configuration's format and
    // rate and creates buffers; `expectedPeriods` sizes the latency record.
    bool Open(const BenchConfig& config, std::uint64_t expectedPeriods, std::string& why);
    bool Start(std::string& why);
    // Stops, disposes the buffers and releases the driver.
    void Close();

    std::uint64_t Switches() const { return m_switches.load(); }
    std::uint64_t ResetRequests() const { return m_resetRequests.load(); }
    // The loopback check, once closed.
    const CLoopbackCheck& Check() const { return *m_check; }
    // Progress while streaming.
    std::uint64_t Verified() const { return m_verified.load(); }
    std::uint64_t Lost() const { return m_lost.load(); }
    std::uint64_t Wrong() const { return m_wrong.load(); }
    std::uint64_t GlitchEvents() const { return m_events.load(); }
    // The round's figures; the emulator's counters are the caller's.
    RoundFigures Figures() const;

private:
    // The host's side of a buffer switch (streaming thread).
    void OnBufferSwitch(long half, const ASIOTime* time) override;
    void OnResetRequest() override { m_resetRequests.fetch_add(1); }

    // The streaming thread reads its own times: those of another thread are
    // not readable everywhere, and not at all once it has ended.
    static ULONGLONG ThreadCpu();
    // Has the next switch take the closing CPU reading; waits for it.
    void TakeClosingReading();

    IASIO* m_asio = nullptr;
    bool m_buffersCreated = false;
    bool m_running = false;
    BenchConfig m_config;
    std::vector<ASIOBufferInfo> m_infos;
    std::uint32_t m_inputs = 0;
    std::uint32_t m_frames = 0; // unit frames per half
    std::unique_ptr<CLoopbackCheck> m_check;
    CPeriodStampsView m_stamps;
    LONGLONG m_startCounter = 0;

    // Written by the streaming thread; read by the main thread after Close, or
    // as progress while streaming.
    std::atomic<std::uint64_t> m_switches{0};
    std::atomic<std::uint64_t> m_resetRequests{0};
    std::atomic<std::uint64_t> m_verified{0};
    std::atomic<std::uint64_t> m_lost{0};
    std::atomic<std::uint64_t> m_wrong{0};
    std::atomic<std::uint64_t> m_events{0};
    ULONGLONG m_cpuAtFirstSwitch = 0; // 100 ns
    LONGLONG m_hostTicks = 0;         // inside the host's switch since the first CPU reading
    // The closing reading: asked for by the main thread, taken by a switch.
    std::atomic<std::uint32_t> m_closingAsked{0};
    std::atomic<std::uint32_t> m_closingTaken{0};
    ULONGLONG m_cpuAtClosing = 0;
    LONGLONG m_hostTicksAtClosing = 0;
    std::uint64_t m_switchesAtClosing = 0;
    std::uint64_t m_unstamped = 0;
    std::vector<double> m_wakeUs;      // reserved in Open: no allocation while streaming
};

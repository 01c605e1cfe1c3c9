// The prepared stream of one unit: its shared rings, the reference to the
// client's data event, the kernel side's ring positions, and, between START
// and STOP, the clock that moves frames through the rings.
#pragma once

#include "device/wire_protocol.h"
#include "service/period_stamp_record.h"
#include "service/ring_memory.h"
#include "service/signal_source.h"
#include "service/stream_clock.h"
#include "service/stream_statistics.h"
#include "sync/unique_handle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Emu {

struct CStreamSetup {
    BUFFER_SETUP request{};
    CFrameLayout layout;
    ESignal signal = ESignal::Silence;
    std::uint32_t loopbackLatency = 0;
    std::uint32_t slackMs = 20;
    // Highest rate the stream may run at: the rings are sized for it, and a
    // later rate above it runs the clock at this rate.
    std::uint32_t maxRate = 0;
    std::wstring instanceId; // names the unit's period stamps
};

// Ring capacities in bytes.
struct CRingSizes {
    std::uint32_t input = 0;
    std::uint32_t output = 0;
};

class CUnitStream {
public:
    // Largest ring the service maps; it also keeps every capacity and fill
    // within the ring header's signed 32-bit fill.
    static constexpr std::uint64_t kMaxRingBytes = 64 * 1024 * 1024;

    // The ring capacities for `setup` (see the sizing rule in unit_stream.cpp);
    // false when a ring would be larger than kMaxRingBytes.
    static bool SizeRings(const CStreamSetup& setup, CRingSizes& sizes);

    CUnitStream(const CStreamSetup& setup, const CRingSizes& sizes, CUniqueHandle dataEvent,
                CStreamStatistics& statistics, const std::atomic<bool>& stalled);
    CUnitStream(const CUnitStream&) = delete;
    CUnitStream& operator=(const CUnitStream&) = delete;
    ~CUnitStream();

    bool CreateRings();
    const CRingMemory& Rings() const { return m_rings; }

    // Runs the clock at `rate`, at most the setup's highest rate.
    void Start(std::uint32_t rate);
    void Stop();
    bool Running() const { return m_clock != nullptr; }
    // Sets a ring's error flag and wakes the client, as the kernel driver
    // reports a streaming error.
    void RaiseError(bool input, bool output);
    // Writes an impossible fill into the ring headers, as a faulty kernel driver could.
    void CorruptHeaders(bool input, bool output);
    // Writes `bytes` as a ring's capacity into its header; the stream goes on with the true one.
    void ClaimCapacity(bool input, std::uint32_t bytes);

private:
    void MovePacket(std::uint32_t frames);
    // Each sets `wake` when the client should look at the rings again.
    const unsigned char* Play(std::uint32_t frames, bool& wake);
    void Capture(const unsigned char* played, std::uint32_t frames, bool& wake);
    void WakeClient();

    CStreamSetup m_setup;
    CUniqueHandle m_dataEvent; // EVENT_MODIFY_STATE | SYNCHRONIZE only
    CStreamStatistics& m_statistics;
    const std::atomic<bool>& m_stalled;
    CRingMemory m_rings;
    CSignalSource m_signal;
    CPeriodStampRecord m_stamps;
    bool m_hasInput;
    bool m_hasOutput;
    std::uint32_t m_inputCapacity;
    std::uint32_t m_outputCapacity;
    // Set by Start before the clock runs, then owned by the clock thread.
    std::uint32_t m_outputStartBytes = 0;
    std::uint32_t m_inputWrite = 0;
    std::uint32_t m_outputRead = 0;
    bool m_playing = false;
    std::vector<unsigned char> m_played;
    std::vector<unsigned char> m_captured;
    std::unique_ptr<CStreamClock> m_clock;
};

} // namespace Emu

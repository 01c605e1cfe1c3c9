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
    std::uint32_t rate = 0;    // rate at preparation; sizes the rings
    std::uint32_t maxRate = 0; // highest rate the stream may be switched to
    std::wstring instanceId;   // names the unit's period stamps
};

class CUnitStream {
public:
    // Takes ownership of dataEvent (already duplicated into this process).
    CUnitStream(const CStreamSetup& setup, HANDLE dataEvent, CStreamStatistics& statistics,
                const std::atomic<bool>& stalled);
    CUnitStream(const CUnitStream&) = delete;
    CUnitStream& operator=(const CUnitStream&) = delete;
    ~CUnitStream();

    bool CreateRings();
    const CRingMemory& Rings() const { return m_rings; }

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

    // Ring capacities in frames; see the sizing rule in unit_stream.cpp.
    static std::uint32_t InputRingFrames(const BUFFER_SETUP& request, std::uint32_t slackFrames);
    static std::uint32_t OutputStartFrames(const BUFFER_SETUP& request, std::uint32_t slackFrames);
    static std::uint32_t OutputRingFrames(const BUFFER_SETUP& request, std::uint32_t slackFrames);

private:
    void MovePacket(std::uint32_t frames);
    // Each sets `wake` when the client should look at the rings again.
    const unsigned char* Play(std::uint32_t frames, bool& wake);
    void Capture(const unsigned char* played, std::uint32_t frames, bool& wake);

    CStreamSetup m_setup;
    HANDLE m_dataEvent;
    CStreamStatistics& m_statistics;
    const std::atomic<bool>& m_stalled;
    CRingMemory m_rings;
    CSignalSource m_signal;
    CPeriodStampRecord m_stamps;
    bool m_hasInput;
    bool m_hasOutput;
    std::uint32_t m_outputStartBytes = 0;
    std::uint32_t m_inputCapacity = 0;
    std::uint32_t m_outputCapacity = 0;
    // Owned by the clock thread while it runs.
    std::uint32_t m_inputWrite = 0;
    std::uint32_t m_outputRead = 0;
    bool m_playing = false;
    std::vector<unsigned char> m_played;
    std::vector<unsigned char> m_captured;
    std::unique_ptr<CStreamClock> m_clock;
};

} // namespace Emu

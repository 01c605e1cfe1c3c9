#include "service/unit_stream.h"

#include <algorithm>
#include <cstring>

namespace Emu {

namespace {

LONG ReadFill(RING_HEADER* ring) { return InterlockedCompareExchange(&ring->fill, 0, 0); }

std::uint64_t SlackFrames(std::uint32_t rate, std::uint32_t slackMs) {
    return (static_cast<std::uint64_t>(rate) * slackMs + 999) / 1000;
}

// The ring headers are shared with the client, which may scribble on them:
// capacities and positions used for copying are the service's own.
void CopyIn(RING_HEADER* ring, std::uint32_t capacity, std::uint32_t& offset, const unsigned char* source,
            std::uint32_t bytes) {
    unsigned char* data = CRingMemory::Data(ring);
    const std::uint32_t first = std::min(bytes, capacity - offset);
    std::memcpy(data + offset, source, first);
    std::memcpy(data, source + first, bytes - first);
    offset = (offset + bytes) % capacity;
}

void CopyOut(RING_HEADER* ring, std::uint32_t capacity, std::uint32_t& offset, unsigned char* target,
             std::uint32_t bytes) {
    const unsigned char* data = CRingMemory::Data(ring);
    const std::uint32_t first = std::min(bytes, capacity - offset);
    std::memcpy(target, data + offset, first);
    std::memcpy(target + first, data, bytes - first);
    offset = (offset + bytes) % capacity;
}

// Sizing. The slack (20 ms unless the unit says otherwise) is how late the
// client or the clock thread may be without a glitch:
// - the input ring holds the client's safety margin, two periods and twice the
//   slack, so it always holds more than the margin and a late client and a
//   late clock together still lose nothing;
// - playback starts once the output ring holds a period, the output margin and
//   the slack, so a late clock finds the frames it must play; the ring holds
//   that, two more periods and the slack again, which also covers a client
//   that writes all its periods ahead before it waits.
// The rings are sized with the slack at the highest rate the stream can run
// at, since a rate change restarts the clock with the slack at the new rate;
// the start threshold follows the rate the clock runs at.
std::uint64_t InputRingFrames(const BUFFER_SETUP& request, std::uint64_t slackFrames) {
    return std::uint64_t{request.inputMargin} + 2 * std::uint64_t{request.framesPerPeriod} + 2 * slackFrames;
}

std::uint64_t OutputStartFrames(const BUFFER_SETUP& request, std::uint64_t slackFrames) {
    return std::uint64_t{request.framesPerPeriod} + request.outputMargin + slackFrames;
}

std::uint64_t OutputRingFrames(const BUFFER_SETUP& request, std::uint64_t slackFrames) {
    return OutputStartFrames(request, slackFrames) + 2 * std::uint64_t{request.framesPerPeriod} + slackFrames;
}

bool HasInput(const CStreamSetup& setup) { return setup.request.hasInput != 0 && setup.layout.inputChannels != 0; }
bool HasOutput(const CStreamSetup& setup) { return setup.request.hasOutput != 0 && setup.layout.outputChannels != 0; }

} // namespace

bool CUnitStream::SizeRings(const CStreamSetup& setup, CRingSizes& sizes) {
    const std::uint64_t slack = SlackFrames(setup.maxRate, setup.slackMs);
    const std::uint64_t input = HasInput(setup) ? InputRingFrames(setup.request, slack) * setup.layout.InputFrameBytes() : 0;
    const std::uint64_t output =
        HasOutput(setup) ? OutputRingFrames(setup.request, slack) * setup.layout.OutputFrameBytes() : 0;
    // Packets of the clock at the highest rate are buffered too.
    const std::uint64_t packet = CStreamClock::PacketFrames(setup.maxRate) *
                                 std::max(setup.layout.InputFrameBytes(), setup.layout.OutputFrameBytes());
    if (input > kMaxRingBytes || output > kMaxRingBytes || packet > kMaxRingBytes) {
        return false;
    }
    sizes.input = static_cast<std::uint32_t>(input);
    sizes.output = static_cast<std::uint32_t>(output);
    return true;
}

CUnitStream::CUnitStream(const CStreamSetup& setup, const CRingSizes& sizes, CUniqueHandle dataEvent,
                         CStreamStatistics& statistics, const std::atomic<bool>& stalled)
    : m_setup(setup), m_dataEvent(std::move(dataEvent)), m_statistics(statistics), m_stalled(stalled),
      m_hasInput(HasInput(setup)), m_hasOutput(HasOutput(setup)), m_inputCapacity(sizes.input),
      m_outputCapacity(sizes.output) {}

CUnitStream::~CUnitStream() { Stop(); }

bool CUnitStream::CreateRings() {
    const CFrameLayout& layout = m_setup.layout;
    const auto maxPacket = static_cast<std::size_t>(CStreamClock::PacketFrames(m_setup.maxRate));
    m_played.assign(maxPacket * layout.OutputFrameBytes(), layout.silence);
    m_captured.assign(maxPacket * layout.InputFrameBytes(), layout.silence);
    m_signal.Setup(m_setup.signal, layout, m_setup.loopbackLatency, static_cast<std::uint32_t>(maxPacket));
    m_stamps.Create(m_setup.instanceId);
    return m_rings.Create(m_inputCapacity, m_outputCapacity);
}

void CUnitStream::Start(std::uint32_t rate) {
    Stop();
    m_playing = false;
    m_signal.Restart();
    m_stamps.Restart();
    const std::uint32_t clockRate = std::min(rate, m_setup.maxRate);
    const std::uint64_t slack = SlackFrames(clockRate, m_setup.slackMs);
    m_outputStartBytes = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(OutputStartFrames(m_setup.request, slack) * m_setup.layout.OutputFrameBytes(),
                                m_outputCapacity));
    m_clock = std::make_unique<CStreamClock>(
        clockRate, slack, [this](std::uint32_t frames) { MovePacket(frames); }, m_statistics, m_stalled);
}

void CUnitStream::Stop() { m_clock.reset(); }

void CUnitStream::RaiseError(bool input, bool output) {
    if (input) {
        InterlockedExchange(&m_rings.InputRing()->errorFlag, 1);
        m_statistics.CountErrorFlag();
    }
    if (output) {
        InterlockedExchange(&m_rings.OutputRing()->errorFlag, 1);
        m_statistics.CountErrorFlag();
    }
    WakeClient();
}

void CUnitStream::CorruptHeaders(bool input, bool output) {
    // A fill beyond the capacity: user mode must treat the ring as broken, not follow it.
    for (RING_HEADER* ring : {input ? m_rings.InputRing() : nullptr, output ? m_rings.OutputRing() : nullptr}) {
        if (ring != nullptr) {
            InterlockedExchange(&ring->fill, static_cast<LONG>(ring->capacity) + 4096);
        }
    }
    WakeClient();
}

void CUnitStream::WakeClient() {
    // The event was checked at preparation; a failure now would leave the client
    // waiting for nothing, so it is counted where tests and people look.
    if (!SetEvent(m_dataEvent.Get())) {
        m_statistics.CountDataEventFailure();
    }
}

void CUnitStream::ClaimCapacity(bool input, std::uint32_t bytes) {
    RING_HEADER* ring = input ? m_rings.InputRing() : m_rings.OutputRing();
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&ring->capacity), static_cast<LONG>(bytes));
    WakeClient();
}

void CUnitStream::MovePacket(std::uint32_t frames) {
    bool wake = false;
    const unsigned char* played = m_hasOutput ? Play(frames, wake) : nullptr;
    if (m_hasInput) {
        Capture(played, frames, wake);
    }
    // One wake-up per packet, after both rings have changed.
    if (wake) {
        WakeClient();
    }
}

const unsigned char* CUnitStream::Play(std::uint32_t frames, bool& wake) {
    RING_HEADER* ring = m_rings.OutputRing();
    const std::uint32_t frameBytes = m_setup.layout.OutputFrameBytes();
    const auto fill = static_cast<std::uint32_t>(std::max<LONG>(ReadFill(ring), 0));
    if (!m_playing && fill >= std::min(m_outputStartBytes, m_outputCapacity)) {
        m_playing = true;
    }
    std::memset(m_played.data(), m_setup.layout.silence, static_cast<std::size_t>(frames) * frameBytes);
    if (!m_playing) {
        // Still filling up: a client without inputs waits for the event to write more.
        wake = true;
        return m_played.data();
    }
    const std::uint32_t taken = std::min({frames, fill / frameBytes, m_outputCapacity / frameBytes});
    if (taken != 0) {
        CopyOut(ring, m_outputCapacity, m_outputRead, m_played.data(), taken * frameBytes);
        InterlockedExchangeAdd(&ring->fill, -static_cast<LONG>(taken * frameBytes));
        wake = true;
    }
    m_statistics.AddOutput(taken, frames - taken, fill);
    return m_played.data();
}

void CUnitStream::Capture(const unsigned char* played, std::uint32_t frames, bool& wake) {
    RING_HEADER* ring = m_rings.InputRing();
    const std::uint32_t frameBytes = m_setup.layout.InputFrameBytes();
    m_signal.Capture(played, frames, m_captured.data());
    const auto fill = static_cast<std::uint32_t>(std::max<LONG>(ReadFill(ring), 0));
    const std::uint32_t room = m_inputCapacity > fill ? m_inputCapacity - fill : 0;
    const std::uint32_t stored = std::min(frames, room / frameBytes);
    if (stored != 0) {
        CopyIn(ring, m_inputCapacity, m_inputWrite, m_captured.data(), stored * frameBytes);
        // Stamped just before the fill is raised: a client that sees the frames finds their stamp.
        m_stamps.Add(stored);
        InterlockedExchangeAdd(&ring->fill, static_cast<LONG>(stored * frameBytes));
        wake = true;
    }
    m_statistics.AddInput(stored, frames - stored, fill + stored * frameBytes);
}

} // namespace Emu

/*
 * Fills capture buffers with silence, a counting pattern or the played signal after a delay. Setup
 * sizes the delay line and Capture then works without allocating. For loopback, Capture first
 * appends the played frames through PushPlayed and then takes as many from the head, so the line
 * holds exactly the latency between calls.
 */
#include "service/signal_source.h"

#include <algorithm>
#include <cstring>

namespace Emu {

void CSignalSource::Setup(ESignal signal, const CFrameLayout& layout, std::uint32_t latencyFrames,
                          std::uint32_t maxFrames) {
    m_signal = signal;
    m_layout = layout;
    m_latency = latencyFrames;
    m_counter = 1;
    // Capture pushes before it pops, so the line needs room for the latency plus one largest move.
    // With latency 3 and maxFrames 2 it has 5 slots: the first call writes slots 3 and 4 and reads
    // 0 and 1.
    m_lineFrames = latencyFrames + maxFrames;
    m_line.assign(static_cast<std::size_t>(m_lineFrames) * layout.InputFrameBytes(), layout.silence);
    Restart();
}

void CSignalSource::Restart() {
    std::fill(m_line.begin(), m_line.end(), m_layout.silence);
    m_head = 0;
    // The line counts as already holding the latency's worth of silence, which is what creates the
    // delay.
    m_count = m_latency;
}

void CSignalSource::PushPlayed(const unsigned char* played, std::uint32_t frames) {
    const std::uint32_t inBytes = m_layout.InputFrameBytes();
    const std::uint32_t outBytes = m_layout.OutputFrameBytes();
    // Only channels present on both sides are copied. Extra input channels keep the silence set
    // below, and extra output channels are dropped.
    const std::uint32_t common = std::min(m_layout.inputChannels, m_layout.outputChannels) * m_layout.sampleBytes;
    for (std::uint32_t f = 0; f < frames; ++f) {
        unsigned char* slot = m_line.data() + static_cast<std::size_t>((m_head + m_count) % m_lineFrames) * inBytes;
        std::memset(slot, m_layout.silence, inBytes);
        if (played != nullptr) {
            std::memcpy(slot, played + static_cast<std::size_t>(f) * outBytes, common);
        }
        ++m_count;
    }
}

void CSignalSource::Capture(const unsigned char* played, std::uint32_t frames, unsigned char* captured) {
    const std::uint32_t inBytes = m_layout.InputFrameBytes();
    switch (m_signal) {
    case ESignal::Silence:
        std::memset(captured, m_layout.silence, static_cast<std::size_t>(frames) * inBytes);
        return;
    case ESignal::Counter:
        // Channel c of frame n carries n + c, little-endian, in the sample's width.
        for (std::uint32_t f = 0; f < frames; ++f, ++m_counter) {
            for (std::uint32_t c = 0; c < m_layout.inputChannels; ++c) {
                // With two channels the first frame carries 1 and 2, the next 2 and 3. Bits above
                // the sample's width are cut off, so the pattern wraps there.
                const std::uint64_t value = m_counter + c;
                for (std::uint32_t b = 0; b < m_layout.sampleBytes; ++b) {
                    *captured++ = static_cast<unsigned char>(value >> (8 * b));
                }
            }
        }
        return;
    case ESignal::Loopback:
        PushPlayed(played, frames);
        for (std::uint32_t f = 0; f < frames; ++f) {
            std::memcpy(captured + static_cast<std::size_t>(f) * inBytes,
                        m_line.data() + static_cast<std::size_t>(m_head) * inBytes, inBytes);
            m_head = (m_head + 1) % m_lineFrames;
            --m_count;
        }
        return;
    }
}

} // namespace Emu

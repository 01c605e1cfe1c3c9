#include "engine/sample_copy.h"

#include <emmintrin.h>

#include <cstring>

namespace {

// One sample of a known width per step, so the compiler makes each a single move.
template <std::uint32_t Bytes>
void Gather(const std::uint8_t* source, std::uint32_t stride, std::uint32_t frames, std::uint8_t* target) noexcept {
    for (std::uint32_t i = 0; i < frames; ++i) {
        std::memcpy(target + i * Bytes, source + std::size_t{i} * stride, Bytes);
    }
}

template <std::uint32_t Bytes>
void Scatter(const std::uint8_t* source, std::uint32_t stride, std::uint32_t frames, std::uint8_t* target) noexcept {
    for (std::uint32_t i = 0; i < frames; ++i) {
        std::memcpy(target + std::size_t{i} * stride, source + i * Bytes, Bytes);
    }
}

std::size_t Start(const FrameSlot& slot, std::uint32_t frameOffset) noexcept {
    return std::size_t{slot.channel} * slot.bytesPerSample +
           std::size_t{frameOffset} * slot.unitChannels * slot.bytesPerSample;
}

// ---- Groups of channels, four frames at a time (SSE2, part of every x64 processor) ----
//
// A block is four frames of two or four neighbouring channels. Swapping rows
// and columns of that block is the copy both ways: frames in, channels out,
// or the reverse. A row holds the block's samples of one frame (or channel).

inline __m128i LoadRow(const std::uint8_t* at, std::uint32_t bytes) noexcept {
    switch (bytes) {
    case 16:
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    case 8:
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    default: {
        std::int32_t value;
        std::memcpy(&value, at, sizeof value);
        return _mm_cvtsi32_si128(value);
    }
    }
}

inline void StoreRow(std::uint8_t* at, __m128i row, std::uint32_t bytes) noexcept {
    switch (bytes) {
    case 16:
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), row);
        break;
    case 8:
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), row);
        break;
    default: {
        const std::int32_t value = _mm_cvtsi128_si32(row);
        std::memcpy(at, &value, sizeof value);
    }
    }
}

// Rows r[0..3] of (up to) four samples each become their columns.
template <std::uint32_t Bytes>
inline void Transpose(__m128i (&r)[4]) noexcept {
    if constexpr (Bytes == 4) {
        const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);
        const __m128i t1 = _mm_unpacklo_epi32(r[2], r[3]);
        const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]);
        const __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);
        r[0] = _mm_unpacklo_epi64(t0, t1);
        r[1] = _mm_unpackhi_epi64(t0, t1);
        r[2] = _mm_unpacklo_epi64(t2, t3);
        r[3] = _mm_unpackhi_epi64(t2, t3);
    } else {
        const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]);
        const __m128i t1 = _mm_unpacklo_epi16(r[2], r[3]);
        const __m128i u0 = _mm_unpacklo_epi32(t0, t1);
        const __m128i u1 = _mm_unpackhi_epi32(t0, t1);
        r[0] = u0;
        r[1] = _mm_unpackhi_epi64(u0, u0);
        r[2] = u1;
        r[3] = _mm_unpackhi_epi64(u1, u1);
    }
}

// Channels [0, Width) from `frame0` on, frames [0, frames) in blocks of four (frames % 4 == 0).
template <std::uint32_t Bytes, std::uint32_t Width>
void GatherGroup(const std::uint8_t* frame0, std::uint32_t stride, std::uint32_t frames,
                 std::uint8_t* const* hosts) noexcept {
    const __m128i zero = _mm_setzero_si128();
    for (std::uint32_t i = 0; i < frames; i += 4) {
        const std::uint8_t* rows = frame0 + std::size_t{i} * stride;
        __m128i r[4] = {zero, zero, zero, zero};
        for (std::uint32_t f = 0; f < 4; ++f) {
            r[f] = LoadRow(rows + f * stride, Width * Bytes);
        }
        Transpose<Bytes>(r);
        for (std::uint32_t c = 0; c < Width; ++c) {
            StoreRow(hosts[c] + std::size_t{i} * Bytes, r[c], 4 * Bytes);
        }
    }
}

template <std::uint32_t Bytes, std::uint32_t Width>
void ScatterGroup(const std::uint8_t* const* hosts, std::uint32_t stride, std::uint32_t frames,
                  std::uint8_t* frame0) noexcept {
    const __m128i zero = _mm_setzero_si128();
    for (std::uint32_t i = 0; i < frames; i += 4) {
        __m128i r[4] = {zero, zero, zero, zero};
        for (std::uint32_t c = 0; c < Width; ++c) {
            r[c] = LoadRow(hosts[c] + std::size_t{i} * Bytes, 4 * Bytes);
        }
        Transpose<Bytes>(r);
        std::uint8_t* rows = frame0 + std::size_t{i} * stride;
        for (std::uint32_t f = 0; f < 4; ++f) {
            StoreRow(rows + f * stride, r[f], Width * Bytes);
        }
    }
}

// How many channels from `first` on the next block copy takes: 4, 2, or 0 (one channel alone).
template <class Pointer>
std::uint32_t GroupWidth(Pointer const* hosts, std::uint32_t first, std::uint32_t channels) noexcept {
    const auto present = [&](std::uint32_t count) {
        for (std::uint32_t c = first; c < first + count; ++c) {
            if (c >= channels || hosts[c] == nullptr) {
                return false;
            }
        }
        return true;
    };
    return present(4) ? 4 : present(2) ? 2 : 0;
}

template <std::uint32_t Bytes>
void GatherBlocks(const std::uint8_t* frame0, std::uint32_t stride, std::uint32_t frames, std::uint32_t width,
                  std::uint8_t* const* hosts) noexcept {
    if (width == 4) {
        GatherGroup<Bytes, 4>(frame0, stride, frames, hosts);
    } else {
        GatherGroup<Bytes, 2>(frame0, stride, frames, hosts);
    }
}

template <std::uint32_t Bytes>
void ScatterBlocks(const std::uint8_t* const* hosts, std::uint32_t stride, std::uint32_t frames, std::uint32_t width,
                   std::uint8_t* frame0) noexcept {
    if (width == 4) {
        ScatterGroup<Bytes, 4>(hosts, stride, frames, frame0);
    } else {
        ScatterGroup<Bytes, 2>(hosts, stride, frames, frame0);
    }
}

} // namespace

void CopyFromPeriod(const std::uint8_t* period, const FrameSlot& slot, std::uint32_t frameOffset,
                    std::uint32_t frames, std::uint8_t* hostBuffer) noexcept {
    const std::uint8_t* source = period + Start(slot, frameOffset);
    const std::uint32_t stride = slot.unitChannels * slot.bytesPerSample;
    switch (slot.bytesPerSample) {
    case 2:
        Gather<2>(source, stride, frames, hostBuffer);
        break;
    case 3:
        Gather<3>(source, stride, frames, hostBuffer);
        break;
    case 4:
        Gather<4>(source, stride, frames, hostBuffer);
        break;
    default:
        for (std::uint32_t i = 0; i < frames; ++i) {
            std::memcpy(hostBuffer + std::size_t{i} * slot.bytesPerSample, source + std::size_t{i} * stride,
                        slot.bytesPerSample);
        }
    }
}

void CopyIntoPeriod(const std::uint8_t* hostBuffer, const FrameSlot& slot, std::uint32_t frameOffset,
                    std::uint32_t frames, std::uint8_t* period) noexcept {
    std::uint8_t* target = period + Start(slot, frameOffset);
    const std::uint32_t stride = slot.unitChannels * slot.bytesPerSample;
    switch (slot.bytesPerSample) {
    case 2:
        Scatter<2>(hostBuffer, stride, frames, target);
        break;
    case 3:
        Scatter<3>(hostBuffer, stride, frames, target);
        break;
    case 4:
        Scatter<4>(hostBuffer, stride, frames, target);
        break;
    default:
        for (std::uint32_t i = 0; i < frames; ++i) {
            std::memcpy(target + std::size_t{i} * stride, hostBuffer + std::size_t{i} * slot.bytesPerSample,
                        slot.bytesPerSample);
        }
    }
}

void CopyUnitFromPeriod(const std::uint8_t* period, const UnitSlots& unit, std::uint32_t frameOffset,
                        std::uint32_t frames, std::uint8_t* const* hostBuffers) noexcept {
    const std::uint32_t bytes = unit.bytesPerSample;
    const std::uint32_t stride = unit.unitChannels * bytes;
    const std::uint8_t* frame0 = period + std::size_t{frameOffset} * stride;
    // The frames the block copies cover; the one-channel copy takes the rest.
    const std::uint32_t blocked = bytes == 2 || bytes == 4 ? frames - frames % 4 : 0;
    for (std::uint32_t c = 0; c < unit.unitChannels;) {
        const std::uint32_t width = blocked != 0 ? GroupWidth(hostBuffers, c, unit.unitChannels) : 0;
        if (width == 0) {
            if (hostBuffers[c] != nullptr) {
                CopyFromPeriod(period, {c, unit.unitChannels, bytes}, frameOffset, frames, hostBuffers[c]);
            }
            ++c;
            continue;
        }
        if (bytes == 4) {
            GatherBlocks<4>(frame0 + c * bytes, stride, blocked, width, hostBuffers + c);
        } else {
            GatherBlocks<2>(frame0 + c * bytes, stride, blocked, width, hostBuffers + c);
        }
        for (std::uint32_t k = c; k < c + width; ++k) {
            CopyFromPeriod(period, {k, unit.unitChannels, bytes}, frameOffset + blocked, frames - blocked,
                           hostBuffers[k] + std::size_t{blocked} * bytes);
        }
        c += width;
    }
}

void CopyUnitIntoPeriod(const std::uint8_t* const* hostBuffers, const UnitSlots& unit, std::uint32_t frameOffset,
                        std::uint32_t frames, std::uint8_t* period) noexcept {
    const std::uint32_t bytes = unit.bytesPerSample;
    const std::uint32_t stride = unit.unitChannels * bytes;
    std::uint8_t* frame0 = period + std::size_t{frameOffset} * stride;
    const std::uint32_t blocked = bytes == 2 || bytes == 4 ? frames - frames % 4 : 0;
    for (std::uint32_t c = 0; c < unit.unitChannels;) {
        const std::uint32_t width = blocked != 0 ? GroupWidth(hostBuffers, c, unit.unitChannels) : 0;
        if (width == 0) {
            if (hostBuffers[c] != nullptr) {
                CopyIntoPeriod(hostBuffers[c], {c, unit.unitChannels, bytes}, frameOffset, frames, period);
            }
            ++c;
            continue;
        }
        if (bytes == 4) {
            ScatterBlocks<4>(hostBuffers + c, stride, blocked, width, frame0 + c * bytes);
        } else {
            ScatterBlocks<2>(hostBuffers + c, stride, blocked, width, frame0 + c * bytes);
        }
        for (std::uint32_t k = c; k < c + width; ++k) {
            CopyIntoPeriod(hostBuffers[k] + std::size_t{blocked} * bytes, {k, unit.unitChannels, bytes},
                           frameOffset + blocked, frames - blocked, period);
        }
        c += width;
    }
}

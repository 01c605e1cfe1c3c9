#include "engine/sample_copy.h"

#include <cpuid.h>
#include <emmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <atomic>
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

// Channels [0, Width) from `frame0` on, frames [first, first + count) in blocks of four (count % 4 == 0).
template <std::uint32_t Bytes, std::uint32_t Width>
void GatherGroup(const std::uint8_t* frame0, std::uint32_t stride, std::uint32_t first, std::uint32_t count,
                 std::uint8_t* const* hosts) noexcept {
    const __m128i zero = _mm_setzero_si128();
    for (std::uint32_t i = first; i < first + count; i += 4) {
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
void ScatterGroup(const std::uint8_t* const* hosts, std::uint32_t stride, std::uint32_t first, std::uint32_t count,
                  std::uint8_t* frame0) noexcept {
    const __m128i zero = _mm_setzero_si128();
    for (std::uint32_t i = first; i < first + count; i += 4) {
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

// ---- 24-bit groups with byte shuffles (SSSE3, chosen at run time) ----
//
// A block is four frames of four (or two) channels of 3-byte samples. Four
// channels: byte interleaves and shuffles turn the block's four lines (a
// frame's four samples, or a channel's four frames) into its four columns
// (Square24). Two channels: a shuffle widens the samples to 4-byte lanes, the
// 32-bit transpose above swaps rows and columns, and a second shuffle packs
// them again. Lines move 16 bytes wide wherever the bytes beyond them are ours
// to read (and, for stores, are written again later in the same copy).

#define ORN6_SSSE3 __attribute__((target("ssse3")))

// Row bytes 0-11 (four 3-byte samples) into four 4-byte lanes, and back.
ORN6_SSSE3 inline __m128i Widen24(__m128i row) noexcept {
    return _mm_shuffle_epi8(row, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
}
ORN6_SSSE3 inline __m128i Pack24(__m128i lanes) noexcept {
    return _mm_shuffle_epi8(lanes, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
}

// Exactly `bytes` (6 or 12) bytes, the rest zero.
inline __m128i LoadExact24(const std::uint8_t* at, std::uint32_t bytes) noexcept {
    std::int32_t low;
    std::memcpy(&low, at, sizeof low);
    if (bytes == 6) {
        std::uint16_t high;
        std::memcpy(&high, at + 4, sizeof high);
        return _mm_insert_epi16(_mm_cvtsi32_si128(low), high, 2);
    }
    std::int32_t top;
    std::memcpy(&top, at + 8, sizeof top);
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), _mm_cvtsi32_si128(top));
}

inline void StoreExact24(std::uint8_t* at, __m128i row, std::uint32_t bytes) noexcept {
    if (bytes == 6) {
        const std::int32_t low = _mm_cvtsi128_si32(row);
        const auto high = static_cast<std::uint16_t>(_mm_extract_epi16(row, 2));
        std::memcpy(at, &low, sizeof low);
        std::memcpy(at + 4, &high, sizeof high);
        return;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), row);
    const std::int32_t top = _mm_cvtsi128_si32(_mm_srli_si128(row, 8));
    std::memcpy(at + 8, &top, sizeof top);
}

// Four lines of four samples (12 bytes each) become their columns: out[k]
// holds sample k of every line, in line order, in bytes 0-11 (the rest zero).
// Two rounds of byte interleaves gather byte j of every line side by side; a
// shuffle (two, where a sample straddles four-byte groups) picks each column.
// A line is read 16 bytes wide, so it needs 16 bytes of room; lines from
// `wideLines` on are read exactly instead.
template <bool Tail>
ORN6_SSSE3 inline void Square24(const std::uint8_t* const (&lines)[4], std::uint32_t wideLines,
                                __m128i (&out)[4]) noexcept {
    __m128i r[4];
    for (std::uint32_t l = 0; l < 4; ++l) {
        r[l] = Tail && l >= wideLines ? LoadExact24(lines[l], 12)
                                      : _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[l]));
    }
    const __m128i low01 = _mm_unpacklo_epi8(r[0], r[1]);
    const __m128i low23 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i high01 = _mm_unpackhi_epi8(r[0], r[1]);
    const __m128i high23 = _mm_unpackhi_epi8(r[2], r[3]);
    // Byte j of line l at 4 * (j % 4) + l: bytes 0-3 in z0, 4-7 in z1, 8-11 in z2.
    const __m128i z0 = _mm_unpacklo_epi16(low01, low23);
    const __m128i z1 = _mm_unpackhi_epi16(low01, low23);
    const __m128i z2 = _mm_unpacklo_epi16(high01, high23);
    constexpr char x = -1;
    out[0] = _mm_shuffle_epi8(z0, _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, x, x, x, x));
    out[1] = _mm_or_si128(_mm_shuffle_epi8(z0, _mm_setr_epi8(12, x, x, 13, x, x, 14, x, x, 15, x, x, x, x, x, x)),
                          _mm_shuffle_epi8(z1, _mm_setr_epi8(x, 0, 4, x, 1, 5, x, 2, 6, x, 3, 7, x, x, x, x)));
    out[2] = _mm_or_si128(_mm_shuffle_epi8(z1, _mm_setr_epi8(8, 12, x, 9, 13, x, 10, 14, x, 11, 15, x, x, x, x, x)),
                          _mm_shuffle_epi8(z2, _mm_setr_epi8(x, x, 0, x, x, 1, x, x, 2, x, x, 3, x, x, x, x)));
    out[3] = _mm_shuffle_epi8(z2, _mm_setr_epi8(4, 8, 12, 5, 9, 13, 6, 10, 14, 7, 11, 15, x, x, x, x));
}

// One block: four rows of Width samples in, four samples of each channel out.
// Rows from `wideRows` on are loaded exactly (a 16-byte load would reach past
// the copy's last frame); a tail block stores exactly 12 bytes per channel.
template <std::uint32_t Width, bool Tail>
ORN6_SSSE3 inline void GatherBlock24(const std::uint8_t* rows, std::uint32_t stride, std::uint32_t wideRows,
                                     std::uint8_t* const (&outs)[Width]) noexcept {
    __m128i r[4];
    if constexpr (Width == 4) {
        const std::uint8_t* const lines[4] = {rows, rows + stride, rows + 2 * stride, rows + 3 * stride};
        Square24<Tail>(lines, wideRows, r);
    } else {
        for (std::uint32_t f = 0; f < 4; ++f) {
            const std::uint8_t* at = rows + f * stride;
            r[f] = Widen24(!Tail || f < wideRows ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(at))
                                                 : LoadExact24(at, Width * 3));
        }
        Transpose<4>(r);
        for (__m128i& column : r) {
            column = Pack24(column);
        }
    }
    for (std::uint32_t c = 0; c < Width; ++c) {
        if (Tail) {
            StoreExact24(outs[c], r[c], 12);
        } else {
            // Beyond the 12 bytes lies the next block, written next.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[c]), r[c]);
        }
    }
}

// Channels [0, Width) from `frame0` on, frames [first, first + count) in blocks
// of four (count % 4 == 0). When these are the copy's last blocks (`last`), the
// last block reads and writes exactly; `tailRoom`, the bytes from the group's
// first sample to the end of its frame, decides how many of its rows may still
// be read 16 bytes wide.
template <std::uint32_t Width>
ORN6_SSSE3 void GatherGroup24(const std::uint8_t* frame0, std::uint32_t stride, std::uint32_t first,
                              std::uint32_t count, bool last, std::uint32_t tailRoom,
                              std::uint8_t* const* hosts) noexcept {
    std::uint8_t* outs[Width];
    for (std::uint32_t c = 0; c < Width; ++c) {
        outs[c] = hosts[c] + std::size_t{first} * 3;
    }
    const std::uint32_t body = first + (last ? count - 4 : count);
    for (std::uint32_t i = first; i < body; i += 4) {
        GatherBlock24<Width, false>(frame0 + std::size_t{i} * stride, stride, 4, outs);
        for (std::uint8_t*& out : outs) {
            out += 12;
        }
    }
    if (!last) {
        return;
    }
    // A wide read of a row needs this many bytes from the group's first sample on.
    constexpr std::uint32_t kReach = 16;
    std::uint32_t wideRows = 0;
    while (wideRows < 4 && (3 - wideRows) * stride + tailRoom >= kReach) {
        ++wideRows;
    }
    GatherBlock24<Width, true>(frame0 + std::size_t{body} * stride, stride, wideRows, outs);
}

// One block the other way. A tail block loads exactly 12 bytes per channel;
// wide stores overwrite the 4 bytes after each row.
template <std::uint32_t Width, bool Tail, bool WideStores>
ORN6_SSSE3 inline void ScatterBlock24(const std::uint8_t* const (&ins)[Width], std::uint32_t stride,
                                      std::uint8_t* rows) noexcept {
    // Beyond a channel's 12 bytes lies its next block, unless this is the last.
    __m128i r[4];
    if constexpr (Width == 4) {
        Square24<Tail>(ins, 0, r);
    } else {
        const __m128i zero = _mm_setzero_si128();
        r[2] = r[3] = zero;
        for (std::uint32_t c = 0; c < Width; ++c) {
            r[c] = Widen24(Tail ? LoadExact24(ins[c], 12) : _mm_loadu_si128(reinterpret_cast<const __m128i*>(ins[c])));
        }
        Transpose<4>(r);
        for (__m128i& row : r) {
            row = Pack24(row);
        }
    }
    for (std::uint32_t f = 0; f < 4; ++f) {
        if (WideStores) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + f * stride), r[f]);
        } else {
            StoreExact24(rows + f * stride, r[f], Width * 3);
        }
    }
}

template <std::uint32_t Width, bool WideStores>
ORN6_SSSE3 void ScatterRows24(const std::uint8_t* const* hosts, std::uint32_t stride, std::uint32_t first,
                              std::uint32_t count, bool last, std::uint8_t* frame0) noexcept {
    const std::uint8_t* ins[Width];
    for (std::uint32_t c = 0; c < Width; ++c) {
        ins[c] = hosts[c] + std::size_t{first} * 3;
    }
    const std::uint32_t body = first + (last ? count - 4 : count);
    for (std::uint32_t i = first; i < body; i += 4) {
        ScatterBlock24<Width, false, WideStores>(ins, stride, frame0 + std::size_t{i} * stride);
        for (const std::uint8_t*& in : ins) {
            in += 12;
        }
    }
    if (last) {
        ScatterBlock24<Width, true, WideStores>(ins, stride, frame0 + std::size_t{body} * stride);
    }
}

// As GatherGroup24, the other way. `wideStores`: the 4 bytes after each row
// belong to channels this copy writes afterwards.
template <std::uint32_t Width>
ORN6_SSSE3 void ScatterGroup24(const std::uint8_t* const* hosts, std::uint32_t stride, std::uint32_t first,
                               std::uint32_t count, bool last, bool wideStores, std::uint8_t* frame0) noexcept {
    if (wideStores) {
        ScatterRows24<Width, true>(hosts, stride, first, count, last, frame0);
    } else {
        ScatterRows24<Width, false>(hosts, stride, first, count, last, frame0);
    }
}

bool ProcessorHasSsse3() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
}

// The best path the processor has, chosen when the module loads.
std::atomic<SampleCopyPath> g_copyPath{ProcessorHasSsse3() ? SampleCopyPath::Ssse3 : SampleCopyPath::Sse2};

bool UsesShuffles(std::uint32_t bytes) noexcept {
    return bytes == 3 && g_copyPath.load(std::memory_order_relaxed) == SampleCopyPath::Ssse3;
}

// The block copies go tile by tile over the frames, every group of a tile
// before the next tile, so the frames of a wide unit are still in the cache
// when the next group reads them: a tile holds about this many bytes of frames.
constexpr std::uint32_t kTileBytes = 16 * 1024;

// One group of `width` channels from channel `c` on, frames [first, first + count).
void GatherRun(const std::uint8_t* frame0, const UnitSlots& unit, std::uint32_t c, std::uint32_t width,
               std::uint32_t first, std::uint32_t count, bool last, std::uint8_t* const* hosts) noexcept {
    const std::uint32_t bytes = unit.bytesPerSample;
    const std::uint32_t stride = unit.unitChannels * bytes;
    const std::uint8_t* group = frame0 + c * bytes;
    const std::uint32_t key = bytes * 8 + width;
    switch (key) {
    case 4 * 8 + 4:
        return GatherGroup<4, 4>(group, stride, first, count, hosts + c);
    case 4 * 8 + 2:
        return GatherGroup<4, 2>(group, stride, first, count, hosts + c);
    case 2 * 8 + 4:
        return GatherGroup<2, 4>(group, stride, first, count, hosts + c);
    case 2 * 8 + 2:
        return GatherGroup<2, 2>(group, stride, first, count, hosts + c);
    case 3 * 8 + 4:
        return GatherGroup24<4>(group, stride, first, count, last, stride - c * bytes, hosts + c);
    default:
        return GatherGroup24<2>(group, stride, first, count, last, stride - c * bytes, hosts + c);
    }
}

void ScatterRun(const std::uint8_t* const* hosts, const UnitSlots& unit, std::uint32_t c, std::uint32_t width,
                std::uint32_t first, std::uint32_t count, bool last, std::uint8_t* frame0) noexcept {
    const std::uint32_t bytes = unit.bytesPerSample;
    const std::uint32_t stride = unit.unitChannels * bytes;
    std::uint8_t* group = frame0 + c * bytes;
    const std::uint32_t key = bytes * 8 + width;
    switch (key) {
    case 4 * 8 + 4:
        return ScatterGroup<4, 4>(hosts + c, stride, first, count, group);
    case 4 * 8 + 2:
        return ScatterGroup<4, 2>(hosts + c, stride, first, count, group);
    case 2 * 8 + 4:
        return ScatterGroup<2, 4>(hosts + c, stride, first, count, group);
    case 2 * 8 + 2:
        return ScatterGroup<2, 2>(hosts + c, stride, first, count, group);
    case 3 * 8 + 4: {
        // Wide rows overwrite the next group's first bytes, which that group writes afterwards.
        const bool nextGroupFollows = GroupWidth(hosts, c + 4, unit.unitChannels) == 4;
        return ScatterGroup24<4>(hosts + c, stride, first, count, last, nextGroupFollows, group);
    }
    default:
        return ScatterGroup24<2>(hosts + c, stride, first, count, last, false, group);
    }
}

// The frames a unit's block copies cover (whole blocks of four); the one-channel copies take the rest.
std::uint32_t BlockedFrames(std::uint32_t bytes, std::uint32_t frames) noexcept {
    return bytes == 2 || bytes == 4 || UsesShuffles(bytes) ? frames - frames % 4 : 0;
}

// Calls block(c, width, first, count, last) for each group of channels with
// buffers, tile by tile over the blocked frames, then one(c, first, count) for
// what the blocks leave: whole channels without a group, and the frames after
// the blocks of the grouped ones.
template <class Pointer, class Block, class One>
void ForEachPart(Pointer const* hosts, std::uint32_t channels, std::uint32_t frameBytes, std::uint32_t frames,
                 std::uint32_t blocked, Block block, One one) noexcept {
    const std::uint32_t tileFrames = std::max<std::uint32_t>(64, kTileBytes / frameBytes / 4 * 4);
    for (std::uint32_t first = 0; first < blocked; first += tileFrames) {
        const std::uint32_t count = std::min(tileFrames, blocked - first);
        for (std::uint32_t c = 0; c < channels;) {
            const std::uint32_t width = GroupWidth(hosts, c, channels);
            if (width != 0) {
                block(c, width, first, count, first + count == blocked);
            }
            c += width != 0 ? width : 1;
        }
    }
    for (std::uint32_t c = 0; c < channels;) {
        const std::uint32_t width = blocked != 0 ? GroupWidth(hosts, c, channels) : 0;
        if (width == 0) {
            if (hosts[c] != nullptr) {
                one(c, 0, frames);
            }
            ++c;
            continue;
        }
        for (std::uint32_t k = c; k < c + width; ++k) {
            one(k, blocked, frames - blocked);
        }
        c += width;
    }
}

} // namespace

SampleCopyPath ActiveCopyPath() noexcept { return g_copyPath.load(); }

bool UseCopyPath(SampleCopyPath path) noexcept {
    if (path == SampleCopyPath::Ssse3 && !ProcessorHasSsse3()) {
        return false;
    }
    g_copyPath.store(path);
    return true;
}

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
    const std::uint8_t* frame0 = period + std::size_t{frameOffset} * unit.unitChannels * bytes;
    ForEachPart(
        hostBuffers, unit.unitChannels, unit.unitChannels * bytes, frames, BlockedFrames(bytes, frames),
        [&](std::uint32_t c, std::uint32_t width, std::uint32_t first, std::uint32_t count, bool last) {
            GatherRun(frame0, unit, c, width, first, count, last, hostBuffers);
        },
        [&](std::uint32_t c, std::uint32_t first, std::uint32_t count) {
            CopyFromPeriod(period, {c, unit.unitChannels, bytes}, frameOffset + first, count,
                           hostBuffers[c] + std::size_t{first} * bytes);
        });
}

void CopyUnitIntoPeriod(const std::uint8_t* const* hostBuffers, const UnitSlots& unit, std::uint32_t frameOffset,
                        std::uint32_t frames, std::uint8_t* period) noexcept {
    const std::uint32_t bytes = unit.bytesPerSample;
    std::uint8_t* frame0 = period + std::size_t{frameOffset} * unit.unitChannels * bytes;
    ForEachPart(
        hostBuffers, unit.unitChannels, unit.unitChannels * bytes, frames, BlockedFrames(bytes, frames),
        [&](std::uint32_t c, std::uint32_t width, std::uint32_t first, std::uint32_t count, bool last) {
            ScatterRun(hostBuffers, unit, c, width, first, count, last, frame0);
        },
        [&](std::uint32_t c, std::uint32_t first, std::uint32_t count) {
            CopyIntoPeriod(hostBuffers[c] + std::size_t{first} * bytes, {c, unit.unitChannels, bytes},
                           frameOffset + first, count, period);
        });
}

// The copies between one unit's period of interleaved frames and the host's
// per-channel buffers: bytes as they are, no conversion. The engine copies a
// whole unit at once: it reads the period front to back, and moves groups of
// channels with vector transposes (SSE2 for 16- and 32-bit samples, SSSE3 byte
// shuffles for 24-bit ones where the processor has them); the one-channel
// copies serve the channels those do not cover.
#pragma once

#include <cstdint>

// Where one channel's samples lie inside a unit's period buffer.
struct FrameSlot {
    std::uint32_t channel;       // channel within the unit
    std::uint32_t unitChannels;  // channels of the unit in this direction
    std::uint32_t bytesPerSample;
};

// Copies `frames` samples of the slot's channel, starting at frame
// `frameOffset` of the period, into the host buffer (input side).
void CopyFromPeriod(const std::uint8_t* period, const FrameSlot& slot, std::uint32_t frameOffset,
                    std::uint32_t frames, std::uint8_t* hostBuffer) noexcept;

// Copies `frames` samples from the host buffer into the slot's channel of the
// period, starting at frame `frameOffset` (output side). Other channels of the
// period are left as they are.
void CopyIntoPeriod(const std::uint8_t* hostBuffer, const FrameSlot& slot, std::uint32_t frameOffset,
                    std::uint32_t frames, std::uint8_t* period) noexcept;

// Where a whole unit's samples lie: `hostBuffers[c]` is the host buffer of the
// unit's channel c, or null where the host created none.
struct UnitSlots {
    std::uint32_t unitChannels;
    std::uint32_t bytesPerSample;
};

// Every channel with a host buffer, frames [frameOffset, frameOffset + frames) of the period.
void CopyUnitFromPeriod(const std::uint8_t* period, const UnitSlots& unit, std::uint32_t frameOffset,
                        std::uint32_t frames, std::uint8_t* const* hostBuffers) noexcept;
// Every channel with a host buffer into the period; channels without one are left as they are.
void CopyUnitIntoPeriod(const std::uint8_t* const* hostBuffers, const UnitSlots& unit, std::uint32_t frameOffset,
                        std::uint32_t frames, std::uint8_t* period) noexcept;

// The instructions the whole-unit copies use. SSE2 is part of every x64
// processor; SSSE3 adds the byte shuffles that move 24-bit samples in groups.
enum class SampleCopyPath { Sse2, Ssse3 };
// The path in use: the best the processor has, unless UseCopyPath chose another.
SampleCopyPath ActiveCopyPath() noexcept;
// Makes every later copy use `path` (tests and the benchmark compare the two);
// false, and nothing changes, when the processor lacks it.
bool UseCopyPath(SampleCopyPath path) noexcept;

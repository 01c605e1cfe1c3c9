// The two copies between one unit's period of interleaved frames and the
// host's per-channel buffers: bytes as they are, no conversion.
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

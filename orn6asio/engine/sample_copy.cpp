#include "engine/sample_copy.h"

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

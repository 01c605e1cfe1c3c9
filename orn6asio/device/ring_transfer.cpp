/*
 * Copies periods between local buffers and rings shared with the kernel driver, in at most two
 * pieces where a ring wraps. Each transfer checks the header, copies, moves its own offset and
 * only then changes the shared fill, which hands the bytes or the freed space to the other side.
 */
#include "device/ring_transfer.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// The sign test must precede the cast, which would turn a negative fill into a huge count. An
// offset equal to the capacity is rejected too, because Advance wraps it to 0.
bool IsPlausible(const RING_HEADER& ring, std::uint32_t capacity, LONG fill, std::uint32_t offset) {
    return RingKeepsCapacity(ring, capacity) && IsUsableCapacity(capacity) && fill >= 0 &&
           static_cast<std::uint32_t>(fill) <= capacity && offset < capacity;
}

// Offset after moving `count` bytes from `offset` in a ring of `capacity` bytes.
std::uint32_t Advance(std::uint32_t offset, std::uint32_t count, std::uint32_t capacity) {
    // Needs offset < capacity and count <= capacity. With capacity 1000, offset 900 and count 300,
    // toEnd is 100 and the result 200. Comparing with toEnd first avoids a sum that could
    // overflow.
    const std::uint32_t toEnd = capacity - offset;
    return count < toEnd ? offset + count : count - toEnd;
}

} // namespace

// Exchanging 0 for 0 never alters the fill; it serves as an atomic read with a full barrier.
LONG ReadRingFill(RING_HEADER& ring) { return InterlockedCompareExchange(&ring.fill, 0, 0); }

LONG TakeRingError(RING_HEADER& ring) { return InterlockedExchange(&ring.errorFlag, 0); }

bool IsUsableCapacity(std::uint32_t capacity) {
    return capacity != 0 && capacity <= static_cast<std::uint32_t>(LONG_MAX);
}

bool RingKeepsCapacity(const RING_HEADER& ring, std::uint32_t capacity) {
    // The volatile access forces a fresh read of shared memory on each call.
    return *static_cast<const volatile std::uint32_t*>(&ring.capacity) == capacity;
}

InputDrainResult DrainInputRing(RING_HEADER& ring, std::uint32_t capacity, PERIOD_BUFFER& period,
                                std::uint32_t threshold) {
    std::uint8_t* const data = RingData(ring);
    // Loops because the kernel driver may add data during a copy. The header is checked anew each
    // round.
    for (;;) {
        const LONG fill = ReadRingFill(ring);
        const std::uint32_t offset = ring.readOffset;
        if (!IsPlausible(ring, capacity, fill, offset) || period.Filled > period.Size) {
            return {InputDrain::Corrupt, false};
        }
        if (static_cast<std::uint32_t>(fill) <= threshold) {
            return {InputDrain::NeedData, false};
        }
        const std::uint32_t count =
            std::min(static_cast<std::uint32_t>(fill) - threshold, period.Size - period.Filled);
        const std::uint32_t first = std::min(count, capacity - offset);
        std::uint8_t* const destination = period.Bytes() + period.Filled;
        std::memcpy(destination, data + offset, first);
        std::memcpy(destination + first, data, count - first);
        ring.readOffset = Advance(offset, count, capacity);

        // Lowered only after the copy, since the kernel driver may reuse the space at once. The
        // call returns the old fill, hence the second subtraction.
        const LONG remaining = InterlockedExchangeAdd(&ring.fill, -static_cast<LONG>(count)) - static_cast<LONG>(count);
        const bool ranDry = remaining <= 0;
        period.Filled += count;
        if (period.Filled >= period.Size) {
            return {InputDrain::PeriodComplete, ranDry};
        }
        if (ranDry) {
            return {InputDrain::NeedData, true};
        }
    }
}

bool InputRingAboveThreshold(RING_HEADER& ring, std::uint32_t threshold) {
    const LONG fill = ReadRingFill(ring);
    // Testing the sign first keeps a negative fill from passing as a large unsigned one.
    return fill > 0 && static_cast<std::uint32_t>(fill) > threshold;
}

OutputRoom CheckOutputRoom(RING_HEADER& ring, std::uint32_t capacity, std::uint32_t size) {
    const LONG fill = ReadRingFill(ring);
    if (!IsPlausible(ring, capacity, fill, ring.writeOffset)) {
        return OutputRoom::Corrupt;
    }
    return capacity - static_cast<std::uint32_t>(fill) >= size ? OutputRoom::Room : OutputRoom::NoRoom;
}

// Does not test for free room; CheckOutputRoom answers that beforehand.
bool WriteOutputRing(RING_HEADER& ring, std::uint32_t capacity, const std::uint8_t* source, std::uint32_t size) {
    const std::uint32_t offset = ring.writeOffset;
    if (!IsPlausible(ring, capacity, ReadRingFill(ring), offset) || size > capacity) {
        return false;
    }
    std::uint8_t* const data = RingData(ring);
    const std::uint32_t first = std::min(size, capacity - offset);
    std::memcpy(data + offset, source, first);
    std::memcpy(data, source + first, size - first);
    ring.writeOffset = Advance(offset, size, capacity);
    // Raised last, so the fill never counts bytes not yet copied.
    InterlockedExchangeAdd(&ring.fill, static_cast<LONG>(size));
    return true;
}

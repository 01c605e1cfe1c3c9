// Moving periods through the sample rings that the kernel driver shares with us.
//
// A ring header lives in memory the kernel driver writes too, so every value
// read from it is checked before it steers a copy: an impossible header is a
// streaming error, never an access outside the ring. The capacity is the one
// the ring had when buffers were prepared; a header that later claims another
// one is corrupt. The fill word is only read and changed with interlocked
// operations, which also order the data accesses. The input ring's read offset
// and the output ring's write offset are ours alone.
#pragma once

#include <cstdint>

#include "device/period_buffer.h"
#include "device/wire_protocol.h"

inline std::uint8_t* RingData(RING_HEADER& ring) { return reinterpret_cast<std::uint8_t*>(&ring + 1); }

LONG ReadRingFill(RING_HEADER& ring);

// Reads and clears the error flag in one step; nonzero when the kernel driver raised it.
LONG TakeRingError(RING_HEADER& ring);

// A capacity a ring may have at all: nonzero, and within what a signed fill can count.
bool IsUsableCapacity(std::uint32_t capacity);

// True while the header still claims the capacity kept from preparation.
bool RingKeepsCapacity(const RING_HEADER& ring, std::uint32_t capacity);

enum class InputDrain {
    PeriodComplete, // the period holds Size bytes
    NeedData,       // the ring holds no more than the threshold: wait for the kernel driver
    Corrupt,        // the header holds an impossible value
};

struct InputDrainResult {
    InputDrain outcome;
    bool ranDry; // the ring was emptied: the data event must be reset
};

// Copies from the input ring into `period` until the period is full or the ring
// holds no more than `threshold` bytes (the input safety margin stays in the ring).
InputDrainResult DrainInputRing(RING_HEADER& ring, std::uint32_t capacity, PERIOD_BUFFER& period,
                                std::uint32_t threshold);

// True when the ring holds more than `threshold` bytes; false also for an impossible fill.
bool InputRingAboveThreshold(RING_HEADER& ring, std::uint32_t threshold);

enum class OutputRoom {
    Room,
    NoRoom,
    Corrupt,
};

// Whether the output ring has room for `size` more bytes.
OutputRoom CheckOutputRoom(RING_HEADER& ring, std::uint32_t capacity, std::uint32_t size);

// Appends `size` bytes at the write offset and raises the fill; false (nothing
// written) when the header is impossible or the period is larger than the ring.
bool WriteOutputRing(RING_HEADER& ring, std::uint32_t capacity, const std::uint8_t* data, std::uint32_t size);

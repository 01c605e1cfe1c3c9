// What createBuffers makes and disposeBuffers ends: the host's double buffers,
// the periods they are exchanged in, and how the host takes its buffer switch.
// Fixed from createBuffers to disposeBuffers, so the streaming thread reads it
// without a lock.
#pragma once

#include <cstdint>

#include "engine/host_buffers.h"
#include "host/iasio.h"

// The periods of one createBuffers.
struct StreamGeometry {
    std::uint32_t m_bufferFrames = 0;   // unit frames per half
    std::uint32_t m_periodFrames = 0;   // unit frames per period (equal to m_bufferFrames)
    std::uint32_t m_periodCount = 0;
    std::uint32_t m_hostBufferSize = 0; // host samples per half
    bool hasInputs = false;             // the duplex loop, else the output-only loop
};

struct CPreparedStream {
    CHostBuffers m_hostBuffers;
    StreamGeometry m_geometry;
    // 1 when the host takes bufferSwitchTimeInfo; m_asioTime is what it gets,
    // written by the streaming thread only.
    std::uint32_t m_timeInfoMode = 0;
    ASIOTime m_asioTime{};
};

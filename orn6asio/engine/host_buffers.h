// The host's double buffers and what they were made for: for each created
// channel its place on the units and its two halves, for each channel of the
// units its in-use flag, and the units' layout at creation. Every copy between
// the halves and the units' periods uses that layout, whatever the units
// report later (their layout follows their rate). Built by createBuffers on a
// host thread; fixed until disposeBuffers, so the streaming thread reads it
// without a lock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "device/device_set.h"
#include "engine/host_memory.h"
#include "host/iasio.h"

// Where a created channel lives: the unit (in open order) and the channel within it.
struct ChannelPlace {
    std::uint32_t unit;
    std::uint32_t channel;
};

// What the host's buffers are built for.
struct BufferShape {
    std::uint32_t inputCount = 0;  // channels of the opened units, all units together
    std::uint32_t outputCount = 0;
    std::uint32_t bufferFrames = 0; // unit frames in one half
    std::uint32_t bytesPerSample = 0;
    std::uint8_t silence = 0;
};

class CHostBuffers {
public:
    // Builds a buffer pair for each of the host's entries, in order, and writes
    // their addresses into the entries. ASE_InvalidParameter for an entry with a
    // channel out of range or used twice, ASE_NoMemory when memory runs out; on
    // any failure nothing is kept and no entry keeps an address.
    ASIOError Build(ASIOBufferInfo* infos, long count, const BufferShape& shape, CDeviceSet& units);
    void Free();
    // Clears the addresses Build wrote into the host's entries, once the buffers are gone.
    static void ForgetAddresses(ASIOBufferInfo* infos, long count);

    bool IsEmpty() const { return m_inputMap.empty() && m_outputMap.empty(); }
    bool IsActive(bool isInput, std::uint32_t channel) const;
    // True while the units have the layout the buffers were made for.
    bool FitsUnits(CDeviceSet& units) const;

    std::uint32_t BytesPerSample() const { return m_bytesPerSample; }
    const std::vector<UnitLayout>& Units() const { return m_units; }

    std::vector<std::uint32_t> m_inputInUse;
    std::vector<std::uint32_t> m_outputInUse;
    std::vector<ChannelPlace> m_inputMap;
    std::vector<ChannelPlace> m_outputMap;
    // Element i of half h is buffer h of the i-th created channel of that direction.
    std::array<std::vector<CHostBuffer>, 2> m_inputHalves;
    std::array<std::vector<CHostBuffer>, 2> m_outputHalves;
    // The same buffers by unit, as the whole-unit copies take them: element
    // [h][u][c] is buffer h of unit u's channel c, or null where the host created none.
    std::array<std::vector<std::vector<std::uint8_t*>>, 2> m_inputByUnit;
    std::array<std::vector<std::vector<std::uint8_t*>>, 2> m_outputByUnit;

private:
    void MapByUnit();

    ASIOError Fill(ASIOBufferInfo* infos, long count, const BufferShape& shape, CDeviceSet& units, long& handled);

    std::vector<UnitLayout> m_units;
    std::uint32_t m_bytesPerSample = 0;
};

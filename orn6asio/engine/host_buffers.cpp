/*
 * Turns the host's list of channel requests into paired buffers and the tables that find them by
 * request order and by unit. Build clears the old state and lets Fill check and allocate entry by
 * entry; Fill ends with MapByUnit, which needs the finished place and buffer lists. When Fill
 * fails or throws it leaves partial work behind, and Build undoes it.
 */
#include "engine/host_buffers.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "trace/trace.h"

namespace {

// {2E7D4B91-6A3C-4F18-B5D2-8C9E0A1B2C3D}
constexpr GUID kTraceMessages{0x2e7d4b91, 0x6a3c, 0x4f18, {0xb5, 0xd2, 0x8c, 0x9e, 0x0a, 0x1b, 0x2c, 0x3d}};

enum Message : USHORT {
    kEntryRefused = 1,
    kOutOfMemory,
    kBuilt,
};

constexpr char kOutOfRange[] = "Channel number is out of range";
constexpr char kOverlapped[] = "Channel is overlapped";

} // namespace

ASIOError CHostBuffers::Build(ASIOBufferInfo* infos, long count, const BufferShape& shape, CDeviceSet& units) {
    Free();
    // Lives outside the try block so that the rollback knows how far Fill came even after an
    // exception.
    long handled = 0;
    ASIOError result;
    try {
        result = Fill(infos, count, shape, units, handled);
    } catch (const std::bad_alloc&) {
        Trace(TraceLevel::Error, kTraceMessages, kOutOfMemory, handled);
        result = ASE_NoMemory;
    } catch (const std::out_of_range&) {
        Trace(TraceLevel::Error, kTraceMessages, kEntryRefused, kOutOfRange, handled);
        result = ASE_InvalidParameter;
    }
    if (result != ASE_OK) {
        Free();
        // Entries before `handled` have both addresses written. With a failure at entry 2, entries
        // 0 and 1 are cleared here; entry 2 was refused before it got an address or was cleared by
        // Fill.
        ForgetAddresses(infos, handled);
        return result;
    }
    Trace(TraceLevel::Information, kTraceMessages, kBuilt, m_inputMap.size(), m_outputMap.size(), shape.bufferFrames);
    return ASE_OK;
}

ASIOError CHostBuffers::Fill(ASIOBufferInfo* infos, long count, const BufferShape& shape, CDeviceSet& units,
                             long& handled) {
    // MapByUnit indexes by this copy with the places LocateChannel gives, unchecked, so the two
    // must describe the same layout.
    m_units = units.GetUnitLayouts();
    m_bytesPerSample = shape.bytesPerSample;
    const auto prepare = [](std::uint32_t channels, std::vector<std::uint32_t>& inUse,
                            std::vector<ChannelPlace>& map, std::array<std::vector<CHostBuffer>, 2>& halves) {
        if (channels == 0) {
            return;
        }
        inUse.assign(channels, 0);
        map.reserve(channels);
        halves[0].reserve(channels);
        halves[1].reserve(channels);
    };
    prepare(shape.inputCount, m_inputInUse, m_inputMap, m_inputHalves);
    prepare(shape.outputCount, m_outputInUse, m_outputMap, m_outputHalves);

    const std::size_t used = std::size_t{shape.bufferFrames} * shape.bytesPerSample;
    // Rounds the allocation up to a multiple of 4: 441 frames of 3 bytes use 1323 bytes and get
    // 1324. Only the used part is filled with the silence byte; the padding keeps Allocate's
    // zeros.
    const std::size_t size = (used + 3) & ~std::size_t{3};
    for (; handled < count; ++handled) {
        ASIOBufferInfo& info = infos[handled];
        const bool isInput = info.isInput != ASIOFalse;
        std::vector<std::uint32_t>& inUse = isInput ? m_inputInUse : m_outputInUse;
        if (info.channelNum < 0 || static_cast<std::uint32_t>(info.channelNum) >= inUse.size()) {
            Trace(TraceLevel::Error, kTraceMessages, kEntryRefused, kOutOfRange, handled);
            return ASE_InvalidParameter;
        }
        const auto channel = static_cast<std::uint32_t>(info.channelNum);
        // Flags are kept per direction, so input 0 and output 0 can both be created, but a second
        // input 0 is refused.
        if (inUse[channel] != 0) {
            Trace(TraceLevel::Error, kTraceMessages, kEntryRefused, kOverlapped, handled);
            return ASE_InvalidParameter;
        }
        inUse[channel] = 1;
        const auto [unit, local] = units.LocateChannel(isInput, channel);
        (isInput ? m_inputMap : m_outputMap).push_back({static_cast<std::uint32_t>(unit), local});
        std::array<std::vector<CHostBuffer>, 2>& halves = isInput ? m_inputHalves : m_outputHalves;
        for (int half = 0; half < 2; ++half) {
            CHostBuffer buffer(HostMemory::Allocate(size));
            if (!buffer) {
                Trace(TraceLevel::Error, kTraceMessages, kOutOfMemory, handled);
                // The rollback in Build stops short of the current entry, whose first half may
                // already have its address, so it is cleared here.
                info.buffers[0] = info.buffers[1] = nullptr;
                return ASE_NoMemory;
            }
            std::memset(buffer.get(), shape.silence, used);
            info.buffers[half] = buffer.get();
            halves[half].push_back(std::move(buffer));
        }
    }
    MapByUnit();
    return ASE_OK;
}

// Place {1, 2} at position 0 puts halves[h][0] into byUnit[h][1][2]; slots that no place names
// stay null. The pointers are borrowed from the halves and last only as long as those.
void CHostBuffers::MapByUnit() {
    const auto map = [this](const std::vector<ChannelPlace>& places, const std::array<std::vector<CHostBuffer>, 2>& halves,
                            std::array<std::vector<std::vector<std::uint8_t*>>, 2>& byUnit, bool isInput) {
        for (std::size_t half = 0; half < 2; ++half) {
            byUnit[half].clear();
            for (const UnitLayout& layout : m_units) {
                byUnit[half].emplace_back(isInput ? layout.inputChannels : layout.outputChannels, nullptr);
            }
            for (std::size_t i = 0; i < places.size(); ++i) {
                byUnit[half][places[i].unit][places[i].channel] = halves[half][i].get();
            }
        }
    };
    map(m_inputMap, m_inputHalves, m_inputByUnit, true);
    map(m_outputMap, m_outputHalves, m_outputByUnit, false);
}

void CHostBuffers::Free() {
    for (int half = 0; half < 2; ++half) {
        m_inputHalves[half].clear();
        m_outputHalves[half].clear();
        m_inputByUnit[half].clear();
        m_outputByUnit[half].clear();
    }
    m_inputInUse.clear();
    m_outputInUse.clear();
    m_inputMap.clear();
    m_outputMap.clear();
    m_units.clear();
    m_bytesPerSample = 0;
}

void CHostBuffers::ForgetAddresses(ASIOBufferInfo* infos, long count) {
    for (long i = 0; i < count; ++i) {
        infos[i].buffers[0] = infos[i].buffers[1] = nullptr;
    }
}

// After Free the flag lists are empty, so every channel answers false.
bool CHostBuffers::IsActive(bool isInput, std::uint32_t channel) const {
    const std::vector<std::uint32_t>& inUse = isInput ? m_inputInUse : m_outputInUse;
    return channel < inUse.size() && inUse[channel] != 0;
}

// The comparison covers the number and order of the units as well as each layout.
bool CHostBuffers::FitsUnits(CDeviceSet& units) const { return units.GetUnitLayouts() == m_units; }

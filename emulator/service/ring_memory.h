// The shared memory of one prepared stream: a section holding the input ring
// and then the output ring, each a RING_HEADER followed by its data area. As a
// kernel driver maps the rings into the one process that prepared them, the
// section has no name: the service hands a handle to it to that process alone,
// so the rings are shared for real with the client and with nobody else. The
// service's view lives as long as this object.
#pragma once

#include "device/wire_protocol.h"

#include <cstdint>

namespace Emu {

class CRingMemory {
public:
    CRingMemory() = default;
    CRingMemory(const CRingMemory&) = delete;
    CRingMemory& operator=(const CRingMemory&) = delete;
    ~CRingMemory();

    bool Create(std::uint32_t inputCapacity, std::uint32_t outputCapacity);
    // Puts a handle to the section, with read and write access, into the handle
    // table of process `processId`; its value there, or 0 with GetLastError set.
    std::uint64_t ShareWith(DWORD processId) const;

    RING_HEADER* InputRing() const { return Header(m_inputOffset); }
    RING_HEADER* OutputRing() const { return Header(m_outputOffset); }
    static unsigned char* Data(RING_HEADER* ring) { return reinterpret_cast<unsigned char*>(ring + 1); }

    std::uint64_t Size() const { return m_size; }
    std::uint32_t InputOffset() const { return m_inputOffset; }
    std::uint32_t OutputOffset() const { return m_outputOffset; }

private:
    RING_HEADER* Header(std::uint32_t offset) const {
        return reinterpret_cast<RING_HEADER*>(static_cast<unsigned char*>(m_view) + offset);
    }

    HANDLE m_section = nullptr;
    void* m_view = nullptr;
    std::uint64_t m_size = 0;
    std::uint32_t m_inputOffset = 0;
    std::uint32_t m_outputOffset = 0;
};

} // namespace Emu

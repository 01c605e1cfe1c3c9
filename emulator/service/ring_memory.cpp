/*
 * Lays two rings out in one unnamed section, maps it for the service and hands out handles to it.
 * Create must succeed before the ring accessors or ShareWith are used, and is meant to run once
 * per object. If it fails halfway, the destructor releases what was made.
 */
#include "service/ring_memory.h"

#include "sync/unique_handle.h"

namespace Emu {

namespace {
// Rounds up to a multiple of 64, so the output ring's header starts on such a boundary: 100
// becomes 128, and 128 stays 128.
constexpr std::uint32_t AlignUp(std::uint32_t value) { return (value + 63u) & ~63u; }
} // namespace

CRingMemory::~CRingMemory() {
    if (m_view != nullptr) {
        UnmapViewOfFile(m_view);
    }
    if (m_section != nullptr) {
        CloseHandle(m_section);
    }
}

bool CRingMemory::Create(std::uint32_t inputCapacity, std::uint32_t outputCapacity) {
    m_inputOffset = 0;
    m_outputOffset = AlignUp(static_cast<std::uint32_t>(sizeof(RING_HEADER)) + inputCapacity);
    m_size = static_cast<std::uint64_t>(m_outputOffset) + sizeof(RING_HEADER) + outputCapacity;

    m_section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(m_size >> 32),
                                   static_cast<DWORD>(m_size), nullptr);
    if (m_section == nullptr) {
        return false;
    }
    m_view = MapViewOfFile(m_section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(m_size));
    if (m_view == nullptr) {
        return false;
    }
    // A fresh section is zeroed: fill, offsets and error flags start at 0.
    InputRing()->capacity = inputCapacity;
    OutputRing()->capacity = outputCapacity;
    return true;
}

std::uint64_t CRingMemory::ShareWith(DWORD processId) const {
    const CUniqueHandle process(OpenProcess(PROCESS_DUP_HANDLE, FALSE, processId));
    HANDLE copy = nullptr;
    if (!process || !DuplicateHandle(GetCurrentProcess(), m_section, process.Get(), &copy,
                                     FILE_MAP_READ | FILE_MAP_WRITE, FALSE, 0)) {
        return 0;
    }
    // The value is valid only in the target process, which owns that handle. The section therefore
    // lives on there after this object has closed its own.
    return reinterpret_cast<std::uintptr_t>(copy);
}

} // namespace Emu

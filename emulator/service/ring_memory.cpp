#include "service/ring_memory.h"

#include <atomic>
#include <cwchar>

namespace Emu {

namespace {
std::atomic<unsigned> g_sectionSerial{0};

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

    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\orn6emu.rings.%lu.%u", GetCurrentProcessId(), ++g_sectionSerial);
    m_name = name;
    m_section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(m_size >> 32),
                                   static_cast<DWORD>(m_size), name);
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

} // namespace Emu

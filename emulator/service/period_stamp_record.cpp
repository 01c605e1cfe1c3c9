/*
 * Publishes when each packet was moved and how many frames had been moved by then, in a named
 * section that other processes can map. Create makes the section, Restart zeroes the counts and
 * Add fills the next slot of a circular table. Without a section, Restart and Add still keep the
 * private frame total.
 */
#include "service/period_stamp_record.h"

namespace Emu {

CPeriodStampRecord::~CPeriodStampRecord() {
    if (m_stamps != nullptr) {
        UnmapViewOfFile(m_stamps);
    }
    if (m_section != nullptr) {
        CloseHandle(m_section);
    }
}

void CPeriodStampRecord::Create(const std::wstring& instanceId) {
    const std::wstring name = EmuProtocol::PeriodStampSectionName(instanceId);
    m_section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                   sizeof(EmuProtocol::PERIOD_STAMPS), name.c_str());
    if (m_section != nullptr) {
        m_stamps = static_cast<EmuProtocol::PERIOD_STAMPS*>(
            MapViewOfFile(m_section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(EmuProtocol::PERIOD_STAMPS)));
    }
}

void CPeriodStampRecord::Restart() {
    m_frames = 0;
    if (m_stamps != nullptr) {
        // Only the count goes back to 0. Old slots keep their values until overwritten, so a
        // reader must go by the count.
        InterlockedExchange64(&m_stamps->packets, 0);
    }
}

void CPeriodStampRecord::Add(std::uint32_t frames) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    m_frames += frames;
    if (m_stamps == nullptr) {
        return;
    }
    const LONG64 packet = m_stamps->packets;
    EmuProtocol::PERIOD_STAMP& slot = m_stamps->slots[static_cast<std::uint64_t>(packet) % EmuProtocol::kPeriodStampSlots];
    slot.frames = static_cast<LONG64>(m_frames);
    slot.counter = now.QuadPart;
    // Raised only after the slot is filled, so a reader that sees the new count finds a complete
    // stamp behind it.
    InterlockedIncrement64(&m_stamps->packets);
}

} // namespace Emu

#include "period_stamps_view.h"

using EmuProtocol::kPeriodStampSlots;

CPeriodStampsView::~CPeriodStampsView() {
    if (m_stamps != nullptr) {
        UnmapViewOfFile(m_stamps);
    }
    if (m_section != nullptr) {
        CloseHandle(m_section);
    }
}

bool CPeriodStampsView::Open(const std::wstring& instanceId) {
    if (m_stamps != nullptr) {
        return true;
    }
    const std::wstring name = EmuProtocol::PeriodStampSectionName(instanceId);
    // Writable only because an interlocked read is a write to the processor.
    m_section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
    if (m_section == nullptr) {
        return false;
    }
    m_stamps = static_cast<const EmuProtocol::PERIOD_STAMPS*>(
        MapViewOfFile(m_section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(EmuProtocol::PERIOD_STAMPS)));
    return m_stamps != nullptr;
}

bool CPeriodStampsView::FindFrame(std::uint64_t frames, LONGLONG notBefore, LONGLONG& counter) const {
    if (m_stamps == nullptr) {
        return false;
    }
    auto* packetCount = const_cast<volatile LONG64*>(&m_stamps->packets);
    const LONG64 packets = InterlockedCompareExchange64(packetCount, 0, 0);
    // The slot after the newest is the one the writer fills next: not to be read.
    constexpr LONG64 kReadable = kPeriodStampSlots - 1;
    const LONG64 oldest = packets > kReadable ? packets - kReadable : 0;
    // From the newest packet back to the last one that had not reached `frames` yet.
    LONG64 found = -1;
    LONG64 packet = packets - 1;
    for (; packet >= oldest; --packet) {
        const EmuProtocol::PERIOD_STAMP& slot = m_stamps->slots[static_cast<std::uint64_t>(packet) % kPeriodStampSlots];
        if (static_cast<std::uint64_t>(slot.frames) < frames) {
            break;
        }
        counter = slot.counter;
        found = packet;
    }
    // Without the packet before it in the record, the earliest one found need not be the first.
    if (found < 0 || (packet < oldest && oldest != 0) || counter < notBefore) {
        return false;
    }
    // A writer that went on meanwhile may have refilled the slot.
    return found >= InterlockedCompareExchange64(packetCount, 0, 0) - kReadable;
}

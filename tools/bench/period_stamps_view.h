// The reading side of the emulator's period stamps: when did the unit make the
// frame that completes a period available? Mapped once per round; reading
// allocates nothing and takes no lock, so a buffer switch may call it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "protocol/period_stamps.h"

class CPeriodStampsView {
public:
    CPeriodStampsView() = default;
    CPeriodStampsView(const CPeriodStampsView&) = delete;
    CPeriodStampsView& operator=(const CPeriodStampsView&) = delete;
    ~CPeriodStampsView();

    // Maps the unit's stamps; they exist once the unit's buffers are prepared.
    bool Open(const std::wstring& instanceId);
    // The counter at which the input ring first held `frames` frames since START;
    // false when that packet is not (or no longer) in the record, or it is
    // older than `notBefore` (a stamp of an earlier run).
    bool FindFrame(std::uint64_t frames, LONGLONG notBefore, LONGLONG& counter) const;

private:
    HANDLE m_section = nullptr;
    const EmuProtocol::PERIOD_STAMPS* m_stamps = nullptr;
};

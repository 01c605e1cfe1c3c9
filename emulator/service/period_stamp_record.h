// The writing side of a unit's period stamps (protocol/period_stamps.h): the
// named section, owned by the prepared stream, written by its clock thread.
#pragma once

#include "protocol/period_stamps.h"

#include <cstdint>
#include <string>

namespace Emu {

class CPeriodStampRecord {
public:
    CPeriodStampRecord() = default;
    CPeriodStampRecord(const CPeriodStampRecord&) = delete;
    CPeriodStampRecord& operator=(const CPeriodStampRecord&) = delete;
    ~CPeriodStampRecord();

    // A record that cannot be created leaves streaming as it is: stamps are for benchmarks only.
    void Create(const std::wstring& instanceId);
    // At START: the frame count starts at 0 again.
    void Restart();
    // After a packet raised the input ring's fill by `frames`.
    void Add(std::uint32_t frames);

private:
    HANDLE m_section = nullptr;
    EmuProtocol::PERIOD_STAMPS* m_stamps = nullptr;
    std::uint64_t m_frames = 0; // clock thread only
};

} // namespace Emu

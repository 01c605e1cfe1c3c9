// What a unit's handles asked of it: how many requests of each control code
// arrived (codes the unit does not know in one count, so that no client can
// grow the record), and the last BUFFER_SETUP a preparation took. Reported with
// the unit's statistics, so tests can check what the driver sent.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "device/wire_protocol.h"

namespace Emu {

class CRequestRecord {
public:
    void CountRequest(DWORD code);
    // `sampleBytes` is the width of the stream the unit set up for the request.
    void RecordSetup(const BUFFER_SETUP& setup, std::uint32_t sampleBytes);
    void Reset();

    // key=value lines: request_NAME=N for every known code seen, request_unknown=N
    // for all others together, setup_...=V for the last preparation.
    std::wstring Report() const;

private:
    std::map<DWORD, std::uint64_t> m_counts; // known codes only
    std::uint64_t m_unknown = 0;
    std::optional<BUFFER_SETUP> m_setup;
    std::uint32_t m_sampleBytes = 0;
};

} // namespace Emu

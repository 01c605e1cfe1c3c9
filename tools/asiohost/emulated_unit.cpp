/*
 * Fetches one unit's counters through a client made for each call and prints those that describe
 * the buffer setup. Without a unit name the map is empty and nothing is printed, so callers need
 * no check of their own.
 */
#include "emulated_unit.h"

#include <cstdio>

#include "client/emulator_client.h"

std::map<std::wstring, std::uint64_t> CEmulatedUnitView::Statistics(bool reset) const {
    if (!IsNamed()) {
        return {};
    }
    CEmulatorClient client;
    return client.Statistics(m_id, reset);
}

void CEmulatedUnitView::PrintSetup() const {
    const auto stats = Statistics();
    const auto value = [&stats](const wchar_t* key) -> unsigned long long {
        const auto found = stats.find(key);
        return found == stats.end() ? 0 : found->second;
    };
    // This counter stands for the whole setup; if it is there, others that are missing print as 0.
    if (stats.find(L"setup_frames_per_period") == stats.end()) {
        return;
    }
    std::printf("emulator received: %llu frames per period, input %llu, output %llu, position %llu, dsd %llu, "
                "margins %llu in / %llu out, %llu bytes per sample\n",
                value(L"setup_frames_per_period"), value(L"setup_has_input"), value(L"setup_has_output"),
                value(L"setup_buffer_size_position"), value(L"setup_dsd"), value(L"setup_input_margin"),
                value(L"setup_output_margin"), value(L"setup_sample_bytes"));
}

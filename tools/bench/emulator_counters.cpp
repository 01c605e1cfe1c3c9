/*
 * Takes one snapshot of a unit's statistics on construction; later lookups read that copy and do
 * not ask the emulator again.
 */
#include "emulator_counters.h"

#include "bench_config.h"
#include "client/emulator_client.h"

CEmulatorCounters::CEmulatorCounters(CEmulatorClient& client, bool reset, std::uint32_t unit)
    : m_values(client.Statistics(BenchUnitId(unit), reset)) {}

std::uint64_t CEmulatorCounters::operator[](const wchar_t* name) const {
    const auto found = m_values.find(name);
    return found == m_values.end() ? 0 : found->second;
}

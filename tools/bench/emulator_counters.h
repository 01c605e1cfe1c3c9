// A bench unit's counters in the emulator, by name; 0 for a counter it does not report.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CEmulatorClient;

class CEmulatorCounters {
public:
    // Reads the counters of bench unit `unit`; `reset` starts counting anew afterwards.
    CEmulatorCounters(CEmulatorClient& client, bool reset = false, std::uint32_t unit = 0);
    std::uint64_t operator[](const wchar_t* name) const;

private:
    std::map<std::wstring, std::uint64_t> m_values;
};

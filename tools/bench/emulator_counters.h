// The bench unit's counters in the emulator, by name; 0 for a counter it does not report.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CEmulatorClient;

class CEmulatorCounters {
public:
    // Reads the bench unit's counters; `reset` starts counting anew afterwards.
    CEmulatorCounters(CEmulatorClient& client, bool reset = false);
    std::uint64_t operator[](const wchar_t* name) const;

private:
    std::map<std::wstring, std::uint64_t> m_values;
};

// What the unit emulator saw of the host's run, for one emulated unit. Without
// a unit named on the command line, or without a running emulator, nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CEmulatedUnitView {
public:
    explicit CEmulatedUnitView(std::wstring id) : m_id(std::move(id)) {}

    bool IsNamed() const { return !m_id.empty(); }
    // The unit's counters; `reset` starts counting anew afterwards.
    std::map<std::wstring, std::uint64_t> Statistics(bool reset = false) const;
    void PrintSetup() const;

private:
    std::wstring m_id;
};

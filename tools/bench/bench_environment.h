// What a bench run needs around it: a running emulator (started when none
// runs, stopped again then), the driver registered for the run when a DLL is
// named, the user's driver settings kept, and the bench's emulated units.
#pragma once

#include <optional>
#include <string>

#include "bench_config.h"
#include "bench_settings.h"
#include "client/emulator_client.h"

class CBenchEnvironment {
public:
    CBenchEnvironment() = default;
    CBenchEnvironment(const CBenchEnvironment&) = delete;
    CBenchEnvironment& operator=(const CBenchEnvironment&) = delete;
    ~CBenchEnvironment();

    // `driverDll` may be empty: the driver is registered already.
    bool Prepare(const std::wstring& driverDll, std::string& why);
    // Replaces the bench units with those of the configuration.
    bool UseUnit(const BenchConfig& config, std::uint32_t slackMs, std::string& why);

    CEmulatorClient& Emulator() { return m_emulator; }

private:
    void RemoveUnits();

    CEmulatorClient m_emulator;
    bool m_startedEmulator = false;
    std::wstring m_registered;
    std::optional<CKeptSettings> m_settings;
};

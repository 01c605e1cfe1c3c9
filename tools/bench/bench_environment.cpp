/*
 * Sets up what a bench run needs and takes it down in the destructor. Prepare starts the emulator,
 * registers the DLL if one is named and then captures the user's settings; UseUnit swaps the
 * emulated units for each configuration. The destructor works backwards from what Prepare
 * recorded, so a Prepare that failed halfway is undone as far as it got.
 */
#include "bench_environment.h"

#include <windows.h>

namespace {

// Calls DllRegisterServer or DllUnregisterServer of the DLL, as regsvr32 does.
bool CallRegistration(const std::wstring& dll, const char* exportName) {
    const HMODULE module = LoadLibraryW(dll.c_str());
    if (module == nullptr) {
        return false;
    }
    using Export = HRESULT(STDAPICALLTYPE*)();
    // FARPROC stands for any export; the detour through void* says so to the compiler.
    const auto function = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(module, exportName)));
    // The export must run before FreeLibrary, as its address is valid only while the module is
    // loaded. A missing export counts as a failure.
    const bool done = function != nullptr && SUCCEEDED(function());
    FreeLibrary(module);
    return done;
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (const wchar_t c : text) {
        // Anything outside ASCII becomes a question mark: L"Gerät" gives "Ger?t".
        narrow += c < 128 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

} // namespace

CBenchEnvironment::~CBenchEnvironment() {
    m_settings.reset();
    if (m_emulator.IsRunning()) {
        RemoveUnits();
    }
    if (!m_registered.empty()) {
        CallRegistration(m_registered, "DllUnregisterServer");
    }
    if (m_startedEmulator) {
        m_emulator.Stop();
    }
}

bool CBenchEnvironment::Prepare(const std::wstring& driverDll, std::string& why) {
    // Read before Start: afterwards the emulator runs either way, and the destructor could not
    // tell whether to stop it.
    m_startedEmulator = !m_emulator.IsRunning();
    if (!m_emulator.Start(L"--empty")) {
        m_startedEmulator = false;
        why = "the unit emulator does not start: " + Narrow(m_emulator.LastReply());
        return false;
    }
    if (!driverDll.empty()) {
        if (!CallRegistration(driverDll, "DllRegisterServer")) {
            why = "the driver does not register: " + Narrow(driverDll);
            return false;
        }
        // Set only after success, so the destructor does not unregister a DLL that this object
        // failed to register.
        m_registered = driverDll;
    }
    m_settings.emplace();
    return true;
}

void CBenchEnvironment::RemoveUnits() {
    // Goes through every possible bench id, so units left from a configuration with more units
    // disappear too.
    for (std::uint32_t unit = 0; unit < kMaxBenchUnits; ++unit) {
        m_emulator.RemoveUnit(BenchUnitId(unit));
    }
}

bool CBenchEnvironment::UseUnit(const BenchConfig& config, std::uint32_t slackMs, std::string& why) {
    RemoveUnits();
    for (std::uint32_t unit = 0; unit < config.units; ++unit) {
        if (!m_emulator.AddUnit(BenchUnitSettings(config, unit, slackMs))) {
            why = "the emulator refuses a bench unit: " + Narrow(m_emulator.LastReply());
            return false;
        }
    }
    return true;
}

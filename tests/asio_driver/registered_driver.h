// The emulator variant of the driver DLL registered in the prefix as an installer
// registers it, and created the way ASIO hosts create it.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/iasio.h"

namespace DriverTest {

// A registry key's values, put back as they were when the test program ends.
class CSavedKey {
public:
    CSavedKey(HKEY root, std::wstring path, std::wstring parent);
    CSavedKey(const CSavedKey&) = delete;
    CSavedKey& operator=(const CSavedKey&) = delete;
    ~CSavedKey();

private:
    struct SavedValue {
        std::wstring name;
        DWORD type;
        std::vector<BYTE> data;
    };
    HKEY m_root;
    std::wstring m_path;
    std::wstring m_parent;
    bool m_parentExisted = false;
    std::optional<std::vector<SavedValue>> m_values;
};

// Registers the DLL with regsvr32 for the whole program and keeps it loaded, so
// that its exports can be called beside what COM does with the same module.
// The settings key and the setup key are restored at the end.
class CRegisteredDriverEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    std::optional<CSavedKey> m_settingsKey;
    std::optional<CSavedKey> m_setupKey;
};

HMODULE DriverModule();

template <typename Function>
Function DriverExport(const char* name) {
    // FARPROC stands for any export; the detour through void* says so to the compiler.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(DriverModule(), name)));
}

using DllGetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

HRESULT CanUnloadNow();

// Owns one reference to an interface.
template <typename Interface>
class CComRef {
public:
    CComRef() = default;
    explicit CComRef(Interface* p) : m_p(p) {}
    CComRef(const CComRef&) = delete;
    CComRef& operator=(const CComRef&) = delete;
    ~CComRef() { Reset(); }

    Interface* Get() const { return m_p; }
    Interface* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For out-parameters: releases what is held first.
    Interface** Receive() {
        Reset();
        return &m_p;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
    // Hands the reference over to the caller.
    Interface* Detach() {
        Interface* const p = m_p;
        m_p = nullptr;
        return p;
    }
    void Reset() {
        if (m_p != nullptr) {
            m_p->Release();
            m_p = nullptr;
        }
    }

private:
    Interface* m_p = nullptr;
};

// CoCreateInstance with the driver's class identifier for IASIO, as hosts do.
HRESULT CreateDriver(CComRef<IASIO>& driver);

std::string ErrorMessage(IASIO* driver);

// The sampling_rate value of the settings key, or nullopt when it is missing.
std::optional<DWORD> StoredSamplingRate();
void StoreSamplingRate(DWORD rate);
void StoreBufferSizeIndex(DWORD index);
// Stores the unit the driver is to use, as the panel does when the user picks one.
void StoreSelectedUnit(const std::wstring& instanceId);

} // namespace DriverTest

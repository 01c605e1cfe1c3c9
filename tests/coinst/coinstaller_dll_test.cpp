// The shipped DLL loaded the way the device installer loads it.
#include "coinstaller.h"
#include "device_info_set.h"
#include "test_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Owns one reference to a loaded DLL. Copying is deleted because two owners would release the same
// reference twice; a failed load leaves a null handle, which the destructor doesn't pass to
// FreeLibrary.
class CLoadedModule {
public:
    explicit CLoadedModule(const std::wstring& path) : m_module(LoadLibraryW(path.c_str())) {}
    CLoadedModule(const CLoadedModule&) = delete;
    CLoadedModule& operator=(const CLoadedModule&) = delete;
    ~CLoadedModule() {
        if (m_module != nullptr) {
            FreeLibrary(m_module);
        }
    }
    HMODULE Get() const { return m_module; }

private:
    HMODULE m_module;
};

// The names in the loaded image's export directory.
std::vector<std::string> ExportedNames(HMODULE module, DWORD* functionCount) {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // A module handle is the address the image is mapped at, so the header's relative addresses
    // can be added to it directly, without translating them to file offsets.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::string> names;
    *functionCount = 0;
    // An image without an export directory yields no names and a function count of zero.
    if (directory.VirtualAddress == 0) {
        return names;
    }
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    *functionCount = exports->NumberOfFunctions;
    const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        names.emplace_back(reinterpret_cast<const char*>(base + nameOffsets[i]));
    }
    return names;
}

// Loads the DLL anew for each test, as the member is built with the fixture. The fatal check in
// SetUp keeps a test body from running with a null module.
class CoInstallerDll : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(m_dll.Get(), nullptr) << "cannot load the co-installer: " << GetLastError(); }
    decltype(&CoInstallerEntryPoint) EntryPoint() const {
        // FARPROC stands for any export; the detour through void* says so to the compiler.
        return reinterpret_cast<decltype(&CoInstallerEntryPoint)>(
            reinterpret_cast<void*>(GetProcAddress(m_dll.Get(), "CoInstallerEntryPoint")));
    }
    CLoadedModule m_dll{CoInstallerDllPath()};
};

TEST_F(CoInstallerDll, ExportsOnlyTheUndecoratedEntryPoint) {
    DWORD functionCount = 0;
    EXPECT_EQ(ExportedNames(m_dll.Get(), &functionCount), std::vector<std::string>{"CoInstallerEntryPoint"});
    // The name list can't show a function exported by ordinal alone; the function count includes
    // it.
    EXPECT_EQ(functionCount, DWORD{1});
}

TEST_F(CoInstallerDll, EntryPointReturnsNoErrorForCodesThatDoNoWalk) {
    const auto entryPoint = EntryPoint();
    ASSERT_NE(entryPoint, nullptr);
    // Three named codes, then zero, 0x2B and the largest value. The set handle is invalid and the
    // device null, so these calls supply no list that could be walked.
    const DI_FUNCTION codes[] = {DIF_SELECTDEVICE, DIF_INSTALLDEVICE, DIF_REGISTER_COINSTALLERS, 0, 0x2B, 0xFFFFFFFF};
    COINSTALLER_CONTEXT_DATA context{};
    for (const DI_FUNCTION code : codes) {
        EXPECT_EQ(entryPoint(code, INVALID_HANDLE_VALUE, nullptr, &context), DWORD{NO_ERROR}) << code;
    }
}

TEST_F(CoInstallerDll, SelectionOverAnEmptyRealListReturnsNoError) {
    const auto entryPoint = EntryPoint();
    ASSERT_NE(entryPoint, nullptr);
    // With a null class GUID the set isn't tied to any device setup class, and it starts without
    // devices.
    const CDeviceInfoSet set(nullptr);
    ASSERT_TRUE(set.IsValid());
    // No driver list was built, so the first enumeration ends the walk before
    // any call that reads or stores a rank.
    EXPECT_EQ(entryPoint(DIF_SELECTBESTCOMPATDRV, set.Get(), nullptr, nullptr), DWORD{NO_ERROR});
}

} // namespace

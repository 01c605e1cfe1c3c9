// Starting the control panel from the path in the setup key, in-process, with a
// stand-in program that reports its start.
#include "panel_stub_events.h"
#include "registration/control_panel_launch.h"
#include "sync/unique_handle.h"
#include "test_registry.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kMakerKey[] = L"SOFTWARE\\ORVANE";
// Long enough for a process to start; only a hang ends a wait this long.
constexpr DWORD kStartWaitMs = 30000;

std::wstring StubPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring self(path, length);
    return self.substr(0, self.find_last_of(L'\\') + 1) + kPanelStubFileName;
}

// The stub's path made `units` long (without terminator) with "." folders, which
// still name the same file.
std::wstring StubPathOfLength(std::size_t units) {
    const std::wstring path = StubPath();
    const std::size_t folderEnd = path.find_last_of(L'\\') + 1;
    std::wstring padding;
    while (path.size() + padding.size() + 2 <= units) {
        padding += L".\\";
    }
    if (path.size() + padding.size() < units) {
        // One unit short of a whole ".\": a doubled backslash also names the same folder.
        padding += L"\\";
    }
    return path.substr(0, folderEnd) + padding + path.substr(folderEnd);
}

std::vector<DWORD> RunningStubs() {
    std::vector<DWORD> ids;
    const HANDLE created = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (created == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "no process snapshot: " << ::GetLastError();
        return ids;
    }
    const CUniqueHandle snapshot(created);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more;
         more = ::Process32NextW(snapshot.Get(), &entry)) {
        if (::lstrcmpiW(entry.szExeFile, kPanelStubFileName) == 0) {
            ids.push_back(entry.th32ProcessID);
        }
    }
    return ids;
}

// Keeps the prefix's setup key as the test found it.
class CSavedSetupValue {
public:
    CSavedSetupValue()
        : m_makerKeyExisted(KeyPresent(HKEY_LOCAL_MACHINE, kMakerKey)),
          m_setupKeyExisted(KeyPresent(HKEY_LOCAL_MACHINE, kSetupKeyPath)),
          m_value(ReadValue(HKEY_LOCAL_MACHINE, kSetupKeyPath, kControlPanelValue)) {}
    CSavedSetupValue(const CSavedSetupValue&) = delete;
    CSavedSetupValue& operator=(const CSavedSetupValue&) = delete;
    ~CSavedSetupValue() {
        if (m_value.has_value()) {
            SetRaw(HKEY_LOCAL_MACHINE, kSetupKeyPath, kControlPanelValue, m_value->type, m_value->bytes.data(),
                   static_cast<DWORD>(m_value->bytes.size()));
        } else {
            ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSetupKeyPath, kControlPanelValue);
        }
        if (!m_setupKeyExisted) {
            DeleteIfEmpty(HKEY_LOCAL_MACHINE, kSetupKeyPath);
        }
        if (!m_makerKeyExisted) {
            DeleteIfEmpty(HKEY_LOCAL_MACHINE, kMakerKey);
        }
    }

private:
    bool m_makerKeyExisted;
    bool m_setupKeyExisted;
    std::optional<StoredValue> m_value;
};

class ControlPanelLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_started);
        ASSERT_TRUE(m_release);
        ASSERT_TRUE(RunningStubs().empty()) << "a stand-in panel from an earlier run is still running";
    }
    void TearDown() override { ReleaseStubs(); }

    // Lets every running stub end and waits for it.
    void ReleaseStubs() {
        ::SetEvent(m_release.Get());
        for (const DWORD id : RunningStubs()) {
            const CUniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
            if (process) {
                ::WaitForSingleObject(process.Get(), kStartWaitMs);
            }
        }
        ::ResetEvent(m_release.Get());
        ::ResetEvent(m_started.Get());
    }

    const CSavedSetupValue m_saved;
    const CUniqueHandle m_started{::CreateEventW(nullptr, TRUE, FALSE, kPanelStubStartedEvent)};
    const CUniqueHandle m_release{::CreateEventW(nullptr, TRUE, FALSE, kPanelStubReleaseEvent)};
};

TEST_F(ControlPanelLaunch, StartsTheProgramOnlyForAReadablePath) {
    struct Case {
        const char* what;
        std::optional<std::wstring> path;  // nullopt: no value
        DWORD type;
        int expected;
        bool starts;
    };
    const Case cases[] = {
        {"no value", std::nullopt, REG_SZ, 0, false},
        {"missing file", L"C:\\no-such-folder\\orn6asiocpl.exe", REG_SZ, 1, false},
        {"not REG_SZ", StubPath(), REG_EXPAND_SZ, 0, false},
        {"path with its null longer than 128 units", StubPathOfLength(128), REG_SZ, 0, false},
        {"path with its null just 128 units", StubPathOfLength(127), REG_SZ, 1, true},
        {"path of the program", StubPath(), REG_SZ, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.path.has_value()) {
            SetText(HKEY_LOCAL_MACHINE, kSetupKeyPath, kControlPanelValue, *c.path, c.type);
        } else {
            CreateKey(HKEY_LOCAL_MACHINE, kSetupKeyPath);
            ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSetupKeyPath, kControlPanelValue);
        }

        EXPECT_EQ(LaunchControlPanel(), c.expected);

        // A started process exists as soon as its creation returned, and the stub
        // stays until released.
        EXPECT_EQ(RunningStubs().size(), c.starts ? 1u : 0u);
        if (c.starts) {
            EXPECT_EQ(::WaitForSingleObject(m_started.Get(), kStartWaitMs), WAIT_OBJECT_0);
        }
        ReleaseStubs();
    }
}

TEST(ControlPanelPath, RefusesANullBuffer) { EXPECT_FALSE(ReadControlPanelPath(nullptr, 256)); }

} // namespace

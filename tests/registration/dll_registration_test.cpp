// The driver DLL registering and unregistering itself, loaded the ways installers
// load it, against the prefix's registry.
#include "driver_dll.h"
#include "test_registry.h"

#include <olectl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr wchar_t kClsidText[] = L"{A8B09B16-19E0-454D-B500-0F7610C9128D}";
constexpr wchar_t kDescription[] = L"ORVANE N6 ASIO Driver";
// Where HKEY_CLASSES_ROOT shows the class key from, for the keys the tests put in its place.
constexpr wchar_t kMachineClassKey[] = L"SOFTWARE\\Classes\\CLSID\\{A8B09B16-19E0-454D-B500-0F7610C9128D}";

HRESULT Register(const std::wstring& dll) { return CallRegistrationExport(dll, "DllRegisterServer"); }
HRESULT Unregister(const std::wstring& dll) { return CallRegistrationExport(dll, "DllUnregisterServer"); }

std::wstring Join(const wchar_t* key, const wchar_t* subkey) { return std::wstring(key) + L"\\" + subkey; }

// The registry promises no order for enumerated names, so lists of more than one name are sorted
// before they are compared.
std::vector<std::wstring> Sorted(std::vector<std::wstring> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Checks type, terminating null and text of one value; a null name means the key's default value.
// The ASSERT leaves only this helper, so a missing value fails the test but the caller goes on to
// its next check.
void ExpectText(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& expected) {
    const auto value = ReadValue(root, key, name);
    ASSERT_TRUE(value.has_value()) << "missing value in " << testing::PrintToString(std::wstring(key));
    EXPECT_EQ(value->type, DWORD{REG_SZ});
    EXPECT_TRUE(value->HasTerminatingNull());
    EXPECT_EQ(value->Text(), expected);
}

// Both entries as registration writes them for the DLL at `dll`.
void ExpectRegisteredFrom(const std::wstring& dll) {
    ExpectText(HKEY_CLASSES_ROOT, kClassKey, nullptr, kDescription);
    // Registration stores the server path in lower case, so `dll` may be given in the case the
    // file has on disk.
    ExpectText(HKEY_CLASSES_ROOT, kServerKey, nullptr, LowerCase(dll));
    ExpectText(HKEY_CLASSES_ROOT, kServerKey, L"ThreadingModel", L"Apartment");
    ExpectText(HKEY_LOCAL_MACHINE, kDriverKey, L"CLSID", kClsidText);
    ExpectText(HKEY_LOCAL_MACHINE, kDriverKey, L"Description", kDescription);
    // The full list of names is compared, not just the two values, so a leftover from an older
    // entry is caught as well.
    EXPECT_EQ(Sorted(ValueNames(HKEY_LOCAL_MACHINE, kDriverKey)),
              (std::vector<std::wstring>{L"CLSID", L"Description"}));
    EXPECT_TRUE(SubkeyNames(HKEY_LOCAL_MACHINE, kDriverKey).empty());
}

// Returns true only if both trees are gone; the driver key is tried only after the class key was
// deleted. SetUp asserts this with nothing registered too, so an absent key has to count as
// deleted.
bool RemoveRegistration() {
    return DeleteTree(HKEY_CLASSES_ROOT, kClassKey) && DeleteTree(HKEY_LOCAL_MACHINE, kDriverKey);
}

// The DLL copies are made once for the suite, while the registry entries are removed before and
// after each test. Tests can therefore run in any order, but one that registers in a loop has to
// clean up between its own passes.
class DriverRegistration : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Recorded before the first registration, which may create the ASIO key; TearDownTestSuite
        // needs the state from before that.
        s_asioKeyExisted = KeyPresent(HKEY_LOCAL_MACHINE, kAsioKey);
        s_copies = std::make_unique<CDriverCopies>();
    }
    // Leaves the prefix as the suite found it.
    static void TearDownTestSuite() {
        s_copies.reset();
        RemoveRegistration();
        // The clean-prefix test deletes the whole ASIO key, so a key that was there at the start
        // may have to be created again.
        if (s_asioKeyExisted) {
            CreateKey(HKEY_LOCAL_MACHINE, kAsioKey);
        } else {
            DeleteIfEmpty(HKEY_LOCAL_MACHINE, kAsioKey);
        }
    }

    void SetUp() override {
        // Checked here because the constructor of CDriverCopies can only record a failed copy, and
        // without the copies no test can register anything.
        ASSERT_TRUE(s_copies->IsReady())
            << "cannot copy the driver DLL " << testing::PrintToString(BuiltDriverDllPath());
        ASSERT_TRUE(RemoveRegistration());
    }
    void TearDown() override { RemoveRegistration(); }

    const CDriverCopies& Copies() const { return *s_copies; }

    // GoogleTest builds a new fixture object for each test, so what the suite shares has to be
    // static.
    static inline bool s_asioKeyExisted = false;
    static inline std::unique_ptr<CDriverCopies> s_copies;
};

TEST_F(DriverRegistration, WritesBothEntriesOnACleanPrefix) {
    // SetUp has already removed this driver's own key, so a subkey still listed belongs to another
    // driver. Deleting the ASIO key below would remove that driver's entry too, hence the skip.
    if (!SubkeyNames(HKEY_LOCAL_MACHINE, kAsioKey).empty()) {
        GTEST_SKIP() << "the prefix lists other ASIO drivers";
    }
    ASSERT_TRUE(DeleteTree(HKEY_LOCAL_MACHINE, kAsioKey));

    EXPECT_EQ(Register(Copies().First()), S_OK);

    ExpectRegisteredFrom(Copies().First());
    // The copies live in folders with upper-case letters; the server path has none.
    EXPECT_NE(LowerCase(Copies().First()), Copies().First());
}

TEST_F(DriverRegistration, RegisteringAgainFromTheSamePathLeavesTheClassKeyAlone) {
    // The stored path may differ in case only: it still names this DLL.
    const std::wstring storedPaths[] = {LowerCase(Copies().First()), Copies().First()};
    for (const std::wstring& stored : storedPaths) {
        SCOPED_TRACE(testing::PrintToString(stored));
        ASSERT_EQ(Register(Copies().First()), S_OK);
        SetText(HKEY_CLASSES_ROOT, kServerKey, nullptr, stored);
        // Registration does not write this value, so it shows whether the class key was kept or
        // deleted and built anew.
        SetText(HKEY_CLASSES_ROOT, kClassKey, L"Marker", L"kept");

        EXPECT_EQ(Register(Copies().First()), S_OK);

        EXPECT_TRUE(ReadValue(HKEY_CLASSES_ROOT, kClassKey, L"Marker").has_value());
        // In the second pass the stored path has upper-case letters. A rewrite would have put it
        // in lower case, so finding it unchanged shows that the value was left alone.
        ExpectText(HKEY_CLASSES_ROOT, kServerKey, nullptr, stored);
        // SetUp runs once per test, not per pass, so the next pass needs its own clean start.
        ASSERT_TRUE(RemoveRegistration());
    }
}

// A class entry that names this DLL but lacks a value registration writes, or
// holds another, is what an earlier registration that failed half-way leaves:
// it is written anew, not taken as current.
TEST_F(DriverRegistration, RegisteringAgainCompletesAHalfWrittenClassEntry) {
    struct Case {
        const char* what;
        // Runs between two registrations from the same path, so the damaged value is the only
        // reason for the second one to rewrite the class key.
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"no threading model", [] { DeleteValue(HKEY_CLASSES_ROOT, kServerKey, L"ThreadingModel"); }},
        {"another threading model", [] { SetText(HKEY_CLASSES_ROOT, kServerKey, L"ThreadingModel", L"Free"); }},
        {"no description", [] { DeleteValue(HKEY_CLASSES_ROOT, kClassKey, nullptr); }},
        {"another description", [] { SetText(HKEY_CLASSES_ROOT, kClassKey, nullptr, L"ORVANE N6"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Register(Copies().First()), S_OK);
        c.damage();
        // The counterpart of the marker in the test above: here it has to vanish, which shows that
        // the class key was deleted first and not just patched.
        SetText(HKEY_CLASSES_ROOT, kClassKey, L"Marker", L"half-written");

        EXPECT_EQ(Register(Copies().First()), S_OK);

        ExpectRegisteredFrom(Copies().First());
        EXPECT_FALSE(ReadValue(HKEY_CLASSES_ROOT, kClassKey, L"Marker").has_value());
        ASSERT_TRUE(RemoveRegistration());
    }
}

TEST_F(DriverRegistration, RegisteringFromAnotherPathRewritesTheClassKey) {
    ASSERT_EQ(Register(Copies().First()), S_OK);
    SetText(HKEY_CLASSES_ROOT, kClassKey, L"Marker", L"stale");
    // Two levels deep, because a plain key deletion fails on a key that has subkeys; the old entry
    // has to be removed as a tree.
    CreateKey(HKEY_CLASSES_ROOT, Join(kServerKey, L"Stale\\Deeper").c_str());

    EXPECT_EQ(Register(Copies().Second()), S_OK);

    ExpectRegisteredFrom(Copies().Second());
    // Only the default value, whose name is empty.
    EXPECT_EQ(ValueNames(HKEY_CLASSES_ROOT, kClassKey), std::vector<std::wstring>{L""});
    // Together with the check of the value names, this shows that nothing of the old class key
    // outlived the change of path.
    EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT, kClassKey), std::vector<std::wstring>{L"InprocServer32"});
    EXPECT_TRUE(SubkeyNames(HKEY_CLASSES_ROOT, kServerKey).empty());
}

// Unlike the class key, the ASIO key is prepared by hand with no registration before it: a wrong
// class id, an extra value and a nested subkey. ExpectRegisteredFrom then accepts exactly two
// values and no subkey.
TEST_F(DriverRegistration, ReplacesAStaleAsioKey) {
    CreateKey(HKEY_LOCAL_MACHINE, Join(kDriverKey, L"Stale\\Deeper").c_str());
    SetText(HKEY_LOCAL_MACHINE, kDriverKey, L"CLSID", L"{00000000-0000-0000-0000-000000000000}");
    SetText(HKEY_LOCAL_MACHINE, kDriverKey, L"Extra", L"stale");
    SetText(HKEY_LOCAL_MACHINE, Join(kDriverKey, L"Stale").c_str(), L"Extra", L"stale");

    EXPECT_EQ(Register(Copies().First()), S_OK);

    ExpectRegisteredFrom(Copies().First());
}

TEST_F(DriverRegistration, UnregisteringRemovesBothEntriesAndKeepsTheAsioKey) {
    ASSERT_EQ(Register(Copies().First()), S_OK);
    // Registration writes neither of these subkeys; unregistering has to delete whole trees to get
    // past them.
    CreateKey(HKEY_CLASSES_ROOT, Join(kServerKey, L"Extra\\Deeper").c_str());
    CreateKey(HKEY_LOCAL_MACHINE, Join(kDriverKey, L"Extra\\Deeper").c_str());

    EXPECT_EQ(Unregister(Copies().First()), S_OK);

    EXPECT_FALSE(KeyPresent(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(KeyPresent(HKEY_LOCAL_MACHINE, kDriverKey));
    // The parent key is shared by all ASIO drivers, so unregistering one must leave it in place
    // even when it is empty.
    EXPECT_TRUE(KeyPresent(HKEY_LOCAL_MACHINE, kAsioKey));
}

// SetUp has removed both entries, so this unregisters with nothing to delete; an absent key is not
// an error.
TEST_F(DriverRegistration, UnregisteringWhatIsNotRegisteredSucceeds) {
    EXPECT_EQ(Unregister(Copies().First()), S_OK);

    EXPECT_FALSE(KeyPresent(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(KeyPresent(HKEY_LOCAL_MACHINE, kDriverKey));
}

TEST_F(DriverRegistration, ADllUnderAnotherFileNameIsRefused) {
    EXPECT_EQ(Register(Copies().Renamed()), E_FAIL);
    EXPECT_FALSE(KeyPresent(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(KeyPresent(HKEY_LOCAL_MACHINE, kDriverKey));

    ASSERT_EQ(Register(Copies().First()), S_OK);
    // The refusal has to come before any deletion: the entries of the properly named copy are
    // checked in full afterwards.
    EXPECT_EQ(Unregister(Copies().Renamed()), E_FAIL);
    ExpectRegisteredFrom(Copies().First());
}

// Takes the same exports through a separate process, where the HRESULT is seen only as an exit
// code: zero for success, anything else for failure. The refused copy comes last, when the keys
// are known to be gone.
TEST_F(DriverRegistration, Regsvr32RegistersAndUnregisters) {
    EXPECT_EQ(RunRegsvr32(L"", Copies().Second()), DWORD{0});
    ExpectRegisteredFrom(Copies().Second());

    EXPECT_EQ(RunRegsvr32(L"/u", Copies().Second()), DWORD{0});
    EXPECT_FALSE(KeyPresent(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(KeyPresent(HKEY_LOCAL_MACHINE, kDriverKey));

    EXPECT_NE(RunRegsvr32(L"", Copies().Renamed()), DWORD{0});
    EXPECT_FALSE(KeyPresent(HKEY_CLASSES_ROOT, kClassKey));
}

// A key or value that cannot be written, or a key that cannot be deleted, makes
// the call fail; the other entry is still dealt with.
TEST_F(DriverRegistration, ReportsWhatCouldNotBeWrittenOrDeleted) {
    // Which copy is registered before the obstacle is planted. The call under test is made on the
    // first copy, so kSecondCopy gives a class entry with another path, which registration has to
    // delete first.
    enum Before { kNothing, kFirstCopy, kSecondCopy };
    struct Case {
        const char* what;
        Before registeredFrom;
        const wchar_t* keyToCreate;  // under HKEY_LOCAL_MACHINE, before the obstacle
        std::wstring obstacle;       // under HKEY_LOCAL_MACHINE
        CRegistryObstacle::Kind kind;
        const char* exportName;
        // When registering, trouble with the class key gives SELFREG_E_CLASS and trouble with the
        // ASIO key gives E_FAIL; when unregistering, both give E_FAIL.
        HRESULT expected;
        HKEY otherRoot;
        const wchar_t* otherKey;
        bool otherKeyPresent;
    };
    // Each row blocks one entry and checks the other. In "ASIO key cannot be created", nothing is
    // registered, kAsioKey is created and a link is planted at kDriverKey; DllRegisterServer
    // returns E_FAIL, yet kServerKey must exist. In the two unregister rows the other key must be
    // gone instead.
    const Case cases[] = {
        {"class key cannot be created", kNothing, nullptr, kMachineClassKey, CRegistryObstacle::kLinkIntoVolatileKey,
         "DllRegisterServer", SELFREG_E_CLASS, HKEY_LOCAL_MACHINE, kDriverKey, true},
        {"class key of another path cannot be deleted", kSecondCopy, nullptr, Join(kMachineClassKey, L"Stuck"),
         CRegistryObstacle::kDanglingLink, "DllRegisterServer", SELFREG_E_CLASS, HKEY_LOCAL_MACHINE, kDriverKey, true},
        {"ASIO key cannot be created", kNothing, kAsioKey, kDriverKey, CRegistryObstacle::kLinkIntoVolatileKey,
         "DllRegisterServer", E_FAIL, HKEY_CLASSES_ROOT, kServerKey, true},
        {"stale ASIO key cannot be deleted", kNothing, kDriverKey, Join(kDriverKey, L"Stuck"),
         CRegistryObstacle::kDanglingLink, "DllRegisterServer", E_FAIL, HKEY_CLASSES_ROOT, kServerKey, true},
        {"class key cannot be deleted", kFirstCopy, nullptr, Join(kMachineClassKey, L"Stuck"),
         CRegistryObstacle::kDanglingLink, "DllUnregisterServer", E_FAIL, HKEY_LOCAL_MACHINE, kDriverKey, false},
        {"ASIO key cannot be deleted", kFirstCopy, nullptr, Join(kDriverKey, L"Stuck"),
         CRegistryObstacle::kDanglingLink, "DllUnregisterServer", E_FAIL, HKEY_CLASSES_ROOT, kClassKey, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            if (c.registeredFrom != kNothing) {
                ASSERT_EQ(Register(c.registeredFrom == kFirstCopy ? Copies().First() : Copies().Second()), S_OK);
            }
            if (c.keyToCreate != nullptr) {
                CreateKey(HKEY_LOCAL_MACHINE, c.keyToCreate);
            }
            // Planted only after the preparing registration, which it would otherwise block, and
            // kept until the end of the inner block so that it is in place during the call.
            const CRegistryObstacle obstacle(c.obstacle, c.kind);
            ASSERT_TRUE(obstacle.IsPlanted());

            EXPECT_EQ(CallRegistrationExport(Copies().First(), c.exportName), c.expected);

            EXPECT_EQ(KeyPresent(c.otherRoot, c.otherKey), c.otherKeyPresent);
        }
        // The inner block has ended the obstacle's lifetime by now; while it stood, it could make
        // this deletion fail as well.
        ASSERT_TRUE(RemoveRegistration());
    }
}

} // namespace

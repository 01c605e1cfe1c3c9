// The registration's registry helpers and its refusal of a module that is not
// loaded, called in-process.
#include "registration/driver_registration.h"
#include "registration/registry_helpers.h"
#include "host/iasio.h"
#include "test_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>

namespace {

constexpr wchar_t kTestKey[] = L"SOFTWARE\\orn6-registration-test";

// Each test starts from an empty key under HKEY_CURRENT_USER and removes it with its subtree at
// the end.
class RegistryHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        // The delete comes first so that keys left by an aborted run cannot change a result; if it
        // fails, the fatal assertion stops the test before its body runs.
        ASSERT_TRUE(DeleteTree(HKEY_CURRENT_USER, kTestKey));
        CreateKey(HKEY_CURRENT_USER, kTestKey);
    }
    void TearDown() override { DeleteTree(HKEY_CURRENT_USER, kTestKey); }

    static std::wstring Path(const wchar_t* subkey) { return std::wstring(kTestKey) + L"\\" + subkey; }
};

// The result has three values, so a caller that uses it as a plain boolean would take the -1 for a
// null path as an existing key.
TEST_F(RegistryHelpers, KeyExistsTellsOpenableMissingAndNullPaths) {
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, kTestKey), 1);
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, Path(L"Missing").c_str()), 0);
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, nullptr), -1);
}

TEST_F(RegistryHelpers, CreateRegPathNeedsAnExistingParent) {
    EXPECT_EQ(createRegPath(HKEY_CURRENT_USER, kTestKey, L"Child"), 0);
    EXPECT_TRUE(KeyPresent(HKEY_CURRENT_USER, Path(L"Child").c_str()));
    // A child that is already there counts as success, so the call can be repeated.
    EXPECT_EQ(createRegPath(HKEY_CURRENT_USER, kTestKey, L"Child"), 0);
    EXPECT_EQ(createRegPath(HKEY_CURRENT_USER, Path(L"Missing").c_str(), L"Child"), -1);
    // The failed call must not have made the missing parent on its way.
    EXPECT_FALSE(KeyPresent(HKEY_CURRENT_USER, Path(L"Missing").c_str()));
}

TEST_F(RegistryHelpers, DeleteKeyTreeDeletesTheWholeSubtree) {
    // A key with nested subkeys is needed here, because the plain key deletion of Windows refuses
    // a key that still has subkeys.
    CreateKey(HKEY_CURRENT_USER, Path(L"Tree\\A\\Deep").c_str());
    CreateKey(HKEY_CURRENT_USER, Path(L"Tree\\B").c_str());
    SetText(HKEY_CURRENT_USER, Path(L"Tree\\A").c_str(), L"Value", L"x");
    CreateKey(HKEY_CURRENT_USER, Path(L"Sibling").c_str());

    EXPECT_EQ(DeleteKeyTree(HKEY_CURRENT_USER, kTestKey, L"Tree"), 0);

    EXPECT_FALSE(KeyPresent(HKEY_CURRENT_USER, Path(L"Tree").c_str()));
    EXPECT_TRUE(KeyPresent(HKEY_CURRENT_USER, Path(L"Sibling").c_str()));
    // A tree that is already gone is an error here, unlike in the DeleteTree test helper, which
    // counts an absent key as deleted.
    EXPECT_EQ(DeleteKeyTree(HKEY_CURRENT_USER, kTestKey, L"Tree"), -1);
    EXPECT_EQ(DeleteKeyTree(HKEY_CURRENT_USER, Path(L"Missing").c_str(), L"Tree"), -1);
}

TEST_F(RegistryHelpers, WriteStringValueStoresTheTerminatingNull) {
    EXPECT_EQ(WriteStringValue(HKEY_CURRENT_USER, kTestKey, L"Name", L"text"), 0);
    // A null name addresses the key's default value.
    EXPECT_EQ(WriteStringValue(HKEY_CURRENT_USER, kTestKey, nullptr, L"default"), 0);
    EXPECT_EQ(WriteStringValue(HKEY_CURRENT_USER, Path(L"Missing").c_str(), L"Name", L"text"), -1);

    const auto named = ReadValue(HKEY_CURRENT_USER, kTestKey, L"Name");
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->type, DWORD{REG_SZ});
    // The size is in bytes and counts the null: four letters and the null are 5 units, so 10
    // bytes.
    EXPECT_EQ(named->bytes.size(), sizeof(L"text"));
    EXPECT_EQ(named->Text(), L"text");
    const auto unnamed = ReadValue(HKEY_CURRENT_USER, kTestKey, nullptr);
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(unnamed->Text(), L"default");
}

// A four-unit buffer: a text counts as read only when it fits with its terminator.
TEST_F(RegistryHelpers, ReadStringValueReadsOnlyTextsThatFitWithTheirTerminator) {
    struct Case {
        const char* what;
        const wchar_t* stored;  // null: no value
        DWORD storedBytes;
        int expected;
        const wchar_t* read;  // the buffer afterwards
    };
    // The sizes are in bytes against a buffer of 8. "abc" with its null fills it exactly, and 6
    // bytes without a null leave one unit to add it. "abcd" without a null also takes 8 bytes but
    // leaves no unit for it.
    const Case cases[] = {
        {"fits with its null", L"abc", 8, 0, L"abc"},
        {"stored without null, room for one", L"abc", 6, 0, L"abc"},
        {"stored without null, no room for one", L"abcd", 8, -1, L"zzz"},
        {"larger than the buffer", L"abcd", 10, -1, L"zzz"},
        {"missing", nullptr, 0, -1, L"zzz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The key is rebuilt for each case; otherwise the "missing" case would still find the text
        // of the case before it.
        DeleteTree(HKEY_CURRENT_USER, Path(L"Read").c_str());
        CreateKey(HKEY_CURRENT_USER, Path(L"Read").c_str());
        if (c.stored != nullptr) {
            SetRaw(HKEY_CURRENT_USER, Path(L"Read").c_str(), L"Text", REG_SZ, c.stored, c.storedBytes);
        }
        // The filler makes a failed read visible: after -1 it must still read "zzz".
        wchar_t buffer[4] = {L'z', L'z', L'z', L'\0'};

        EXPECT_EQ(ReadStringValue(HKEY_CURRENT_USER, Path(L"Read").c_str(), L"Text", buffer, sizeof(buffer)),
                  c.expected);

        // The search stops after four units, so a buffer left without a null fails the comparison
        // instead of being read past its end.
        EXPECT_EQ(std::wstring(buffer, std::find(buffer, buffer + 4, L'\0')), c.read);
    }
}

TEST(DriverRegistrationCore, RefusesAModuleThatIsNotLoaded) {
    constexpr wchar_t kNotLoaded[] = L"orn6asio-not-loaded.dll";
    // Only the module name is wrong here; the class ID and key name are the driver's own
    // constants.
    EXPECT_EQ(RegisterDriver(CLSID_Orn6AsioDriver, kNotLoaded, kAsioKeyName, kDriverDescription, kThreadingModel),
              kRegistrationNoModule);
    EXPECT_EQ(UnregisterDriver(CLSID_Orn6AsioDriver, kNotLoaded, kAsioKeyName), kRegistrationNoModule);
}

} // namespace

// The settings key as the test sets it up and checks it, straight through the
// registry and beside the panel under test.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace PanelTest {

inline constexpr wchar_t kBufferSizeIndexValue[] = L"buffer_size_index";
inline constexpr wchar_t kSamplingRateValue[] = L"sampling_rate";
inline constexpr wchar_t kSelectedValue[] = L"selected";

// A value of any type and size, as another program may leave it; or none.
void StoreValue(const wchar_t* name, DWORD type, const void* data, DWORD size);
void DeleteValue(const wchar_t* name);

void StoreNumber(const wchar_t* name, DWORD value);
std::optional<DWORD> StoredNumber(const wchar_t* name);
void StoreSelected(const std::wstring& instanceId);
std::optional<std::wstring> StoredSelected();

// Every value of the key with its type and bytes, in the key's order.
struct StoredValue {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
    bool operator==(const StoredValue& other) const {
        return name == other.name && type == other.type && data == other.data;
    }
};
std::vector<StoredValue> StoredValues();

// Puts the settings key back as it was when the test program ends.
class CSettingsKeyEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    std::optional<std::vector<StoredValue>> m_saved;
};

} // namespace PanelTest

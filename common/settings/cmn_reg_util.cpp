#include "settings/cmn_reg_util.h"
#include "registry/reg_key.h"

#include "sync/mutex_guard.h"
#include "sync/settings_mutex.h"
#include "sync/unique_handle.h"
#include "trace/trace.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

// {8AF77D3E-46AD-46FF-942F-60DC127054F5}
constexpr GUID kMessageGuid{0x8af77d3e, 0x46ad, 0x46ff, {0x94, 0x2f, 0x60, 0xdc, 0x12, 0x70, 0x54, 0xf5}};

enum Message : USHORT {
    kReadInvalidArgument = 1,
    kReadOpenFailed,
    kReadKeyNotCreated,
    kBufferTooSmall,
    kQueryFailed,
    kWriteOpenFailed,
    kSetFailed,
    kCreateKeyFailed,
    kKeyAlreadyExisted,
    kDefaultFailed,
    kKeyCreated,
};

// Sole owner of one open registry key.
// The settings key, always in the 64-bit view.
class CSettingsKey : public CRegKey {
public:
    LSTATUS Open(REGSAM access) noexcept {
        return CRegKey::Open(HKEY_CURRENT_USER, kSettingsKeyPath, access | KEY_WOW64_64KEY);
    }
    LSTATUS Create(DWORD& disposition) noexcept {
        return CRegKey::Create(HKEY_CURRENT_USER, kSettingsKeyPath, KEY_WRITE | KEY_WOW64_64KEY, &disposition);
    }
};

LSTATUS SetValue(HKEY key, const SettingDescriptor& row, const void* data, DWORD size) noexcept {
    return ::RegSetValueExW(key, row.name, 0, row.type, static_cast<const BYTE*>(data), size);
}

// The key was missing: create it with its defaults and open it for reading. Two
// readers in different processes may find it missing at once; the settings mutex
// makes the later one wait until the defaults are written, and that one, finding
// the key created, reads it instead of failing.
std::int32_t OpenCreatedKey(CSettingsKey& key) {
    const CUniqueHandle settingsMutex = CreateSettingsMutex();
    const CMutexGuard lock = settingsMutex ? CMutexGuard(settingsMutex.Get()) : CMutexGuard();
    const bool created = CmnRegUtil::CreateKeyWithDefaults();
    const LSTATUS status = key.Open(KEY_READ);
    if (status == ERROR_SUCCESS) {
        return kSettingsOk;
    }
    if (!created) {
        Trace(TraceLevel::Error, kMessageGuid, kReadKeyNotCreated, status);
        return kSettingsKeyNotCreated;
    }
    Trace(TraceLevel::Error, kMessageGuid, kReadOpenFailed, status);
    return kSettingsKeyUnavailable;
}

} // namespace

std::int32_t CmnRegUtil::ReadValue(std::int32_t id, void* buffer, DWORD size) {
    return ReadValue(id, buffer, size, ZeroSize::Reject);
}

std::int32_t CmnRegUtil::ReadValue(std::int32_t id, void* buffer, DWORD size, ZeroSize zeroSize) {
    if (buffer == nullptr || (size == 0 && zeroSize == ZeroSize::Reject)) {
        Trace(TraceLevel::Error, kMessageGuid, kReadInvalidArgument, id, size);
        return kSettingsInvalidArgument;
    }

    CSettingsKey key;
    const LSTATUS status = key.Open(KEY_READ);
    if (status == ERROR_FILE_NOT_FOUND) {
        const std::int32_t opened = OpenCreatedKey(key);
        if (opened != kSettingsOk) {
            return opened;
        }
    } else if (status != ERROR_SUCCESS) {
        Trace(TraceLevel::Error, kMessageGuid, kReadOpenFailed, status);
        return kSettingsKeyUnavailable;
    }

    const SettingDescriptor* row = FindSetting(id);
    if (row == nullptr) {
        return kSettingsOk;
    }
    if (size < row->size) {
        Trace(TraceLevel::Error, kMessageGuid, kBufferTooSmall, id, size, row->size);
        return kSettingsInvalidArgument;
    }
    // The query never transfers more than the value's table size, whatever `size`
    // is. It goes through a buffer of our own: a failed query may leave anything in
    // its buffer, and a value of another type is not to be handed out, so a failed
    // read leaves the caller's buffer as it was.
    std::array<BYTE, kLargestSettingSize> staged{};
    DWORD type = REG_NONE;
    DWORD bytes = row->size;
    LSTATUS query = ::RegQueryValueExW(key.Get(), row->name, nullptr, &type, staged.data(), &bytes);
    if (query == ERROR_FILE_NOT_FOUND) {
        // Another process may have created the key a moment ago and still be
        // writing its defaults under the settings mutex: wait for it, look again.
        const CUniqueHandle settingsMutex = CreateSettingsMutex();
        const CMutexGuard lock = settingsMutex ? CMutexGuard(settingsMutex.Get()) : CMutexGuard();
        bytes = row->size;
        query = ::RegQueryValueExW(key.Get(), row->name, nullptr, &type, staged.data(), &bytes);
    }
    // A number of another size than its row's is as malformed as a value of another type.
    if (query != ERROR_SUCCESS || type != row->type || (row->type == REG_DWORD && bytes != row->size)) {
        Trace(TraceLevel::Error, kMessageGuid, kQueryFailed, row->name, query, type, row->type);
        return kSettingsValueUnreadable;
    }
    std::memcpy(buffer, staged.data(), bytes);
    return kSettingsOk;
}

std::int32_t CmnRegUtil::WriteValue(std::int32_t id, const void* data, DWORD size) {
    if (id < 0 || data == nullptr || size == 0) {
        return kSettingsInvalidArgument;
    }
    CSettingsKey key;
    const LSTATUS status = key.Open(KEY_WRITE);
    if (status != ERROR_SUCCESS) {
        Trace(TraceLevel::Warning, kMessageGuid, kWriteOpenFailed, status);
        return kSettingsKeyUnavailable;
    }
    const SettingDescriptor* row = FindSetting(id);
    if (row == nullptr) {
        return kSettingsOk;
    }
    const LSTATUS set = SetValue(key.Get(), *row, data, size);
    if (set != ERROR_SUCCESS) {
        Trace(TraceLevel::Error, kMessageGuid, kSetFailed, row->name, set);
        return kSettingsValueNotSet;
    }
    return kSettingsOk;
}

bool CmnRegUtil::CreateKeyWithDefaults() {
    CSettingsKey key;
    DWORD disposition = 0;
    const LSTATUS status = key.Create(disposition);
    if (status != ERROR_SUCCESS) {
        Trace(TraceLevel::Error, kMessageGuid, kCreateKeyFailed, status);
        return false;
    }
    if (disposition == REG_OPENED_EXISTING_KEY) {
        Trace(TraceLevel::Information, kMessageGuid, kKeyAlreadyExisted);
        return false;
    }

    // Texts first, then numbers; each with its table size, so the empty text is
    // all zero bytes.
    const std::array<BYTE, kSelectedSize> emptyText{};
    const DWORD bufferSizeIndex = kDefaultBufferSizeIndex;
    const DWORD samplingRate = kDefaultSampleRate;
    const std::array<std::pair<std::int32_t, const void*>, 3> defaults{{
        {kSettingSelected, emptyText.data()},
        {kSettingBufferSizeIndex, &bufferSizeIndex},
        {kSettingSamplingRate, &samplingRate},
    }};
    for (const auto& [id, data] : defaults) {
        const SettingDescriptor& row = *FindSetting(id);
        const LSTATUS set = SetValue(key.Get(), row, data, row.size);
        if (set != ERROR_SUCCESS) {
            Trace(TraceLevel::Error, kMessageGuid, kDefaultFailed, row.name, set);
            return false;
        }
    }
    Trace(TraceLevel::Information, kMessageGuid, kKeyCreated);
    return true;
}

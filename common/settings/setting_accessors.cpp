/*
 * Wraps the store's untyped byte transfers in typed calls, turning character counts into byte
 * sizes. Reads bind statically to CmnRegUtil::ReadValue, whatever object is passed, while writes
 * dispatch virtually to the object's own class.
 */
#include "settings/setting_accessors.h"

#include <cwchar>
#include <limits>

namespace {

std::uint32_t ReadNumber(CmnRegUtil& settings, std::int32_t id) {
    DWORD value = 0;
    if (settings.ReadValue(id, &value, sizeof(value)) != kSettingsOk) {
        // Callers cannot tell this from a stored 0.
        return 0;
    }
    return value;
}

std::int32_t WriteNumber(CmnRegUtil& settings, std::int32_t id, std::uint32_t number) {
    const DWORD value = number;
    return settings.WriteValue(id, &value, sizeof(value));
}

} // namespace

std::uint32_t ReadBufferSizeIndex(CmnRegUtil& settings) { return ReadNumber(settings, kSettingBufferSizeIndex); }

std::uint32_t ReadSamplingRate(CmnRegUtil& settings) { return ReadNumber(settings, kSettingSamplingRate); }

std::int32_t ReadSelected(CmnRegUtil& settings, wchar_t* buffer, std::size_t count) {
    // Keeps the byte size below within a DWORD: with 2-byte characters the largest count accepted
    // is 2147483647.
    if (count > std::numeric_limits<DWORD>::max() / sizeof(wchar_t)) {
        return kSettingsInvalidArgument;
    }
    return settings.ReadValue(kSettingSelected, buffer, static_cast<DWORD>(count * sizeof(wchar_t)));
}

std::int32_t WriteBufferSizeIndex(CmnRegUtil& settings, std::uint32_t index) {
    return WriteNumber(settings, kSettingBufferSizeIndex, index);
}

std::int32_t WriteSamplingRate(CmnRegUtil& settings, std::uint32_t rate) {
    return WriteNumber(settings, kSettingSamplingRate, rate);
}

std::int32_t WriteSelected(CmnRegUtil& settings, const wchar_t* text) {
    if (text == nullptr) {
        return kSettingsInvalidArgument;
    }
    const std::size_t length = std::wcslen(text);
    // The test is >= because the null needs room too: the longest length, 2147483646, gives
    // 4294967294 bytes.
    if (length >= std::numeric_limits<DWORD>::max() / sizeof(wchar_t)) {
        return kSettingsInvalidArgument;
    }
    return settings.WriteValue(kSettingSelected, text, static_cast<DWORD>((length + 1) * sizeof(wchar_t)));
}

/*
 * Forwards to the base store, adding a notice after successful writes and admitting zero-size
 * reads.
 */
#include "settings/cpl_reg_util.h"

#include "sync/settings_notice.h"

std::int32_t CCplRegUtil::WriteValue(std::int32_t id, const void* data, DWORD size) {
    const std::int32_t result = CmnRegUtil::WriteValue(id, data, size);
    // Also true for a non-negative id outside the table, which stores nothing.
    if (result == kSettingsOk) {
        NotifySettingsChanged();
    }
    return result;
}

std::int32_t CCplRegUtil::ReadValue(std::int32_t id, void* buffer, DWORD size) {
    return CmnRegUtil::ReadValue(id, buffer, size, ZeroSize::Accept);
}

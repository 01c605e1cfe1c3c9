/*
 * Scans the static settings table, so a returned row pointer never expires.
 */
#include "settings/setting_table.h"

const SettingDescriptor* FindSetting(std::int32_t id) noexcept {
    for (const SettingDescriptor& row : kSettingsTable) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

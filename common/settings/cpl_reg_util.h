// The control panel's settings object: every successful write also tells a
// listening driver that the settings changed.
#pragma once

#include "settings/cmn_reg_util.h"

class CCplRegUtil : public CmnRegUtil {
public:
    // The base write; when it returns 0, NotifySettingsChanged. Returns the
    // write's own result whatever the notice's outcome.
    std::int32_t WriteValue(std::int32_t id, const void* data, DWORD size) override;

    // As CmnRegUtil::ReadValue, except that a zero size is not rejected at once:
    // it opens (or creates) the key and then yields -1 for an identifier in the
    // table and 0 for any other.
    static std::int32_t ReadValue(std::int32_t id, void* buffer, DWORD size);
};

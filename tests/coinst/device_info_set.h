// Owns a SetupAPI device information set.
#pragma once

#include <windows.h>
#include <setupapi.h>

// Sole owner of the set, so copying is deleted: a second owner would destroy it twice.
class CDeviceInfoSet {
public:
    explicit CDeviceInfoSet(const GUID* classGuid) : m_set(SetupDiCreateDeviceInfoList(classGuid, nullptr)) {}
    CDeviceInfoSet(const CDeviceInfoSet&) = delete;
    CDeviceInfoSet& operator=(const CDeviceInfoSet&) = delete;
    ~CDeviceInfoSet() {
        // SetupDiCreateDeviceInfoList reports failure as INVALID_HANDLE_VALUE, so a null check
        // would miss it.
        if (m_set != INVALID_HANDLE_VALUE) {
            SetupDiDestroyDeviceInfoList(m_set);
        }
    }
    HDEVINFO Get() const { return m_set; }
    bool IsValid() const { return m_set != INVALID_HANDLE_VALUE; }

private:
    HDEVINFO m_set;
};

// A candidate driver list of the test's own, installed in place of SetupAPI in
// the co-installer's table for as long as the object lives. It keeps each
// entry's install parameters, so a test reads the ranks the co-installer stored,
// and it counts every call that breaks SetupAPI's contract (wrong set or
// element, a structure not zeroed or without its size).
#pragma once

#include "driver_list_api.h"

#include <string>
#include <vector>

struct FakeDriver {
    std::string manufacturer;
    std::string description;
    DWORD rank;
    DWORD getParamsError = 0; // reading the install parameters fails with this code
    DWORD setParamsError = 0; // storing them fails with this code
};

class CFakeDriverList {
public:
    static constexpr DWORD kNever = 0xFFFFFFFF;

    CFakeDriverList(std::vector<FakeDriver> drivers, PSP_DEVINFO_DATA element);
    CFakeDriverList(const CFakeDriverList&) = delete;
    CFakeDriverList& operator=(const CFakeDriverList&) = delete;
    ~CFakeDriverList();

    HDEVINFO Set() const;
    void FailEnumerationAt(DWORD index, DWORD error);
    void FailDeviceInstallParams(DWORD error);
    void SetDriverDate(const FILETIME& date, DWORDLONG version);

    std::vector<DWORD> Ranks() const;
    // Walks started, counted as enumerations of index 0.
    int Walks() const { return m_walks; }
    std::vector<DWORD> ListTypes() const { return m_listTypes; }
    int ContractViolations() const { return m_violations; }

private:
    static BOOL WINAPI EnumDriverInfo(HDEVINFO set, PSP_DEVINFO_DATA element, DWORD driverType, DWORD index,
                                      PSP_DRVINFO_DATA_V2_A driver);
    static BOOL WINAPI GetDeviceInstallParams(HDEVINFO set, PSP_DEVINFO_DATA element,
                                              PSP_DEVINSTALL_PARAMS_A params);
    static BOOL WINAPI GetDriverInstallParams(HDEVINFO set, PSP_DEVINFO_DATA element, PSP_DRVINFO_DATA_V2_A driver,
                                              PSP_DRVINSTALL_PARAMS params);
    static BOOL WINAPI SetDriverInstallParams(HDEVINFO set, PSP_DEVINFO_DATA element, PSP_DRVINFO_DATA_V2_A driver,
                                              PSP_DRVINSTALL_PARAMS params);

    void CheckCaller(HDEVINFO set, PSP_DEVINFO_DATA element);
    // The entry an enumerated driver record stands for, or null for a foreign record.
    FakeDriver* EntryOf(PSP_DRVINFO_DATA_V2_A driver);

    static CFakeDriverList* s_active;

    std::vector<FakeDriver> m_drivers;
    PSP_DEVINFO_DATA m_element;
    CDriverListApi m_previous;
    DWORD m_failEnumerationAt = kNever;
    DWORD m_enumerationError = 0;
    DWORD m_deviceParamsError = 0;
    FILETIME m_driverDate{};
    DWORDLONG m_driverVersion = 0;
    int m_walks = 0;
    std::vector<DWORD> m_listTypes;
    int m_violations = 0;
};

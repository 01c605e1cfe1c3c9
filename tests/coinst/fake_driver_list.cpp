/*
 * Answers the driver-list calls of g_driverListApi from a vector of test entries. The constructor
 * saves the table and points it at static callbacks; these take no context argument, so they reach
 * the object through s_active. A walk fetches records by index, and a record's Reserved field
 * later leads the install-parameter calls back to its entry, where a stored rank replaces the old
 * one. Bad arguments raise m_violations, and failures arranged by the test are returned through
 * SetLastError. Objects must not overlap in time, because the destructor leaves s_active null.
 */
#include "fake_driver_list.h"

#include <cstring>

namespace {
const HDEVINFO kFakeSet = reinterpret_cast<HDEVINFO>(static_cast<ULONG_PTR>(0x5E7));

// True when every byte after the size field is zero.
template <std::size_t N>
void CopyText(char (&target)[N], const std::string& text) {
    // Longer text is cut to N - 1 characters, which leaves room for the terminator that
    // std::string::copy does not write.
    const std::size_t length = text.copy(target, N - 1);
    target[length] = '\0';
}

template <class T>
bool ZeroedWithSize(const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    if (value.cbSize != sizeof(T)) {
        return false;
    }
    // The scan starts after cbSize, which a correct caller has set, so leftover bytes in any later
    // field or padding make it fail.
    for (std::size_t i = sizeof(value.cbSize); i < sizeof(T); ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}
} // namespace

CFakeDriverList* CFakeDriverList::s_active = nullptr;

CFakeDriverList::CFakeDriverList(std::vector<FakeDriver> drivers, PSP_DEVINFO_DATA element)
    : m_drivers(std::move(drivers)), m_element(element), m_previous(g_driverListApi) {
    s_active = this;
    g_driverListApi = {&EnumDriverInfo, &GetDeviceInstallParams, &GetDriverInstallParams, &SetDriverInstallParams};
}

CFakeDriverList::~CFakeDriverList() {
    g_driverListApi = m_previous;
    s_active = nullptr;
}

HDEVINFO CFakeDriverList::Set() const { return kFakeSet; }

void CFakeDriverList::FailEnumerationAt(DWORD index, DWORD error) {
    m_failEnumerationAt = index;
    m_enumerationError = error;
}

void CFakeDriverList::FailDeviceInstallParams(DWORD error) { m_deviceParamsError = error; }

void CFakeDriverList::SetDriverDate(const FILETIME& date, DWORDLONG version) {
    m_driverDate = date;
    m_driverVersion = version;
}

std::vector<DWORD> CFakeDriverList::Ranks() const {
    std::vector<DWORD> ranks;
    for (const FakeDriver& driver : m_drivers) {
        ranks.push_back(driver.rank);
    }
    return ranks;
}

void CFakeDriverList::CheckCaller(HDEVINFO set, PSP_DEVINFO_DATA element) {
    // The element is compared by address, so a copy with equal contents counts as a violation. The
    // call itself still goes on.
    if (set != kFakeSet || element != m_element) {
        ++m_violations;
    }
}

FakeDriver* CFakeDriverList::EntryOf(PSP_DRVINFO_DATA_V2_A driver) {
    // Like SetupAPI, the record's reserved field identifies the entry.
    if (driver == nullptr || driver->cbSize != sizeof(*driver) || driver->Reserved == 0 ||
        driver->Reserved > m_drivers.size()) {
        ++m_violations;
        return nullptr;
    }
    // Reserved is the index plus one: 1 leads to m_drivers[0], and 0 marks a record that
    // enumeration never filled.
    FakeDriver& entry = m_drivers[driver->Reserved - 1];
    // The texts must still match, which catches a record whose Reserved value is in range but
    // whose names belong elsewhere.
    if (entry.description != driver->Description || entry.manufacturer != driver->MfgName) {
        ++m_violations;
        return nullptr;
    }
    return &entry;
}

BOOL WINAPI CFakeDriverList::EnumDriverInfo(HDEVINFO set, PSP_DEVINFO_DATA element, DWORD driverType, DWORD index,
                                            PSP_DRVINFO_DATA_V2_A driver) {
    CFakeDriverList& self = *s_active;
    self.CheckCaller(set, element);
    // Counted before the record is checked, so a walk whose first call is rejected still appears
    // in Walks() and ListTypes().
    if (index == 0) {
        ++self.m_walks;
        self.m_listTypes.push_back(driverType);
    }
    if (driver == nullptr || !ZeroedWithSize(*driver)) {
        ++self.m_violations;
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // Tested before the end of the list: with two drivers, a failure set at index 2 replaces
    // ERROR_NO_MORE_ITEMS.
    if (index == self.m_failEnumerationAt) {
        SetLastError(self.m_enumerationError);
        return FALSE;
    }
    if (index >= self.m_drivers.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    const FakeDriver& entry = self.m_drivers[index];
    driver->DriverType = driverType;
    driver->Reserved = index + 1;
    CopyText(driver->Description, entry.description);
    CopyText(driver->MfgName, entry.manufacturer);
    CopyText(driver->ProviderName, "Test provider");
    driver->DriverDate = self.m_driverDate;
    driver->DriverVersion = self.m_driverVersion;
    return TRUE;
}

BOOL WINAPI CFakeDriverList::GetDeviceInstallParams(HDEVINFO set, PSP_DEVINFO_DATA element,
                                                    PSP_DEVINSTALL_PARAMS_A params) {
    CFakeDriverList& self = *s_active;
    self.CheckCaller(set, element);
    if (params == nullptr || !ZeroedWithSize(*params)) {
        ++self.m_violations;
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (self.m_deviceParamsError != 0) {
        SetLastError(self.m_deviceParamsError);
        return FALSE;
    }
    CopyText(params->DriverPath, "C:\\Windows\\INF");
    return TRUE;
}

BOOL WINAPI CFakeDriverList::GetDriverInstallParams(HDEVINFO set, PSP_DEVINFO_DATA element,
                                                    PSP_DRVINFO_DATA_V2_A driver, PSP_DRVINSTALL_PARAMS params) {
    CFakeDriverList& self = *s_active;
    self.CheckCaller(set, element);
    FakeDriver* entry = self.EntryOf(driver);
    if (entry == nullptr || params == nullptr || !ZeroedWithSize(*params)) {
        ++self.m_violations;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (entry->getParamsError != 0) {
        SetLastError(entry->getParamsError);
        return FALSE;
    }
    params->Rank = entry->rank;
    return TRUE;
}

BOOL WINAPI CFakeDriverList::SetDriverInstallParams(HDEVINFO set, PSP_DEVINFO_DATA element,
                                                    PSP_DRVINFO_DATA_V2_A driver, PSP_DRVINSTALL_PARAMS params) {
    CFakeDriverList& self = *s_active;
    self.CheckCaller(set, element);
    FakeDriver* entry = self.EntryOf(driver);
    // Only the size is checked here, since a caller may pass back the structure that the get call
    // filled, which is no longer zero.
    if (entry == nullptr || params == nullptr || params->cbSize != sizeof(*params)) {
        ++self.m_violations;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (entry->setParamsError != 0) {
        SetLastError(entry->setParamsError);
        return FALSE;
    }
    // The new rank stays in the entry, so later reads and Ranks() both see it.
    entry->rank = params->Rank;
    return TRUE;
}

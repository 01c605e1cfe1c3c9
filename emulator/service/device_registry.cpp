/*
 * Makes, links and removes the device entries that stand for emulated units, using SetupAPI and
 * the registry. Register records the instance id as owned, clears an earlier device of that id,
 * then builds the device with its interfaces and link state; SetLinked can later change that state
 * alone. The list of owned ids lives in the registry and so outlasts the process: Remove acts only
 * on ids found there, and RemoveLeftovers clears whatever an earlier run left behind.
 */
#include "service/device_registry.h"

#include "service/audio_category.h"

#include <setupapi.h>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace Emu {

namespace {

// Instance IDs the emulator registered, so that a later start can remove them.
constexpr wchar_t kOwnedDevicesKey[] = L"SOFTWARE\\ORVANE\\N6 Emulator\\Devices";
// Tells the optional second interface from the first, as both have the same class and device.
// Creation and the Linked value must use the same string.
constexpr wchar_t kExtraReference[] = L"wave";
// The GUID in text form must stay equal to kAudioInterfaceClass, or Linked would be written under
// another class.
constexpr wchar_t kDeviceClassesKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{6994AD04-93EF-11D0-A3CC-00A0C9223196}";

// Owns a device information set for one scope. Copying is disabled because two owners would
// destroy the same set twice.
class CDeviceInfoSet {
public:
    // Failure gives INVALID_HANDLE_VALUE, not null, so users compare Get() with that.
    CDeviceInfoSet() : m_set(SetupDiCreateDeviceInfoList(&kMediaDeviceClass, nullptr)) {}
    ~CDeviceInfoSet() {
        if (m_set != INVALID_HANDLE_VALUE) {
            SetupDiDestroyDeviceInfoList(m_set);
        }
    }
    CDeviceInfoSet(const CDeviceInfoSet&) = delete;
    CDeviceInfoSet& operator=(const CDeviceInfoSet&) = delete;
    HDEVINFO Get() const { return m_set; }

private:
    HDEVINFO m_set;
};

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

// Reads the thread's last error, so call it before another API call can overwrite that.
std::wstring SystemError(const wchar_t* step) {
    return std::wstring(step) + L" failed with error " + std::to_wstring(GetLastError());
}

// DeviceClasses\{class}\##?#<instance, '\' as '#'>#{class}\#<reference>\Control
std::wstring ControlKey(const std::wstring& instanceId, const wchar_t* reference) {
    // For the id ROOT\MEDIA\0000 and the reference wave, the part after the class key is
    // ##?#ROOT#MEDIA#0000#{class}\#wave\Control.
    std::wstring instance = instanceId;
    std::replace(instance.begin(), instance.end(), L'\\', L'#');
    return std::wstring(kDeviceClassesKey) + L"\\##?#" + instance + L"#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\#" +
           reference + L"\\Control";
}

bool WriteLinked(const std::wstring& instanceId, const wchar_t* reference, bool linked) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, ControlKey(instanceId, reference).c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const DWORD value = linked ? 1 : 0;
    const bool written = RegSetValueExW(key, L"Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                        sizeof(value)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

bool IsOwned(const std::wstring& instanceId) {
    HKEY key = nullptr;
    // The 64-bit view is requested wherever this list is used, so that 32-bit and 64-bit builds
    // share it.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kOwnedDevicesKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    // The value's name alone marks ownership; its data is not read.
    const bool owned = RegQueryValueExW(key, instanceId.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return owned;
}

bool DeviceExists(const std::wstring& instanceId) {
    CDeviceInfoSet set;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    return set.Get() != INVALID_HANDLE_VALUE &&
           SetupDiOpenDeviceInfoW(set.Get(), instanceId.c_str(), nullptr, 0, &device) != FALSE;
}

// Unlinks the interfaces of a device the emulator made and removes it.
void Unmake(const std::wstring& instanceId) {
    // Only the id is known here, not whether a second interface was made, so both are addressed.
    // Results are ignored because Register also calls this when no such device exists yet.
    CDeviceRegistry::SetLinked(instanceId, true, false);
    CDeviceInfoSet set;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (set.Get() != INVALID_HANDLE_VALUE &&
        SetupDiOpenDeviceInfoW(set.Get(), instanceId.c_str(), nullptr, 0, &device)) {
        SetupDiRemoveDevice(set.Get(), &device);
    }
}

// Adds the id to the owned list or takes it off. The id is the value's name, which is what IsOwned
// and RemoveLeftovers look at.
void RememberOwned(const std::wstring& instanceId, bool owned) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kOwnedDevicesKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    if (owned) {
        RegSetValueExW(key, instanceId.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(instanceId.c_str()),
                       static_cast<DWORD>((instanceId.size() + 1) * sizeof(wchar_t)));
    } else {
        RegDeleteValueW(key, instanceId.c_str());
    }
    RegCloseKey(key);
}

bool SetTextProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property, const std::wstring& text) {
    // The size is in bytes and includes the terminator: a text of 4 characters counts as 10.
    return SetupDiSetDeviceRegistryPropertyW(set, &device, property, reinterpret_cast<const BYTE*>(text.c_str()),
                                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) != FALSE;
}

std::wstring InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data) {
    // Leaves room for a path of about 1024 characters. A longer one makes the call fail and gives
    // an empty path, which Register then reports as lacking the reference string.
    std::vector<unsigned char> buffer(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) + 2 * 1024);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // Must be the size of the fixed structure, not of the buffer, or the call is refused.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, static_cast<DWORD>(buffer.size()), nullptr, nullptr)) {
        return {};
    }
    return detail->DevicePath;
}

} // namespace

std::wstring CDeviceRegistry::Register(const CUnitConfig& config, std::wstring& error) {
    // Another installer's device is not the emulator's to replace.
    if (!IsOwned(config.instanceId) && DeviceExists(config.instanceId)) {
        error = L"a device with this id exists that was not made by the emulator";
        return {};
    }
    // Recorded before it is made: a device half made is removed, now or at the next start.
    RememberOwned(config.instanceId, true);
    // Creating a device under an id that is already registered fails, so the emulator's earlier
    // one has to go first.
    Unmake(config.instanceId);
    CDeviceInfoSet set;
    if (set.Get() == INVALID_HANDLE_VALUE) {
        error = SystemError(L"SetupDiCreateDeviceInfoList");
        return {};
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiCreateDeviceInfoW(set.Get(), config.instanceId.c_str(), &kMediaDeviceClass,
                                  config.description.c_str(), nullptr, 0, &device)) {
        error = SystemError(L"SetupDiCreateDeviceInfoW");
        return {};
    }
    // Until this call the device exists only in the set; registering it makes it known to the
    // system.
    if (!SetupDiRegisterDeviceInfo(set.Get(), &device, 0, nullptr, nullptr, nullptr)) {
        error = SystemError(L"SetupDiRegisterDeviceInfo");
        return {};
    }
    if (!SetTextProperty(set.Get(), device, SPDRP_SERVICE, config.service) ||
        !SetTextProperty(set.Get(), device, SPDRP_DEVICEDESC, config.description)) {
        error = SystemError(L"SetupDiSetDeviceRegistryPropertyW");
        return {};
    }
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (!SetupDiCreateDeviceInterfaceW(set.Get(), &device, &kAudioInterfaceClass, kReferenceString, 0, &data)) {
        error = SystemError(L"SetupDiCreateDeviceInterfaceW");
        return {};
    }
    // Both strings are lower-cased because find is case-sensitive and the path's case may differ.
    const std::wstring path = Lower(InterfacePath(set.Get(), data));
    const std::wstring reference = Lower(std::wstring(L"\\") + kReferenceString);
    const auto cut = path.find(reference);
    if (cut == std::wstring::npos) {
        error = L"the interface path lacks the reference string: " + path;
        return {};
    }
    if (config.extraInterface) {
        SP_DEVICE_INTERFACE_DATA extra{};
        extra.cbSize = sizeof(extra);
        if (!SetupDiCreateDeviceInterfaceW(set.Get(), &device, &kAudioInterfaceClass, kExtraReference, 0, &extra)) {
            error = SystemError(L"SetupDiCreateDeviceInterfaceW (second interface)");
            return {};
        }
    }
    // Comes after the interfaces are created, since it writes below their keys. A unit configured
    // as unplugged is registered all the same, with Linked at 0.
    if (!SetLinked(config.instanceId, config.extraInterface, config.plugged)) {
        error = SystemError(L"writing Linked");
        return {};
    }
    // The reference string and whatever follows it give way to \asio; the part before it is
    // returned in lower case.
    return path.substr(0, cut) + L"\\asio";
}

bool CDeviceRegistry::SetLinked(const std::wstring& instanceId, bool extraInterface, bool linked) {
    // The second interface is written only if there is one and the first write succeeded; false
    // means that a write failed.
    return WriteLinked(instanceId, kReferenceString, linked) &&
           (!extraInterface || WriteLinked(instanceId, kExtraReference, linked));
}

void CDeviceRegistry::Remove(const std::wstring& instanceId) {
    // Keeps a device that the emulator did not record from being removed by its id.
    if (!IsOwned(instanceId)) {
        return;
    }
    // Forgotten only after the removal: if the process ends in between, the id is still listed for
    // RemoveLeftovers.
    Unmake(instanceId);
    RememberOwned(instanceId, false);
}

void CDeviceRegistry::RemoveLeftovers() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kOwnedDevicesKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return;
    }
    // Collected before anything is removed, because Remove deletes values from this same key and
    // would shift the indexes of the enumeration.
    std::vector<std::wstring> owned;
    wchar_t name[512];
    for (DWORD index = 0;; ++index) {
        // Reset for each value: the call takes the buffer size in it and returns the name's length
        // without the terminator.
        DWORD length = static_cast<DWORD>(std::size(name));
        if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        owned.emplace_back(name, length);
    }
    RegCloseKey(key);
    for (const auto& instanceId : owned) {
        Remove(instanceId);
    }
}

} // namespace Emu

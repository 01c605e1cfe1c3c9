// The emulator's units as the real SetupAPI of the prefix lists them.
#include "emulator_environment.h"
#include "protocol/pipe_messages.h"

#include <setupapi.h>

#include <algorithm>
#include <cwctype>

namespace EmuTest {
namespace {

// Lists the audio interfaces through SetupAPI as a driver looking for its hardware would, and
// checks which of the emulator's devices appear there and with what properties. PresentInterfaces
// builds a new list at each call; Units filters it by service and reference string, OfInstance by
// device. Tests therefore change the emulator first and then call these again, as an earlier
// result does not follow the change. CForeignDevice registers a device without the emulator's
// help, to show that the emulator leaves it alone.
const GUID kAudioClass = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// Has to stay in lower case, because it is searched for in paths that were converted to lower
// case.
const wchar_t kReference[] = L"\\{17c07a80-0c18-4d8f-ac56-3fdc48511002}";

// One entry per interface, not per device: a device with two interfaces appears twice with the
// same instanceId. The service and description are those of the device.
struct CPresentInterface {
    std::wstring path; // lower case
    std::wstring instanceId;
    std::wstring service;
    std::wstring description;
};

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

// Asks twice: the first call has no buffer and just reports the size in bytes, the second fetches
// the text. The extra character keeps the text terminated even if the stored value is not. A
// property that is not set yields an empty string.
std::wstring TextProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD size = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, nullptr, 0, &size);
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, reinterpret_cast<BYTE*>(text.data()),
                                           size, nullptr)) {
        return {};
    }
    return text.data();
}

// The present audio interfaces, as discovery walks them.
std::vector<CPresentInterface> PresentInterfaces() {
    std::vector<CPresentInterface> found;
    // DIGCF_PRESENT leaves out devices that are registered but unplugged.
    HDEVINFO set = SetupDiGetClassDevsW(&kAudioClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return found;
    }
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kAudioClass, index, &data); ++index) {
        std::vector<unsigned char> buffer(528, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // cbSize must be the size of the fixed structure, not of the 528-byte buffer behind it, or
        // SetupAPI rejects the call. An interface whose detail cannot be read is skipped, and the
        // walk goes on with the next index.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, 528, nullptr, &device)) {
            continue;
        }
        wchar_t instance[261] = {};
        SetupDiGetDeviceInstanceIdW(set, &device, instance, 261, nullptr);
        found.push_back({Lower(detail->DevicePath), instance, TextProperty(set, device, SPDRP_SERVICE),
                         TextProperty(set, device, SPDRP_DEVICEDESC)});
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// What discovery keeps: service "orn6audio" exactly and the reference string in the path.
std::vector<CPresentInterface> Units() {
    std::vector<CPresentInterface> units;
    for (const auto& item : PresentInterfaces()) {
        // The service is compared with regard to case, so ORN6AUDIO does not pass.
        if (item.service == L"orn6audio" && item.path.find(kReference) != std::wstring::npos) {
            units.push_back(item);
        }
    }
    return units;
}

// Looks at neither service nor reference string, so it also finds the devices that Units drops.
// Instance IDs are compared without regard to case.
std::vector<CPresentInterface> OfInstance(const std::wstring& id) {
    std::vector<CPresentInterface> matching;
    for (const auto& item : PresentInterfaces()) {
        if (Lower(item.instanceId) == Lower(id)) {
            matching.push_back(item);
        }
    }
    return matching;
}

// A setup class, under which devices are registered; kAudioClass above is an interface class and
// cannot take its place.
const GUID kMediaClass = {0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// A Media-class device that another installer made, not the emulator; removed
// again when the object goes.
class CForeignDevice {
public:
    CForeignDevice(const wchar_t* instanceId, const wchar_t* description) : m_instanceId(instanceId) {
        HDEVINFO set = SetupDiCreateDeviceInfoList(&kMediaClass, nullptr);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        // The steps build on one another and stop at the first failure, so m_created is true only
        // if all three worked. Registering is what lets the device outlive this list, which is
        // destroyed below. The description's size is given in bytes and includes the terminator.
        m_created = SetupDiCreateDeviceInfoW(set, instanceId, &kMediaClass, description, nullptr, 0, &device) &&
                    SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr) &&
                    SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC,
                                                      reinterpret_cast<const BYTE*>(description),
                                                      static_cast<DWORD>((wcslen(description) + 1) * sizeof(wchar_t)));
        SetupDiDestroyDeviceInfoList(set);
    }
    // A copy would remove the same device a second time when it goes.
    CForeignDevice(const CForeignDevice&) = delete;
    CForeignDevice& operator=(const CForeignDevice&) = delete;
    ~CForeignDevice() {
        HDEVINFO set = SetupDiCreateDeviceInfoList(&kMediaClass, nullptr);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        // Finds the device by its ID, as the constructor's list is gone; if it cannot be opened,
        // there is nothing to remove.
        if (SetupDiOpenDeviceInfoW(set, m_instanceId.c_str(), nullptr, 0, &device)) {
            SetupDiRemoveDevice(set, &device);
        }
        SetupDiDestroyDeviceInfoList(set);
    }

    bool Created() const { return m_created; }
    // Its description as SetupAPI holds it now; empty when the device is gone.
    std::wstring Description() const {
        // Opens the device anew at each call, so a change made since its creation is seen.
        HDEVINFO set = SetupDiCreateDeviceInfoList(&kMediaClass, nullptr);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        std::wstring description;
        if (SetupDiOpenDeviceInfoW(set, m_instanceId.c_str(), nullptr, 0, &device)) {
            description = TextProperty(set, device, SPDRP_DEVICEDESC);
        }
        SetupDiDestroyDeviceInfoList(set);
        return description;
    }

private:
    std::wstring m_instanceId;
    bool m_created = false;
};

// Adds no unit up front, because the tests differ in how many they need and with which settings.
class Discovery : public CEmulatorTest {};

// The emulator replaces only devices it made itself (also those an emulator
// that was killed left behind): the instance ID of any other device is refused,
// and that device stays as it was through add, remove and reset.
TEST_F(Discovery, AddRefusesTheIdOfADeviceTheEmulatorDidNotMake) {
    constexpr wchar_t kForeignId[] = L"ROOT\\MEDIA\\9&F0&0&0005";
    const CForeignDevice foreign(kForeignId, L"Another maker's device");
    ASSERT_TRUE(foreign.Created());

    EXPECT_FALSE(m_emulator.AddUnit(L"id=" + CEmulatorClient::Quote(kForeignId)));
    EXPECT_NE(m_emulator.LastReply().find(L"not made by the emulator"), std::wstring::npos)
        << EmuProtocol::ToUtf8(m_emulator.LastReply());
    // Add and remove must fail, while reset succeeds and passes the device over. The description
    // is read after all three, so damage by one of them would show.
    EXPECT_FALSE(m_emulator.RemoveUnit(kForeignId));
    EXPECT_TRUE(m_emulator.Reset());
    EXPECT_EQ(foreign.Description(), L"Another maker's device");
    EXPECT_TRUE(OfInstance(kForeignId).empty()) << "the emulator gave it an interface";

    // Its own units it may make again.
    AddUnit(kUnitId);
    ASSERT_TRUE(m_emulator.RemoveUnit(kUnitId));
    EXPECT_FALSE(AddUnit(kUnitId).empty());
}

TEST_F(Discovery, ListsAPresentUnitWithServiceDescriptionAndControlPath) {
    const std::wstring path = AddUnit(kUnitId, L"desc=\"ORVANE N6 (emulated)\"");
    const auto units = Units();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(Lower(units[0].instanceId), Lower(kUnitId));
    EXPECT_EQ(units[0].description, L"ORVANE N6 (emulated)");
    // The way from a listed interface to the control path: cut the path at the reference string
    // and append \asio. The result must equal what AddUnit returned, and opening it must reach the
    // unit.
    const std::wstring cut = units[0].path.substr(0, units[0].path.find(kReference)) + L"\\asio";
    EXPECT_EQ(cut, path);
    CUnitHandle unit(cut);
    std::uint32_t rate = 0;
    EXPECT_TRUE(unit.ReadValue(IOCTL_ASIO_GET_SAMPLE_RATE, rate));
}

TEST_F(Discovery, DecoysAreListedButAreNotUnits) {
    // Three near misses: a second interface on the unit's own device, which the reference string
    // has to rule out, a device with another service, and one whose service differs only in case.
    AddUnit(kUnitId, L"extra-interface=1");
    AddUnit(L"USB\\VID_1111&PID_2222&MI_00\\9&D1&0&0003", L"service=usbaudio");
    AddUnit(L"USB\\VID_1111&PID_2223&MI_00\\9&D2&0&0004", L"service=ORN6AUDIO");
    EXPECT_EQ(OfInstance(kUnitId).size(), 2u) << "the unit's device has a second audio interface";
    EXPECT_EQ(OfInstance(L"USB\\VID_1111&PID_2222&MI_00\\9&D1&0&0003").size(), 1u);
    EXPECT_EQ(OfInstance(L"USB\\VID_1111&PID_2223&MI_00\\9&D2&0&0004").size(), 1u);
    const auto units = Units();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(Lower(units[0].instanceId), Lower(kUnitId));
}

TEST_F(Discovery, UnplugAndPlugChangeWhatIsPresent) {
    AddUnit(kUnitId);
    // Added but not plugged in, so it does not count as present: the list goes from one entry to
    // two with Plug, back to one with Unplug, and to none once this unit is removed.
    AddUnit(kSecondUnitId, L"plugged=0");
    ASSERT_EQ(Units().size(), 1u);
    ASSERT_TRUE(m_emulator.Plug(kSecondUnitId));
    EXPECT_EQ(Units().size(), 2u);
    ASSERT_TRUE(m_emulator.Unplug(kUnitId));
    const auto units = Units();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(Lower(units[0].instanceId), Lower(kSecondUnitId));
    ASSERT_TRUE(m_emulator.RemoveUnit(kSecondUnitId));
    EXPECT_TRUE(Units().empty());
}

} // namespace
} // namespace EmuTest

/*
 * Builds the list of attached units by walking the audio device interfaces that Windows reports as
 * present. Enumerate owns the device information set and hands each interface to AddInterface,
 * which filters by service name and reference string, derives the path and lets the entry query
 * its unit. An interface that fails a step is skipped and the walk goes on. The list is sorted
 * last, so indexes and references taken earlier do not survive another Enumerate.
 */
#include "device/device_list.h"

#include <cfgmgr32.h>

#include <algorithm>
#include <cwchar>
#include <new>
#include <string_view>

#include "device/unit_identity.h"
#include "trace/trace.h"

namespace {

// {F8631B98-E7A7-4069-8493-3A47BF246A19}
constexpr GUID kTraceMessages{0xf8631b98, 0xe7a7, 0x4069, {0x84, 0x93, 0x3a, 0x47, 0xbf, 0x24, 0x6a, 0x19}};

// Room for the interface path of a unit with the longest instance ID Windows
// gives: "\\?\", the ID, "#", the class GUID in braces, the reference string
// and the null, after the detail's size field.
constexpr DWORD kDetailBufferSize =
    sizeof(DWORD) + (4 + MAX_DEVICE_ID_LEN + 1 + 38 + std::size(kUnitReferenceString)) * sizeof(wchar_t);
// One more than the entry's field holds: an ID of 260 characters can be read here but is then
// refused by Initialize, which takes at most 259.
constexpr DWORD kInstanceIdBufferChars = 261;

// Reads a text property of a device with the usual two calls; empty on failure.
std::unique_ptr<wchar_t[]> ReadTextProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD size = 0;
    // The call without a buffer is meant to fail with ERROR_INSUFFICIENT_BUFFER and report the
    // size in bytes; another error means that there is no text to read.
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, nullptr, 0, &size) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        Trace(TraceLevel::Error, kTraceMessages, 1, property, GetLastError());
        return nullptr;
    }
    // One spare code unit keeps the text terminated even if the stored value is not.
    const DWORD chars = size / sizeof(wchar_t) + 1;
    // The parentheses zero the buffer. A stored "orn6audio" with its null takes 20 bytes, which
    // gives 20 / 2 + 1 = 11 code units. The read below is told only `size`, so the spare one stays
    // zero.
    std::unique_ptr<wchar_t[]> text(new (std::nothrow) wchar_t[chars]());
    if (!text) {
        Trace(TraceLevel::Error, kTraceMessages, 2, property, size);
        return nullptr;
    }
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, reinterpret_cast<BYTE*>(text.get()),
                                           size, nullptr)) {
        Trace(TraceLevel::Error, kTraceMessages, 3, property, GetLastError());
        return nullptr;
    }
    return text;
}

bool LabelLess(const std::unique_ptr<CDeviceEntry>& a, const std::unique_ptr<CDeviceEntry>& b) {
    // Ordinal order: code unit by code unit, no locale.
    return std::wstring_view(a->UnitLabel) < std::wstring_view(b->UnitLabel);
}

} // namespace

void CDeviceList::Enumerate() {
    Clear();
    HRESULT outcome = E_FAIL;
    const HDEVINFO set =
        SetupDiGetClassDevsW(&kAudioInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        Trace(TraceLevel::Error, kTraceMessages, 4, GetLastError());
    } else {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        // The call returns FALSE after the last interface, which ends the loop.
        for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kAudioInterfaceClass, index, &interfaceData);
             ++index) {
            // Each interface gets a fresh zeroed buffer, since AddInterface edits the path inside
            // it. When memory runs out the walk ends, but the units found so far stay in the list.
            std::unique_ptr<BYTE[]> detail(new (std::nothrow) BYTE[kDetailBufferSize]());
            if (!detail) {
                outcome = E_OUTOFMEMORY;
                break;
            }
            AddInterface(set, interfaceData, detail.get());
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    Trace(TraceLevel::Information, kTraceMessages, 5, outcome, m_entries.size());
    // Stable, so units with equal labels keep the order in which Windows listed them.
    std::stable_sort(m_entries.begin(), m_entries.end(), LabelLess);
}

void CDeviceList::AddInterface(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData, BYTE* detailBuffer) {
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detailBuffer);
    // SetupAPI expects the size of the fixed structure here, not of the whole buffer, which is
    // passed separately in the call.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, kDetailBufferSize, nullptr, &device)) {
        Trace(TraceLevel::Error, kTraceMessages, 6, GetLastError());
        return;
    }

    const std::unique_ptr<wchar_t[]> service = ReadTextProperty(set, device, SPDRP_SERVICE);
    // Decided before any request is sent, so audio devices of other drivers are never opened.
    if (!service || lstrcmpW(service.get(), kUnitServiceName) != 0) {
        return;
    }

    // The reference string may be in any case. Cut before it, the path fits the
    // entry's field (Initialize checks).
    wchar_t* path = detail->DevicePath;
    // The search below is case-sensitive, so both sides are lowered, the constant in a local copy.
    // The stored control path is therefore lower-case, while the instance ID keeps its case.
    CharLowerW(path);
    wchar_t reference[std::size(kUnitReferenceString)];
    std::wmemcpy(reference, kUnitReferenceString, std::size(kUnitReferenceString));
    CharLowerW(reference);
    // A path of \\?\, the ID, # and the class GUID remains after the cut. With a 200-character ID
    // that is 4 + 200 + 1 + 38 = 243 characters, or 248 once Initialize has added \asio, within
    // the field of 260.
    wchar_t* cut = std::wcsstr(path, reference);
    if (cut == nullptr) {
        return;
    }
    *cut = L'\0';

    const std::unique_ptr<wchar_t[]> description = ReadTextProperty(set, device, SPDRP_DEVICEDESC);
    if (!description) {
        return;
    }
    wchar_t instanceId[kInstanceIdBufferChars] = {};
    if (!SetupDiGetDeviceInstanceIdW(set, &device, instanceId, kInstanceIdBufferChars, nullptr)) {
        Trace(TraceLevel::Error, kTraceMessages, 7, GetLastError());
        return;
    }

    std::unique_ptr<CDeviceEntry> entry(new (std::nothrow) CDeviceEntry);
    if (!entry) {
        Trace(TraceLevel::Error, kTraceMessages, 8);
        return;
    }
    // This talks to the unit and may wait for it. Initialize stops at the first failed request, so
    // a unit that does not answer costs one time limit, not one for each property.
    if (!entry->Initialize(path, description.get(), instanceId)) {
        Trace(TraceLevel::Error, kTraceMessages, 9, instanceId);
        return;
    }
    // Only filled entries get here, so the list holds no null pointers and operator[] can
    // dereference without a check.
    m_entries.push_back(std::move(entry));
}

std::size_t CDeviceList::FindByInstanceId(const wchar_t* instanceId) const {
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [instanceId](const auto& entry) {
        // A length of -1 means null-terminated, and TRUE ignores case. A failed comparison returns
        // 0, which counts as no match.
        return CompareStringOrdinal(entry->InstanceId, -1, instanceId, -1, TRUE) == CSTR_EQUAL;
    });
    return static_cast<std::size_t>(found - m_entries.begin());
}

// The units attached now, as found through the audio device interfaces.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "device/device_entry.h"

class CDeviceList {
public:
    // Rebuilds the list from the units present now, sorted by unit label.
    void Enumerate();

    // Index of the first entry whose instance ID equals `instanceId` ignoring
    // case, or Size() when none does.
    std::size_t FindByInstanceId(const wchar_t* instanceId) const;

    void Clear() { m_entries.clear(); }
    std::size_t Size() const { return m_entries.size(); }
    const CDeviceEntry& operator[](std::size_t index) const { return *m_entries[index]; }

private:
    void AddInterface(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData, BYTE* detailBuffer);

    std::vector<std::unique_ptr<CDeviceEntry>> m_entries;
};

// A test of the panel: an empty emulator and known settings before each test,
// and the panel's controls by id.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "emulator_fixture.h"
#include "panel_window.h"
#include "stored_settings.h"

#include <cstdint>
#include <string>

namespace PanelTest {

enum ControlId : int {
    kDeviceList = 1000,
    kBufferSizeSlider = 1001,
    kSettingGroup = 1002,
    kBufferSizeCaption = 1004,
    kBufferSizeLabel = 1005,
    kSamplingRateCombo = 1006,
    kLogoFrame = 1008,
    kInformation = 1009,
    kSamplingRateCaption = 1010,
    kUnitInUse = 1011,
    kDropouts = 1012,
    kBufferLatency = 1013,
};

// What the buffer-size label shows at the unit's `rate` for slider step `index`:
// the buffer size a host gets there, by the rate model (in DSD samples at a DSD rate).
std::wstring SamplesLabel(std::uint32_t rate, std::uint32_t index);
// The latencies hosts are told there, in milliseconds.
std::wstring LatencyLine(std::uint32_t rate, std::uint32_t index);

inline constexpr wchar_t kDeviceInUseText[] =
    L"Sound device is in use. You must close any application using this sound device before changing this setting.";

// Two units listed A before B (their labels), with descriptions of equal length.
inline constexpr wchar_t kUnitA[] = L"USB\\VID_7A11&PID_0B01&MI_00\\7&1A2B3C4D&0&0001";
inline constexpr wchar_t kUnitB[] = L"USB\\VID_7A11&PID_0B01&MI_00\\7&1A2B3C4D&0&0002";
inline constexpr wchar_t kUnitADescription[] = L"ORVANE N6 A";
inline constexpr wchar_t kUnitBDescription[] = L"ORVANE N6 B";

class CPanelTest : public TestSupport::CEmulatorTest {
protected:
    void SetUp() override;

    // Adds unit A and unit B (B first, so that the list's order is the labels', not the arrival's).
    void AddTwoUnits(const std::wstring& settings = L"");
    // Adds unit A alone.
    void AddUnitA(const std::wstring& settings = L"");

    // The unit's current rate as the emulator holds it; 0 when it is not listed.
    std::uint32_t UnitRate(const std::wstring& id) { return UnitNumber(id, L"rate"); }
    // The handles open on the unit now.
    std::uint32_t UnitHandles(const std::wstring& id) { return UnitNumber(id, L"handles"); }
    // A number of the unit's line in the emulator's listing; 0 when it is not listed.
    std::uint32_t UnitNumber(const std::wstring& id, const std::wstring& name);
};

} // namespace PanelTest

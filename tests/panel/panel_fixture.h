// A test of the panel: an empty emulator and known settings before each test,
// and the panel's controls by id.
#pragma once

#include "emulator_fixture.h"
#include "panel_window.h"
#include "stored_settings.h"

namespace PanelTest {

enum ControlId : int {
    kDeviceList = 1000,
    kBufferSizeSlider = 1001,
    kSettingGroup = 1002,
    kBufferSizeLabel = 1005,
    kSamplingRateCombo = 1006,
    kLogoFrame = 1008,
    kInformation = 1009,
    kSamplingRateCaption = 1010,
};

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
};

} // namespace PanelTest

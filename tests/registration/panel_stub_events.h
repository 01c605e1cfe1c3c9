// Events the launch test shares with the program it has the driver start.
#pragma once

inline constexpr wchar_t kPanelStubStartedEvent[] = L"orn6-registration-test-panel-started";
inline constexpr wchar_t kPanelStubReleaseEvent[] = L"orn6-registration-test-panel-release";
inline constexpr wchar_t kPanelStubFileName[] = L"registration_panel_stub.exe";

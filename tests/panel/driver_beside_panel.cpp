/*
 * Registers the driver DLL from the panel's directory once per suite with regsvr32 and unregisters
 * it at the end. The suite set-up only records the outcome; each test's set-up asserts it, so no
 * test body runs without a registration.
 */
#include "driver_beside_panel.h"

#include <objbase.h>

#include "driver_dll.h"
#include "registration/control_panel_launch.h"

namespace PanelTest {

std::wstring DriverBesideThePanel() {
    std::wstring path = PanelProgram();
    for (wchar_t& c : path) {
        c = c == L'/' ? L'\\' : c;
    }
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"orn6asio.dll";
}

CComApartment::CComApartment() : m_initialised(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

CComApartment::~CComApartment() {
    // Only a successful CoInitializeEx, S_FALSE included, is balanced by a CoUninitialize.
    if (m_initialised) {
        ::CoUninitialize();
    }
}

std::optional<DriverTest::CSavedKey> CPanelWithDriverTest::s_setupKey;
bool CPanelWithDriverTest::s_registered = false;

void CPanelWithDriverTest::SetUpTestSuite() {
    // Created before regsvr32 runs and reset after the unregistration, so its lifetime spans both.
    s_setupKey.emplace(HKEY_LOCAL_MACHINE, kSetupKeyPath, L"SOFTWARE\\ORVANE");
    s_registered = RunRegsvr32(L"", DriverBesideThePanel()) == 0;
}

void CPanelWithDriverTest::TearDownTestSuite() {
    if (s_registered) {
        EXPECT_EQ(RunRegsvr32(L"/u", DriverBesideThePanel()), 0u);
    }
    s_setupKey.reset();
}

void CPanelWithDriverTest::SetUp() {
    CPanelTest::SetUp();
    ASSERT_TRUE(s_registered) << "regsvr32 could not register " << DriverBesideThePanel();
}

} // namespace PanelTest

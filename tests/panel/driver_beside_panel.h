// The emulator variant of the driver, beside the panel under test, registered
// as an installer registers it for the tests of one suite, and created on the
// test's thread as a host creates it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "panel_fixture.h"
#include "registered_driver.h"

namespace PanelTest {

std::wstring DriverBesideThePanel();

// COM on the test's thread, as in a host's main thread.
class CComApartment {
public:
    CComApartment();
    CComApartment(const CComApartment&) = delete;
    CComApartment& operator=(const CComApartment&) = delete;
    ~CComApartment();
    bool IsInitialised() const noexcept { return m_initialised; }

private:
    bool m_initialised;
};

class CPanelWithDriverTest : public CPanelTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static std::optional<DriverTest::CSavedKey> s_setupKey;
    static bool s_registered;
};

} // namespace PanelTest

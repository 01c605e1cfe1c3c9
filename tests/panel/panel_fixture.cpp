#include "panel_fixture.h"

namespace PanelTest {

void CPanelTest::SetUp() {
    TestSupport::CEmulatorTest::SetUp();
    ASSERT_TRUE(PanelWindows().empty()) << "a panel of an earlier test still runs";
    StoreNumber(kBufferSizeIndexValue, 3);
    StoreNumber(kSamplingRateValue, 44100);
    StoreSelected(L"");
}

void CPanelTest::AddTwoUnits(const std::wstring& settings) {
    AddUnit(kUnitB, L"label=B desc=\"" + std::wstring(kUnitBDescription) + L"\" " + settings);
    AddUnit(kUnitA, L"label=A desc=\"" + std::wstring(kUnitADescription) + L"\" " + settings);
}

} // namespace PanelTest

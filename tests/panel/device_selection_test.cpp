// The dialog's unit list and selection: what it shows and what it stores.
#include "host_activity.h"
#include "panel_fixture.h"
#include "screen_pixels.h"

#include <algorithm>
#include <map>

namespace PanelTest {
namespace {

using DeviceSelection = CPanelTest;

TEST_F(DeviceSelection, NoUnitShowsNothingAndStoresNothing) {
    StoreSelected(kUnitA);
    const std::vector<StoredValue> before = StoredValues();

    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    EXPECT_TRUE(panel.ListTexts().empty());
    EXPECT_EQ(panel.ListSelection(), LB_ERR);
    EXPECT_EQ(panel.Text(kSettingGroup), L"Setting");
    EXPECT_EQ(panel.Text(kBufferSizeLabel), L"----");
    EXPECT_FALSE(panel.IsEnabled(kBufferSizeSlider));
    EXPECT_FALSE(panel.IsEnabled(kSamplingRateCombo));
    EXPECT_FALSE(panel.IsEnabled(kSamplingRateCaption));
    EXPECT_EQ(panel.Send(kSamplingRateCombo, CB_GETCOUNT), 0);
    ASSERT_TRUE(panel.Close());
    EXPECT_EQ(StoredValues(), before);
}

TEST_F(DeviceSelection, StoredUnitMissingSelectsAndStoresTheFirstUnit) {
    AddTwoUnits();
    StoreSelected(L"USB\\VID_7A11&PID_0B01&MI_00\\7&1A2B3C4D&0&0099");

    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    EXPECT_EQ(panel.ListTexts(), (std::vector<std::wstring>{kUnitADescription, kUnitBDescription}));
    EXPECT_EQ(panel.ListSelection(), 0);
    EXPECT_EQ(panel.Text(kSettingGroup), kUnitADescription);
    EXPECT_EQ(StoredSelected(), kUnitA);
    EXPECT_EQ(panel.Text(kBufferSizeLabel), SamplesLabel(44100, 3));
    EXPECT_TRUE(panel.IsEnabled(kBufferSizeSlider));
}

TEST_F(DeviceSelection, StoredUnitIsSelectedWhereverItIsListed) {
    AddTwoUnits();
    StoreSelected(kUnitB);

    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    EXPECT_EQ(panel.ListSelection(), 1);
    EXPECT_EQ(panel.Text(kSettingGroup), kUnitBDescription);
    EXPECT_EQ(StoredSelected(), kUnitB);
}

// Clicking unit B while A is stored: shown in any case, stored only with no host
// active. The bold entry is the unit the driver uses, and while a host runs the
// dialog names it.
struct ClickCase {
    const char* name;
    bool hostActive;
    const wchar_t* storedAfter;
    bool sliderEnabled;
    int boldEntry;
    const wchar_t* unitInUse;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class ClickAnotherUnit : public CPanelTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ClickAnotherUnit, ShowsItAndStoresItOnlyWithoutHost) {
    AddTwoUnits();
    StoreSelected(kUnitA);
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    ASSERT_EQ(panel.Text(kSettingGroup), kUnitADescription);
    ASSERT_EQ(panel.Text(kUnitInUse), L"");

    CHostActivity host;
    if (!GetParam().hostActive) {
        host.End();
    }
    ASSERT_TRUE(panel.ClickListEntry(1));
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kSettingGroup) == kUnitBDescription; })) << panel.Text(kSettingGroup);
    EXPECT_EQ(panel.ListSelection(), 1);
    EXPECT_EQ(StoredSelected(), GetParam().storedAfter);
    EXPECT_EQ(panel.Text(kBufferSizeLabel), GetParam().sliderEnabled ? SamplesLabel(44100, 3) : L"----");
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kUnitInUse) == GetParam().unitInUse; })) << panel.Text(kUnitInUse);

    // The same text in bold covers clearly more pixels.
    const int bold = GetParam().boldEntry;
    int boldInk = 0;
    int plainInk = 0;
    EXPECT_TRUE(WaitFor([&] {
        boldInk = CScreenPixels(panel.ListEntryRect(bold)).InkPixels();
        plainInk = CScreenPixels(panel.ListEntryRect(1 - bold)).InkPixels();
        return plainInk > 0 && boldInk * 10 > plainInk * 12;
    })) << "bold entry " << bold << " " << boldInk << " pixels, the other " << plainInk;

    // The host ends: the dialog no longer names a unit in use.
    host.End();
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kUnitInUse).empty(); })) << panel.Text(kUnitInUse);
}

INSTANTIATE_TEST_SUITE_P(Host, ClickAnotherUnit,
                         ::testing::Values(ClickCase{"Active", true, kUnitA, false, 0,
                                                     L"In use by an ASIO host: ORVANE N6 A"},
                                           ClickCase{"Idle", false, kUnitB, true, 1, L""}),
                         [](const ::testing::TestParamInfo<ClickCase>& info) { return info.param.name; });

// A host already runs when the panel starts: the unit it uses is named at once.
TEST_F(DeviceSelection, HostRunningAtStartIsNamed) {
    AddTwoUnits();
    StoreSelected(kUnitB);
    CHostActivity host;
    ASSERT_TRUE(host.IsActive());
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    EXPECT_EQ(panel.Text(kUnitInUse), L"In use by an ASIO host: ORVANE N6 B");
}

TEST_F(DeviceSelection, AmpersandIsDoubledForListAndTitle) {
    AddUnit(kUnitA, L"label=A desc=\"Rock&Roll N6\"");

    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    // Both draw with prefix processing, which shows "&&" as one "&".
    EXPECT_EQ(panel.ListTexts(), std::vector<std::wstring>{L"Rock&&Roll N6"});
    EXPECT_EQ(panel.Text(kSettingGroup), L"Rock&&Roll N6");
}

// The rows of the entry's text in its last few columns all lie in the lower half
// of the text: dots on the baseline, not a letter cut at the entry's edge.
bool EndsInDots(const CScreenPixels& entry) {
    std::map<std::uint32_t, int> colours;
    for (int y = 0; y < entry.Height(); ++y) {
        for (int x = 0; x < entry.Width(); ++x) {
            ++colours[entry.At(x, y)];
        }
    }
    const std::uint32_t background =
        std::max_element(colours.begin(), colours.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    int top = entry.Height();
    int bottom = -1;
    int right = -1;
    for (int y = 0; y < entry.Height(); ++y) {
        for (int x = 0; x < entry.Width(); ++x) {
            if (entry.At(x, y) != background) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                right = std::max(right, x);
            }
        }
    }
    if (right < 0) {
        return false;
    }
    for (int y = 0; y <= (top + bottom) / 2; ++y) {
        for (int x = std::max(0, right - 2); x <= right; ++x) {
            if (entry.At(x, y) != background) {
                return false;
            }
        }
    }
    return true;
}

// A description as long as a unit may give (127 characters) is too long for the
// list and for the group box: both end it in "...", neither cuts it off.
TEST_F(DeviceSelection, LongDescriptionEndsInAnEllipsis) {
    const std::wstring description = L"ORVANE N6 " + std::wstring(117, L'W');
    AddUnitA();
    AddUnit(kUnitB, L"label=B desc=\"" + description + L"\"");
    StoreSelected(kUnitA);
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    ASSERT_EQ(panel.ListTexts(), (std::vector<std::wstring>{kUnitADescription, description}));
    EXPECT_TRUE(WaitFor([&] { return EndsInDots(CScreenPixels(panel.ListEntryRect(1))); }));

    ASSERT_TRUE(panel.ClickListEntry(1));
    ASSERT_TRUE(WaitFor([&] { return panel.Text(kSettingGroup).compare(0, 11, L"ORVANE N6 W") == 0; }))
        << panel.Text(kSettingGroup);
    const std::wstring title = panel.Text(kSettingGroup);
    ASSERT_GT(title.size(), 14u) << "shortened to almost nothing";
    EXPECT_LT(title.size(), description.size());
    EXPECT_EQ(title.substr(title.size() - 3), L"...");
    EXPECT_EQ(title.substr(0, title.size() - 3), description.substr(0, title.size() - 3));
}

TEST_F(DeviceSelection, TitleIconsAndInformationText) {
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    EXPECT_EQ(panel.WindowTitle(), kPanelTitle);
    // Icon 128 is the big and the small icon, and the icon dragged while minimised.
    const LRESULT icon = panel.Send(0, WM_GETICON, ICON_BIG);
    EXPECT_NE(icon, 0);
    EXPECT_EQ(panel.Send(0, WM_GETICON, ICON_SMALL), icon);
    EXPECT_EQ(panel.Send(0, WM_QUERYDRAGICON), icon);
    EXPECT_EQ(panel.Text(kInformation), L"ORVANE N6 Control Panel\r\n"
                                        L"Version 2.6.0.11  built 05/24/2023\r\n"
                                        L"ASIO Technology by Steinberg Media Technologies GmbH\r\n");
}

} // namespace
} // namespace PanelTest

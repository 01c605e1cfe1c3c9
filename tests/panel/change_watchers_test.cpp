// What keeps the dialog current: settings written elsewhere, units plugged in
// and out, hosts starting and ending.
#include "device/timed_request.h"
#include "host_activity.h"
#include "panel_fixture.h"
#include "settings/setting_table.h"

#include <cstdio>

namespace PanelTest {
namespace {

using ChangeWatchers = CPanelTest;

TEST_F(ChangeWatchers, WriteByAnotherProcessRefreshesTheDialog) {
    AddUnitA(L"rates=44100-96000 rate=44100");
    StoreSelected(kUnitA);
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    ASSERT_EQ(panel.Text(kBufferSizeLabel), SamplesLabel(44100, 3));

    StoreNumber(kBufferSizeIndexValue, 1);
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kBufferSizeLabel) == SamplesLabel(44100, 1); }));
    EXPECT_EQ(panel.Send(kBufferSizeSlider, TBM_GETPOS), 1);

    StoreNumber(kSamplingRateValue, 96000);
    EXPECT_TRUE(WaitFor([&] { return panel.ComboText() == L"96000 Hz"; })) << panel.ComboText();
    EXPECT_TRUE(WaitFor([&] { return UnitRate(kUnitA) == 96000u; }));
}

// Every registry worker hears of one write; the dialog refreshes once for it and
// asks the unit for its rate once, however many workers there are, so a unit
// that never answers holds the dialog for one request's time limit.
struct OneWriteCase {
    const char* name;
    const wchar_t* fault;
};

void PrintTo(const OneWriteCase& c, std::ostream* os) { *os << c.name; }

class OneWrite : public CPanelTest, public ::testing::WithParamInterface<OneWriteCase> {};

TEST_P(OneWrite, AsksTheUnitOnce) {
    AddUnitA(L"rates=44100-96000 rate=44100");
    StoreSelected(kUnitA);
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    ASSERT_TRUE(panel.AwaitPostedMessages());
    if (GetParam().fault != nullptr) {
        ASSERT_TRUE(m_emulator.Fault(kUnitA, GetParam().fault)) << m_emulator.LastReply();
    }
    m_emulator.Statistics(kUnitA, true);

    const ULONGLONG written = ::GetTickCount64();
    StoreNumber(kBufferSizeIndexValue, 1);
    EXPECT_TRUE(WaitFor([&] { return panel.Send(kBufferSizeSlider, TBM_GETPOS) == 1; }));
    // Every worker has posted its notice by now; the marker comes after them.
    ASSERT_TRUE(panel.AwaitPostedMessages());
    const ULONGLONG held = ::GetTickCount64() - written;
    auto requests = m_emulator.Statistics(kUnitA);
    std::printf("one write: %llu rate requests, the dialog busy for %llu ms\n",
                static_cast<unsigned long long>(requests[L"request_GET_SAMPLE_RATE"]),
                static_cast<unsigned long long>(held));
    EXPECT_EQ(requests[L"request_GET_SAMPLE_RATE"], 1u);
    EXPECT_EQ(requests[L"request_SET_SAMPLE_RATE"], 0u);
    EXPECT_LT(held, 2 * (kRequestTimeLimitMs + kCancelWaitMs));
}

INSTANTIATE_TEST_SUITE_P(Unit, OneWrite,
                         ::testing::Values(OneWriteCase{"Answering", nullptr},
                                           OneWriteCase{"NeverAnswering", L"stuck=GET_SAMPLE_RATE"}),
                         [](const ::testing::TestParamInfo<OneWriteCase>& info) { return info.param.name; });

// Deleting the key ends the notifications armed on it (deleting its values first,
// as reg.exe does, wakes them once more; deleting the key alone need not). The
// watchers find the key again once it exists anew (here the panel's own read
// creates it with its defaults) and go on reporting writes.
struct DeletionCase {
    const char* name;
    bool valuesFirst;
};

void PrintTo(const DeletionCase& c, std::ostream* os) { *os << c.name; }

class DeletedKey : public CPanelTest, public ::testing::WithParamInterface<DeletionCase> {};

TEST_P(DeletedKey, IsWatchedAgainOnceCreatedAnew) {
    AddUnitA(L"rates=44100-96000 rate=44100");
    StoreSelected(kUnitA);
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    ASSERT_EQ(panel.Text(kBufferSizeLabel), SamplesLabel(44100, 3));

    if (GetParam().valuesFirst) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key),
                  ERROR_SUCCESS);
        EXPECT_EQ(::RegDeleteTreeW(key, nullptr), ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    ASSERT_EQ(::RegDeleteKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
    ASSERT_TRUE(WaitFor([] { return StoredSelected() == std::wstring(kUnitA); }));
    ASSERT_TRUE(panel.AwaitPostedMessages());

    StoreNumber(kBufferSizeIndexValue, 0);
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kBufferSizeLabel) == SamplesLabel(44100, 0); })) << panel.Text(kBufferSizeLabel);
    StoreNumber(kSamplingRateValue, 96000);
    EXPECT_TRUE(WaitFor([&] { return UnitRate(kUnitA) == 96000u; }));
    EXPECT_EQ(panel.ComboText(), L"96000 Hz");
}

INSTANTIATE_TEST_SUITE_P(ChangeWatchers, DeletedKey,
                         ::testing::Values(DeletionCase{"KeyAlone", false}, DeletionCase{"ValuesThenKey", true}),
                         [](const ::testing::TestParamInfo<DeletionCase>& info) { return info.param.name; });

// Another program stores another connected unit: the dialog still shows its unit,
// now as one the driver does not use, so the slider goes out; storing the shown
// unit again brings it back.
TEST_F(ChangeWatchers, SelectedWrittenElsewhereSwitchesTheSliderWithIt) {
    AddTwoUnits();
    StoreSelected(kUnitA);
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    ASSERT_EQ(panel.Text(kBufferSizeLabel), SamplesLabel(44100, 3));

    StoreSelected(kUnitB);
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kBufferSizeLabel) == L"----"; })) << panel.Text(kBufferSizeLabel);
    EXPECT_FALSE(panel.IsEnabled(kBufferSizeSlider));
    EXPECT_EQ(panel.Send(kBufferSizeSlider, TBM_GETPOS), 0);
    EXPECT_EQ(panel.Text(kSettingGroup), kUnitADescription);
    EXPECT_EQ(StoredSelected(), kUnitB);

    StoreSelected(kUnitA);
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kBufferSizeLabel) == SamplesLabel(44100, 3); }))
        << panel.Text(kBufferSizeLabel);
    EXPECT_TRUE(panel.IsEnabled(kBufferSizeSlider));
    EXPECT_EQ(panel.Send(kBufferSizeSlider, TBM_GETPOS), 3);
}

TEST_F(ChangeWatchers, PluggedUnitsRebuildTheListAroundTheStoredUnit) {
    AddUnitA();
    AddUnit(kUnitB, L"label=B desc=\"" + std::wstring(kUnitBDescription) + L"\" plugged=0");
    StoreSelected(kUnitA);
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    ASSERT_EQ(panel.ListTexts(), std::vector<std::wstring>{kUnitADescription});

    ASSERT_TRUE(m_emulator.Plug(kUnitB)) << m_emulator.LastReply();
    EXPECT_TRUE(WaitFor([&] { return panel.ListTexts().size() == 2; }));
    EXPECT_EQ(panel.ListTexts(), (std::vector<std::wstring>{kUnitADescription, kUnitBDescription}));
    EXPECT_EQ(panel.ListSelection(), 0);
    EXPECT_EQ(StoredSelected(), kUnitA);

    // The stored unit goes while no host is active: the first remaining one takes its place.
    ASSERT_TRUE(m_emulator.Unplug(kUnitA)) << m_emulator.LastReply();
    EXPECT_TRUE(WaitFor([&] { return panel.ListTexts() == std::vector<std::wstring>{kUnitBDescription}; }));
    EXPECT_EQ(panel.ListSelection(), 0);
    EXPECT_EQ(panel.Text(kSettingGroup), kUnitBDescription);
    EXPECT_EQ(StoredSelected(), kUnitB);
}

TEST_F(ChangeWatchers, SelectedNamingNoUnitIsRewrittenEvenWithHostActive) {
    AddTwoUnits();
    StoreSelected(kUnitB);
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    CHostActivity host;
    ASSERT_TRUE(host.IsActive());

    StoreSelected(L"USB\\VID_7A11&PID_0B01&MI_00\\7&1A2B3C4D&0&0099");
    EXPECT_TRUE(WaitFor([] { return StoredSelected() == std::wstring(kUnitB); }));
    EXPECT_EQ(panel.ListSelection(), 1);
}

// The activity thread waits for the host to end and the registry workers for
// changes: closing the panel ends both, and the process with them.
TEST_F(ChangeWatchers, ClosingEndsEveryThreadWhileAHostIsActive) {
    AddUnitA();
    StoreSelected(kUnitA);
    CHostActivity host;
    ASSERT_TRUE(host.IsActive());
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    StoreNumber(kBufferSizeIndexValue, 2);
    ASSERT_TRUE(WaitFor([&] { return panel.Text(kBufferSizeLabel) == SamplesLabel(44100, 2); }));

    ASSERT_TRUE(panel.Close());
    EXPECT_EQ(panel.WaitForExit(), 0u);
}

} // namespace
} // namespace PanelTest

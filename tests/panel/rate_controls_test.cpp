// The sampling-rate combo: which rates it lists, what it pushes to the unit and
// what it does when the unit refuses.
#include "child_process.h"
#include "host_activity.h"
#include "panel_fixture.h"
#include "sync/settings_mutex.h"

#include <optional>

namespace PanelTest {
namespace {

using SampleRate = CPanelTest;

// Set by emulator_stream_client.exe once it streams.
constexpr wchar_t kStreamingEvent[] = L"orn6-panel-test-streaming";

const std::vector<std::wstring> kRates44To96{L"44100 Hz", L"48000 Hz", L"88200 Hz", L"96000 Hz"};

TEST_F(SampleRate, StoredRateTheUnitSupportsIsPushedToIt) {
    AddUnitA(L"rates=44100-96000 rate=44100");
    StoreSelected(kUnitA);
    StoreNumber(kSamplingRateValue, 96000);

    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    EXPECT_EQ(UnitRate(kUnitA), 96000u);
    EXPECT_EQ(panel.ComboTexts(), kRates44To96);
    EXPECT_EQ(panel.ComboText(), L"96000 Hz");
    EXPECT_TRUE(panel.IsEnabled(kSamplingRateCombo));
    EXPECT_TRUE(panel.IsEnabled(kSamplingRateCaption));
    EXPECT_EQ(panel.FindMessageBox(), nullptr);
}

// The user picks a unit that lacks the stored rate: that unit's rate becomes the
// stored one, quietly; the unit left behind keeps its rate.
TEST_F(SampleRate, PickingAUnitThatLacksTheStoredRateStoresItsRateQuietly) {
    AddUnit(kUnitB, L"label=B desc=\"" + std::wstring(kUnitBDescription) + L"\" rates=44100-48000 rate=44100");
    AddUnitA(L"rates=44100-192000 rate=192000");
    StoreSelected(kUnitA);
    StoreNumber(kSamplingRateValue, 192000);
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    ASSERT_EQ(panel.ComboText(), L"192000 Hz");

    // A message box would hold the click's handler.
    panel.ClickListEntry(1);
    ASSERT_TRUE(panel.AwaitPostedMessages());
    const HWND box = panel.FindMessageBox();
    EXPECT_EQ(box, nullptr) << "message: " << (box != nullptr ? MessageBoxText(box) : L"");
    if (box != nullptr) {
        DismissMessageBox(box);
        ASSERT_TRUE(WaitFor([&] { return panel.FindMessageBox() == nullptr; }));
    }
    EXPECT_EQ(StoredSelected(), kUnitB);
    EXPECT_EQ(StoredNumber(kSamplingRateValue), 44100u);
    EXPECT_EQ(UnitRate(kUnitB), 44100u);
    EXPECT_EQ(panel.ComboTexts(), (std::vector<std::wstring>{L"44100 Hz", L"48000 Hz"}));
    EXPECT_EQ(panel.ComboText(), L"44100 Hz");
    EXPECT_EQ(UnitRate(kUnitA), 192000u);
}

// Every labelled rate inside the unit's range is listed, wherever the range
// starts and ends; a range without one lists nothing.
struct RangeCase {
    const char* name;
    const wchar_t* unit;
    std::vector<std::wstring> listed;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class RateRange : public CPanelTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RateRange, ListsEveryLabelledRateInside) {
    AddUnitA(GetParam().unit);
    StoreSelected(kUnitA);
    StoreNumber(kSamplingRateValue, 44100);
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    EXPECT_EQ(panel.ComboTexts(), GetParam().listed);
    EXPECT_EQ(panel.IsEnabled(kSamplingRateCombo), GetParam().listed.size() >= 2);
    if (!GetParam().listed.empty()) {
        EXPECT_EQ(panel.ComboText(), L"44100 Hz");
        EXPECT_EQ(UnitRate(kUnitA), 44100u);
    }
    EXPECT_EQ(panel.FindMessageBox(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Unit, RateRange,
    ::testing::Values(RangeCase{"From22050",
                                L"rates=22050-96000 rate=44100",
                                {L"32000 Hz", L"44100 Hz", L"48000 Hz", L"88200 Hz", L"96000 Hz"}},
                      RangeCase{"From8000", L"rates=8000-48000 rate=44100", {L"32000 Hz", L"44100 Hz", L"48000 Hz"}},
                      RangeCase{"From11025ToAnUnlabelledTop", L"rates=11025-100000 rate=44100",
                                {L"32000 Hz", L"44100 Hz", L"48000 Hz", L"88200 Hz", L"96000 Hz"}},
                      RangeCase{"NoLabelledRate", L"rates=8000-22050 rate=22050 format=22050:2x32:2x32", {}}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

// A rate the user picks and the unit refuses: the unit's rate is shown and
// stored again. Message 134 says why only when the unit is busy with another
// stream; a unit that fails otherwise is not "in use".
struct RefusalCase {
    const char* name;
    const wchar_t* fault; // none: the unit refuses as it does while another handle streams
    bool anotherHandleStreams;
    bool inUse;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RateRefused : public CPanelTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RateRefused, FallsBackToTheUnitsRate) {
    const std::wstring path = AddUnit(kUnitA, L"label=A rates=44100-96000 rate=44100");
    if (GetParam().fault != nullptr) {
        ASSERT_TRUE(m_emulator.Fault(kUnitA, GetParam().fault)) << m_emulator.LastReply();
    }
    StoreSelected(kUnitA);
    std::optional<CChildProcess> stream;
    if (GetParam().anotherHandleStreams) {
        const CUniqueHandle streaming(::CreateEventW(nullptr, TRUE, FALSE, kStreamingEvent));
        stream.emplace(L"emulator_stream_client.exe", L"\"" + path + L"\" " + kStreamingEvent);
        ASSERT_TRUE(stream->IsStarted());
        const HANDLE streamingOrEnded[] = {streaming.Get(), stream->Handle()};
        ASSERT_EQ(::WaitForMultipleObjects(2, streamingOrEnded, FALSE, kWindowWaitMs), WAIT_OBJECT_0);
    }

    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    ASSERT_TRUE(panel.IsEnabled(kSamplingRateCombo));
    panel.PickComboEntry(1);
    if (GetParam().inUse) {
        const HWND box = panel.WaitForMessageBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(MessageBoxText(box), kDeviceInUseText);
        DismissMessageBox(box);
        EXPECT_TRUE(WaitFor([&] { return panel.FindMessageBox() == nullptr; }));
    } else {
        ASSERT_TRUE(panel.AwaitPostedMessages());
        const HWND box = panel.FindMessageBox();
        EXPECT_EQ(box, nullptr) << "message: " << (box != nullptr ? MessageBoxText(box) : L"");
        if (box != nullptr) {
            DismissMessageBox(box);
        }
    }
    EXPECT_EQ(StoredNumber(kSamplingRateValue), 44100u);
    EXPECT_EQ(UnitRate(kUnitA), 44100u);
    EXPECT_EQ(panel.ComboText(), L"44100 Hz");
    EXPECT_TRUE(WaitFor([&] { return panel.IsEnabled(kSamplingRateCombo); }));
}

INSTANTIATE_TEST_SUITE_P(
    Unit, RateRefused,
    ::testing::Values(RefusalCase{"BusyWithAnotherStream", nullptr, true, true},
                      RefusalCase{"AnsweringBusy", L"fail=SET_SAMPLE_RATE:170", false, true},
                      RefusalCase{"RefusingAnyRate", L"refuse-rate", false, false},
                      RefusalCase{"LackingTheRate", L"fail=SET_SAMPLE_RATE:50", false, false}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// The settings mutex is free now: no driver waits for it on the panel's account.
bool SettingsMutexIsFree() {
    const CUniqueHandle settingsMutex = CreateSettingsMutex();
    if (!settingsMutex || ::WaitForSingleObject(settingsMutex.Get(), 0) != WAIT_OBJECT_0) {
        return false;
    }
    ::ReleaseMutex(settingsMutex.Get());
    return true;
}

// A unit whose kernel driver never answers the rate requests holds the panel
// (and the settings mutex) for no longer than the request time limit: the panel
// shows the unit as not answering, and the unit beside it works as ever.
TEST_F(SampleRate, AUnitThatDoesNotAnswerIsShownSoAndTheOtherWorks) {
    AddTwoUnits(L"rates=44100-96000 rate=44100");
    ASSERT_TRUE(m_emulator.Fault(kUnitB, L"stuck=GET_SAMPLE_RATE stuck=SET_SAMPLE_RATE"));
    StoreSelected(kUnitB);

    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    EXPECT_EQ(panel.Text(kSettingGroup), std::wstring(kUnitBDescription) + L" (not answering)");
    EXPECT_FALSE(panel.IsEnabled(kSamplingRateCombo));
    EXPECT_TRUE(WaitFor(SettingsMutexIsFree));
    EXPECT_EQ(panel.FindMessageBox(), nullptr);

    ASSERT_TRUE(panel.ClickListEntry(0));
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kSettingGroup) == kUnitADescription; })) << panel.Text(kSettingGroup);
    EXPECT_TRUE(WaitFor([&] { return panel.IsEnabled(kSamplingRateCombo); }));
    EXPECT_EQ(panel.ComboTexts(), kRates44To96);
    EXPECT_EQ(panel.ComboText(), L"44100 Hz");
    EXPECT_EQ(panel.FindMessageBox(), nullptr);
}

// A rate the user picks that the unit never takes: after the time limit the
// panel shows the unit as not answering instead of claiming it is in use, keeps
// the rate it showed, and lets go of the settings mutex.
TEST_F(SampleRate, APickedRateTheUnitNeverTakesShowsItAsNotAnswering) {
    AddUnitA(L"rates=44100-96000 rate=44100");
    StoreSelected(kUnitA);
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    ASSERT_TRUE(panel.IsEnabled(kSamplingRateCombo));
    ASSERT_EQ(panel.Text(kSettingGroup), kUnitADescription);
    ASSERT_TRUE(m_emulator.Fault(kUnitA, L"stuck=SET_SAMPLE_RATE"));

    panel.PickComboEntry(2);
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kSettingGroup) == std::wstring(kUnitADescription) + L" (not answering)"; }))
        << panel.Text(kSettingGroup);
    EXPECT_TRUE(WaitFor(SettingsMutexIsFree));
    EXPECT_TRUE(WaitFor([&] { return panel.IsEnabled(kSamplingRateCombo); }));
    EXPECT_EQ(panel.ComboText(), L"44100 Hz");
    EXPECT_EQ(StoredNumber(kSamplingRateValue), 44100u);
    EXPECT_EQ(panel.FindMessageBox(), nullptr);

    // Once it answers again, the next rate goes through and the mark goes.
    ASSERT_TRUE(m_emulator.ClearFaults(kUnitA));
    StoreNumber(kSamplingRateValue, 48000);
    EXPECT_TRUE(WaitFor([&] { return UnitRate(kUnitA) == 48000u; }));
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kSettingGroup) == kUnitADescription; })) << panel.Text(kSettingGroup);
}

// A stored rate that is absent, unreadable, 0 or one the unit lacks is no
// request for the unit: the panel takes the rate the unit runs at, stores it and
// asks the unit for nothing, with no message (a unit that lacks a rate is not in use).
struct NoStoredRateCase {
    const char* name;
    DWORD type; // REG_NONE: the value is deleted
    std::vector<BYTE> bytes;
};

void PrintTo(const NoStoredRateCase& c, std::ostream* os) { *os << c.name; }

class NoStoredRate : public CPanelTest, public ::testing::WithParamInterface<NoStoredRateCase> {};

TEST_P(NoStoredRate, AdoptsTheUnitsRateQuietly) {
    AddUnitA(L"rates=44100-96000 rate=48000");
    StoreSelected(kUnitA);
    if (GetParam().type == REG_NONE) {
        DeleteValue(kSamplingRateValue);
    } else {
        StoreValue(kSamplingRateValue, GetParam().type, GetParam().bytes.data(),
                   static_cast<DWORD>(GetParam().bytes.size()));
    }

    CPanelProcess panel;
    ASSERT_TRUE(panel.Start());
    // A message would come before the window shows.
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            box = panel.FindMessageBox();
            return box != nullptr || panel.WaitForWindow(0);
        },
        kWindowWaitMs));
    EXPECT_EQ(box, nullptr) << "message: " << (box != nullptr ? MessageBoxText(box) : L"");
    if (box != nullptr) {
        DismissMessageBox(box);
        ASSERT_TRUE(panel.WaitForWindow());
    }
    EXPECT_TRUE(WaitFor([] { return StoredNumber(kSamplingRateValue) == 48000u; }));
    ASSERT_TRUE(panel.AwaitPostedMessages());
    EXPECT_EQ(panel.FindMessageBox(), nullptr);
    EXPECT_EQ(UnitRate(kUnitA), 48000u);
    EXPECT_EQ(panel.ComboText(), L"48000 Hz");
    EXPECT_TRUE(panel.IsEnabled(kSamplingRateCombo));
    EXPECT_EQ(StoredNumber(kSamplingRateValue), 48000u);
    EXPECT_EQ(m_emulator.Statistics(kUnitA)[L"request_SET_SAMPLE_RATE"], 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Stored, NoStoredRate,
    ::testing::Values(NoStoredRateCase{"Absent", REG_NONE, {}},
                      NoStoredRateCase{"Text", REG_SZ, {'4', 0, '8', 0, '0', 0, '0', 0, '0', 0, 0, 0}},
                      NoStoredRateCase{"TwoBytes", REG_BINARY, {0x80, 0xBB}},
                      NoStoredRateCase{"Zero", REG_DWORD, {0, 0, 0, 0}},
                      // 192000, above the unit's range.
                      NoStoredRateCase{"OutsideTheRange", REG_DWORD, {0x00, 0xEE, 0x02, 0x00}}),
    [](const ::testing::TestParamInfo<NoStoredRateCase>& info) { return info.param.name; });

TEST_F(SampleRate, PickedRateIsStoredAndPushed) {
    AddUnitA(L"rates=44100-96000 rate=44100");
    StoreSelected(kUnitA);
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());

    panel.PickComboEntry(2);
    EXPECT_TRUE(WaitFor([&] { return UnitRate(kUnitA) == 88200u; }));
    EXPECT_EQ(StoredNumber(kSamplingRateValue), 88200u);
    EXPECT_EQ(panel.ComboText(), L"88200 Hz");
    // The handler keeps the combo disabled while it works, also while it drops the
    // input that came meanwhile (and answers this test's messages).
    EXPECT_TRUE(WaitFor([&] { return panel.IsEnabled(kSamplingRateCombo); }));
    EXPECT_EQ(panel.FindMessageBox(), nullptr);
}

TEST_F(SampleRate, SingleRateUnitShowsItDisabled) {
    AddUnitA(L"rates=48000-48000 rate=48000");
    StoreSelected(kUnitA);
    StoreNumber(kSamplingRateValue, 48000);

    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    EXPECT_EQ(panel.ComboTexts(), std::vector<std::wstring>{L"48000 Hz"});
    EXPECT_EQ(panel.ComboText(), L"48000 Hz");
    EXPECT_FALSE(panel.IsEnabled(kSamplingRateCombo));
    EXPECT_FALSE(panel.IsEnabled(kSamplingRateCaption));
}

// While a host runs the driver at a DSD rate nothing converts the stored rate;
// once the host ends, the panel stores the rate the unit runs at.
TEST_F(SampleRate, StoredDsdRateIsShownDisabledUntilTheHostEnds) {
    AddUnitA(L"rates=44100-192000 rate=176400 dsd=1");
    StoreSelected(kUnitA);
    StoreNumber(kSamplingRateValue, 5644800);
    CHostActivity host;
    ASSERT_TRUE(host.IsActive());

    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    // The DSD rates whose unit rate lies in the unit's range.
    EXPECT_EQ(panel.ComboTexts(),
              (std::vector<std::wstring>{L"44100 Hz", L"48000 Hz", L"88200 Hz", L"96000 Hz", L"176400 Hz",
                                         L"192000 Hz", L"2.8224MHz", L"3.0720MHz", L"5.6448MHz", L"6.1440MHz"}));
    EXPECT_EQ(panel.ComboText(), L"5.6448MHz");
    EXPECT_FALSE(panel.IsEnabled(kSamplingRateCombo));
    EXPECT_EQ(panel.Text(kBufferSizeLabel), SamplesLabel(5644800, 3));
    EXPECT_EQ(StoredNumber(kSamplingRateValue), 5644800u);

    host.End();
    EXPECT_TRUE(WaitFor([] { return StoredNumber(kSamplingRateValue) == 176400u; }));
    EXPECT_TRUE(WaitFor([&] { return panel.ComboText() == L"176400 Hz"; })) << panel.ComboText();
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kBufferSizeLabel) == SamplesLabel(176400, 3); }));
    EXPECT_TRUE(panel.IsEnabled(kSamplingRateCombo));
    EXPECT_EQ(panel.ComboTexts().size(), 6u);
}

} // namespace
} // namespace PanelTest

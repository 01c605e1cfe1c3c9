// The buffer-size slider: what it shows and when it stores.
#include "host_activity.h"
#include "panel_fixture.h"
#include "rates/rate_model.h"
#include "screen_pixels.h"

#include <optional>

namespace PanelTest {
namespace {

class BufferSize : public CPanelTest {
protected:
    void OpenWithUnitA(DWORD storedIndex, const std::wstring& unit = L"") {
        AddUnitA(unit);
        StoreSelected(kUnitA);
        StoreNumber(kBufferSizeIndexValue, storedIndex);
        ASSERT_TRUE(m_panel.Open());
    }

    // The slider's thumb as the screen shows it: the only part of the slider
    // that reaches above the channel. Its centre, in the slider's client coordinates.
    std::optional<POINT> ThumbCentre() const {
        RECT slider{};
        ::GetWindowRect(m_panel.Control(kBufferSizeSlider), &slider);
        const CScreenPixels pixels(slider);
        const int row = pixels.Height() / 4;
        const std::uint32_t background = pixels.At(0, 0);
        int first = -1;
        int last = -1;
        for (int x = 0; x < pixels.Width(); ++x) {
            if (pixels.At(x, row) != background) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        if (first < 0) {
            return std::nullopt;
        }
        POINT centre{slider.left + (first + last) / 2, slider.top + row};
        ::ScreenToClient(m_panel.Control(kBufferSizeSlider), &centre);
        return centre;
    }

    // Where the thumb's centre stands at `position` (another than the present one),
    // measured by moving it there without notifying the dialog.
    std::optional<POINT> ThumbCentreAt(int position) const {
        const std::optional<POINT> before = ThumbCentre();
        m_panel.Send(kBufferSizeSlider, TBM_SETPOS, TRUE, position);
        std::optional<POINT> centre;
        WaitFor([&] {
            centre = ThumbCentre();
            return centre && (!before || centre->x != before->x);
        });
        return centre;
    }

    bool Mouse(UINT message, WPARAM keys, POINT at) const {
        return m_panel.Send(kBufferSizeSlider, message, keys, MAKELPARAM(at.x, at.y)) != -1;
    }

    CPanelProcess m_panel;
};

TEST_F(BufferSize, DraggingShowsEveryPositionAndStoresOnRelease) {
    OpenWithUnitA(3);
    ASSERT_EQ(m_panel.Text(kBufferSizeLabel), SamplesLabel(44100, 3));
    ASSERT_TRUE(WaitFor([&] { return ThumbCentre().has_value(); }));
    const std::optional<POINT> atLowest = ThumbCentreAt(0);
    const std::optional<POINT> atHighest = ThumbCentreAt(5);
    const std::optional<POINT> atMiddle = ThumbCentreAt(3);
    ASSERT_TRUE(atLowest && atHighest && atMiddle);
    ASSERT_LT(atLowest->x, atMiddle->x);
    ASSERT_LT(atMiddle->x, atHighest->x);
    const auto at = [&](int position) {
        return POINT{atLowest->x + (atHighest->x - atLowest->x) * position / 5, atMiddle->y};
    };

    ASSERT_TRUE(Mouse(WM_LBUTTONDOWN, MK_LBUTTON, *atMiddle));
    ASSERT_TRUE(Mouse(WM_MOUSEMOVE, MK_LBUTTON, at(1)));
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), SamplesLabel(44100, 1));
    ASSERT_TRUE(Mouse(WM_MOUSEMOVE, MK_LBUTTON, at(5)));
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), SamplesLabel(44100, 5));
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 3u);

    ASSERT_TRUE(Mouse(WM_LBUTTONUP, 0, at(5)));
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), SamplesLabel(44100, 5));
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 5u);
    EXPECT_EQ(m_panel.Send(kBufferSizeSlider, TBM_GETPOS), 5);
}

TEST_F(BufferSize, KeyboardStepsStoreAtOnce) {
    OpenWithUnitA(3);
    // The slider's own keyboard handling moves it and tells the dialog.
    m_panel.Send(kBufferSizeSlider, WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 4u);
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), SamplesLabel(44100, 4));
    m_panel.Send(kBufferSizeSlider, WM_KEYDOWN, VK_HOME);
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 0u);
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), SamplesLabel(44100, 0));
}

TEST_F(BufferSize, StoredIndexAboveFiveIsShownAndStoredAsFive) {
    OpenWithUnitA(9);
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), SamplesLabel(44100, 5));
    EXPECT_EQ(m_panel.Send(kBufferSizeSlider, TBM_GETPOS), 5);
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 5u);
}

// Each step shows the buffer size a host gets at the unit's rate, and the
// latencies hosts are told there; at a DSD rate in DSD samples.
struct StepsCase {
    const char* name;
    std::uint32_t rate;
    const wchar_t* unit;
    std::vector<std::uint32_t> samples; // as the table lists them; empty: the rate model alone
};

void PrintTo(const StepsCase& c, std::ostream* os) { *os << c.name; }

class BufferSizeSteps : public BufferSize, public ::testing::WithParamInterface<StepsCase> {};

TEST_P(BufferSizeSteps, ShowWhatHostsGetAtTheUnitsRate) {
    const std::uint32_t rate = GetParam().rate;
    // A host in DSD holds the driver, so the stored DSD rate stays.
    std::optional<CHostActivity> host;
    if (IsDsdRate(rate)) {
        host.emplace();
        ASSERT_TRUE(host->IsActive());
    }
    StoreNumber(kSamplingRateValue, rate);
    OpenWithUnitA(0, GetParam().unit);
    ASSERT_TRUE(m_panel.IsEnabled(kBufferSizeSlider));
    for (std::uint32_t step = 0; step < kBufferSizeSteps; ++step) {
        if (step > 0) {
            m_panel.Send(kBufferSizeSlider, WM_KEYDOWN, VK_RIGHT);
        }
        EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), step);
        EXPECT_EQ(m_panel.Text(kBufferSizeLabel), SamplesLabel(rate, step)) << "step " << step;
        if (!GetParam().samples.empty()) {
            EXPECT_EQ(m_panel.Text(kBufferSizeLabel), std::to_wstring(GetParam().samples[step]) + L" Samples");
        }
        EXPECT_EQ(m_panel.Text(kBufferLatency), LatencyLine(rate, step)) << "step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rate, BufferSizeSteps,
    ::testing::Values(StepsCase{"At44100", 44100, L"rate=44100", {64, 64, 128, 256, 256, 512}},
                      StepsCase{"At48000", 48000, L"rate=48000", {64, 64, 128, 128, 256, 512}},
                      StepsCase{"At88200", 88200, L"rate=88200", {}},
                      StepsCase{"At192000", 192000, L"rate=192000", {}},
                      StepsCase{"AtDsd2822400", 2822400, L"rate=88200 dsd=1", {}}),
    [](const ::testing::TestParamInfo<StepsCase>& info) { return info.param.name; });

// Another rate, another buffer size for the same step.
TEST_F(BufferSize, FollowsTheRateTheUserPicks) {
    OpenWithUnitA(3, L"rates=44100-96000 rate=44100");
    ASSERT_EQ(m_panel.Text(kBufferSizeLabel), SamplesLabel(44100, 3));
    ASSERT_EQ(m_panel.Text(kBufferLatency), LatencyLine(44100, 3));
    m_panel.PickComboEntry(1);
    EXPECT_TRUE(WaitFor([&] { return m_panel.Text(kBufferSizeLabel) == SamplesLabel(48000, 3); }))
        << m_panel.Text(kBufferSizeLabel);
    EXPECT_EQ(m_panel.Text(kBufferLatency), LatencyLine(48000, 3));
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 3u);
}

} // namespace
} // namespace PanelTest

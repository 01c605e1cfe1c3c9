// The buffer-size slider: what it shows and when it stores.
#include "panel_fixture.h"
#include "screen_pixels.h"

#include <optional>

namespace PanelTest {
namespace {

class BufferSize : public CPanelTest {
protected:
    void OpenWithUnitA(DWORD storedIndex) {
        AddUnitA();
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
    ASSERT_EQ(m_panel.Text(kBufferSizeLabel), L"512 Samples");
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
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), L"128 Samples");
    ASSERT_TRUE(Mouse(WM_MOUSEMOVE, MK_LBUTTON, at(5)));
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), L"2048 Samples");
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 3u);

    ASSERT_TRUE(Mouse(WM_LBUTTONUP, 0, at(5)));
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), L"2048 Samples");
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 5u);
    EXPECT_EQ(m_panel.Send(kBufferSizeSlider, TBM_GETPOS), 5);
}

TEST_F(BufferSize, KeyboardStepsStoreAtOnce) {
    OpenWithUnitA(3);
    // The slider's own keyboard handling moves it and tells the dialog.
    m_panel.Send(kBufferSizeSlider, WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 4u);
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), L"1024 Samples");
    m_panel.Send(kBufferSizeSlider, WM_KEYDOWN, VK_HOME);
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 0u);
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), L"64 Samples");
}

TEST_F(BufferSize, StoredIndexAboveFiveIsShownAndStoredAsFive) {
    OpenWithUnitA(9);
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), L"2048 Samples");
    EXPECT_EQ(m_panel.Send(kBufferSizeSlider, TBM_GETPOS), 5);
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 5u);
}

} // namespace
} // namespace PanelTest

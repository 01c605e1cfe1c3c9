// The logo as the screen shows it: inside the frame 1008, scaled with its
// aspect kept, centred, blended onto the dialog's background.
#include "panel_fixture.h"
#include "screen_pixels.h"

#include <cstdlib>
#include <vector>

namespace PanelTest {
namespace {

using Logo = CPanelTest;

// The logo image in the panel's resources.
constexpr int kLogoWidth = 464;
constexpr int kLogoHeight = 113;

bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
            return false;
        }
    }
    return true;
}

TEST_F(Logo, IsScaledToFitAndCentredInItsFrame) {
    AddTwoUnits();
    StoreSelected(kUnitA);
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());

    RECT frame{};
    ASSERT_TRUE(::GetWindowRect(panel.Control(kLogoFrame), &frame));
    const int frameWidth = frame.right - frame.left;
    const int frameHeight = frame.bottom - frame.top;
    const float scale = std::min(static_cast<float>(frameWidth) / kLogoWidth,
                                 static_cast<float>(frameHeight) / kLogoHeight);
    const int width = static_cast<int>(kLogoWidth * scale);
    const int height = static_cast<int>(kLogoHeight * scale);
    const int left = (frameWidth - width) / 2;
    const int top = (frameHeight - height) / 2;
    // The dialog's background just left of the frame.
    const RECT beside{frame.left - 4, frame.top, frame.left - 2, frame.top + 2};
    const std::uint32_t background = CScreenPixels(beside).At(0, 0);

    // The logo's extent: every pixel that is not the background.
    RECT drawn{};
    std::uint32_t badge = 0;
    std::uint32_t corner = 0;
    ASSERT_TRUE(WaitFor([&] {
        const CScreenPixels pixels(frame);
        drawn = RECT{frameWidth, frameHeight, -1, -1};
        for (int y = 0; y < frameHeight; ++y) {
            for (int x = 0; x < frameWidth; ++x) {
                if (!Near(pixels.At(x, y), background, 8)) {
                    drawn.left = std::min<LONG>(drawn.left, x);
                    drawn.top = std::min<LONG>(drawn.top, y);
                    drawn.right = std::max<LONG>(drawn.right, x + 1);
                    drawn.bottom = std::max<LONG>(drawn.bottom, y + 1);
                }
            }
        }
        badge = pixels.At(left + width * 343 / kLogoWidth, top + height / 2);
        corner = pixels.At(left, top);
        return drawn.right > drawn.left;
    }));
    // Transparent margins and the soft shadow make the visible part a little smaller.
    EXPECT_NEAR(drawn.left, left, 4);
    EXPECT_NEAR(drawn.right, left + width, 4);
    EXPECT_NEAR(drawn.top, top, 4);
    EXPECT_NEAR(drawn.bottom, top + height, 4);
    EXPECT_GT(top, 2) << "the logo is limited by the frame's width and centred vertically";
    // The white badge keeps its colour; a transparent corner shows the background.
    EXPECT_TRUE(Near(badge, 0xFFFFFF, 40)) << std::hex << badge;
    EXPECT_TRUE(Near(corner, background, 24)) << std::hex << corner << " on " << background;
}

// A part of the dialog painted again, as a window or message box passing over it
// makes the system do: the logo is drawn onto the background again, never onto
// itself, so its soft shadow keeps its shades.
struct RepaintCase {
    const char* name;
    int control; // the area invalidated: a corner of this control
    int size;    // square of this many pixels; 0 for the whole control
    bool erase;  // whether the background is erased first
};

void PrintTo(const RepaintCase& c, std::ostream* os) { *os << c.name; }

class LogoRepaint : public CPanelTest, public ::testing::WithParamInterface<RepaintCase> {};

TEST_P(LogoRepaint, LeavesEveryLogoPixelAsItWas) {
    AddUnitA();
    StoreSelected(kUnitA);
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());

    RECT frame{};
    ASSERT_TRUE(::GetWindowRect(panel.Control(kLogoFrame), &frame));
    RECT area{};
    ASSERT_TRUE(::GetWindowRect(panel.Control(GetParam().control), &area));
    ::MapWindowPoints(nullptr, panel.Window(), reinterpret_cast<POINT*>(&area), 2);
    if (GetParam().size > 0) {
        area = RECT{area.left + 4, area.top + 4, area.left + 4 + GetParam().size, area.top + 4 + GetParam().size};
    }
    const auto logo = [&] {
        const CScreenPixels pixels(frame);
        std::vector<std::uint32_t> all;
        for (int y = 0; y < pixels.Height(); ++y) {
            for (int x = 0; x < pixels.Width(); ++x) {
                all.push_back(pixels.At(x, y));
            }
        }
        return all;
    };
    // Whatever the dialog still has to paint is painted now, on its thread, before
    // the call returns: on a busy machine two looks may agree only because its
    // first paints have not run yet.
    ASSERT_TRUE(::RedrawWindow(panel.Window(), nullptr, nullptr,
                               RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN));
    // And are over once two looks agree.
    std::vector<std::uint32_t> before = logo();
    ASSERT_TRUE(WaitFor([&] {
        ::Sleep(100);
        const std::vector<std::uint32_t> again = logo();
        const bool settled = again == before;
        before = again;
        return settled;
    }));

    const UINT erase = GetParam().erase ? RDW_ERASE : 0;
    for (int i = 0; i < 30; ++i) {
        // Painted at once, on the panel's thread, before the call returns.
        ASSERT_TRUE(::RedrawWindow(panel.Window(), &area, nullptr, RDW_INVALIDATE | erase | RDW_UPDATENOW));
    }
    const std::vector<std::uint32_t> after = logo();
    ASSERT_EQ(after.size(), before.size());
    int changed = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        changed += after[i] != before[i] ? 1 : 0;
    }
    EXPECT_EQ(changed, 0) << "of " << after.size() << " logo pixels";
}

INSTANTIATE_TEST_SUITE_P(
    Area, LogoRepaint,
    ::testing::Values(RepaintCase{"CornerOfTheInformationText", kInformation, 2, true},
                      RepaintCase{"WholeLogoNotErased", kLogoFrame, 0, false},
                      RepaintCase{"WholeLogoErased", kLogoFrame, 0, true}),
    [](const ::testing::TestParamInfo<RepaintCase>& info) { return info.param.name; });

} // namespace
} // namespace PanelTest

// What the screen shows: pixels read back from the display, for checks that
// only the drawing can answer (bold text, the logo).
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace PanelTest {

class CScreenPixels {
public:
    // Reads the screen rectangle `rect`.
    explicit CScreenPixels(const RECT& rect);

    int Width() const noexcept { return m_width; }
    int Height() const noexcept { return m_height; }
    // 0x00RRGGBB of the pixel at (x, y) within the rectangle.
    std::uint32_t At(int x, int y) const { return m_pixels[static_cast<std::size_t>(y) * m_width + x] & 0xFFFFFF; }

    // Pixels inside the rectangle, two pixels in from its edges, that differ from
    // the colour at its right end: the text drawn on a list entry.
    int InkPixels() const;

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint32_t> m_pixels;
};

} // namespace PanelTest

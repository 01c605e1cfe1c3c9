/*
 * Copies a screen rectangle once, at construction, into a vector of 32-bit pixels, so later reads
 * and the ink count see that moment and not the live display.
 */
#include "screen_pixels.h"

#include <cstring>

namespace PanelTest {

CScreenPixels::CScreenPixels(const RECT& rect)
    : m_width(rect.right - rect.left), m_height(rect.bottom - rect.top),
      m_pixels(static_cast<std::size_t>(m_width) * m_height, 0) {
    const HDC screen = ::GetDC(nullptr);
    const HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = m_width;
    // A negative height stores the top row first, as the indexing in At expects.
    info.bmiHeader.biHeight = -m_height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        const HGDIOBJ previous = ::SelectObject(memory, bitmap);
        ::BitBlt(memory, 0, 0, m_width, m_height, screen, rect.left, rect.top, SRCCOPY);
        ::GdiFlush();
        // Rows of 32-bit pixels have no padding, so one copy fills the vector.
        std::memcpy(m_pixels.data(), bits, m_pixels.size() * sizeof(std::uint32_t));
        ::SelectObject(memory, previous);
        ::DeleteObject(bitmap);
    }
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
}

int CScreenPixels::InkPixels() const {
    // One pixel stands for the background: in a 100 by 16 rectangle it is (97, 8), in the last
    // column counted.
    const std::uint32_t background = At(m_width - 3, m_height / 2);
    int ink = 0;
    for (int y = 2; y < m_height - 2; ++y) {
        for (int x = 2; x < m_width - 2; ++x) {
            ink += At(x, y) != background ? 1 : 0;
        }
    }
    return ink;
}

} // namespace PanelTest

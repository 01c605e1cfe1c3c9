// The device context of one WM_PAINT: BeginPaint when made, EndPaint when gone.
// It draws only into the region that needs painting (and validates it), so a
// handler paints exactly what was invalidated and nothing twice.
#pragma once

#include <windows.h>

class CPaintDC {
public:
    explicit CPaintDC(HWND window) noexcept : m_window(window), m_dc(::BeginPaint(window, &m_paint)) {}
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    ~CPaintDC() { ::EndPaint(m_window, &m_paint); }

    // Null when the window could not be painted.
    HDC Dc() const noexcept { return m_dc; }

private:
    HWND m_window;
    PAINTSTRUCT m_paint{};
    HDC m_dc;
};

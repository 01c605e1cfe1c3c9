// The logo: decoded once with premultiplied alpha, painted scaled into the
// rectangle of the hidden frame 1008. The icon while minimised.
#include "dialog/control_panel_dlg.h"

#include <objbase.h>

#include <cstring>

#include "framework/application.h"
#include "framework/paint_dc.h"
#include "resources/resource.h"

namespace {

// AlphaBlend with AC_SRC_ALPHA expects colours already multiplied by alpha;
// without it, partly transparent edge pixels come out too bright or too dark.
void PremultiplyAlpha(const CDibImage& image) {
    for (int y = 0; y < image.Height(); ++y) {
        std::uint8_t* pixel = image.Row(y);
        for (int x = 0; x < image.Width(); ++x, pixel += 4) {
            const unsigned alpha = pixel[3];
            if (alpha != 255) {
                for (int channel = 0; channel < 3; ++channel) {
                    pixel[channel] = static_cast<std::uint8_t>((pixel[channel] * alpha + 127) / 255);
                }
            }
        }
    }
}

} // namespace

void CAsioControlPanelDlg::LoadLogo() {
    const HINSTANCE module = CApplication::ProgramInstance();
    const HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(IDB_LOGO), L"PNG");
    const DWORD size = resource != nullptr ? ::SizeofResource(module, resource) : 0;
    const HGLOBAL loaded = size != 0 ? ::LoadResource(module, resource) : nullptr;
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (bytes != nullptr) {
        const HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
        void* copy = block != nullptr ? ::GlobalLock(block) : nullptr;
        if (copy != nullptr) {
            std::memcpy(copy, bytes, size);
            IStream* stream = nullptr;
            if (SUCCEEDED(::CreateStreamOnHGlobal(block, FALSE, &stream))) {
                m_logo.Load(stream);
                stream->Release();
            }
            ::GlobalUnlock(block);
        }
        if (block != nullptr) {
            ::GlobalFree(block);
        }
    }
    PremultiplyAlpha(m_logo);
}

void CAsioControlPanelDlg::DrawLogo(HDC dc) const {
    if (m_logo.IsNull()) {
        return;
    }
    RECT frame{};
    ::GetWindowRect(Item(IDC_LOGO_FRAME), &frame);
    ::MapWindowPoints(nullptr, Window(), reinterpret_cast<POINT*>(&frame), 2);
    const int frameWidth = frame.right - frame.left;
    const int frameHeight = frame.bottom - frame.top;
    const int width = m_logo.Width();
    const int height = m_logo.Height();
    // The largest size that fits the frame with the logo's aspect kept.
    const float scaleX = static_cast<float>(frameWidth) / static_cast<float>(width);
    const float scaleY = static_cast<float>(frameHeight) / static_cast<float>(height);
    const float scale = scaleY > scaleX ? scaleX : scaleY;
    const int drawnWidth = static_cast<int>(static_cast<float>(width) * scale);
    const int drawnHeight = static_cast<int>(static_cast<float>(height) * scale);
    const int x = frame.left + (frameWidth - drawnWidth) / 2;
    const int y = frame.top + (frameHeight - drawnHeight) / 2;

    // The logo's half-transparent shadow is blended onto the dialog's background,
    // never onto an earlier logo: a repaint whose background was not erased would
    // darken it each time.
    auto background = reinterpret_cast<HBRUSH>(
        ::SendMessageW(Window(), WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(Window())));
    ::FillRect(dc, &frame, background != nullptr ? background : ::GetSysColorBrush(COLOR_3DFACE));

    const HDC memory = ::CreateCompatibleDC(dc);
    const HGDIOBJ previous = ::SelectObject(memory, m_logo.Bitmap());
    BLENDFUNCTION blend{};
    blend.BlendOp = AC_SRC_OVER;
    blend.BlendFlags = 0;
    blend.SourceConstantAlpha = 255;
    blend.AlphaFormat = m_logo.HasAlpha() ? AC_SRC_ALPHA : 0;
    ::AlphaBlend(dc, x, y, drawnWidth, drawnHeight, memory, 0, 0, width, height, blend);
    ::SelectObject(memory, previous);
    ::DeleteDC(memory);
}

LRESULT CAsioControlPanelDlg::OnPaint(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    // Painting only what was invalidated: a window passing over part of the
    // dialog leaves the rest of the logo alone.
    const CPaintDC paint(Window());
    if (paint.Dc() == nullptr) {
        return 0;
    }
    if (::IsIconic(Window())) {
        ::SendMessageW(Window(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(paint.Dc()), 0);
        RECT client{};
        ::GetClientRect(Window(), &client);
        const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
        const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
        ::DrawIcon(paint.Dc(), x, y, m_hIcon);
        return 0;
    }
    DrawLogo(paint.Dc());
    return 0;
}

LRESULT CAsioControlPanelDlg::OnQueryDragIcon(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    return reinterpret_cast<LRESULT>(m_hIcon);
}

#include "dialog/title_fit.h"

namespace {

constexpr wchar_t kEllipsis[] = L"...";

// The width `text` takes on one line with prefix processing, in the dc's font.
int ShownWidth(HDC dc, const std::wstring& text) {
    RECT extent{};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent, DT_CALCRECT | DT_SINGLELINE);
    return extent.right - extent.left;
}

// The control's font selected into its dc for as long as the object lives.
class CControlDc {
public:
    explicit CControlDc(HWND control)
        : m_control(control), m_dc(::GetDC(control)),
          m_previous(m_dc != nullptr ? ::SelectObject(m_dc, reinterpret_cast<HFONT>(
                                                                  ::SendMessageW(control, WM_GETFONT, 0, 0)))
                                     : nullptr) {}
    CControlDc(const CControlDc&) = delete;
    CControlDc& operator=(const CControlDc&) = delete;
    ~CControlDc() {
        if (m_dc != nullptr) {
            ::SelectObject(m_dc, m_previous);
            ::ReleaseDC(m_control, m_dc);
        }
    }
    HDC Get() const noexcept { return m_dc; }

private:
    HWND m_control;
    HDC m_dc;
    HGDIOBJ m_previous;
};

} // namespace

std::wstring FitGroupBoxTitle(HWND groupBox, const std::wstring& text, const std::wstring& suffix) {
    const CControlDc dc(groupBox);
    TEXTMETRICW metrics{};
    RECT client{};
    if (dc.Get() == nullptr || !::GetTextMetricsW(dc.Get(), &metrics) || !::GetClientRect(groupBox, &client)) {
        return text + suffix;
    }
    // The frame's corners and the gaps beside the title take about two
    // characters on each side.
    const int room = client.right - client.left - 4 * metrics.tmAveCharWidth;
    if (ShownWidth(dc.Get(), text + suffix) <= room) {
        return text + suffix;
    }
    std::wstring shortened = text;
    while (!shortened.empty() && ShownWidth(dc.Get(), shortened + kEllipsis + suffix) > room) {
        // A doubled "&" goes as a whole, so that no single one marks the next character.
        const bool doubled = shortened.size() >= 2 && shortened.compare(shortened.size() - 2, 2, L"&&") == 0;
        shortened.resize(shortened.size() - (doubled ? 2 : 1));
    }
    return shortened + kEllipsis + suffix;
}

// The buffer-size slider and its label.
#include "dialog/control_panel_dlg.h"

#include <cstdio>

#include "rates/rate_model.h"
#include "resources/resource.h"
#include "settings/setting_accessors.h"

namespace {

// Samples per buffer at each slider position.
constexpr std::uint32_t kBufferSizes[] = {64, 128, 256, 512, 1024, 2048};
constexpr std::int32_t kHighestIndex = static_cast<std::int32_t>(sizeof(kBufferSizes) / sizeof(kBufferSizes[0])) - 1;
static_assert(kHighestIndex + 1 == kBufferSizeSteps, "one slider position per buffer-size step");

} // namespace

void CAsioControlPanelDlg::RefreshBufferSize() {
    std::uint32_t index = ReadBufferSizeIndex(m_settings);
    if (index > static_cast<std::uint32_t>(kHighestIndex)) {
        index = kHighestIndex;
        WriteBufferSizeIndex(m_settings, index);
    }
    m_bufferSizeIndex = static_cast<std::int32_t>(index);
    ShowBufferSize(IsStoredDeviceSelected(), m_bufferSizeIndex);
}

void CAsioControlPanelDlg::ShowBufferSize(bool enabled, std::int32_t index) {
    if (!enabled) {
        SetItemText(IDC_BUFFER_SIZE_LABEL, L"----");
        m_slider.Enable(false);
        m_slider.SetPos(0, true);
        return;
    }
    // A unit at a DSD rate runs at a 32nd of it, with 32 times the samples per buffer.
    const std::uint32_t samples = kBufferSizes[index] * (IsDsdRate(m_currentRate) ? kDsdRateDivisor : 1);
    wchar_t label[32] = {};
    std::swprintf(label, sizeof(label) / sizeof(label[0]), L"%lu Samples", static_cast<unsigned long>(samples));
    SetItemText(IDC_BUFFER_SIZE_LABEL, label);
    m_slider.SetRange(0, kHighestIndex, true);
    m_slider.SetPos(index, true);
    m_slider.Enable(true);
}

void CAsioControlPanelDlg::StoreBufferSizeIndex(std::int32_t index) {
    if (index != m_bufferSizeIndex) {
        WriteBufferSizeIndex(m_settings, static_cast<std::uint32_t>(index));
        m_bufferSizeIndex = index;
    }
}

LRESULT CAsioControlPanelDlg::OnHScroll(WPARAM wParam, LPARAM /*lParam*/) {
    // A position beyond the slider's range falls back to the default step.
    const auto clamp = [](int position) {
        return position > kHighestIndex ? static_cast<int>(kDefaultBufferSizeIndex) : position;
    };
    switch (LOWORD(wParam)) {
    case TB_THUMBTRACK:
    case TB_THUMBPOSITION: {
        // Dragging shows every position and stores the one released on.
        const std::int32_t index = clamp(static_cast<int>(HIWORD(wParam)));
        if (LOWORD(wParam) == TB_THUMBPOSITION) {
            StoreBufferSizeIndex(index);
        }
        ShowBufferSize(true, index);
        break;
    }
    case TB_LINEUP:
    case TB_LINEDOWN:
    case TB_PAGEUP:
    case TB_PAGEDOWN:
    case TB_TOP:
    case TB_BOTTOM: {
        const std::int32_t index = clamp(m_slider.GetPos());
        StoreBufferSizeIndex(index);
        ShowBufferSize(true, index);
        break;
    }
    default:
        break;
    }
    return 0;
}

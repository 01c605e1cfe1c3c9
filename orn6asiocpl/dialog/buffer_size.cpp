// The buffer-size slider and its labels: the buffer size and the latencies a
// host gets at the unit's rate for the step shown.
#include "dialog/control_panel_dlg.h"

#include <cstdio>

#include "rates/rate_model.h"
#include "resources/resource.h"
#include "settings/setting_accessors.h"

namespace {

constexpr std::int32_t kHighestIndex = static_cast<std::int32_t>(kBufferSizeSteps) - 1;

// Milliseconds of `samples` at `rate`, as a host works them out from what the driver tells it.
double Milliseconds(std::uint32_t samples, std::uint32_t rate) { return samples * 1000.0 / rate; }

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
        SetItemText(IDC_BUFFER_LATENCY, L"");
        m_slider.Enable(false);
        m_slider.SetPos(0, true);
        return;
    }
    // What a host gets from the driver at the unit's rate for this step: in DSD
    // the unit runs at a 32nd of the rate, and a host counts 32 samples per frame.
    const auto step = static_cast<std::uint32_t>(index);
    const std::uint32_t frames = BufferFramesFor(m_currentRate, step);
    const std::uint32_t samples = IsDsdRate(m_currentRate) ? WordsToDsdSamples(frames) : frames;
    wchar_t label[32] = {};
    std::swprintf(label, sizeof(label) / sizeof(label[0]), L"%lu Samples", static_cast<unsigned long>(samples));
    SetItemText(IDC_BUFFER_SIZE_LABEL, label);
    // Without a known rate there is no time to tell.
    wchar_t latency[48] = {};
    if (m_currentRate != 0) {
        std::swprintf(latency, sizeof(latency) / sizeof(latency[0]), L"%.1f ms in, %.1f ms out",
                      Milliseconds(InputLatencyFor(m_currentRate, step), m_currentRate),
                      Milliseconds(OutputLatencyFor(m_currentRate, step), m_currentRate));
    }
    SetItemText(IDC_BUFFER_LATENCY, latency);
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

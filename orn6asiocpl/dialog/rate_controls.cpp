// The sampling-rate combo: which rates it lists, and pushing a rate to the unit.
#include "dialog/control_panel_dlg.h"

#include <algorithm>

#include "rates/rate_model.h"
#include "resources/resource.h"
#include "settings/setting_accessors.h"
#include "trace/trace.h"

namespace {

// {27F223F3-F7FE-4BB5-BBB6-3D5C81D565AD}
constexpr GUID kMessageGuid{0x27f223f3, 0xf7fe, 0x4bb5, {0xbb, 0xb6, 0x3d, 0x5c, 0x81, 0xd5, 0x65, 0xad}};

enum Message : USHORT {
    kRateRefused = 1,
    kNoDeviceSelected,
};

bool IsInRange(const RATE_RANGE& range, std::uint32_t rate) { return rate >= range.minRate && rate <= range.maxRate; }

// The rates the combo offers for a unit: the labelled PCM rates inside its
// range and, for a unit with DSD, the DSD rates whose unit rate lies inside it.
bool IsOffered(const RATE_RANGE& range, std::uint32_t dsd, std::uint32_t rate) {
    if (IsDsdRate(rate)) {
        return dsd != 0 && IsInRange(range, DsdToPcmRate(rate));
    }
    return IsPcmLabelRate(rate) && IsInRange(range, rate);
}

} // namespace

void CAsioControlPanelDlg::RefreshSampleRates() {
    const CSettingsLock lock = LockSettings();
    std::uint32_t rate = 0;
    RATE_RANGE range{};
    std::uint32_t dsd = 0;
    bool enable = false;
    bool apply = false;
    bool adopt = false;
    if (IsDeviceSelected()) {
        const CDeviceEntry& entry = m_devices[m_selectedIndex];
        range = entry.RateRange;
        dsd = entry.DsdSupport;
        // 0 when absent, unreadable or stored as 0: no stored rate.
        const std::uint32_t stored = ReadSamplingRate(m_settings);
        const std::uint32_t deviceRate = entry.GetSampleRate();
        NoteUnitAnswer(deviceRate == 0 && ::GetLastError() == ERROR_TIMEOUT);
        if (deviceRate == 0) {
            rate = stored;
        } else if (m_selectedIndex == m_storedIndex) {
            if (!IsOffered(range, dsd, stored)) {
                // No stored rate, or one this unit lacks: that is no request for
                // the unit, and its own rate becomes the stored one.
                rate = deviceRate;
                enable = true;
                adopt = true;
            } else if (IsDsdRate(stored)) {
                rate = stored;
            } else {
                enable = true;
                rate = stored;
                // The stored rate wins over the unit's and is pushed to it.
                apply = deviceRate != stored;
            }
        } else {
            rate = deviceRate;
            enable = true;
        }
    }
    FillRateCombo(rate, range, dsd, enable);
    if (apply) {
        ApplySampleRate(rate, false);
    } else if (adopt && m_rateCount > 0 && ReadSamplingRate(m_settings) != m_currentRate) {
        WriteSamplingRate(m_settings, m_currentRate);
    }
}

void CAsioControlPanelDlg::AppendRate(std::uint32_t rate, const wchar_t* label) {
    if (m_rateCount >= m_rates.size()) {
        return;
    }
    m_rateCombo.InsertString(-1, label);
    m_rates[m_rateCount++] = rate;
}

void CAsioControlPanelDlg::FillRateCombo(std::uint32_t rate, const RATE_RANGE& range, std::uint32_t dsd,
                                         bool enable) {
    m_rateCombo.Enable(false);
    m_rateCombo.ResetContent();
    m_rateCount = 0;
    for (const RateLabel& entry : kPcmRateLabels) {
        if (IsOffered(range, dsd, entry.rate)) {
            AppendRate(entry.rate, entry.label);
        }
    }
    // DSD rates can be shown, never chosen: only in a combo that stays disabled.
    if (!enable) {
        for (const RateLabel& entry : kDsdRateLabels) {
            if (IsOffered(range, dsd, entry.rate)) {
                AppendRate(entry.rate, entry.label);
            }
        }
    }
    SetCurrentRate(rate);
    if (m_rateCount > 0) {
        SelectRateEntry(rate);
    }
    const bool enabled = enable && m_rateCount >= 2;
    m_rateCombo.Enable(enabled);
    ::EnableWindow(Item(IDC_SAMPLING_RATE_CAPTION), enabled ? TRUE : FALSE);
}

// A rate that is not listed gives way to the first listed one, applied silently.
void CAsioControlPanelDlg::SelectRateEntry(std::uint32_t rate) {
    const auto end = m_rates.begin() + m_rateCount;
    const auto listed = std::find(m_rates.begin(), end, rate);
    if (listed != end) {
        m_rateCombo.SetCurSel(static_cast<int>(listed - m_rates.begin()));
    } else if (m_rateCount > 0) {
        ApplySampleRate(m_rates[0], true);
    }
}

void CAsioControlPanelDlg::SetCurrentRate(std::uint32_t rate) {
    m_currentRate = rate;
    // The buffer size a host gets depends on the rate.
    ShowBufferSize(IsStoredDeviceSelected(), m_bufferSizeIndex);
}

void CAsioControlPanelDlg::ApplySampleRate(std::uint32_t rate, bool silent) {
    const CSettingsLock lock = LockSettings();
    if (IsStoredDeviceSelected() && ReadSamplingRate(m_settings) != rate) {
        WriteSamplingRate(m_settings, rate);
        RefreshBufferSize();
    }
    std::uint32_t result = m_currentRate;
    if (IsDeviceSelected()) {
        const CDeviceEntry& entry = m_devices[m_selectedIndex];
        if (entry.SetSampleRate(rate)) {
            result = rate;
            NoteUnitAnswer(false);
        } else {
            const DWORD error = ::GetLastError();
            Trace(TraceLevel::Warning, kMessageGuid, kRateRefused, rate, error);
            NoteUnitAnswer(error == ERROR_TIMEOUT);
            if (silent) {
                result = rate;
            } else {
                // A unit that does not answer is not asked again: it keeps the rate shown.
                const std::uint32_t deviceRate = error == ERROR_TIMEOUT ? 0 : entry.GetSampleRate();
                result = deviceRate != 0 ? deviceRate : m_currentRate;
                if (IsStoredDeviceSelected()) {
                    WriteSamplingRate(m_settings, result);
                    RefreshBufferSize();
                }
                // Only a unit busy with another stream is in use; one that lacks
                // the rate, fails or does not answer is not.
                if (error == ERROR_BUSY) {
                    m_deviceInUsePending = true;
                }
            }
        }
    } else {
        Trace(TraceLevel::Warning, kMessageGuid, kNoDeviceSelected, rate);
    }
    SetCurrentRate(result);
    SelectRateEntry(result);
}

LRESULT CAsioControlPanelDlg::OnRateComboSelChange(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    const CSettingsLock lock = LockSettings();
    const bool wasEnabled = m_rateCombo.IsEnabled();
    m_rateCombo.Enable(false);
    const int item = m_rateCombo.GetCurSel();
    const std::uint32_t rate = item >= 0 && static_cast<std::uint32_t>(item) < m_rateCount ? m_rates[item] : 0;
    ApplySampleRate(rate, false);
    // Typing and clicking while the unit changed its rate is dropped, not replayed.
    MSG message;
    bool discarded = true;
    while (discarded) {
        discarded = false;
        while (::PeekMessageW(&message, Window(), WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
            discarded = true;
        }
        while (::PeekMessageW(&message, Window(), WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
            discarded = true;
        }
    }
    m_rateCombo.Enable(wasEnabled);
    m_rateCombo.Focus();
    return 0;
}

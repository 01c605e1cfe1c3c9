/*
 * Tallies control requests and remembers the last buffer setup, then renders both as text.
 * CountRequest and RecordSetup feed the record, Report reads it without changing it, and Reset
 * empties it. The class takes no lock, so its callers must keep these calls from overlapping.
 */
#include "service/request_record.h"

#include <cwchar>

#include "service/control_codes.h"

namespace Emu {

namespace {
void AppendLine(std::wstring& text, const std::wstring& key, unsigned long long value) {
    // A 64-bit value has at most 20 digits, so 32 characters always hold it and its terminator.
    wchar_t number[32];
    std::swprintf(number, 32, L"%llu", value);
    text += key + L"=" + number + L"\n";
}
} // namespace

void CRequestRecord::CountRequest(DWORD code) {
    if (IsKnownControlCode(code)) {
        ++m_counts[code];
    } else {
        ++m_unknown;
    }
}

void CRequestRecord::RecordSetup(const BUFFER_SETUP& setup, std::uint32_t sampleBytes) {
    m_setup = setup;
    m_sampleBytes = sampleBytes;
}

void CRequestRecord::Reset() {
    m_counts.clear();
    m_unknown = 0;
    m_setup.reset();
    m_sampleBytes = 0;
}

std::wstring CRequestRecord::Report() const {
    std::wstring text;
    // The map is ordered, so the lines come out by ascending control code, whatever order the
    // requests came in.
    for (const auto& [code, count] : m_counts) {
        AppendLine(text, L"request_" + ControlCodeName(code), count);
    }
    if (m_unknown != 0) {
        AppendLine(text, L"request_unknown", m_unknown);
    }
    // Empty until the first RecordSetup and again after Reset; the report then has no setup lines
    // at all.
    if (m_setup) {
        AppendLine(text, L"setup_frames_per_period", m_setup->framesPerPeriod);
        AppendLine(text, L"setup_has_input", m_setup->hasInput);
        AppendLine(text, L"setup_has_output", m_setup->hasOutput);
        AppendLine(text, L"setup_buffer_size_position", m_setup->bufferSizePosition);
        AppendLine(text, L"setup_dsd", m_setup->isDsd);
        AppendLine(text, L"setup_input_margin", m_setup->inputMargin);
        AppendLine(text, L"setup_output_margin", m_setup->outputMargin);
        AppendLine(text, L"setup_sample_bytes", m_sampleBytes);
    }
    return text;
}

} // namespace Emu

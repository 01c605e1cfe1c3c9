/*
 * Brings every panel test to the same stored settings and gives it the texts and numbers to
 * compare the panel with. Expected labels are computed from the rate model, while a unit's state
 * is read from the emulator's text listing on each call, so a test can poll it.
 */
#include "panel_fixture.h"

#include <cwchar>

#include "rates/rate_model.h"

namespace PanelTest {

std::wstring SamplesLabel(std::uint32_t rate, std::uint32_t index) {
    const std::uint32_t frames = BufferFramesFor(rate, index);
    // At a DSD rate the model's frames are words, so they are converted to DSD samples.
    return std::to_wstring(IsDsdRate(rate) ? WordsToDsdSamples(frames) : frames) + L" Samples";
}

// For example, 441 samples at 44100 make 441 * 1000.0 / 44100 = 10.0 ms.
std::wstring LatencyLine(std::uint32_t rate, std::uint32_t index) {
    // A host turns the samples it is told into time at the rate it runs at.
    const auto milliseconds = [rate](std::uint32_t samples) { return samples * 1000.0 / rate; };
    wchar_t line[64] = {};
    std::swprintf(line, 64, L"%.1f ms in, %.1f ms out", milliseconds(InputLatencyFor(rate, index)),
                  milliseconds(OutputLatencyFor(rate, index)));
    return line;
}

void CPanelTest::SetUp() {
    TestSupport::CEmulatorTest::SetUp();
    ASSERT_TRUE(PanelWindows().empty()) << "a panel of an earlier test still runs";
    StoreNumber(kBufferSizeIndexValue, 3);
    StoreNumber(kSamplingRateValue, 44100);
    StoreSelected(L"");
}

void CPanelTest::AddTwoUnits(const std::wstring& settings) {
    AddUnit(kUnitB, L"label=B desc=\"" + std::wstring(kUnitBDescription) + L"\" " + settings);
    AddUnitA(settings);
}

void CPanelTest::AddUnitA(const std::wstring& settings) {
    AddUnit(kUnitA, L"label=A desc=\"" + std::wstring(kUnitADescription) + L"\" " + settings);
}

std::uint32_t CPanelTest::UnitNumber(const std::wstring& id, const std::wstring& name) {
    const std::wstring listing = m_emulator.Command(L"list");
    const std::size_t unit = listing.find(L"id=\"" + id + L"\"");
    if (unit == std::wstring::npos) {
        return 0;
    }
    // The leading space keeps the name from matching the tail of a longer one.
    const std::wstring key = L" " + name + L"=";
    const std::size_t number = listing.find(key, unit);
    const std::size_t lineEnd = listing.find(L'\n', unit);
    // A match past the line's end belongs to a later unit, so it counts as missing. The 0 returned
    // then looks the same as a listed 0.
    if (number == std::wstring::npos || (lineEnd != std::wstring::npos && number > lineEnd)) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::wcstoul(listing.c_str() + number + key.size(), nullptr, 10));
}

} // namespace PanelTest

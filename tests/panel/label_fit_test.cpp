// Every text the dialog shows fits its control, at the fonts the panel can get:
// the panel's own dialog template, built here by the system's dialog manager
// with its own font and with the faces and sizes other systems substitute, each
// text measured with its control's font against the control.
#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "panel_fixture.h"
#include "rates/rate_model.h"

namespace PanelTest {
namespace {

constexpr WORD kDialogTemplate = 102;

// The dialog template resource of the panel program, as its bytes.
std::vector<BYTE> PanelDialogTemplate() {
    // Mapped as data only, so none of the panel's code runs; the handle serves for resource
    // lookups alone.
    const HMODULE program = ::LoadLibraryExW(PanelProgram().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (program == nullptr) {
        return {};
    }
    std::vector<BYTE> bytes;
    const HRSRC resource = ::FindResourceW(program, MAKEINTRESOURCEW(kDialogTemplate), MAKEINTRESOURCEW(5));
    const HGLOBAL loaded = resource != nullptr ? ::LoadResource(program, resource) : nullptr;
    const auto* data = loaded != nullptr ? static_cast<const BYTE*>(::LockResource(loaded)) : nullptr;
    if (data != nullptr) {
        // The locked resource points into the mapped program, so the bytes are copied out before
        // FreeLibrary ends the mapping. Any failed step leaves the vector empty, which the test
        // asserts against.
        bytes.assign(data, data + ::SizeofResource(program, resource));
    }
    ::FreeLibrary(program);
    return bytes;
}

// The offset just past a name-or-ordinal field of a template.
std::size_t SkipNameOrOrdinal(const std::vector<BYTE>& bytes, std::size_t at) {
    WORD first = 0;
    std::memcpy(&first, bytes.data() + at, sizeof(first));
    if (first == 0xFFFF) {
        return at + 2 * sizeof(WORD);
    }
    while (first != 0) {
        at += sizeof(WORD);
        std::memcpy(&first, bytes.data() + at, sizeof(first));
    }
    return at + sizeof(WORD);
}

// The template with another font (an empty face keeps the template's) and not
// visible. Extended dialog template: version, signature, help id, extended
// style, style, item count, position and size, menu, class, title, then the font.
std::vector<BYTE> WithFont(const std::vector<BYTE>& original, WORD pointSize, const std::wstring& face) {
    // Version and signature take 2 bytes each, help id and extended style 4 each, which puts the
    // style at 12. The style's 4, the item count's 2 and the four 2-byte position and size fields
    // then put the menu at 26.
    constexpr std::size_t kStyleOffset = 12;
    constexpr std::size_t kMenuOffset = 26;
    std::size_t at = SkipNameOrOrdinal(original, kMenuOffset);
    at = SkipNameOrOrdinal(original, at);
    at = SkipNameOrOrdinal(original, at);
    const std::size_t fontAt = at;
    // Point size and weight are a word each, italic and character set a byte each: six bytes
    // before the face.
    const std::size_t faceAt = fontAt + 2 * sizeof(WORD) + 2;
    const std::size_t faceEnd = SkipNameOrOrdinal(original, faceAt);
    // Items begin on a four-byte boundary, so the original's padding is skipped here: a face
    // ending at 70 has its items at 72.
    const std::size_t itemsAt = (faceEnd + 3) & ~std::size_t{3};

    std::vector<BYTE> patched(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(faceAt));
    DWORD style = 0;
    std::memcpy(&style, patched.data() + kStyleOffset, sizeof(style));
    // Cleared so that the dialog manager does not show the window; the controls are still created
    // and laid out.
    style &= ~static_cast<DWORD>(WS_VISIBLE);
    std::memcpy(patched.data() + kStyleOffset, &style, sizeof(style));
    std::memcpy(patched.data() + fontAt, &pointSize, sizeof(pointSize));
    if (face.empty()) {
        patched.insert(patched.end(), original.begin() + static_cast<std::ptrdiff_t>(faceAt),
                       original.begin() + static_cast<std::ptrdiff_t>(faceEnd));
    } else {
        const auto* faceBytes = reinterpret_cast<const BYTE*>(face.c_str());
        patched.insert(patched.end(), faceBytes, faceBytes + (face.size() + 1) * sizeof(wchar_t));
    }
    // The new face may end elsewhere than the old one, so the padding is made anew. Both the old
    // and the new start of the items are multiples of four, which keeps the alignment between the
    // items intact.
    patched.resize((patched.size() + 3) & ~std::size_t{3}, 0);
    patched.insert(patched.end(), original.begin() + static_cast<std::ptrdiff_t>(itemsAt), original.end());
    return patched;
}

// FALSE leaves each message to the dialog manager's default handling, so none of the panel's own
// logic fills or moves the controls.
INT_PTR CALLBACK IgnoreEverything(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// One dialog built from a template, destroyed with the object.
class CBuiltDialog {
public:
    // The template is read during the call only, so a temporary vector will do. On failure the
    // window is null, and the test checks for that.
    explicit CBuiltDialog(const std::vector<BYTE>& dialogTemplate)
        : m_window(::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr),
                                                reinterpret_cast<const DLGTEMPLATE*>(dialogTemplate.data()), nullptr,
                                                IgnoreEverything, 0)) {}
    // A copy would destroy the same window a second time.
    CBuiltDialog(const CBuiltDialog&) = delete;
    CBuiltDialog& operator=(const CBuiltDialog&) = delete;
    ~CBuiltDialog() {
        if (m_window != nullptr) {
            ::DestroyWindow(m_window);
        }
    }
    HWND Window() const noexcept { return m_window; }

private:
    HWND m_window;
};

std::wstring WindowText(HWND window) {
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    return text;
}

// The width of `text` in the control's font.
int TextWidth(HWND control, const std::wstring& text) {
    const HDC dc = ::GetDC(control);
    // A fresh device context has the system's default font, not the control's, so the control is
    // asked for the one the dialog gave it. The previous font goes back in before the context is
    // released.
    const HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    ::SelectObject(dc, previous);
    ::ReleaseDC(control, dc);
    return extent.cx;
}

// Where the control draws its text.
int TextRoom(HWND control) {
    wchar_t className[32] = {};
    ::GetClassNameW(control, className, 32);
    // A combo box's client area includes its drop-down button; rcItem is only the field where the
    // selected text is drawn.
    if (_wcsicmp(className, L"ComboBox") == 0) {
        COMBOBOXINFO info{};
        info.cbSize = sizeof(info);
        ::GetComboBoxInfo(control, &info);
        return info.rcItem.right - info.rcItem.left;
    }
    RECT client{};
    ::GetClientRect(control, &client);
    return client.right - client.left;
}

// Every text each labelled control shows.
std::vector<std::pair<int, std::vector<std::wstring>>> ShownTexts(HWND dialog) {
    std::vector<std::wstring> samples{L"----"};
    std::vector<std::wstring> latencies;
    std::vector<std::wstring> rates;
    // Each rate is combined with every buffer step, so the widest text is found by measuring and
    // need not be known beforehand.
    const auto addRate = [&](const RateLabel& entry) {
        rates.push_back(entry.label);
        for (std::uint32_t step = 0; step < kBufferSizeSteps; ++step) {
            samples.push_back(SamplesLabel(entry.rate, step));
            latencies.push_back(LatencyLine(entry.rate, step));
        }
    };
    for (const RateLabel& entry : kPcmRateLabels) {
        addRate(entry);
    }
    for (const RateLabel& entry : kDsdRateLabels) {
        addRate(entry);
    }
    return {
        {kBufferSizeCaption, {WindowText(::GetDlgItem(dialog, kBufferSizeCaption))}},
        {kBufferSizeLabel, samples},
        {kBufferLatency, latencies},
        {kSamplingRateCaption, {WindowText(::GetDlgItem(dialog, kSamplingRateCaption))}},
        {kSamplingRateCombo, rates},
        {kUnitInUse, {L"In use by an ASIO host: ORVANE N6 A"}},
        {kDropouts, {L"Dropouts: 0", L"Dropouts: 4294967295"}},
        {kInformation,
         {L"ORVANE N6 Control Panel", L"Version 2.6.0.11  built 05/24/2023",
          L"ASIO Technology by Steinberg Media Technologies GmbH"}},
    };
}

// The window rectangle comes in screen coordinates and is mapped to the dialog's client area as
// two points, so that rectangles of different controls can be compared.
RECT ItemRect(HWND dialog, int id) {
    RECT rect{};
    ::GetWindowRect(::GetDlgItem(dialog, id), &rect);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

struct FontCase {
    const char* name;
    WORD pointSize;
    const wchar_t* face; // empty: the template's own
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }

class LabelFit : public ::testing::TestWithParam<FontCase> {};

TEST_P(LabelFit, EveryTextFitsItsControl) {
    const std::vector<BYTE> original = PanelDialogTemplate();
    ASSERT_FALSE(original.empty()) << "no dialog template in the panel program";
    // The common control classes must be registered first: a dialog whose template names an
    // unknown class is not created.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    const CBuiltDialog dialog(WithFont(original, GetParam().pointSize, GetParam().face));
    ASSERT_NE(dialog.Window(), nullptr) << ::GetLastError();

    for (const auto& [id, texts] : ShownTexts(dialog.Window())) {
        const HWND control = ::GetDlgItem(dialog.Window(), id);
        ASSERT_NE(control, nullptr) << "control " << id;
        for (const std::wstring& text : texts) {
            EXPECT_LE(TextWidth(control, text), TextRoom(control)) << "control " << id << ": " << text;
        }
    }

    // The labels stay inside their group box and clear of each other and of the
    // controls they name (a combo's window is its closed field).
    const RECT group = ItemRect(dialog.Window(), kSettingGroup);
    // Every pair is compared, in both orders, with a control's comparison to itself let through.
    // IntersectRect reports no overlap for edges that merely touch, but the group box test is
    // strict: an item on the box's edge fails.
    const int inside[] = {kBufferSizeCaption, kBufferSizeLabel, kBufferLatency,    kBufferSizeSlider,
                          kSamplingRateCaption, kSamplingRateCombo, kUnitInUse, kDropouts};
    for (const int id : inside) {
        const RECT item = ItemRect(dialog.Window(), id);
        EXPECT_TRUE(item.left > group.left && item.right < group.right && item.top > group.top &&
                    item.bottom < group.bottom)
            << "control " << id << " reaches out of the group box";
        for (const int other : inside) {
            RECT both{};
            const RECT otherItem = ItemRect(dialog.Window(), other);
            EXPECT_TRUE(other == id || !::IntersectRect(&both, &item, &otherItem))
                << "controls " << id << " and " << other << " overlap";
        }
    }
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores. An empty face varies the size alone.
INSTANTIATE_TEST_SUITE_P(
    Font, LabelFit,
    ::testing::Values(FontCase{"TemplateFont", 8, L""}, FontCase{"TemplateFace9", 9, L""},
                      FontCase{"TemplateFace10", 10, L""}, FontCase{"TemplateFace12", 12, L""},
                      FontCase{"Tahoma8", 8, L"Tahoma"}, FontCase{"MicrosoftSansSerif8", 8, L"Microsoft Sans Serif"},
                      FontCase{"MsSansSerif8", 8, L"MS Sans Serif"}, FontCase{"SegoeUi9", 9, L"Segoe UI"},
                      FontCase{"Arial8", 8, L"Arial"}),
    [](const ::testing::TestParamInfo<FontCase>& info) { return info.param.name; });

} // namespace
} // namespace PanelTest

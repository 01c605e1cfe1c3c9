// The buffer-size slider: what it shows and when it stores.
#include "panel_fixture.h"

namespace PanelTest {
namespace {

class BufferSize : public CPanelTest {
protected:
    void OpenWithUnitA(DWORD storedIndex) {
        AddUnitA();
        StoreSelected(kUnitA);
        StoreNumber(kBufferSizeIndexValue, storedIndex);
        ASSERT_TRUE(m_panel.Open());
    }

    // A notification as the slider sends it to its dialog.
    void Scroll(WORD code, WORD position = 0) {
        m_panel.Send(0, WM_HSCROLL, MAKEWPARAM(code, position),
                     reinterpret_cast<LPARAM>(m_panel.Control(kBufferSizeSlider)));
    }

    CPanelProcess m_panel;
};

TEST_F(BufferSize, DraggingShowsEveryPositionAndStoresOnRelease) {
    OpenWithUnitA(3);
    ASSERT_EQ(m_panel.Text(kBufferSizeLabel), L"512 Samples");

    Scroll(TB_THUMBTRACK, 1);
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), L"128 Samples");
    Scroll(TB_THUMBTRACK, 5);
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), L"2048 Samples");
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 3u);

    Scroll(TB_THUMBPOSITION, 5);
    Scroll(TB_ENDTRACK);
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), L"2048 Samples");
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 5u);
    EXPECT_EQ(m_panel.Send(kBufferSizeSlider, TBM_GETPOS), 5);
}

TEST_F(BufferSize, KeyboardStepsStoreAtOnce) {
    OpenWithUnitA(3);
    // The slider's own keyboard handling moves it and tells the dialog.
    m_panel.Send(kBufferSizeSlider, WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 4u);
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), L"1024 Samples");
    m_panel.Send(kBufferSizeSlider, WM_KEYDOWN, VK_HOME);
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 0u);
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), L"64 Samples");
}

TEST_F(BufferSize, StoredIndexAboveFiveIsShownAndStoredAsFive) {
    OpenWithUnitA(9);
    EXPECT_EQ(m_panel.Text(kBufferSizeLabel), L"2048 Samples");
    EXPECT_EQ(m_panel.Send(kBufferSizeSlider, TBM_GETPOS), 5);
    EXPECT_EQ(StoredNumber(kBufferSizeIndexValue), 5u);
}

} // namespace
} // namespace PanelTest

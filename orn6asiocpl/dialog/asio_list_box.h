// The device list: owner-drawn, the unit the driver uses in bold.
#pragma once

#include <cstdint>

#include "framework/controls.h"

class CAsioListBox : public CListBoxControl {
public:
    // `boldIndex` is the dialog's entry to draw in bold, -1 for none.
    explicit CAsioListBox(const std::int32_t* boldIndex) noexcept : m_pBoldIndex(boldIndex) {}

    void DrawItem(const DRAWITEMSTRUCT& item) override;

private:
    const std::int32_t* m_pBoldIndex;
};

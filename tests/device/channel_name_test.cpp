/*
 * Checks the lookup of a unit's name entry by hardware id and the channel names built from such an
 * entry or, without one, from a stem. The Name helper wraps FormatChannelName so that the tables
 * of cases can compare plain strings.
 */
#include "device/unit_name_table.h"
#include "driver/driver_identity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Name(const UnitNameEntry* entry, bool isInput, std::uint32_t local, std::uint32_t base,
                 const char* stem = kDriverName) {
    char name[kChannelNameBytes];
    // Filling the buffer with 'x' makes a missing terminator visible as trailing x characters, and
    // strnlen keeps the read inside the buffer even then.
    std::memset(name, 'x', sizeof name);
    FormatChannelName(entry, stem, isInput, local, base, name);
    return std::string(name, strnlen(name, sizeof name));
}

TEST(UnitNameTable, FindsEntryByCaseSensitiveHardwareId) {
    // The hardware id may sit anywhere in the text: an instance part may follow it, as here, or a
    // prefix may precede it, as in the next check.
    EXPECT_NE(FindUnitNameEntry(L"USB\\VID_7A11&PID_0B01&MI_00\\7&1A2B&0&0000"), nullptr);
    EXPECT_NE(FindUnitNameEntry(L"X\\USB\\VID_7A22&PID_0C02&MI_00"), nullptr);
    EXPECT_NE(FindUnitNameEntry(L"USB\\VID_7A11&PID_0B01&MI_00"), FindUnitNameEntry(L"USB\\VID_7A22&PID_0C02&MI_00"));
    EXPECT_EQ(FindUnitNameEntry(L"usb\\vid_7a11&pid_0b01&mi_00\\1"), nullptr);
    EXPECT_EQ(FindUnitNameEntry(L"ROOT\\MEDIA\\0000"), nullptr);

    const UnitNameEntry* entry = FindUnitNameEntry(L"USB\\VID_7A11&PID_0B01&MI_00");
    ASSERT_NE(entry, nullptr);
    for (std::uint32_t rate : {44100u, 48000u, 88200u, 96000u}) {
        EXPECT_TRUE(UnitNameEntryAllowsRate(*entry, rate)) << rate;
    }
    for (std::uint32_t rate : {32000u, 176400u, 192000u}) {
        EXPECT_FALSE(UnitNameEntryAllowsRate(*entry, rate)) << rate;
    }
}

TEST(ChannelNames, TableNamesThenGeneratedNames) {
    const UnitNameEntry* entry = FindUnitNameEntry(L"USB\\VID_7A11&PID_0B01&MI_00\\1");
    struct Case {
        const UnitNameEntry* entry;
        bool isInput;
        std::uint32_t local, base;
        const char* expected;
    };
    // The entry names two channels per direction by local index, whatever the base. Beyond those,
    // the generated number is base + local + 1 with at least two digits: base 2, local 1 gives 04,
    // and 99 + 99 + 1 gives 199.
    const Case cases[] = {
        {entry, true, 0, 0, "Input channel - 1"},
        {entry, true, 1, 0, "Input channel - 2"},
        {entry, false, 1, 4, "Output channel - 2"},
        {entry, true, 2, 0, "ORVANE N6 ASIO Driver In 03"},
        {nullptr, true, 0, 0, "ORVANE N6 ASIO Driver In 01"},
        {nullptr, false, 0, 0, "ORVANE N6 ASIO Driver Out 01"},
        {nullptr, false, 1, 2, "ORVANE N6 ASIO Driver Out 04"},
        {nullptr, true, 99, 99, "ORVANE N6 ASIO Driver In 199"},
        {nullptr, false, 999, 0, "ORVANE N6 ASIO Driver Out 1000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Name(c.entry, c.isInput, c.local, c.base), c.expected);
    }
}

TEST(ChannelNames, GeneratedNamesTrimTheStem) {
    struct Case {
        const char* stem;
        const char* expected;
    };
    // A leading number with " - " is dropped, but "0123-" stays whole. The 30-character stem is
    // cut to 21 characters plus three dots, so that with " In 01" the name is again 30 long; the
    // 23-character stem fits uncut.
    const Case cases[] = {
        {"12 - Unit", "Unit In 01"},
        {"0123-", "0123- In 01"},
        {"A name of exactly thirty chars", "A name of exactly thi... In 01"},
        {"A name of twenty-four c", "A name of twenty-four c In 01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Name(nullptr, true, 0, 0, c.stem), c.expected) << c.stem;
    }
}

} // namespace

// The settings store against the prefix's real registry.
#include "settings/cmn_reg_util.h"
#include "settings/cpl_reg_util.h"
#include "settings/setting_accessors.h"
#include "helper_process.h"
#include "settings_key.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Fills buffers before a read, so bytes the store left alone can be told from bytes it wrote,
// zeros included.
constexpr BYTE kUntouched = 0xCD;

class SettingsStoreTest : public ::testing::Test {
protected:
    // Each test starts without the key, so whatever it finds there was created during that test.
    // If the deletion fails, the fatal assertion keeps the test body from running against old
    // values.
    void SetUp() override { ASSERT_TRUE(DeleteSettingsKey()); }
    void TearDown() override { DeleteSettingsKey(); }

    // A key as the store creates it.
    static void CreateDefaults() { ASSERT_TRUE(CmnRegUtil::CreateKeyWithDefaults()); }

    CmnRegUtil m_settings;
};

TEST_F(SettingsStoreTest, FirstReadCreatesTheKeyWithItsDefaults) {
    // No key exists yet, so 44100 can only come from defaults created during this read; the reads
    // below find the key in place.
    EXPECT_EQ(ReadSamplingRate(m_settings), 44100u);
    ASSERT_TRUE(SettingsKeyExists());

    std::array<wchar_t, 260> selected;
    // Starts without any null, so an empty string afterwards shows that the read itself wrote the
    // terminator.
    selected.fill(L'x');
    EXPECT_EQ(ReadSelected(m_settings, selected.data(), selected.size()), kSettingsOk);
    EXPECT_STREQ(selected.data(), L"");
    EXPECT_EQ(ReadBufferSizeIndex(m_settings), kDefaultBufferSizeIndex);

    // Each default has its row's type and size: the empty text is all zero bytes,
    // room for the longest device instance ID and its terminator.
    const RawValue text = GetRawValue(L"selected");
    EXPECT_EQ(text.type, DWORD{REG_SZ});
    // With MAX_DEVICE_ID_LEN at 200 this is 201 * 2 = 402 zero bytes.
    EXPECT_EQ(text.bytes, std::vector<BYTE>((MAX_DEVICE_ID_LEN + 1) * sizeof(wchar_t), 0));
    EXPECT_EQ(GetRawValue(L"buffer_size_index").type, DWORD{REG_DWORD});
    EXPECT_EQ(GetRawValue(L"sampling_rate").bytes.size(), 4u);
    EXPECT_EQ(SettingsValueCount(), 3u);
}

// A key that exists, even an empty one, is left as it is: creation reports false, and a read of a
// missing value fails instead of filling in the default.
TEST_F(SettingsStoreTest, DefaultsGoOnlyIntoANewKey) {
    CreateEmptySettingsKey();
    EXPECT_FALSE(CmnRegUtil::CreateKeyWithDefaults());
    EXPECT_EQ(SettingsValueCount(), 0u);

    DWORD rate = 0;
    EXPECT_EQ(m_settings.ReadValue(kSettingSamplingRate, &rate, sizeof(rate)), kSettingsValueUnreadable);
    EXPECT_EQ(SettingsValueCount(), 0u);
}

TEST_F(SettingsStoreTest, ValuesReadBackAsWritten) {
    CreateDefaults();
    EXPECT_EQ(WriteBufferSizeIndex(m_settings, 5), kSettingsOk);
    // Differs from the default 44100, so the read below cannot pass on a value that was never
    // stored.
    EXPECT_EQ(WriteSamplingRate(m_settings, 192000), kSettingsOk);
    // This text has 26 characters, so 27 * 2 = 54 bytes are expected in the registry: a write
    // replaces the longer default and does not pad to its size.
    EXPECT_EQ(WriteSelected(m_settings, L"USB\\VID_2A39&PID_3FD0\\0001"), kSettingsOk);

    EXPECT_EQ(ReadBufferSizeIndex(m_settings), 5u);
    EXPECT_EQ(ReadSamplingRate(m_settings), 192000u);
    std::array<wchar_t, kSelectedChars> selected{};
    EXPECT_EQ(ReadSelected(m_settings, selected.data(), selected.size()), kSettingsOk);
    EXPECT_STREQ(selected.data(), L"USB\\VID_2A39&PID_3FD0\\0001");
    // Stored with the terminating null.
    EXPECT_EQ(GetRawValue(L"selected").bytes.size(), TextBytes(L"USB\\VID_2A39&PID_3FD0\\0001"));
}

// Reads that fail or succeed by the shape of the request or the stored value.
struct ReadCase {
    // Printed with a failure, because the generated test names carry only a number.
    const char* what;
    std::int32_t id;
    // The size passed to the read; it must stay within the 520 bytes the test provides.
    DWORD size;
    const wchar_t* storedName; // value replaced before the read; null keeps the defaults
    DWORD storedType;
    std::wstring storedText;
    std::int32_t expected;
    // Bytes of storedText stored; the whole text with its null when absent.
    std::optional<DWORD> storedSize = std::nullopt;
};

class SettingsReadTest : public SettingsStoreTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsReadTest, ReturnsItsResultCode) {
    const ReadCase& c = GetParam();
    CreateDefaults();
    if (c.storedName != nullptr) {
        // Without storedSize the text goes in with its null: L"x" gives (1 + 1) * 2 = 4 bytes. A
        // given storedSize must not exceed that, as the bytes come straight from the string.
        SetRawValue(c.storedName, c.storedType, c.storedText.c_str(), c.storedSize.value_or(TextBytes(c.storedText)));
    }
    std::array<BYTE, 520> buffer;
    buffer.fill(kUntouched);
    EXPECT_EQ(m_settings.ReadValue(c.id, buffer.data(), c.size), c.expected) << c.what;
    // A failed read must leave the caller's buffer alone; the first byte stands for the rest.
    if (c.expected != kSettingsOk) {
        EXPECT_EQ(buffer[0], kUntouched) << c.what;
    }
}

// The longest device instance ID, and one character more.
const std::wstring kLongestId(MAX_DEVICE_ID_LEN, L'a');
// With its null this takes 202 * 2 = 404 bytes, more than the value may have, so the read fails
// even into a 520-byte buffer.
const std::wstring kLongerThanAnyId(MAX_DEVICE_ID_LEN + 1, L'a');

// The 3-byte case stores 00 77 01, the little-endian start of 0x00017700 = 96000, so a read that
// ignored the size could return a plausible rate. The last case shows that a zero size is refused
// before the identifier is looked up. Tests are named by position, so a case inserted in the
// middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsReadTest,
    ::testing::Values(
        ReadCase{"selected into one character less than its size", kSettingSelected, kSelectedSize - 2, nullptr,
                 REG_NONE, L"", kSettingsInvalidArgument},
        ReadCase{"selected of the longest instance ID into its size", kSettingSelected, kSelectedSize, L"selected",
                 REG_SZ, kLongestId, kSettingsOk},
        ReadCase{"selected longer than its size", kSettingSelected, 520, L"selected", REG_SZ, kLongerThanAnyId,
                 kSettingsValueUnreadable},
        ReadCase{"sampling rate stored as text", kSettingSamplingRate, 4, L"sampling_rate", REG_SZ, L"44100",
                 kSettingsValueUnreadable},
        ReadCase{"selected stored as expandable text", kSettingSelected, kSelectedSize, L"selected", REG_EXPAND_SZ,
                 L"x", kSettingsValueUnreadable},
        ReadCase{"number into 3 bytes", kSettingBufferSizeIndex, 3, nullptr, REG_NONE, L"",
                 kSettingsInvalidArgument},
        // A number is exactly 4 bytes; another size is as malformed as another type.
        ReadCase{"buffer size index of 0 bytes", kSettingBufferSizeIndex, 4, L"buffer_size_index", REG_DWORD, L"",
                 kSettingsValueUnreadable, 0},
        ReadCase{"sampling rate of 3 bytes (96000 in its first 3)", kSettingSamplingRate, 4, L"sampling_rate",
                 REG_DWORD, L"\x7700\x0001", kSettingsValueUnreadable, 3},
        ReadCase{"zero size", kSettingSamplingRate, 0, nullptr, REG_NONE, L"", kSettingsInvalidArgument},
        ReadCase{"zero size, identifier not in the table", 7, 0, nullptr, REG_NONE, L"", kSettingsInvalidArgument}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return "Case" + std::to_string(info.index); });

// An unknown identifier is no error for a read: the result is kSettingsOk and the buffer stays as
// it was. A caller cannot tell this from the result code and has to initialise its buffer.
TEST_F(SettingsStoreTest, IdentifierNotInTheTableReadsNothing) {
    CreateDefaults();
    for (const std::int32_t id : {0, 4, -1, 1000}) {
        std::array<BYTE, 16> buffer;
        buffer.fill(kUntouched);
        EXPECT_EQ(m_settings.ReadValue(id, buffer.data(), static_cast<DWORD>(buffer.size())), kSettingsOk) << id;
        for (const BYTE b : buffer) {
            ASSERT_EQ(b, kUntouched) << id;
        }
    }
}

// Both reads have to check the pointer before they open the key, since opening a missing key for a
// read creates it.
TEST_F(SettingsStoreTest, NullBufferIsRejectedWithoutCreatingTheKey) {
    EXPECT_EQ(m_settings.ReadValue(kSettingSamplingRate, nullptr, 4), kSettingsInvalidArgument);
    EXPECT_EQ(CCplRegUtil::ReadValue(kSettingSamplingRate, nullptr, 4), kSettingsInvalidArgument);
    EXPECT_FALSE(SettingsKeyExists());
}

TEST_F(SettingsStoreTest, ReadOfSelectedStopsAtItsTableSize) {
    CreateDefaults();
    // Characters without a terminator: exactly the table size. The source goes
    // on without a null, or the registry would count the terminator in.
    const std::wstring source(kSelectedChars + 1, L'a');
    SetRawValue(L"selected", REG_SZ, source.c_str(), kSelectedSize);
    ASSERT_EQ(GetRawValue(L"selected").bytes.size(), kSelectedSize);
    std::array<BYTE, 520> buffer;
    buffer.fill(kUntouched);
    // Offers 260 characters, 520 bytes, which is more than the value's table size. The bytes past
    // kSelectedSize then show that the table and not the buffer limits the read. No null is added,
    // so a value that fills its size comes back unterminated.
    EXPECT_EQ(ReadSelected(m_settings, reinterpret_cast<wchar_t*>(buffer.data()), 260), kSettingsOk);
    EXPECT_EQ(std::memcmp(buffer.data(), source.c_str(), kSelectedSize), 0);
    for (std::size_t i = kSelectedSize; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], kUntouched) << "byte " << i;
    }
}

TEST_F(SettingsStoreTest, DeletedValueFailsWhileTheOthersRead) {
    CreateDefaults();
    DeleteRawValue(L"sampling_rate");
    DWORD rate = 7;
    EXPECT_EQ(m_settings.ReadValue(kSettingSamplingRate, &rate, sizeof(rate)), kSettingsValueUnreadable);
    // The accessor has no result code to return, so a failed read comes out as 0 and not as the
    // default rate.
    EXPECT_EQ(ReadSamplingRate(m_settings), 0u);
    EXPECT_EQ(ReadBufferSizeIndex(m_settings), kDefaultBufferSizeIndex);
    std::array<wchar_t, kSelectedChars> selected{};
    EXPECT_EQ(ReadSelected(m_settings, selected.data(), selected.size()), kSettingsOk);
    // Never repaired by a read.
    EXPECT_FALSE(GetRawValue(L"sampling_rate").present);
}

// Writes that are refused or store nothing.
struct WriteCase {
    const char* what;
    std::int32_t id;
    // False passes a null pointer in place of the value.
    bool withData;
    DWORD size;
    std::int32_t expected;
};

class SettingsWriteTest : public SettingsStoreTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SettingsWriteTest, ReturnsItsResultCodeAndStoresNothing) {
    const WriteCase& c = GetParam();
    CreateDefaults();
    // Differs from the default 44100, so a write that reached the sampling rate would show in the
    // read below; the count would reveal a value stored under a new name.
    const DWORD value = 96000;
    EXPECT_EQ(m_settings.WriteValue(c.id, c.withData ? &value : nullptr, c.size), c.expected) << c.what;
    EXPECT_EQ(ReadSamplingRate(m_settings), 44100u) << c.what;
    EXPECT_EQ(SettingsValueCount(), 3u) << c.what;
}

// Unknown identifiers 0 and 9 are ignored with kSettingsOk, but -1 is an invalid argument here,
// although a read accepts -1 and returns kSettingsOk.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsWriteTest,
                         ::testing::Values(WriteCase{"identifier -1", -1, true, 4, kSettingsInvalidArgument},
                                           WriteCase{"null data", kSettingSamplingRate, false, 4,
                                                     kSettingsInvalidArgument},
                                           WriteCase{"zero size", kSettingSamplingRate, true, 0,
                                                     kSettingsInvalidArgument},
                                           WriteCase{"identifier not in the table", 9, true, 4, kSettingsOk},
                                           WriteCase{"identifier 0", 0, true, 4, kSettingsOk}),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

// Only reads create a missing key. A write reports kSettingsKeyUnavailable and leaves the registry
// as it was, in the shared and the panel class alike.
TEST_F(SettingsStoreTest, WriteWithoutTheKeyCreatesNothing) {
    CCplRegUtil panelSettings;
    // The cast gives both list elements the same pointer type, without which the braced list has
    // no type to deduce.
    for (CmnRegUtil* settings : {&m_settings, static_cast<CmnRegUtil*>(&panelSettings)}) {
        EXPECT_EQ(WriteSamplingRate(*settings, 48000), kSettingsKeyUnavailable);
        EXPECT_EQ(WriteSelected(*settings, L"x"), kSettingsKeyUnavailable);
        EXPECT_FALSE(SettingsKeyExists());
    }
}

TEST_F(SettingsStoreTest, WriteOfANullTextIsRefused) {
    // With the key in place, the refusal can only come from the null text and not from a missing
    // key.
    CreateDefaults();
    EXPECT_EQ(WriteSelected(m_settings, nullptr), kSettingsInvalidArgument);
}

TEST_F(SettingsStoreTest, PanelReadAcceptsAZeroSizeAsTooSmall) {
    BYTE buffer = kUntouched;
    EXPECT_EQ(CCplRegUtil::ReadValue(kSettingSelected, &buffer, 0), kSettingsInvalidArgument);
    // Unlike the shared read, it got as far as the key and created it.
    EXPECT_TRUE(SettingsKeyExists());
    // The panel read looks up the identifier before it judges the size, so unknown identifier 42
    // with size 0 gives kSettingsOk; the shared read refuses a zero size first.
    EXPECT_EQ(CCplRegUtil::ReadValue(42, &buffer, 0), kSettingsOk);
    EXPECT_EQ(buffer, kUntouched);

    // The panel read above created the key; it has to go again for the last check to show that the
    // shared read creates nothing.
    DeleteSettingsKey();
    EXPECT_EQ(CmnRegUtil::ReadValue(kSettingSelected, &buffer, 0), kSettingsInvalidArgument);
    EXPECT_FALSE(SettingsKeyExists());
}

} // namespace

namespace {

// Several processes find the key missing at once; each must read the default,
// whether it created the key or lost the race to another.
TEST_F(SettingsStoreTest, ProcessesRacingToCreateTheKeyAllReadTheDefault) {
    constexpr int kRounds = 5;
    constexpr int kProcesses = 4;
    // Manual reset, so one SetEvent releases every waiting reader and also lets through one that
    // reaches its wait late. The event must exist before the helpers start, because they only open
    // it by name.
    const CUniqueHandle go(::CreateEventW(nullptr, TRUE, FALSE, kHelperGoEventName));
    ASSERT_TRUE(go);
    for (int round = 0; round < kRounds; ++round) {
        // The key must be gone and the event reset before any reader starts, or a reader could run
        // ahead of the others or find the last round's key.
        ASSERT_TRUE(DeleteSettingsKey());
        ::ResetEvent(go.Get());
        std::vector<CHelperProcess> readers;
        for (int i = 0; i < kProcesses; ++i) {
            readers.emplace_back(L"race-read");
            ASSERT_TRUE(readers.back().IsStarted());
        }
        ::SetEvent(go.Get());
        for (CHelperProcess& reader : readers) {
            // The helper returns kHelperOk only when its read succeeded and gave the default rate;
            // other exit codes tell a failed read from a wrong value.
            EXPECT_EQ(reader.Wait(), DWORD{kHelperOk}) << "round " << round;
        }
        // However many processes tried to create the key, it ends up with one set of three values.
        EXPECT_EQ(SettingsValueCount(), 3u);
    }
}

} // namespace

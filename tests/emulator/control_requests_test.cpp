// Every control code against the emulator: exact reply sizes, the label
// protocol, refused and wrong-sized answers, pending requests and power.
#include "emulator_environment.h"
#include "protocol/pipe_messages.h"
#include "sync/unique_handle.h"

#include <cfgmgr32.h>

#include <cstring>
#include <functional>
#include <thread>

namespace EmuTest {
namespace {

// Sends control codes to one emulated unit and compares the replies, error codes and resulting
// state with what the unit was set up to give. Requests go through CUnitHandle, while m_emulator
// changes the same unit from outside with settings, faults and unplugging, often while handles are
// open. The values given in SetUp are the expected ones in many tests, so the two have to be
// changed together. Streaming tests depend on an order of requests: activate, prepare, start and
// arm, then stop, release and deactivate.
class ControlRequests : public CEmulatorTest {
protected:
    void SetUp() override {
        CEmulatorTest::SetUp();
        // At 48000 Hz the format entry replaces the general 2x32 by 4x24 and 6x32; other rates
        // keep 2x32. The label has nine characters, which the size table below counts on, and the
        // unit starts at 44100 Hz, the low end of its range.
        m_path = AddUnit(kUnitId, L"rates=44100-96000 in=2x32 out=2x32 format=48000:4x24:6x32 unitvalue=7 "
                                  L"devicevalue=0x600 syncvalue=9 label=N6-Studio");
        ASSERT_FALSE(m_path.empty());
    }
    std::wstring m_path;
};

// outputSize is the room the caller offers, expectedBytes the count the unit has to report, which
// may be smaller.
struct CSizeCase {
    DWORD code;
    DWORD outputSize;
    DWORD expectedBytes;
};

TEST_F(ControlRequests, AnswersEveryReadingCodeWithItsExactSize) {
    // Spare room must not raise the count: a rate range is 8 bytes whether 8 or 64 are offered.
    // The label reply is 2 * 9 + 6 = 24 bytes: a four-byte length, nine two-byte characters and a
    // two-byte terminator. The rows share one handle and run in order, so STOP and RELEASE_BUFFERS
    // come after ACTIVATE and must succeed although nothing was prepared or started.
    const CSizeCase cases[] = {
        {IOCTL_ASIO_GET_RATE_RANGE, 8, 8},   {IOCTL_ASIO_GET_RATE_RANGE, 64, 8},
        {IOCTL_ASIO_GET_SAMPLE_RATE, 4, 4},  {IOCTL_ASIO_GET_SAMPLE_RATE, 16, 4},
        {IOCTL_ASIO_GET_DSD_SUPPORT, 4, 4},  {IOCTL_ASIO_GET_UNIT_VALUE, 4, 4},
        {IOCTL_ASIO_GET_DEVICE_VALUE, 4, 4}, {IOCTL_ASIO_QUERY_RESTART, 4, 4},
        {IOCTL_ASIO_GET_SYNC_VALUE, 8, 4},   {IOCTL_ASIO_GET_UNIT_LABEL, 64, 2 * 9 + 6},
        // Codes without a reply report no bytes, whatever room the caller gives.
        {IOCTL_ASIO_PING, 16, 0},            {IOCTL_ASIO_ACTIVATE, 16, 0},
        {IOCTL_ASIO_STOP, 16, 0},            {IOCTL_ASIO_RELEASE_BUFFERS, 16, 0},
        {IOCTL_ASIO_DEACTIVATE, 16, 0},
    };
    CUnitHandle unit(m_path);
    ASSERT_TRUE(unit.Valid());
    for (const auto& c : cases) {
        // Holds the largest outputSize in the table; a row offering more needs a larger array.
        unsigned char output[64] = {};
        DWORD bytes = 0;
        DWORD error = 0;
        EXPECT_TRUE(unit.Request(c.code, nullptr, 0, output, c.outputSize, bytes, error)) << std::hex << c.code;
        EXPECT_EQ(bytes, c.expectedBytes) << std::hex << c.code;
    }
}

TEST_F(ControlRequests, RejectsBadUnitDescriptions) {
    // Among these are a rate range that runs downwards, a format without its second half and a key
    // that is no setting. One bad entry is enough to refuse the whole description.
    for (const wchar_t* settings : {L"in=2x20", L"rates=96000-44100", L"format=48000:2x24", L"signal=sine",
                                    L"rate=22050", L"slack=1", L"colour=blue"}) {
        EXPECT_FALSE(m_emulator.AddUnit(std::wstring(L"id=") + CEmulatorClient::Quote(kSecondUnitId) + L" " + settings))
            << static_cast<const void*>(settings);
    }
    // Windows keeps an instance ID with its terminator to MAX_DEVICE_ID_LEN characters.
    std::wstring longest = L"USB\\VID_7A22&PID_0C02&MI_00\\9&";
    // MAX_DEVICE_ID_LEN is 200 in cfgmgr32.h, so resize pads the ID with sevens to 199 characters,
    // the longest that fits. One more character must be refused, and the ID at the limit accepted.
    longest.resize(MAX_DEVICE_ID_LEN - 1, L'7');
    EXPECT_FALSE(m_emulator.AddUnit(L"id=" + CEmulatorClient::Quote(longest + L"7")));
    EXPECT_TRUE(m_emulator.AddUnit(L"id=" + CEmulatorClient::Quote(longest))) << m_emulator.LastReply();
    ASSERT_TRUE(m_emulator.AddUnit(std::wstring(L"id=") + CEmulatorClient::Quote(kSecondUnitId) + L" rates=88200-96000"));
    // desc, service and plugged can be given when a unit is added but not changed afterwards. rate
    // is refused here for its value: 44100 lies below this unit's 88200-96000.
    for (const wchar_t* settings : {L"desc=Other", L"service=usbaudio", L"plugged=0", L"rate=44100"}) {
        EXPECT_FALSE(m_emulator.Set(kSecondUnitId, settings)) << static_cast<const void*>(settings);
    }
    // The description named no current rate, and 44100, where the fixture's unit starts, would be
    // out of range here; the unit has to begin at 88200 instead.
    CUnitHandle unit(m_emulator.ControlPath(kSecondUnitId));
    std::uint32_t rate = 0;
    ASSERT_TRUE(unit.ReadValue(IOCTL_ASIO_GET_SAMPLE_RATE, rate));
    EXPECT_EQ(rate, 88200u) << "a unit runs at a rate of its own range";
}

TEST_F(ControlRequests, ReportsConfiguredValues) {
    CUnitHandle unit(m_path, true);
    RATE_RANGE range{};
    DWORD bytes = 0;
    DWORD error = 0;
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_GET_RATE_RANGE, nullptr, 0, &range, sizeof(range), bytes, error));
    EXPECT_EQ(range.minRate, 44100u);
    EXPECT_EQ(range.maxRate, 96000u);
    std::uint32_t value = 0;
    // SetUp names neither DSD support nor restart, so the two ones are defaults; 7, 0x600 and 9
    // come from its settings string.
    const std::pair<DWORD, std::uint32_t> values[] = {
        {IOCTL_ASIO_GET_SAMPLE_RATE, 44100}, {IOCTL_ASIO_GET_DSD_SUPPORT, 1}, {IOCTL_ASIO_GET_UNIT_VALUE, 7},
        {IOCTL_ASIO_GET_DEVICE_VALUE, 0x600}, {IOCTL_ASIO_QUERY_RESTART, 1},  {IOCTL_ASIO_GET_SYNC_VALUE, 9},
    };
    for (const auto& [code, expected] : values) {
        ASSERT_TRUE(unit.ReadValue(code, value)) << std::hex << code;
        EXPECT_EQ(value, expected) << std::hex << code;
    }
    // Differs from the configured 9, so reading 3 back shows that the write took effect.
    const std::uint32_t sync = 3;
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_SET_SYNC_VALUE, &sync, sizeof(sync), nullptr, 0, bytes, error));
    EXPECT_EQ(bytes, 0u);
    ASSERT_TRUE(unit.ReadValue(IOCTL_ASIO_GET_SYNC_VALUE, value));
    EXPECT_EQ(value, 3u);
}

TEST_F(ControlRequests, AnswersRateFormatPerRate) {
    CUnitHandle unit(m_path);
    struct CFormatCase {
        std::uint32_t rate;
        bool ok;
        RATE_FORMAT expected;
    } cases[] = {
        {44100, true, {44100, 2, 32, 2, 32}},
        {48000, true, {48000, 4, 24, 6, 32}},
        {96000, true, {96000, 2, 32, 2, 32}},
        {192000, false, {}},
    };
    for (const auto& c : cases) {
        // One buffer serves as input and output: the rate goes in and the whole structure comes
        // back over it. The 0xAA fill makes a field the unit leaves unwritten show up in the
        // memcmp.
        RATE_FORMAT format{c.rate, 0xAA, 0xAA, 0xAA, 0xAA};
        DWORD bytes = 0;
        DWORD error = 0;
        EXPECT_EQ(unit.Request(IOCTL_ASIO_GET_RATE_FORMAT, &format, sizeof(format), &format, sizeof(format), bytes,
                               error),
                  c.ok)
            << c.rate;
        if (c.ok) {
            EXPECT_EQ(bytes, 20u);
            EXPECT_EQ(0, std::memcmp(&format, &c.expected, sizeof(format))) << c.rate;
        }
    }
}

TEST_F(ControlRequests, SetSampleRateSucceedsOnlyForRatesTheUnitRuns) {
    CUnitHandle unit(m_path);
    // 44000 falls just below the range and 192000 above it. Both refusals come after the change to
    // 96000, so the unit must still not report the refused rate.
    const std::pair<std::uint32_t, bool> cases[] = {{48000, true}, {96000, true}, {44000, false}, {192000, false}};
    for (const auto& [rate, ok] : cases) {
        DWORD bytes = 0;
        DWORD error = 0;
        EXPECT_EQ(unit.Request(IOCTL_ASIO_SET_SAMPLE_RATE, &rate, sizeof(rate), nullptr, 0, bytes, error), ok) << rate;
        std::uint32_t now = 0;
        ASSERT_TRUE(unit.ReadValue(IOCTL_ASIO_GET_SAMPLE_RATE, now));
        if (ok) {
            EXPECT_EQ(now, rate);
        } else {
            EXPECT_NE(now, rate);
        }
    }
}

// The label protocol: a 6-byte first request, then the exact size.
std::wstring ReadLabel(CUnitHandle& unit, DWORD& firstBytes, DWORD& firstError, bool& firstOk) {
    // Six bytes are the length and a terminator. An empty label fits completely; a longer one
    // fails with ERROR_MORE_DATA but has its length filled in, which is why the result is not
    // checked before the length is read.
    unsigned char first[6] = {};
    firstOk = unit.Request(IOCTL_ASIO_GET_UNIT_LABEL, nullptr, 0, first, sizeof(first), firstBytes, firstError);
    std::uint32_t length = 0;
    std::memcpy(&length, first, sizeof(length));
    // The second request must match the reply exactly: ten characters make 2 * 10 + 6 = 26 bytes.
    // The 0xEE fill ensures that the two zero bytes checked below were written by the unit.
    std::vector<unsigned char> whole(UnitLabelReplySize(length), 0xEE);
    DWORD bytes = 0;
    DWORD error = 0;
    if (!unit.Request(IOCTL_ASIO_GET_UNIT_LABEL, nullptr, 0, whole.data(), static_cast<DWORD>(whole.size()), bytes,
                      error) ||
        bytes != whole.size()) {
        return L"<failed>";
    }
    EXPECT_EQ(whole[whole.size() - 1], 0);
    EXPECT_EQ(whole[whole.size() - 2], 0);
    // The characters start behind the four-byte length. Passing the length keeps the terminator
    // out of the string.
    return std::wstring(reinterpret_cast<const wchar_t*>(whole.data() + 4), length);
}

TEST_F(ControlRequests, LabelProtocolForLengthsZeroTenAndTwoHundred) {
    for (const std::size_t length : {0u, 10u, 200u}) {
        ASSERT_TRUE(m_emulator.Set(kUnitId, L"labellen=" + std::to_wstring(length)));
        CUnitHandle unit(m_path);
        DWORD bytes = 0;
        DWORD error = 0;
        bool ok = false;
        const std::wstring label = ReadLabel(unit, bytes, error, ok);
        EXPECT_EQ(label.size(), length);
        // substr clips both sides alike: for length 0 two empty strings are compared, for 10 and
        // 200 the label has to begin with N6-.
        EXPECT_EQ(label.substr(0, 3), std::wstring(L"N6-").substr(0, length));
        if (length == 0) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(bytes, 6u);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_MORE_DATA));
        }
    }
}

TEST_F(ControlRequests, RefusesBuffersTooSmallAndUnknownCodes) {
    CUnitHandle unit(m_path);
    // The error tells which side was wrong: too little output room gives
    // ERROR_INSUFFICIENT_BUFFER, missing or wrong-sized input ERROR_INVALID_PARAMETER, an unknown
    // code ERROR_INVALID_FUNCTION. Two bytes for the label cannot hold even its length, so that
    // case differs from the ERROR_MORE_DATA of the six-byte request.
    const struct {
        DWORD code;
        DWORD inputSize;
        DWORD outputSize;
        DWORD error;
    } cases[] = {
        {IOCTL_ASIO_GET_RATE_RANGE, 0, 4, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_ASIO_GET_SAMPLE_RATE, 0, 2, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_ASIO_GET_RATE_FORMAT, 20, 16, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_ASIO_GET_RATE_FORMAT, 0, 20, ERROR_INVALID_PARAMETER},
        {IOCTL_ASIO_SET_SAMPLE_RATE, 2, 0, ERROR_INVALID_PARAMETER},
        {IOCTL_ASIO_GET_UNIT_LABEL, 0, 2, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_ASIO_PREPARE_BUFFERS, 30, 16, ERROR_INVALID_PARAMETER},
        {AsioControlCode(0x807), 0, 4, ERROR_INVALID_FUNCTION},
    };
    for (const auto& c : cases) {
        // Both arrays exceed the largest size in the table. The input begins with a rate the unit
        // runs, so GET_RATE_FORMAT with 20 bytes in and 16 out can fail only for its output room.
        unsigned char input[40] = {};
        unsigned char output[40] = {};
        const std::uint32_t rate = 44100;
        std::memcpy(input, &rate, sizeof(rate));
        DWORD bytes = 0;
        DWORD error = 0;
        EXPECT_FALSE(unit.Request(c.code, input, c.inputSize, output, c.outputSize, bytes, error)) << std::hex << c.code;
        EXPECT_EQ(error, c.error) << std::hex << c.code;
    }
}

// Codes the unit does not know are counted together: a client that sends many
// different ones grows neither the service nor its statistics.
TEST_F(ControlRequests, UnknownCodesAreCountedInOneBucket) {
    constexpr DWORD kUnknownCodes = 500;
    CUnitHandle unit(m_path);
    ASSERT_TRUE(unit.Valid());
    // In a Windows control code the function number starts at bit 2, so adding 4 * i walks through
    // 500 consecutive functions, 0x900 to 0xAF3.
    for (DWORD i = 0; i < kUnknownCodes; ++i) {
        DWORD bytes = 0;
        DWORD error = 0;
        EXPECT_FALSE(unit.Request(AsioControlCode(0x900) + 4 * i, nullptr, 0, nullptr, 0, bytes, error));
        ASSERT_EQ(error, static_cast<DWORD>(ERROR_INVALID_FUNCTION)) << i;
    }
    // One known request, to show that known codes keep a line of their own beside the shared one.
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_PING));
    const auto statistics = m_emulator.Statistics(kUnitId);
    std::vector<std::wstring> requestLines;
    for (const auto& [name, value] : statistics) {
        if (name.compare(0, 8, L"request_") == 0) {
            requestLines.push_back(name);
        }
    }
    EXPECT_EQ(requestLines, (std::vector<std::wstring>{L"request_PING", L"request_unknown"}));
    // A missing line counts as 0, so the test reports a mismatch instead of at() throwing.
    EXPECT_EQ(statistics.count(L"request_unknown") ? statistics.at(L"request_unknown") : 0u, kUnknownCodes);
}

TEST_F(ControlRequests, InjectedFailuresAndWrongSizes) {
    // A fail entry may name its error: PING:21 gives error 21, ERROR_NOT_READY, while
    // GET_UNIT_VALUE without a number gives ERROR_GEN_FAILURE. The size entry shortens a reply to
    // 4 bytes, and refuse-rate turns down rate changes.
    ASSERT_TRUE(m_emulator.Fault(kUnitId, L"fail=GET_UNIT_VALUE size=GET_RATE_RANGE:4 fail=PING:21 refuse-rate"));
    CUnitHandle unit(m_path);
    std::uint32_t value = 0;
    DWORD bytes = 0;
    DWORD error = 0;
    EXPECT_FALSE(unit.Request(IOCTL_ASIO_GET_UNIT_VALUE, nullptr, 0, &value, 4, bytes, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_FALSE(unit.Request(IOCTL_ASIO_PING, nullptr, 0, nullptr, 0, bytes, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_READY));
    RATE_RANGE range{};
    // A shortened reply still counts as success; the byte count, 4 instead of 8, is the one sign
    // of it.
    EXPECT_TRUE(unit.Request(IOCTL_ASIO_GET_RATE_RANGE, nullptr, 0, &range, 8, bytes, error));
    EXPECT_EQ(bytes, 4u);
    const std::uint32_t rate = 48000;
    EXPECT_FALSE(unit.Request(IOCTL_ASIO_SET_SAMPLE_RATE, &rate, 4, nullptr, 0, bytes, error));
    // The refused change must leave the unit at its starting rate.
    ASSERT_TRUE(unit.ReadValue(IOCTL_ASIO_GET_SAMPLE_RATE, value));
    EXPECT_EQ(value, 44100u);

    // Clearing acts on the handle that is already open: the value that failed above can be read,
    // and the same rate change goes through at the end. restart is a setting rather than a fault
    // and is switched with Set.
    ASSERT_TRUE(m_emulator.ClearFaults(kUnitId));
    EXPECT_TRUE(unit.ReadValue(IOCTL_ASIO_GET_UNIT_VALUE, value));
    ASSERT_TRUE(m_emulator.Set(kUnitId, L"restart=0"));
    ASSERT_TRUE(unit.ReadValue(IOCTL_ASIO_QUERY_RESTART, value));
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(unit.Request(IOCTL_ASIO_SET_SAMPLE_RATE, &rate, 4, nullptr, 0, bytes, error));
}

TEST_F(ControlRequests, PendingRequestCompletesOnlyByCancel) {
    ASSERT_TRUE(m_emulator.Fault(kUnitId, L"pending=IOCTL_ASIO_PING"));
    // The second argument opens the handle for overlapped requests; without it the call below
    // would block instead of returning ERROR_IO_PENDING.
    CUnitHandle unit(m_path, true);
    OVERLAPPED overlapped{};
    // Created signalled, so that the timeout below proves that issuing the request reset the
    // event.
    overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_FALSE(DeviceIo::DeviceIoControl(unit.Get(), IOCTL_ASIO_PING, nullptr, 0, nullptr, 0, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    DWORD bytes = 0;
    EXPECT_FALSE(DeviceIo::GetOverlappedResult(unit.Get(), &overlapped, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    // Other codes still complete on the same handle.
    std::uint32_t rate = 0;
    EXPECT_TRUE(unit.ReadValue(IOCTL_ASIO_GET_SAMPLE_RATE, rate));
    // A null OVERLAPPED cancels whatever this handle has pending. The wait of 0 ms that follows
    // requires the request to be finished by the time the call returns.
    EXPECT_TRUE(DeviceIo::CancelIoEx(unit.Get(), nullptr));
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_FALSE(DeviceIo::GetOverlappedResult(unit.Get(), &overlapped, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    CloseHandle(overlapped.hEvent);
}

// A request the unit leaves pending blocks a caller on a handle opened without
// FILE_FLAG_OVERLAPPED, as the kernel blocks DeviceIoControl there: until the
// fault is cleared (the request then ends with the unit's answer), the unit is
// pulled out, or the handle is closed. Other handles are served meanwhile.
TEST_F(ControlRequests, PendingAndStuckRequestsBlockSynchronousCallers) {
    // One way to release the blocked caller. answered says whether it then receives the unit's
    // value; error is what it sees otherwise, and stays 0 for an answered request.
    struct CEnding {
        const char* what;
        std::function<void(CUnitHandle&)> end;
        bool answered;
        DWORD error;
    };
    const CEnding endings[] = {
        {"fault cleared", [this](CUnitHandle&) { EXPECT_TRUE(m_emulator.ClearFaults(kUnitId)); }, true, 0},
        {"unit pulled out", [this](CUnitHandle&) { EXPECT_TRUE(m_emulator.Unplug(kUnitId)); }, false,
         ERROR_DEVICE_REMOVED},
        {"handle closed", [](CUnitHandle& unit) { unit.Close(); }, false, ERROR_OPERATION_ABORTED},
    };
    for (const wchar_t* fault : {L"pending=GET_SAMPLE_RATE", L"stuck=GET_SAMPLE_RATE"}) {
        for (const CEnding& ending : endings) {
            SCOPED_TRACE(testing::Message() << EmuProtocol::ToUtf8(fault) << ", " << ending.what);
            // Puts the unit back after the round that pulled it out; in the other rounds the unit
            // is already plugged, and the command has to succeed then too.
            ASSERT_TRUE(m_emulator.Plug(kUnitId));
            ASSERT_TRUE(m_emulator.Fault(kUnitId, fault));
            CUnitHandle unit(m_path);
            ASSERT_TRUE(unit.Valid());
            // Copied before the thread starts, since one ending closes the CUnitHandle while the
            // caller is still inside its request.
            const HANDLE device = unit.Get();
            const CUniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            std::uint32_t rate = 0;
            DWORD bytes = 0;
            DWORD error = 0;
            // The lambda refers to locals of this round, so it has to be joined before the round
            // ends. Until then the checks are EXPECT and not ASSERT: an ASSERT would return with
            // the thread still joinable, and destroying such a std::thread terminates the process.
            std::thread caller([&] {
                if (!DeviceIo::DeviceIoControl(device, IOCTL_ASIO_GET_SAMPLE_RATE, nullptr, 0, &rate, sizeof(rate),
                                               &bytes, nullptr)) {
                    error = GetLastError();
                }
                // Comes after error is stored and on both outcomes, so the event means that the
                // request has returned.
                SetEvent(done.Get());
            });
            // Still waiting after 300 ms counts as blocked.
            EXPECT_EQ(WaitForSingleObject(done.Get(), 300), static_cast<DWORD>(WAIT_TIMEOUT)) << "it did not block";
            CUnitHandle other(m_path);
            RATE_RANGE range{};
            DWORD otherError = 0;
            EXPECT_TRUE(other.Request(IOCTL_ASIO_GET_RATE_RANGE, nullptr, 0, &range, sizeof(range), bytes, otherError));
            ending.end(unit);
            EXPECT_EQ(WaitForSingleObject(done.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
            caller.join();
            EXPECT_EQ(error, ending.error);
            // An unanswered request must leave the caller's buffer alone, so rate keeps its
            // initial 0.
            EXPECT_EQ(rate, ending.answered ? 44100u : 0u);
            // Keeps the fault from reaching the next round. It also has to work while the unit is
            // pulled out.
            ASSERT_TRUE(m_emulator.ClearFaults(kUnitId));
        }
    }
}

TEST_F(ControlRequests, UnknownPathsAndRemovedUnits) {
    CUnitHandle nowhere(m_path + L"x");
    EXPECT_FALSE(nowhere.Valid());
    EXPECT_EQ(nowhere.OpenError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    std::wstring upper = m_path;
    for (auto& c : upper) {
        c = static_cast<wchar_t>(towupper(c));
    }
    CUnitHandle unit(upper);
    ASSERT_TRUE(unit.Valid()) << "paths are matched without regard to case";
    // The handle stays open across the removal. Requests on it report ERROR_DEVICE_REMOVED,
    // whereas opening the path anew reports ERROR_FILE_NOT_FOUND.
    ASSERT_TRUE(m_emulator.Unplug(kUnitId));
    std::uint32_t value = 0;
    DWORD bytes = 0;
    DWORD error = 0;
    EXPECT_FALSE(unit.Request(IOCTL_ASIO_GET_SAMPLE_RATE, nullptr, 0, &value, 4, bytes, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DEVICE_REMOVED));
    BOOL on = TRUE;
    EXPECT_FALSE(DeviceIo::GetDevicePowerState(unit.Get(), &on));
    CUnitHandle gone(m_path);
    EXPECT_EQ(gone.OpenError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    ASSERT_TRUE(m_emulator.Plug(kUnitId));
    EXPECT_FALSE(unit.ReadValue(IOCTL_ASIO_GET_SAMPLE_RATE, value)) << "an old handle stays dead after replugging";
    // Plugging in brings back the same path, but reaching the unit takes a new handle.
    CUnitHandle again(m_path);
    EXPECT_TRUE(again.ReadValue(IOCTL_ASIO_GET_SAMPLE_RATE, value));
}

TEST_F(ControlRequests, PowerStateFollowsEmulatedSleep) {
    CUnitHandle unit(m_path, true);
    // Starts as FALSE, so the TRUE expected next has to come from the call.
    BOOL on = FALSE;
    ASSERT_TRUE(DeviceIo::GetDevicePowerState(unit.Get(), &on));
    EXPECT_TRUE(on);
    // Asleep is not removed: the power query still succeeds and reports off, while ordinary
    // requests fail with ERROR_NOT_READY. After an unplug the power query itself fails.
    ASSERT_TRUE(m_emulator.Fault(kUnitId, L"power=off"));
    ASSERT_TRUE(DeviceIo::GetDevicePowerState(unit.Get(), &on));
    EXPECT_FALSE(on);
    std::uint32_t value = 0;
    DWORD bytes = 0;
    DWORD error = 0;
    EXPECT_FALSE(unit.Request(IOCTL_ASIO_GET_SAMPLE_RATE, nullptr, 0, &value, 4, bytes, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_READY));
    ASSERT_TRUE(m_emulator.Fault(kUnitId, L"power=on"));
    ASSERT_TRUE(DeviceIo::GetDevicePowerState(unit.Get(), &on));
    EXPECT_TRUE(on);
}

TEST_F(ControlRequests, StreamingRequestsFollowTheHandleLifecycle) {
    // Two handles to one unit stand for two applications that compete for its stream.
    CUnitHandle owner(m_path, true);
    CUnitHandle other(m_path, true);
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    BUFFER_SETUP setup = MakeSetup(256, event, 48, 102);
    RING_POINTERS rings{};
    DWORD bytes = 0;
    DWORD error = 0;
    EXPECT_FALSE(owner.Request(IOCTL_ASIO_PREPARE_BUFFERS, &setup, sizeof(setup), &rings, sizeof(rings), bytes, error))
        << "buffers need an activated handle";
    EXPECT_FALSE(owner.Request(IOCTL_ASIO_START));
    ASSERT_TRUE(owner.Request(IOCTL_ASIO_ACTIVATE));
    ASSERT_TRUE(owner.Request(IOCTL_ASIO_PREPARE_BUFFERS, &setup, sizeof(setup), &rings, sizeof(rings), bytes, error))
        << error;
    // The reply is two 64-bit addresses. They are valid in this process, so the ring headers can
    // be read through them directly.
    EXPECT_EQ(bytes, 16u);
    ASSERT_NE(rings.inputRing, 0u);
    const auto* input = reinterpret_cast<const RING_HEADER*>(static_cast<std::uintptr_t>(rings.inputRing));
    const auto* output = reinterpret_cast<const RING_HEADER*>(static_cast<std::uintptr_t>(rings.outputRing));
    // Frames times two channels times four bytes: more than 384 bytes for the 48 frames given to
    // MakeSetup, and at least 2048 for a period of 256.
    EXPECT_GT(input->capacity, 48u * 2 * 4);
    EXPECT_GE(output->capacity, 256u * 2 * 4);

    // Several handles may be activated at once, but prepared buffers belong to one; the second
    // handle gets ERROR_BUSY until the owner gives them up.
    ASSERT_TRUE(other.Request(IOCTL_ASIO_ACTIVATE));
    EXPECT_FALSE(other.Request(IOCTL_ASIO_PREPARE_BUFFERS, &setup, sizeof(setup), &rings, sizeof(rings), bytes, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_BUSY));
    ASSERT_TRUE(owner.Request(IOCTL_ASIO_START));
    ASSERT_TRUE(owner.Request(IOCTL_ASIO_ARM));
    EXPECT_FALSE(other.Request(IOCTL_ASIO_ARM));

    // Another application streams: as a real unit, the emulator refuses a rate
    // change from any other handle; the streaming handle may change it.
    const std::uint32_t rate = 48000;
    EXPECT_FALSE(other.Request(IOCTL_ASIO_SET_SAMPLE_RATE, &rate, 4, nullptr, 0, bytes, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_BUSY));
    std::uint32_t now = 0;
    ASSERT_TRUE(other.ReadValue(IOCTL_ASIO_GET_SAMPLE_RATE, now));
    EXPECT_EQ(now, 44100u);
    EXPECT_TRUE(owner.Request(IOCTL_ASIO_SET_SAMPLE_RATE, &rate, 4, nullptr, 0, bytes, error));
    // Only as a setting does another handle's change re-clock the stream.
    ASSERT_TRUE(m_emulator.Set(kUnitId, L"rate-while-streaming=reclock")) << m_emulator.LastReply();
    // The owner has just moved the unit to 48000, so 44100 is a real change made by the other
    // handle.
    const std::uint32_t back = 44100;
    EXPECT_TRUE(other.Request(IOCTL_ASIO_SET_SAMPLE_RATE, &back, 4, nullptr, 0, bytes, error));
    ASSERT_TRUE(other.ReadValue(IOCTL_ASIO_GET_SAMPLE_RATE, now));
    EXPECT_EQ(now, 44100u);
    // Brings the refusal back. The next request asks for 48000 while the unit runs at 44100, and
    // an unknown word for this setting is refused as well.
    ASSERT_TRUE(m_emulator.Set(kUnitId, L"rate-while-streaming=busy"));
    EXPECT_FALSE(other.Request(IOCTL_ASIO_SET_SAMPLE_RATE, &rate, 4, nullptr, 0, bytes, error));
    EXPECT_FALSE(m_emulator.Set(kUnitId, L"rate-while-streaming=sometimes"));

    // Undoes the steps in reverse order. The other handle has stayed activated, so once the owner
    // has let go it can prepare without a further ACTIVATE.
    EXPECT_TRUE(owner.Request(IOCTL_ASIO_STOP));
    EXPECT_TRUE(owner.Request(IOCTL_ASIO_RELEASE_BUFFERS));
    EXPECT_TRUE(owner.Request(IOCTL_ASIO_DEACTIVATE));
    EXPECT_TRUE(other.Request(IOCTL_ASIO_PREPARE_BUFFERS, &setup, sizeof(setup), &rings, sizeof(rings), bytes, error));
    CloseHandle(event);
}

// Prepared at 44100 Hz, the unit may be switched to 96000 Hz while it streams;
// its clock then runs with the slack at 96000 Hz, which the rings must hold twice.
TEST_F(ControlRequests, RingsHoldTheSlackOfTheHighestRateTheUnitCanRunAt) {
    CUnitHandle unit(m_path);
    const CUniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    RING_POINTERS rings{};
    ASSERT_TRUE(unit.ActivateAndPrepare(MakeSetup(256, event.Get(), 0, 0), rings));
    // 96000 * 20 / 1000 = 1920 frames; at 8 bytes a frame, held twice, that is 30720 bytes. Rings
    // sized for the current 44100 Hz would need 882 frames and 14112 bytes, too few after a
    // switch.
    constexpr std::uint32_t kSlackFramesAt96000 = 96000 * 20 / 1000; // the default 20 ms
    constexpr std::uint32_t kFrameBytes = 2 * 4;
    for (const std::uint64_t address : {rings.inputRing, rings.outputRing}) {
        const auto* ring = reinterpret_cast<const RING_HEADER*>(static_cast<std::uintptr_t>(address));
        EXPECT_GE(ring->capacity, 2 * kSlackFramesAt96000 * kFrameBytes);
    }
}

// A preparation the unit refuses, for its setup or for want of memory for the
// rings, leaves the earlier one as it was: that one's rings stream.
TEST_F(ControlRequests, ARefusedPreparationKeepsTheEarlierOne) {
    CUnitHandle unit(m_path);
    // Unsignalled and auto-reset, so the wait after START can succeed only if the stream sets it.
    const CUniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    RING_POINTERS rings{};
    ASSERT_TRUE(unit.ActivateAndPrepare(MakeSetup(256, event.Get(), 0, 0), rings));
    ASSERT_TRUE(m_emulator.Fault(kUnitId, L"no-ring-memory")) << m_emulator.LastReply();
    // The setup with 128 frames is valid and fails for want of memory. The other two report their
    // own errors although the memory fault is active as well.
    struct {
        BUFFER_SETUP setup;
        DWORD error;
    } cases[] = {
        {MakeSetup(128, event.Get(), 0, 0), ERROR_NOT_ENOUGH_MEMORY},
        {MakeSetup(32, event.Get(), 0, 0), ERROR_INVALID_PARAMETER},
        {MakeSetup(128, nullptr, 0, 0), ERROR_INVALID_HANDLE},
    };
    for (auto& c : cases) {
        RING_POINTERS refused{};
        DWORD bytes = 0;
        DWORD error = 0;
        EXPECT_FALSE(unit.Request(IOCTL_ASIO_PREPARE_BUFFERS, &c.setup, sizeof(c.setup), &refused, sizeof(refused),
                                  bytes, error));
        EXPECT_EQ(error, c.error);
    }
    ASSERT_TRUE(m_emulator.ClearFaults(kUnitId));
    // The statistics must still show the accepted 256 and none of the refused sizes.
    EXPECT_EQ(m_emulator.Statistics(kUnitId)[L"setup_frames_per_period"], 256u);

    ASSERT_TRUE(unit.Request(IOCTL_ASIO_START));
    // Uses the address from the first preparation: if a refused one had replaced or released those
    // rings, streaming would not fill this one.
    auto* input = reinterpret_cast<RING_HEADER*>(static_cast<std::uintptr_t>(rings.inputRing));
    EXPECT_EQ(WaitForSingleObject(event.Get(), 5000), WAIT_OBJECT_0);
    // Exchanging 0 for 0 changes nothing and serves as an atomic read of a counter that the stream
    // updates meanwhile.
    EXPECT_GT(InterlockedCompareExchange(&input->fill, 0, 0), 0);
    EXPECT_TRUE(unit.Request(IOCTL_ASIO_STOP));
}

TEST_F(ControlRequests, PrepareRefusesBadSetups) {
    CUnitHandle unit(m_path);
    // An unactivated handle is refused whatever its setup, so without this step the cases would
    // say nothing about the setups.
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_ACTIVATE));
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // 32 and 4096 frames lie outside the accepted sizes. 256 is accepted in other tests, which
    // leaves the missing event as the reason for the last refusal.
    struct {
        BUFFER_SETUP setup;
        DWORD error;
    } cases[] = {
        {MakeSetup(32, event, 0, 0), ERROR_INVALID_PARAMETER},
        {MakeSetup(4096, event, 0, 0), ERROR_INVALID_PARAMETER},
        {MakeSetup(256, nullptr, 0, 0), ERROR_INVALID_HANDLE},
    };
    for (auto& c : cases) {
        RING_POINTERS rings{};
        DWORD bytes = 0;
        DWORD error = 0;
        EXPECT_FALSE(unit.Request(IOCTL_ASIO_PREPARE_BUFFERS, &c.setup, sizeof(c.setup), &rings, sizeof(rings), bytes,
                                  error));
        EXPECT_EQ(error, c.error);
    }
    CloseHandle(event);
}

} // namespace
} // namespace EmuTest

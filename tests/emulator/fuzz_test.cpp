// A bounded fuzz of what clients hand the emulator and the settings store:
// malformed pipe messages, misuse of the seam, and settings values of every
// type and size. A fixed seed makes every run the same. Afterwards the service
// still serves, holds about the handles and memory it held before, and `stop`
// ends its process.
#include "child_process.h"
#include "client/emulator_client.h"
#include "device/device_io.h"
#include "device/wire_protocol.h"
#include "protocol/pipe_messages.h"
#include "protocol/pipe_protocol.h"
#include "raw_client.h"
#include "settings/cmn_reg_util.h"
#include "settings/cpl_reg_util.h"
#include "settings/setting_accessors.h"

#include <gtest/gtest.h>
#include <psapi.h>
#include <winternl.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace EmuTest {
namespace {

using namespace EmuProtocol;

constexpr wchar_t kUnitA[] = L"USB\\VID_7A11&PID_0B01&MI_00\\9&F1&0&0001";
constexpr wchar_t kUnitB[] = L"USB\\VID_7A22&PID_0C02&MI_00\\9&F2&0&0002";

constexpr std::uint32_t kSeed = 0x4E36;
// Length of the main round. The warm-up runs a quarter of it, 300, and the limit on refused
// connections is a tenth, 120.
constexpr int kConnections = 1200;

// What a run may leave behind in the service: a few handles (a thread ending
// late) and a little heap, nothing that grows with the number of messages.
constexpr DWORD kHandleSlack = 8;
constexpr SIZE_T kMemorySlack = 4 * 1024 * 1024;
constexpr DWORD kSettleMs = 10000;

const DWORD kKnownCodes[] = {
    IOCTL_ASIO_GET_RATE_RANGE, IOCTL_ASIO_GET_RATE_FORMAT, IOCTL_ASIO_GET_SAMPLE_RATE, IOCTL_ASIO_SET_SAMPLE_RATE,
    IOCTL_ASIO_GET_DSD_SUPPORT, IOCTL_ASIO_GET_UNIT_LABEL, IOCTL_ASIO_GET_UNIT_VALUE, IOCTL_ASIO_ACTIVATE,
    IOCTL_ASIO_PREPARE_BUFFERS, IOCTL_ASIO_START, IOCTL_ASIO_STOP, IOCTL_ASIO_RELEASE_BUFFERS,
    IOCTL_ASIO_DEACTIVATE, IOCTL_ASIO_GET_DEVICE_VALUE, IOCTL_ASIO_PING, IOCTL_ASIO_QUERY_RESTART,
    IOCTL_ASIO_ARM, IOCTL_ASIO_GET_SYNC_VALUE, IOCTL_ASIO_SET_SYNC_VALUE,
};

// Handles a process holds, as the system's handle table lists them.
DWORD HandleCount(DWORD processId) {
    // Must match the system's entry layout: only processId is read, but the other fields set the
    // stride, which is 24 bytes in a 64-bit build.
    struct HANDLE_ENTRY {
        ULONG processId;
        BYTE type;
        BYTE flags;
        USHORT value;
        PVOID object;
        ACCESS_MASK access;
    };
    constexpr auto kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
    constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
    std::vector<unsigned char> buffer(256 * 1024);
    NTSTATUS status;
    // The needed size is not known beforehand and the table can grow between two calls, so the
    // buffer doubles from 256 KiB until the whole table fits.
    while ((status = NtQuerySystemInformation(kSystemHandleInformation, buffer.data(),
                                              static_cast<ULONG>(buffer.size()), nullptr)) == kInfoLengthMismatch) {
        buffer.resize(buffer.size() * 2);
    }
    if (!NT_SUCCESS(status)) {
        return 0;
    }
    ULONG entries = 0;
    std::memcpy(&entries, buffer.data(), sizeof(entries));
    // The number of entries takes four bytes, but the entries hold a pointer and so start at the
    // next pointer-sized boundary, offset 8 in a 64-bit build.
    const auto* table = reinterpret_cast<const HANDLE_ENTRY*>(buffer.data() + sizeof(ULONG_PTR));
    DWORD count = 0;
    for (ULONG i = 0; i < entries; ++i) {
        count += table[i].processId == processId ? 1 : 0;
    }
    return count;
}

// PagefileUsage is the memory the process has committed, which shows heap growth even when pages
// are not resident. A failed query gives 0, which the test rejects for its first reading.
SIZE_T PrivateBytes(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    return K32GetProcessMemoryInfo(process, &counters, sizeof(counters)) ? counters.PagefileUsage : 0;
}

// Generates messages and plays whole connections against the service. The choices are drawn from
// m_random, so one added or removed draw changes what follows it in the run. Both rounds of the
// test share one instance, so its counters cover the warm-up too.
class CFuzzer {
public:
    CFuzzer(const std::wstring& pathA, const std::wstring& pathB) : m_random(kSeed), m_paths{pathA, pathB} {}

    // Gives 0 to bound - 1. The bound must not be zero, as it is the divisor.
    std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(m_random() % bound); }
    bool OneIn(std::uint32_t n) { return Below(n) == 0; }

    std::vector<unsigned char> Bytes(std::size_t size) {
        std::vector<unsigned char> bytes(size);
        for (auto& b : bytes) {
            b = static_cast<unsigned char>(m_random());
        }
        return bytes;
    }

    // Three draws in eight go to the edges: too short for the leading 4-byte kind, 1 to 64 bytes
    // over kMaxMessage, or 600 to 8599 bytes. The other five give 4 to 67 bytes, enough for a kind
    // and some content.
    std::size_t MessageSize() {
        switch (Below(8)) {
        case 0:
            return Below(4);
        case 1:
            return kMaxMessage + 1 + Below(64);
        case 2:
            return 600 + Below(8000);
        default:
            return 4 + Below(64);
        }
    }

    // A quarter of the draws are any 32-bit number, a quarter are AsioControlCode values for 0x800
    // to 0x83F, and half come from kKnownCodes.
    DWORD Code() {
        switch (Below(4)) {
        case 0:
            return m_random();
        case 1:
            return AsioControlCode(0x800 + Below(64));
        default:
            return kKnownCodes[Below(static_cast<std::uint32_t>(std::size(kKnownCodes)))];
        }
    }

    std::uint32_t OutputSize() {
        const std::uint32_t sizes[] = {0, 1, 4, 6, 8, 16, 20, 34, 64, 4096, kMaxPayload, kMaxPayload + 1, 0xFFFFFFFFu};
        return OneIn(3) ? Below(80) : sizes[Below(static_cast<std::uint32_t>(std::size(sizes)))];
    }

    // One request message as a client could write it: any code, sizes that need
    // not match, any bytes.
    std::vector<unsigned char> Request() {
        const std::uint32_t payload = OneIn(10) ? Below(5000) : Below(48);
        std::vector<unsigned char> message = RequestMessage(Code(), payload, OutputSize());
        const std::vector<unsigned char> input = Bytes(payload);
        std::copy(input.begin(), input.end(), message.begin() + sizeof(REQUEST_MESSAGE));
        REQUEST_MESSAGE header;
        std::memcpy(&header, message.data(), sizeof(header));
        // The size field is falsified after the message is built, so it can claim up to 4 GiB
        // while the bytes that follow stay as they were.
        if (OneIn(6)) {
            header.inputSize = m_random();
        }
        if (OneIn(20)) {
            header.kind = OneIn(2) ? kPowerQuery : m_random();
        }
        std::memcpy(message.data(), &header, sizeof(header));
        // Cuts the message inside its header. This has to come last, since the copy just above
        // writes a whole header into the message.
        if (OneIn(15)) {
            message.resize(Below(static_cast<std::uint32_t>(sizeof(REQUEST_MESSAGE))));
        }
        return message;
    }

    // Builds a control message: the 4-byte kind, then the line as UTF-8 without a closing null, so
    // the text's length follows from the message size alone. The formats range from complete
    // commands to ones cut off after a keyword.
    std::vector<unsigned char> Command() {
        const wchar_t* const commands[] = {
            L"list", L"ping", L"stats \"%ls\"", L"fault \"%ls\" fail=0x%X", L"fault \"%ls\" size=0x%X:3",
            L"set \"%ls\" label=\"%X\"", L"clear \"%ls\"", L"stats nobody", L"fault \"%ls\" pending=", L"add",
            L"add id=", L"plug", L"%X", L"set \"%ls\" rates=%X-1", L"fault \"%ls\" ring-capacity=input:%X",
        };
        wchar_t text[600];
        std::swprintf(text, std::size(text), commands[Below(static_cast<std::uint32_t>(std::size(commands)))],
                      Below(2) == 0 ? kUnitA : kUnitB, static_cast<unsigned>(m_random()));
        std::string line = ToUtf8(text);
        if (OneIn(4)) {
            const std::vector<unsigned char> noise = Bytes(Below(40));
            // Below gets size + 1 so that the noise may also go in after the last character.
            line.insert(line.begin() + Below(static_cast<std::uint32_t>(line.size() + 1)), noise.begin(), noise.end());
        }
        std::vector<unsigned char> message(sizeof(std::uint32_t) + line.size());
        const std::uint32_t kind = kControl;
        std::memcpy(message.data(), &kind, sizeof(kind));
        std::memcpy(message.data() + sizeof(kind), line.data(), line.size());
        return message;
    }

    std::vector<unsigned char> Open() {
        OPEN_MESSAGE open{};
        open.kind = kOpenDevice;
        const std::wstring& path = m_paths[Below(2)];
        switch (Below(6)) {
        case 0: {
            // Fills the whole array, so the path may have no closing null at all.
            const std::vector<unsigned char> garbage = Bytes(sizeof(open.path));
            std::memcpy(open.path, garbage.data(), sizeof(open.path));
            break;
        }
        case 1:
            // Below stays under the length, so the copy is a proper prefix, possibly empty. Since
            // open starts zeroed and at most MAX_PATH - 1 characters are copied, the text keeps
            // its closing null. SetUp has checked that the paths are not empty, which Below needs
            // here.
            path.substr(0, Below(static_cast<std::uint32_t>(path.size()))).copy(open.path, MAX_PATH - 1);
            break;
        default:
            path.copy(open.path, MAX_PATH - 1);
        }
        std::vector<unsigned char> message(sizeof(open));
        std::memcpy(message.data(), &open, sizeof(open));
        if (OneIn(8)) {
            message.resize(Below(static_cast<std::uint32_t>(sizeof(open))));
        }
        return message;
    }

    // One connection of one of the shapes clients have; the replies are read
    // but not judged, only that the service keeps serving counts.
    void Connection() {
        CRawClient client;
        const auto exchange = [&](const std::vector<unsigned char>& message, std::vector<unsigned char>& reply) {
            ++m_messages;
            return client.Exchange(message, reply);
        };
        if (!client.Connected()) {
            ++m_refusedConnections;
            return;
        }
        std::vector<unsigned char> reply;
        switch (Below(6)) {
        case 0: // connected and gone before a word, in the middle of the hand-off
            return;
        case 1: {
            std::vector<unsigned char> message = Bytes(MessageSize());
            if (message.size() >= 4 && OneIn(3)) {
                const std::uint32_t kind = OneIn(2) ? kControl : kOpenDevice;
                std::memcpy(message.data(), &kind, sizeof(kind));
            }
            exchange(message, reply);
            return;
        }
        case 2:
            for (std::uint32_t i = Below(4) + 1; i > 0 && exchange(Command(), reply) == 0; --i) {
            }
            return;
        case 3: // a request sent, the connection closed before the reply
            m_messages += 2;
            if (client.Open(m_paths[Below(2)]) == 0) {
                client.Send(Request());
            }
            return;
        default:
            // Two shapes in six land here: an open, then up to eight requests on the same
            // connection. Open may have spoiled its message, so requests follow only when the
            // exchange returned 0.
            if (exchange(Open(), reply) != 0) {
                return;
            }
            for (std::uint32_t i = Below(8) + 1; i > 0 && exchange(Request(), reply) == 0; --i) {
            }
        }
    }

    // The seam's calls with what a careless caller passes.
    void SeamMisuse() {
        const std::wstring& path = m_paths[Below(2)];
        const bool overlapped = OneIn(2);
        HANDLE unit = DeviceIo::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
        EXPECT_FALSE(DeviceIo::CreateFileW(nullptr, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr) != INVALID_HANDLE_VALUE);
        EXPECT_FALSE(DeviceIo::CreateFileW(std::wstring(MAX_PATH + 5, L'x').c_str(), 0, 0, nullptr, OPEN_EXISTING, 0,
                                           nullptr) != INVALID_HANDLE_VALUE);
        // The invalid value, null and a random number: none was returned by the seam's
        // CreateFileW, so each call below must fail.
        const HANDLE strangers[] = {INVALID_HANDLE_VALUE, nullptr, reinterpret_cast<HANDLE>(std::uintptr_t{m_random()})};
        DWORD bytes = 0;
        for (HANDLE stranger : strangers) {
            EXPECT_FALSE(DeviceIo::DeviceIoControl(stranger, IOCTL_ASIO_PING, nullptr, 0, nullptr, 0, &bytes, nullptr));
            OVERLAPPED none{};
            EXPECT_FALSE(DeviceIo::GetOverlappedResult(stranger, &none, &bytes, FALSE));
            EXPECT_FALSE(DeviceIo::CancelIoEx(stranger, nullptr));
            BOOL on = FALSE;
            EXPECT_FALSE(DeviceIo::GetDevicePowerState(stranger, &on));
            EXPECT_FALSE(DeviceIo::CloseHandle(stranger));
        }
        if (unit == INVALID_HANDLE_VALUE) {
            ++m_refusedConnections;
            return;
        }
        std::array<unsigned char, 64> buffer{};
        EXPECT_FALSE(DeviceIo::DeviceIoControl(unit, Code(), nullptr, 8, buffer.data(), 8, &bytes, nullptr));
        EXPECT_FALSE(DeviceIo::DeviceIoControl(unit, Code(), buffer.data(), 8, nullptr, 8, &bytes, nullptr));
        // The size is one above kMaxPayload but the buffer has only 64 bytes, so the call has to
        // fail on the number, before reading that far.
        EXPECT_FALSE(DeviceIo::DeviceIoControl(unit, Code(), buffer.data(), kMaxPayload + 1, buffer.data(), 8, &bytes,
                                               nullptr));
        EXPECT_FALSE(DeviceIo::GetOverlappedResult(unit, nullptr, &bytes, TRUE));
        OVERLAPPED never{};
        EXPECT_FALSE(DeviceIo::CancelIoEx(unit, &never));
        EXPECT_FALSE(DeviceIo::GetDevicePowerState(unit, nullptr));
        // Requests of any code, without an OVERLAPPED on an overlapped handle or
        // with one on a synchronous handle.
        OVERLAPPED request{};
        const DWORD code = Code();
        const std::vector<unsigned char> input = Bytes(Below(40));
        std::copy(input.begin(), input.end(), buffer.begin());
        // The result is not checked, as a random code may succeed or fail. Input is at most 39
        // bytes and output at most 63, both within the 64-byte buffer they share, and the unit is
        // closed before buffer and request leave scope.
        DeviceIo::DeviceIoControl(unit, code, buffer.data(), static_cast<DWORD>(input.size()), buffer.data(),
                                  Below(static_cast<std::uint32_t>(buffer.size())), &bytes,
                                  OneIn(2) ? &request : nullptr);
        EXPECT_TRUE(DeviceIo::CloseHandle(unit));
        // After the close the handle value must be unknown to the seam, for a second close as well
        // as for a request.
        EXPECT_FALSE(DeviceIo::CloseHandle(unit));
        EXPECT_FALSE(DeviceIo::DeviceIoControl(unit, IOCTL_ASIO_PING, nullptr, 0, nullptr, 0, &bytes, nullptr));
    }

    int RefusedConnections() const { return m_refusedConnections; }
    int Messages() const { return m_messages; }

private:
    std::mt19937 m_random;
    std::wstring m_paths[2];
    int m_refusedConnections = 0;
    int m_messages = 0;
};

// Runs a service process of its own for the test and talks to it through m_control. Fuzz and
// ExpectServing end by disconnecting, so the handle counts taken after them do not include a
// control connection left open by the fixture.
class EmulatorFuzz : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_control.IsRunning()) << "another emulator is running";
        m_service = std::make_unique<CChildProcess>(L"..\\emu\\orn6emu.exe", L"--empty");
        ASSERT_TRUE(m_service->IsStarted());
        // Polls for up to 15 seconds, 150 times 100 ms, since a process that has just started may
        // not answer yet.
        for (int i = 0; i < 150 && !m_control.IsRunning(); ++i) {
            Sleep(100);
        }
        ASSERT_TRUE(m_control.IsRunning());
        ASSERT_TRUE(m_control.AddUnit(L"id=" + CEmulatorClient::Quote(kUnitA) + L" label=A"));
        ASSERT_TRUE(m_control.AddUnit(L"id=" + CEmulatorClient::Quote(kUnitB) + L" label=B signal=counter"));
        m_pathA = m_control.ControlPath(kUnitA);
        m_pathB = m_control.ControlPath(kUnitB);
        ASSERT_FALSE(m_pathA.empty());
        ASSERT_FALSE(m_pathB.empty());
        m_control.Disconnect();
    }

    void TearDown() override {
        // Google Test calls this even when SetUp failed, so m_service can be null; a service that
        // is not the fixture's own is then left running. After a successful test the process has
        // already ended and Stop is not sent again.
        if (m_service && WaitForSingleObject(m_service->Handle(), 0) == WAIT_TIMEOUT) {
            m_control.Stop();
        }
    }

    // Every 25th connection is followed by a round of seam misuse, starting with the first: 300
    // connections give 12 rounds, 1200 give 48. The faults are cleared at the end because one left
    // on by a command could make the requests in ExpectServing fail.
    void Fuzz(CFuzzer& fuzzer, int connections) {
        for (int i = 0; i < connections; ++i) {
            fuzzer.Connection();
            if (i % 25 == 0) {
                fuzzer.SeamMisuse();
            }
        }
        // Faults the commands switched on end here; nothing else of them stays.
        EXPECT_TRUE(m_control.ClearFaults(kUnitA)) << m_control.LastReply();
        EXPECT_TRUE(m_control.ClearFaults(kUnitB)) << m_control.LastReply();
        m_control.Disconnect();
    }

    void ExpectServing() {
        for (const std::wstring* path : {&m_pathA, &m_pathB}) {
            HANDLE unit = DeviceIo::CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(unit, INVALID_HANDLE_VALUE) << GetLastError();
            std::uint32_t rate = 0;
            DWORD bytes = 0;
            EXPECT_TRUE(DeviceIo::DeviceIoControl(unit, IOCTL_ASIO_GET_SAMPLE_RATE, nullptr, 0, &rate, sizeof(rate),
                                                  &bytes, nullptr))
                << GetLastError();
            EXPECT_EQ(bytes, sizeof(rate));
            DeviceIo::CloseHandle(unit);
        }
        EXPECT_TRUE(m_control.Run(L"list"));
        m_control.Disconnect();
    }

    // The handles the service holds once the threads of ended connections are
    // gone: the count when it stays the same for a while, or once it is at most
    // `bound`.
    DWORD SettledHandleCount(DWORD bound = 0) {
        const DWORD id = GetProcessId(m_service->Handle());
        const ULONGLONG deadline = GetTickCount64() + kSettleMs;
        DWORD count = HandleCount(id);
        // Ends when two counts 250 ms apart agree: 60, 57, 57 gives 57. With a bound of 65 a first
        // count of 60 returns at once. A count still changing after kSettleMs is returned as it
        // is, and the caller's comparison decides.
        for (DWORD previous = 0; count != previous && count > bound && GetTickCount64() < deadline;) {
            previous = count;
            Sleep(250);
            count = HandleCount(id);
        }
        return count;
    }

    CEmulatorClient m_control;
    std::unique_ptr<CChildProcess> m_service;
    std::wstring m_pathA;
    std::wstring m_pathB;
};

TEST_F(EmulatorFuzz, ServiceServesOnAndStopEndsItsProcess) {
    CFuzzer fuzzer(m_pathA, m_pathB);
    // A first round brings the heap and the threads' caches to their working size.
    Fuzz(fuzzer, kConnections / 4);
    ExpectServing();
    const DWORD handles = SettledHandleCount();
    const SIZE_T memory = PrivateBytes(m_service->Handle());
    ASSERT_NE(handles, 0u);
    ASSERT_NE(memory, 0u);

    Fuzz(fuzzer, kConnections);
    ExpectServing();
    EXPECT_LE(SettledHandleCount(handles + kHandleSlack), handles + kHandleSlack);
    EXPECT_LE(PrivateBytes(m_service->Handle()), memory + kMemorySlack);
    // The fuzzer lived through both rounds, so fewer than 120 refusals are allowed over 1500
    // connections and 60 opens through the seam.
    EXPECT_LT(fuzzer.RefusedConnections(), kConnections / 10) << "the service turned clients away";
    std::printf("%d messages; handles %lu -> %lu, private bytes %zu -> %zu\n", fuzzer.Messages(),
                static_cast<unsigned long>(handles), static_cast<unsigned long>(SettledHandleCount(handles)), memory,
                static_cast<std::size_t>(PrivateBytes(m_service->Handle())));

    EXPECT_TRUE(m_control.Stop()) << m_control.LastReply();
    // A zero timeout only looks at the state: the process has to be gone already when Stop
    // returns.
    ASSERT_EQ(WaitForSingleObject(m_service->Handle(), 0), static_cast<DWORD>(WAIT_OBJECT_0))
        << "stop returned while the service process runs";
    // If the exit code cannot be read, this value stays and the check for 0 fails.
    DWORD exitCode = STILL_ACTIVE;
    GetExitCodeProcess(m_service->Handle(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
}

// Values of every type and size under each setting's name: a read succeeds only
// for a value of the setting's type that fits it (a number exactly), copies just
// the stored bytes, and leaves the buffer alone when it fails.
TEST(SettingsFuzz, ReadsOfValuesOfEveryTypeAndSize) {
    const DWORD types[] = {REG_NONE,  REG_SZ,        REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_DWORD_BIG_ENDIAN,
                           REG_LINK, REG_MULTI_SZ, REG_QWORD,     0x12345};
    const DWORD sizes[] = {0, 1, 2, 3, 4, 5, 8, 126, 127, 128, 129, 130, 260, 520, 4096};
    std::mt19937 random(kSeed);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const SettingDescriptor& row : kSettingsTable) {
        for (const DWORD type : types) {
            for (const DWORD size : sizes) {
                // Bytes that do not end in a null: the registry counts a null
                // just past a text's end in, as Windows does.
                std::vector<BYTE> stored(size + 2, 0xFF);
                // Only the first size bytes are random; the two extra 0xFF bytes stay, and they
                // also give data() a valid address when size is 0.
                for (DWORD i = 0; i < size; ++i) {
                    stored[i] = static_cast<BYTE>(random());
                }
                ASSERT_EQ(RegSetValueExW(key, row.name, 0, type, stored.data(), size), ERROR_SUCCESS);
                for (const DWORD bufferSize : {row.size - 1, row.size, row.size + 7}) {
                    for (const bool panel : {false, true}) {
                        SCOPED_TRACE(testing::Message() << "value " << ToUtf8(row.name) << " type " << type << " size "
                                                        << size << " buffer " << bufferSize << " panel " << panel);
                        // Sixteen guard bytes follow the size passed to the reader, so a write
                        // past the end shows up as a changed 0xCD.
                        std::vector<BYTE> buffer(bufferSize + 16, 0xCD);
                        const std::int32_t result = panel ? CCplRegUtil::ReadValue(row.id, buffer.data(), bufferSize)
                                                          : CmnRegUtil::ReadValue(row.id, buffer.data(), bufferSize);
                        // A number must have exactly four bytes, while other types may be shorter
                        // than the row: with a row of 128 bytes, 127 and 128 fit and 129 does not.
                        const bool fits = type == row.type && size <= row.size &&
                                          (row.type != REG_DWORD || size == sizeof(DWORD));
                        // A buffer smaller than the row is refused even if the stored value is
                        // short enough to fit in it.
                        if (bufferSize < row.size) {
                            EXPECT_EQ(result, kSettingsInvalidArgument);
                        } else {
                            EXPECT_EQ(result, fits ? kSettingsOk : kSettingsValueUnreadable);
                        }
                        // On failure nothing counts as copied, so the loop below expects every
                        // byte of the buffer, guard included, to be untouched.
                        const std::size_t copied = result == kSettingsOk ? size : 0;
                        EXPECT_EQ(std::memcmp(buffer.data(), stored.data(), copied), 0);
                        for (std::size_t i = copied; i < buffer.size(); ++i) {
                            ASSERT_EQ(buffer[i], 0xCD) << "byte " << i;
                        }
                    }
                }
            }
        }
    }
    RegCloseKey(key);
    RegDeleteKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, KEY_WOW64_64KEY, 0);
}

} // namespace
} // namespace EmuTest

// The service stands where a kernel driver stands: whatever one client sends,
// it answers with an error or drops that client, and keeps serving everyone
// else. One table of bad requests, each with the error its client sees.
#include "child_process.h"
#include "emulator_environment.h"
#include "protocol/pipe_messages.h"
#include "protocol/pipe_protocol.h"
#include "raw_client.h"
#include "seam_cycles.h"
#include "sync/unique_handle.h"

#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace EmuTest {
namespace {

using namespace EmuProtocol;

constexpr wchar_t kRacedUnitId[] = L"USB\\VID_7A33&PID_0D03&MI_00\\9&E3&0&0003";

class UntrustedClients : public CEmulatorTest {
protected:
    void SetUp() override {
        CEmulatorTest::SetUp();
        m_path = AddUnit(kUnitId);
        ASSERT_FALSE(m_path.empty());
    }

    // A new client is still served: a handle of its own and a command.
    void ExpectServing() {
        CUnitHandle unit(m_path);
        std::uint32_t rate = 0;
        EXPECT_TRUE(unit.ReadValue(IOCTL_ASIO_GET_SAMPLE_RATE, rate)) << "open error " << unit.OpenError();
        CEmulatorClient other;
        EXPECT_TRUE(other.Run(L"list")) << other.LastReply();
    }

    // IOCTL_ASIO_PREPARE_BUFFERS on an activated handle of its own: 0 or its error.
    DWORD Prepare(std::uint64_t eventValue, std::uint32_t inputMargin, std::uint32_t outputMargin) {
        CUnitHandle unit(m_path);
        BUFFER_SETUP setup = MakeSetup(256, nullptr, inputMargin, outputMargin);
        setup.dataEvent = eventValue;
        RING_POINTERS rings{};
        DWORD bytes = 0;
        DWORD error = 0;
        if (!unit.Request(IOCTL_ASIO_ACTIVATE) ||
            !unit.Request(IOCTL_ASIO_PREPARE_BUFFERS, &setup, sizeof(setup), &rings, sizeof(rings), bytes, error)) {
            return error != 0 ? error : ERROR_BAD_COMMAND;
        }
        return 0;
    }

    // Seam handles until the service takes no more: the error of the first refused one.
    DWORD OpenBeyondTheLimit() {
        std::vector<std::unique_ptr<CUnitHandle>> handles;
        while (handles.size() <= kMaxConnections) {
            handles.push_back(std::make_unique<CUnitHandle>(m_path));
            if (!handles.back()->Valid()) {
                // This program's command connection takes one of the slots.
                EXPECT_EQ(handles.size() - 1, kMaxConnections - 1);
                return handles.back()->OpenError();
            }
        }
        return 0;
    }

    // Commands naming a unit that another client adds and removes at the same
    // time: 0 when every one of them was answered.
    DWORD RaceCommandsWithRemove() {
        const std::wstring id = CEmulatorClient::Quote(kRacedUnitId);
        std::thread remover([&] {
            CEmulatorClient client;
            for (int i = 0; i < 40; ++i) {
                client.Run(L"add id=" + id);
                client.Run(L"remove " + id);
            }
        });
        DWORD result = 0;
        CEmulatorClient client;
        const std::wstring commands[] = {L"add id=" + id, L"set " + id + L" label=R", L"stats " + id,
                                         L"fault " + id + L" stall=0", L"clear " + id, L"remove " + id};
        for (int i = 0; i < 40; ++i) {
            for (const auto& command : commands) {
                const std::wstring reply = client.Command(command);
                if (reply.compare(0, 2, L"ok") != 0 && reply.compare(0, 14, L"error: no unit") != 0 &&
                    reply != L"error: a unit with this id exists\n") {
                    ADD_FAILURE() << "unexpected reply to a raced command: " << EmuProtocol::ToUtf8(reply);
                    result = ERROR_INVALID_DATA;
                }
            }
        }
        remover.join();
        return result;
    }

    std::wstring m_path;
};

struct CBadRequest {
    const char* what;
    std::function<DWORD()> send;
    DWORD expected;
};

std::uint64_t ValueOf(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

TEST_F(UntrustedClients, EachBadRequestGetsItsErrorAndTheServiceServesOthers) {
    const CUniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const CUniqueHandle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    HANDLE waitOnly = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event.Get(), GetCurrentProcess(), &waitOnly, SYNCHRONIZE, FALSE, 0));
    const CUniqueHandle eventWithoutModify(waitOnly);
    // Ring sizes in bytes: 8 bytes a frame, so this margin alone is 4 GiB, 0 in 32 bits.
    constexpr std::uint32_t kWrappingMargin = 0x20000000;
    constexpr std::uint32_t kHugeMargin = 10000000;

    const CBadRequest cases[] = {
        {"a command of the longest size a client may send",
         [] {
             std::vector<unsigned char> reply;
             return CRawClient().Exchange(ControlMessage(kMaxMessage), reply);
         },
         0},
        {"a command one byte longer",
         [] {
             std::vector<unsigned char> reply;
             return CRawClient().Exchange(ControlMessage(kMaxMessage + 1), reply);
         },
         ERROR_BROKEN_PIPE},
        {"an over-long request on an open handle",
         [&] {
             CRawClient client;
             const DWORD open = client.Open(m_path);
             return open != 0 ? open : client.Request(RequestMessage(IOCTL_ASIO_PING, kMaxPayload + 1, 0));
         },
         ERROR_BROKEN_PIPE},
        {"a request for more output than any request gets",
         [&] {
             CRawClient client;
             const DWORD open = client.Open(m_path);
             return open != 0 ? open : client.Request(RequestMessage(IOCTL_ASIO_GET_SAMPLE_RATE, 0, kMaxPayload + 1));
         },
         ERROR_INVALID_PARAMETER},
        {"one connection more than the service serves", [&] { return OpenBeyondTheLimit(); },
         ERROR_NO_SYSTEM_RESOURCES},
        {"margins 0", [&] { return Prepare(ValueOf(event.Get()), 0, 0); }, 0},
        {"an input margin that wraps the ring size",
         [&] { return Prepare(ValueOf(event.Get()), kWrappingMargin, 0); },
         ERROR_INVALID_PARAMETER},
        {"an output margin that wraps the ring size",
         [&] { return Prepare(ValueOf(event.Get()), 0, kWrappingMargin); },
         ERROR_INVALID_PARAMETER},
        {"a huge input margin", [&] { return Prepare(ValueOf(event.Get()), kHugeMargin, 0); },
         ERROR_INVALID_PARAMETER},
        {"a huge output margin", [&] { return Prepare(ValueOf(event.Get()), 0, kHugeMargin); },
         ERROR_INVALID_PARAMETER},
        {"input margin 0xFFFFFFFF",
         [&] { return Prepare(ValueOf(event.Get()), 0xFFFFFFFFu, 0); },
         ERROR_INVALID_PARAMETER},
        {"output margin 0xFFFFFFFF",
         [&] { return Prepare(ValueOf(event.Get()), 0, 0xFFFFFFFFu); },
         ERROR_INVALID_PARAMETER},
        {"a mutex as the data event", [&] { return Prepare(ValueOf(mutex.Get()), 0, 0); },
         ERROR_INVALID_HANDLE},
        {"an event handle without EVENT_MODIFY_STATE",
         [&] { return Prepare(ValueOf(eventWithoutModify.Get()), 0, 0); },
         ERROR_INVALID_HANDLE},
        {"-1 as the data event", [&] { return Prepare(~std::uint64_t{0}, 0, 0); },
         ERROR_INVALID_HANDLE},
        {"garbage as the data event", [&] { return Prepare(0x7FFFFFF0u, 0, 0); },
         ERROR_INVALID_HANDLE},
        {"commands on a unit removed concurrently", [&] { return RaceCommandsWithRemove(); },
         0},
    };
    for (const CBadRequest& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.send(), c.expected);
        ExpectServing();
    }
}

extern "C" NTSTATUS NTAPI NtOpenDirectoryObject(PHANDLE directory, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
extern "C" NTSTATUS NTAPI NtQueryDirectoryObject(HANDLE directory, PVOID buffer, ULONG length, BOOLEAN single,
                                                 BOOLEAN restart, PULONG context, PULONG returned);

// The names of the sections in the namespaces where processes look objects up
// by name (the session's and the machine's).
std::vector<std::wstring> NamedSections() {
    struct DIRECTORY_ENTRY {
        UNICODE_STRING name;
        UNICODE_STRING typeName;
    };
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    std::vector<std::wstring> sections;
    for (const std::wstring& path : {L"\\Sessions\\" + std::to_wstring(session) + L"\\BaseNamedObjects",
                                     std::wstring(L"\\BaseNamedObjects")}) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path.c_str());
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, 0, nullptr, nullptr);
        HANDLE directory = nullptr;
        constexpr ACCESS_MASK kDirectoryQuery = 0x0001;
        if (!NT_SUCCESS(NtOpenDirectoryObject(&directory, kDirectoryQuery, &attributes))) {
            ADD_FAILURE() << "cannot list " << ToUtf8(path);
            continue;
        }
        alignas(DIRECTORY_ENTRY) unsigned char buffer[4096];
        ULONG context = 0;
        for (BOOLEAN first = TRUE;; first = FALSE) {
            if (!NT_SUCCESS(NtQueryDirectoryObject(directory, buffer, sizeof(buffer), TRUE, first, &context, nullptr))) {
                break;
            }
            const auto* entry = reinterpret_cast<const DIRECTORY_ENTRY*>(buffer);
            if (std::wstring(entry->typeName.Buffer, entry->typeName.Length / sizeof(wchar_t)) == L"Section") {
                sections.emplace_back(entry->name.Buffer, entry->name.Length / sizeof(wchar_t));
            }
        }
        CloseHandle(directory);
    }
    return sections;
}

// A kernel driver maps a stream's rings into the process that prepared them and
// into no other: preparing puts no section anywhere another process could open
// it by name (the period stamps, which hold no samples, aside).
TEST_F(UntrustedClients, RingsAreSharedWithThePreparingProcessAlone) {
    const std::vector<std::wstring> before = NamedSections();
    const CUniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CUnitHandle unit(m_path);
    RING_POINTERS rings{};
    ASSERT_TRUE(unit.ActivateAndPrepare(MakeSetup(256, event.Get(), 0, 0), rings));
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_START));
    ASSERT_EQ(WaitForSingleObject(event.Get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    const auto* input = reinterpret_cast<const RING_HEADER*>(static_cast<std::uintptr_t>(rings.inputRing));
    EXPECT_GT(InterlockedCompareExchange(const_cast<LONG*>(&input->fill), 0, 0), 0) << "the rings are not shared";

    for (const std::wstring& name : NamedSections()) {
        if (std::find(before.begin(), before.end(), name) == before.end()) {
            EXPECT_EQ(name.rfind(L"orn6emu.stamps.", 0), 0u) << "a new named section: " << ToUtf8(name);
        }
    }
}

// Connections that never say what they are hold no slot for long: once they
// are dropped, the unit serves everyone else again.
TEST_F(UntrustedClients, SilentConnectionsAreDroppedSoOthersAreServedAgain) {
    std::vector<std::unique_ptr<CRawClient>> silent;
    for (DWORD i = 0; i < kMaxConnections; ++i) {
        silent.push_back(std::make_unique<CRawClient>());
    }
    const ULONGLONG deadline = GetTickCount64() + 4 * kFirstMessageWaitMs + 5000;
    bool served = false;
    while (!served && GetTickCount64() < deadline) {
        CUnitHandle unit(m_path);
        std::uint32_t rate = 0;
        served = unit.ReadValue(IOCTL_ASIO_GET_SAMPLE_RATE, rate);
    }
    EXPECT_TRUE(served) << "silent connections kept the unit from others";
    const auto stillServed = [&] {
        return std::count_if(silent.begin(), silent.end(), [](const auto& client) {
            return client->Connected() && PeekNamedPipe(client->Pipe(), nullptr, 0, nullptr, nullptr, nullptr);
        });
    };
    while (stillServed() != 0 && GetTickCount64() < deadline) {
        Sleep(50);
    }
    EXPECT_EQ(stillServed(), 0) << "silent connections still served";
}

// Stopping must end every connection, whatever state its client left it in,
// before the service object goes, and the program must end cleanly.
TEST_F(UntrustedClients, StopEndsEveryConnectionAndTheServiceEndsCleanly) {
    ASSERT_TRUE(m_emulator.Stop());
    CChildProcess service(L"..\\emu\\orn6emu.exe", L"--empty");
    ASSERT_TRUE(service.IsStarted());
    for (int i = 0; i < 150 && !m_emulator.IsRunning(); ++i) {
        Sleep(100);
    }
    const std::wstring path = AddUnit(kUnitId);
    const CUniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CUnitHandle streaming(path);
    BUFFER_SETUP setup = MakeSetup(256, event.Get(), 0, 0);
    RING_POINTERS rings{};
    ASSERT_TRUE(streaming.ActivateAndPrepare(setup, rings));
    ASSERT_TRUE(streaming.Request(IOCTL_ASIO_START));
    CRawClient silent;        // connected, never sends
    CRawClient openedAndIdle; // a handle that sends no request
    ASSERT_EQ(openedAndIdle.Open(path), 0u);
    // Clients still at work while the service stops; their failures are expected.
    std::thread busy([&] { RunSeamCycles(path, 2, 100); });
    Sleep(100);

    EXPECT_TRUE(m_emulator.Stop());
    EXPECT_EQ(WaitForSingleObject(service.Handle(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD exitCode = STILL_ACTIVE;
    GetExitCodeProcess(service.Handle(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
    busy.join();
    DWORD bytes = 0;
    DWORD error = 0;
    std::uint32_t rate = 0;
    EXPECT_FALSE(streaming.Request(IOCTL_ASIO_GET_SAMPLE_RATE, nullptr, 0, &rate, sizeof(rate), bytes, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DEVICE_REMOVED));
    ASSERT_TRUE(m_emulator.Start(L"--empty")) << m_emulator.LastReply();
}

} // namespace
} // namespace EmuTest

// What an emulator starts with: the default unit, or the units of a
// configuration file.
#include "emulator_environment.h"
#include "protocol/pipe_messages.h"
#include "protocol/pipe_protocol.h"

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace EmuTest {
namespace {

constexpr wchar_t kDefaultUnit[] = L"USB\\VID_7A11&PID_0B01&MI_00\\7&1A2B3C4D&0&0000";

class ServiceStart : public CEmulatorTest {
protected:
    // Restarts the emulator with `arguments`; the environment's empty emulator comes back afterwards.
    void Restart(const std::wstring& arguments) {
        ASSERT_TRUE(m_emulator.Stop());
        ASSERT_TRUE(m_emulator.Start(arguments)) << m_emulator.LastReply();
    }
    void TearDown() override {
        ASSERT_TRUE(m_emulator.Stop());
        ASSERT_TRUE(m_emulator.Start(L"--empty"));
        CEmulatorTest::TearDown();
    }
};

TEST_F(ServiceStart, DefaultUnitIsADuplexDsdUnit) {
    Restart(L"");
    CUnitHandle unit(m_emulator.ControlPath(kDefaultUnit));
    ASSERT_TRUE(unit.Valid()) << m_emulator.LastReply();
    RATE_RANGE range{};
    DWORD bytes = 0;
    DWORD error = 0;
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_GET_RATE_RANGE, nullptr, 0, &range, sizeof(range), bytes, error));
    EXPECT_EQ(range.minRate, 44100u);
    EXPECT_EQ(range.maxRate, 192000u);
    std::uint32_t dsd = 0;
    ASSERT_TRUE(unit.ReadValue(IOCTL_ASIO_GET_DSD_SUPPORT, dsd));
    EXPECT_NE(dsd, 0u);
    for (const std::uint32_t rate : {44100u, 96000u, 192000u}) {
        RATE_FORMAT format{rate, 0, 0, 0, 0};
        ASSERT_TRUE(
            unit.Request(IOCTL_ASIO_GET_RATE_FORMAT, &format, sizeof(format), &format, sizeof(format), bytes, error));
        const RATE_FORMAT expected{rate, 2, 32, 2, 32};
        EXPECT_EQ(0, std::memcmp(&format, &expected, sizeof(format))) << rate;
    }
    EXPECT_NE(m_emulator.LastReply().find(L"desc=\"ORVANE N6\""), std::wstring::npos);
}

TEST_F(ServiceStart, ConfigurationFileDescribesTheUnits) {
    wchar_t directory[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    const std::wstring file = std::wstring(directory) + L"orn6emu-test-units.txt";
    {
        std::wofstream config(file.c_str());
        config << L"# two units\n"
               << L"add id=" << kUnitId << L" label=A desc=\"Unit A\"\n"
               << L"\n"
               << L"add id=" << kSecondUnitId << L" label=B format=48000:2x24:4x32 signal=counter\n";
    }
    Restart(L"--config \"" + file + L"\"");
    DeleteFileW(file.c_str());
    ASSERT_TRUE(m_emulator.Run(L"list"));
    EXPECT_NE(m_emulator.LastReply().find(L"desc=\"Unit A\" label=\"A\""), std::wstring::npos) << m_emulator.LastReply();
    CUnitHandle second(m_emulator.ControlPath(kSecondUnitId));
    RATE_FORMAT format{48000, 0, 0, 0, 0};
    DWORD bytes = 0;
    DWORD error = 0;
    ASSERT_TRUE(
        second.Request(IOCTL_ASIO_GET_RATE_FORMAT, &format, sizeof(format), &format, sizeof(format), bytes, error));
    EXPECT_EQ(format.outputBits, 24u);
    EXPECT_EQ(format.inputChannels, 4u);
    EXPECT_TRUE(m_emulator.ControlPath(kDefaultUnit).empty()) << "a configuration replaces the default unit";
}

// `stop` is done when the service's process has ended, not when its pipe has
// gone: a service that answers and lets go of its pipe but lives on is reported.
TEST_F(ServiceStart, StopWaitsForTheServiceProcessToEnd) {
    ASSERT_TRUE(m_emulator.Stop());
    // The stand-in is this process, which goes on after it answered "stop".
    const HANDLE pipe = CreateNamedPipeW(EmuProtocol::kPipeName, PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::thread standIn([pipe] {
        if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            // Answers until the client hangs up, as the service does after "stop":
            // disconnecting at once would drop a reply the client has not read yet.
            std::vector<unsigned char> command;
            while (EmuProtocol::ReadMessage(pipe, command)) {
                EmuProtocol::WriteMessage(pipe, "ok\n", 3);
            }
        }
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
    });
    CEmulatorClient client;
    EXPECT_FALSE(client.Stop(1000));
    EXPECT_NE(client.LastReply().find(L"did not end"), std::wstring::npos) << EmuProtocol::ToUtf8(client.LastReply());
    // A stand-in that no client reached still waits for one: this one lets it go.
    const HANDLE late = CreateFileW(EmuProtocol::kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
    if (late != INVALID_HANDLE_VALUE) {
        CloseHandle(late);
    }
    standIn.join();
}

} // namespace
} // namespace EmuTest

// The driver is exclusive on the machine: a host in another process that has it
// initialised keeps it, and this process gets it once that host lets go of it,
// also when that host is killed.
#include <gtest/gtest.h>

#include <string>

#include "emulator_fixture.h"
#include "registered_driver.h"
#include "second_host_events.h"
#include "sync/named_objects.h"
#include "sync/unique_handle.h"

namespace {

using namespace DriverTest;

const std::wstring kUnit = L"ROOT\\MEDIA\\9&E0";
// Long enough for a Wine process to start; only a hang ends a wait this long.
constexpr DWORD kStartWaitMs = 60000;

class CSecondHostProcess {
public:
    CSecondHostProcess() {
        wchar_t self[MAX_PATH];
        const std::wstring path(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
        std::wstring commandLine = L"\"" + path.substr(0, path.find_last_of(L'\\') + 1) + L"asio_second_host.exe\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &info)) {
            ::CloseHandle(info.hThread);
            m_process.Reset(info.hProcess);
        }
    }
    CSecondHostProcess(const CSecondHostProcess&) = delete;
    CSecondHostProcess& operator=(const CSecondHostProcess&) = delete;
    ~CSecondHostProcess() {
        if (m_process && ::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT) {
            Kill();
        }
    }

    HANDLE Handle() const { return m_process.Get(); }
    DWORD Wait() {
        ::WaitForSingleObject(m_process.Get(), INFINITE);
        DWORD exitCode = STILL_ACTIVE;
        ::GetExitCodeProcess(m_process.Get(), &exitCode);
        return exitCode;
    }
    // Ends it at once, as a crash would.
    void Kill() {
        ::TerminateProcess(m_process.Get(), 99);
        ::WaitForSingleObject(m_process.Get(), INFINITE);
    }

private:
    CUniqueHandle m_process;
};

class SecondHost : public TestSupport::CEmulatorTest {
protected:
    void SetUp() override {
        CEmulatorTest::SetUp();
        ASSERT_TRUE(m_ready && m_release);
        AddUnit(kUnit, L"in=4x32 out=2x32");
        ASSERT_EQ(CreateDriver(m_driver), S_OK);
    }
    void TearDown() override {
        m_driver.Reset();
        CEmulatorTest::TearDown();
    }

    // Starts the other host and waits until it has the driver initialised.
    void StartOtherHost() {
        const HANDLE waits[] = {m_ready.Get(), m_other.Handle()};
        ASSERT_NE(m_other.Handle(), nullptr) << "cannot start the second host";
        const DWORD result = ::WaitForMultipleObjects(2, waits, FALSE, kStartWaitMs);
        ASSERT_EQ(result, WAIT_OBJECT_0) << "the second host ended with " << m_other.Wait();
    }

    void ExpectRefused() {
        EXPECT_EQ(m_driver->init(nullptr), ASIOFalse);
        EXPECT_EQ(ErrorMessage(m_driver.Get()), "Used by another ASIO host\n");
        long in = -1;
        long out = -1;
        EXPECT_EQ(m_driver->getChannels(&in, &out), ASE_NotPresent);
        // The failed attempt left the other host's signs of activity alone.
        const CUniqueHandle active(::OpenEventW(SYNCHRONIZE, FALSE, kDriverActivityEventName));
        ASSERT_TRUE(active);
        EXPECT_EQ(::WaitForSingleObject(active.Get(), 0), WAIT_OBJECT_0);
    }

    void ExpectInitialised() {
        ASSERT_EQ(m_driver->init(nullptr), ASIOTrue) << ErrorMessage(m_driver.Get());
        long in = -1;
        long out = -1;
        EXPECT_EQ(m_driver->getChannels(&in, &out), ASE_OK);
        EXPECT_EQ(in, 4);
        EXPECT_EQ(out, 2);
    }

    const CUniqueHandle m_ready{::CreateEventW(nullptr, TRUE, FALSE, kSecondHostReadyEvent)};
    const CUniqueHandle m_release{::CreateEventW(nullptr, TRUE, FALSE, kSecondHostReleaseEvent)};
    CComRef<IASIO> m_driver;
    CSecondHostProcess m_other;
};

TEST_F(SecondHost, GetsTheDriverOnceTheFirstHostReleasesIt) {
    StartOtherHost();
    ExpectRefused();
    ::SetEvent(m_release.Get());
    EXPECT_EQ(m_other.Wait(), kSecondHostOk);
    ExpectInitialised();
}

TEST_F(SecondHost, GetsTheDriverOnceTheFirstHostIsKilled) {
    StartOtherHost();
    ExpectRefused();
    m_other.Kill();
    ExpectInitialised();
}

} // namespace

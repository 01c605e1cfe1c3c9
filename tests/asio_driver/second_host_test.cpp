// The driver is exclusive on the machine: a host in another process that has it
// initialised keeps it, and this process gets it once that host lets go of it,
// also when that host is killed.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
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

// asio_second_host.exe: initialises the driver in a process of its own.
class CSecondHostProcess : public CChildProcess {
public:
    CSecondHostProcess() : CChildProcess(L"asio_second_host.exe") {}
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

// Only an object that brought the driver up normalises the stored rate when it
// goes; a host that probed the driver, failed or was turned away leaves the rate
// of the host that streams alone.
TEST_F(SecondHost, OnlyAnObjectThatInitialisedNormalisesTheStoredRate) {
    enum class Object { Refused, NeverInitialised, FailedInit, Initialised };
    struct Stored {
        DWORD value;
        DWORD normalised;
    };
    const Stored stored[] = {{2822400, 88200}, {12345, 44100}, {48000, 48000}, {5644800, 176400}};
    const auto check = [&](Object kind, const char* what) {
        for (const Stored& s : stored) {
            SCOPED_TRACE(::testing::Message() << what << ", stored " << s.value);
            StoreSamplingRate(s.value);
            CComRef<IASIO> driver;
            ASSERT_EQ(CreateDriver(driver), S_OK);
            if (kind == Object::Initialised) {
                ASSERT_EQ(driver->init(nullptr), ASIOTrue) << ErrorMessage(driver.Get());
            } else if (kind != Object::NeverInitialised) {
                ASSERT_EQ(driver->init(nullptr), ASIOFalse);
            }
            driver.Reset();
            EXPECT_EQ(StoredSamplingRate(), kind == Object::Initialised ? s.normalised : s.value);
        }
    };
    m_driver.Reset();
    StartOtherHost();
    check(Object::Refused, "refused second host");
    ::SetEvent(m_release.Get());
    EXPECT_EQ(m_other.Wait(), kSecondHostOk);

    check(Object::NeverInitialised, "never initialised");
    ASSERT_TRUE(m_emulator.Unplug(kUnit));
    check(Object::FailedInit, "failed init");
    ASSERT_TRUE(m_emulator.Plug(kUnit));
    check(Object::Initialised, "initialised");
}

TEST_F(SecondHost, GetsTheDriverOnceTheFirstHostIsKilled) {
    StartOtherHost();
    ExpectRefused();
    m_other.Kill();
    ExpectInitialised();
}

} // namespace

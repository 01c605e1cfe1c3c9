// The driver object created through COM as a host creates it, against emulated
// units: init and its failures, the calls a host may make before init, the
// bounded texts, the stored rate at destruction and the control panel start.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "emulator_fixture.h"
#include "panel_stub_events.h"
#include "registered_driver.h"
#include "registration/control_panel_launch.h"
#include "sync/named_objects.h"
#include "sync/settings_notice.h"
#include "sync/unique_handle.h"

namespace {

using namespace DriverTest;

const std::wstring kUnit = L"ROOT\\MEDIA\\9&D0";
constexpr char kUnsupportedBits[] = "Unsupported bits per sample.\n";
constexpr char kNoChannel[] = "No channel\n";
// An upper bound, not a delay: the waits below return as soon as their condition holds, so only a
// failing run lasts this long.
constexpr DWORD kStartWaitMs = 30000;

// Each test starts with a driver object that was created but not initialised, and with 44100 as
// the stored rate. The test adds its own units and calls init itself, so it decides what the
// driver finds.
class DriverLifecycle : public TestSupport::CEmulatorTest {
protected:
    void SetUp() override {
        CEmulatorTest::SetUp();
        StoreSamplingRate(44100);
        ASSERT_EQ(CreateDriver(m_driver), S_OK);
    }
    void TearDown() override {
        // The driver goes before the base class tears down, the reverse of SetUp, since a test may
        // leave it initialised on an emulated unit.
        m_driver.Reset();
        CEmulatorTest::TearDown();
    }

    void ExpectChannels(long inputs, long outputs) {
        // Both counts start at -1, so a call that returns ASE_OK without writing them fails the
        // comparison.
        long in = -1;
        long out = -1;
        EXPECT_EQ(m_driver->getChannels(&in, &out), ASE_OK);
        EXPECT_EQ(in, inputs);
        EXPECT_EQ(out, outputs);
    }

    CComRef<IASIO> m_driver;
};

// The refused second init must not undo the first one, so channels and rate are asked for again
// after it.
TEST_F(DriverLifecycle, InitTwiceRefusesTheSecondAndKeepsWorking) {
    AddUnit(kUnit);
    ASSERT_EQ(m_driver->init(nullptr), ASIOTrue) << ErrorMessage(m_driver.Get());
    EXPECT_EQ(ErrorMessage(m_driver.Get()), "");
    EXPECT_EQ(m_driver->init(nullptr), ASIOFalse);
    EXPECT_EQ(ErrorMessage(m_driver.Get()), "ASIO driver was initialized before this time.\n");
    ExpectChannels(2, 2);
    ASIOSampleRate rate = 0;
    EXPECT_EQ(m_driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100.0);
}

TEST_F(DriverLifecycle, InitWithoutUnitFailsUntilOneIsPlugged) {
    // Four inputs and six outputs differ on purpose: swapped counts would show in ExpectChannels.
    AddUnit(kUnit, L"plugged=0 in=4x32 out=6x32");
    EXPECT_EQ(m_driver->init(nullptr), ASIOFalse);
    EXPECT_EQ(ErrorMessage(m_driver.Get()), "No device\n");
    long in = -1;
    long out = -1;
    EXPECT_EQ(m_driver->getChannels(&in, &out), ASE_NotPresent);

    // The same object is initialised again, so a failed init must leave it in a state from which
    // another attempt can succeed.
    ASSERT_TRUE(m_emulator.Plug(kUnit));
    ASSERT_EQ(m_driver->init(nullptr), ASIOTrue) << ErrorMessage(m_driver.Get());
    ExpectChannels(4, 6);
}

// The handle is a temporary that goes at the end of the statement. A named mutex lives as long as
// some handle to it is open, so a handle kept here would defeat the later checks that it is gone.
bool MutexExists(const wchar_t* name) { return static_cast<bool>(CUniqueHandle(::OpenMutexW(SYNCHRONIZE, FALSE, name))); }

// Signalled within `waitMs`; a missing event counts as not signalled.
bool EventSignalled(const wchar_t* name, DWORD waitMs = 0) {
    // Opened, not created, so the check cannot bring the event into being itself. The wait covers
    // only the signalling: an event that does not exist yet gives false at once, even with a long
    // `waitMs`.
    const CUniqueHandle event(::OpenEventW(SYNCHRONIZE, FALSE, name));
    return event && ::WaitForSingleObject(event.Get(), waitMs) == WAIT_OBJECT_0;
}

TEST_F(DriverLifecycle, NamedObjectsLiveFromInitToRelease) {
    AddUnit(kUnit, L"plugged=0");
    EXPECT_FALSE(MutexExists(kSingleHostMutexName));
    ASSERT_EQ(m_driver->init(nullptr), ASIOFalse);
    // A failed init closes everything it opened: other hosts are not locked out.
    EXPECT_FALSE(MutexExists(kSingleHostMutexName));
    EXPECT_FALSE(EventSignalled(kDriverActivityEventName));
    EXPECT_FALSE(EventSignalled(kPresenceEventName));

    ASSERT_TRUE(m_emulator.Plug(kUnit));
    ASSERT_EQ(m_driver->init(nullptr), ASIOTrue) << ErrorMessage(m_driver.Get());
    EXPECT_TRUE(MutexExists(kSingleHostMutexName));
    // Asked without waiting, so the activity event must be signalled by the time init returns. The
    // presence event below may be signalled later, but must exist by then.
    EXPECT_TRUE(EventSignalled(kDriverActivityEventName));
    // The watcher thread tells the panel that a driver listens once it runs.
    EXPECT_TRUE(EventSignalled(kPresenceEventName, kStartWaitMs));

    m_driver.Reset();
    // None of these three checks waits: the objects must be gone once the last reference is
    // released, or a host starting right afterwards could still find them.
    EXPECT_FALSE(MutexExists(kSingleHostMutexName));
    EXPECT_FALSE(EventSignalled(kDriverActivityEventName));
    EXPECT_FALSE(EventSignalled(kPresenceEventName));
}

// One driver object goes through all the cases, so each case also checks that the refusal before
// it left nothing behind that changes the next answer.
TEST_F(DriverLifecycle, UnitsTheDriverCannotUseFailInit) {
    struct Case {
        const char* what;
        const wchar_t* settings;
        const wchar_t* faults;  // null: none
        const char* text;
    };
    const Case cases[] = {
        {"refuses the rate", L"", L"refuse-rate", kNoChannel},
        {"has no channels", L"in=0x32 out=0x32", nullptr, kNoChannel},
        {"8-bit samples", L"in=2x8 out=2x8", nullptr, kUnsupportedBits},
        {"8-bit inputs only", L"in=2x8 out=2x32", nullptr, kUnsupportedBits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from an emulator without the previous case's unit and fault, so that
        // kUnit can be added again with other settings.
        ASSERT_TRUE(m_emulator.Reset());
        AddUnit(kUnit, c.settings);
        if (c.faults != nullptr) {
            ASSERT_TRUE(m_emulator.Fault(kUnit, c.faults)) << m_emulator.LastReply();
        }
        EXPECT_EQ(m_driver->init(nullptr), ASIOFalse);
        EXPECT_EQ(ErrorMessage(m_driver.Get()), c.text);
        long in = -1;
        long out = -1;
        EXPECT_EQ(m_driver->getChannels(&in, &out), ASE_NotPresent);
        // Still -1: a refused call must leave the host's variable alone, not set it to zero.
        EXPECT_EQ(in, -1);
    }
    // The object stays usable: a unit it can use brings it up.
    ASSERT_TRUE(m_emulator.Reset());
    AddUnit(kUnit);
    EXPECT_EQ(m_driver->init(nullptr), ASIOTrue) << ErrorMessage(m_driver.Get());
}

// Out-parameters filled with a pattern that no call writes.
struct OutParameters {
    // The fill covers the whole object, padding included, which is what lets Untouched compare raw
    // bytes. The members must therefore stay plain data: a std::string among them would be
    // destroyed by the memset.
    OutParameters() { std::memset(this, 0xA5, sizeof *this); }
    bool Untouched() const {
        // Built by the same constructor, so the pattern is written down only once. A call that
        // happened to write 0xA5 bytes would go unnoticed.
        const OutParameters fresh;
        return std::memcmp(this, &fresh, sizeof *this) == 0;
    }

    // Shared by the calls that return longs: getBufferSize uses all four, getChannels and
    // getLatencies the first two, getClockSources the first as its count.
    long values[4];
    ASIOSampleRate rate;
    ASIOClockSource clock;
    ASIOSamples samples;
    ASIOTimeStamp timeStamp;
    ASIOChannelInfo channel;
    ASIOBufferInfo buffer;
    ASIOCallbacks callbacks;
};

// Runs the whole table twice on one object, before any init and after a failed one. Both states
// must refuse alike and write nothing.
TEST_F(DriverLifecycle, CallsThatNeedInitAreRefusedBeforeIt) {
    struct Call {
        const char* what;
        std::function<ASIOError(IASIO*, OutParameters&)> call;
    };
    const Call calls[] = {
        {"getChannels", [](IASIO* d, OutParameters& p) { return d->getChannels(&p.values[0], &p.values[1]); }},
        {"getLatencies", [](IASIO* d, OutParameters& p) { return d->getLatencies(&p.values[0], &p.values[1]); }},
        {"getBufferSize",
         [](IASIO* d, OutParameters& p) {
             return d->getBufferSize(&p.values[0], &p.values[1], &p.values[2], &p.values[3]);
         }},
        {"canSampleRate", [](IASIO* d, OutParameters&) { return d->canSampleRate(44100.0); }},
        {"getSampleRate", [](IASIO* d, OutParameters& p) { return d->getSampleRate(&p.rate); }},
        {"setSampleRate", [](IASIO* d, OutParameters&) { return d->setSampleRate(48000.0); }},
        {"getClockSources", [](IASIO* d, OutParameters& p) { return d->getClockSources(&p.clock, &p.values[0]); }},
        {"setClockSource", [](IASIO* d, OutParameters&) { return d->setClockSource(0); }},
        {"getSamplePosition",
         [](IASIO* d, OutParameters& p) { return d->getSamplePosition(&p.samples, &p.timeStamp); }},
        {"getChannelInfo", [](IASIO* d, OutParameters& p) { return d->getChannelInfo(&p.channel); }},
        {"createBuffers",
         [](IASIO* d, OutParameters& p) { return d->createBuffers(&p.buffer, 1, 256, &p.callbacks); }},
        {"disposeBuffers", [](IASIO* d, OutParameters&) { return d->disposeBuffers(); }},
        {"start", [](IASIO* d, OutParameters&) { return d->start(); }},
        // Allowed in every state, but with no unit opened there is nothing powered to stop.
        {"stop", [](IASIO* d, OutParameters&) { return d->stop(); }},
    };
    AddUnit(kUnit, L"plugged=0");
    // The order matters: once init was called, the object cannot return to the never initialised
    // state.
    for (const bool afterFailedInit : {false, true}) {
        SCOPED_TRACE(afterFailedInit ? "after a failed init" : "never initialised");
        if (afterFailedInit) {
            ASSERT_EQ(m_driver->init(nullptr), ASIOFalse);
        }
        for (const Call& c : calls) {
            SCOPED_TRACE(c.what);
            // New for each call, so that a write by one call is not blamed on the next.
            OutParameters parameters;
            EXPECT_EQ(c.call(m_driver.Get(), parameters), ASE_NotPresent);
            EXPECT_TRUE(parameters.Untouched());
        }
        // These three need no unit and answer the same in both states. By ASIO's convention future
        // reports success as ASE_SUCCESS, not as ASE_OK.
        EXPECT_EQ(m_driver->outputReady(), ASE_OK);
        EXPECT_EQ(m_driver->future(kAsioCanTimeInfo, nullptr), ASE_SUCCESS);
        EXPECT_EQ(m_driver->getDriverVersion(), 1);
    }
    // The refused calls changed nothing: init still brings the driver up at the stored rate.
    ASSERT_TRUE(m_emulator.Plug(kUnit));
    ASSERT_EQ(m_driver->init(nullptr), ASIOTrue) << ErrorMessage(m_driver.Get());
    ASIOSampleRate rate = 0;
    EXPECT_EQ(m_driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100.0);
    // The table asked for 48000 through setSampleRate. A refused call that still stored its rate
    // would show here.
    EXPECT_EQ(StoredSamplingRate(), 44100u);
}

TEST_F(DriverLifecycle, TextsStayInsideTheHostsBuffers) {
    struct Case {
        const char* what;
        std::function<void(IASIO*, char*)> call;
        const char* text;
        std::size_t limit;
    };
    AddUnit(kUnit);
    ASSERT_EQ(m_driver->init(nullptr), ASIOTrue);
    // Refused on purpose: the second init supplies the known error text that the first case reads.
    ASSERT_EQ(m_driver->init(nullptr), ASIOFalse);
    const Case cases[] = {
        {"error message", [](IASIO* d, char* text) { d->getErrorMessage(text); },
         "ASIO driver was initialized before this time.\n", 124},
        {"driver name", [](IASIO* d, char* text) { d->getDriverName(text); }, "ORVANE N6 ASIO Driver", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Larger than both limits, so a write past the limit lands in bytes the loop below
        // inspects instead of in other stack memory.
        char buffer[256];
        std::memset(buffer, 0xEE, sizeof buffer);
        c.call(m_driver.Get(), buffer);
        EXPECT_STREQ(buffer, c.text);
        // Nothing beyond the terminator, and never past the limit.
        std::size_t firstWritten = sizeof buffer;
        std::size_t lastWritten = 0;
        // Starts behind the terminator. The driver name has 21 characters, so its terminator is at
        // index 21 and indices 22 to 255 must still hold 0xEE. Zero padding up to the 32-byte
        // limit would be found as well, with firstWritten 22 and lastWritten 31.
        for (std::size_t i = std::strlen(c.text) + 1; i < sizeof buffer; ++i) {
            if (static_cast<unsigned char>(buffer[i]) != 0xEE) {
                firstWritten = std::min(firstWritten, i);
                lastWritten = i;
            }
        }
        // firstWritten keeps its start value only when no changed byte was found. This is stricter
        // than the limit, which serves only the failure text.
        EXPECT_EQ(firstWritten, sizeof buffer) << "bytes written up to " << lastWritten << ", limit " << c.limit;
    }
}

TEST_F(DriverLifecycle, DestructionLeavesAUsableStoredRate) {
    struct Case {
        DWORD stored;
        DWORD expected;
        bool init;
    };
    // After an init, 5644800 becomes 176400, a 32nd of it, 12345 becomes 44100, and 48000 stays as
    // it is.
    const Case cases[] = {
        {5644800, 176400, true},
        {12345, 44100, true},
        {48000, 48000, true},
        // An object that never brought the driver up leaves the stored rate alone.
        {2822400, 2822400, false},
        {1, 1, false},
    };
    AddUnit(kUnit);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.stored << (c.init ? " with init" : " without init"));
        // Needed in the first round for the object SetUp created; later rounds find the reference
        // empty. It comes before the rate is stored, so that no older object is destroyed between
        // storing and checking.
        m_driver.Reset();
        StoreSamplingRate(c.stored);
        ASSERT_EQ(CreateDriver(m_driver), S_OK);
        if (c.init) {
            ASSERT_EQ(m_driver->init(nullptr), ASIOTrue) << ErrorMessage(m_driver.Get());
        }
        // Separates the two moments: init must leave the stored value alone, and only the release
        // that follows may change it.
        EXPECT_EQ(StoredSamplingRate(), c.stored) << "changed before the object went";
        m_driver.Reset();
        EXPECT_EQ(StoredSamplingRate(), c.expected);
    }
}

// The sample type the driver reports for input 0, or nullopt when it offers no channels.
std::optional<ASIOSampleType> ReportedType(IASIO* driver) {
    long in = 0;
    long out = 0;
    if (driver->getChannels(&in, &out) != ASE_OK) {
        return std::nullopt;
    }
    // The channel number and direction are inputs of getChannelInfo and must be set before the
    // call; the rest starts as zero.
    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = ASIOTrue;
    EXPECT_EQ(driver->getChannelInfo(&info), ASE_OK);
    return info.type;
}

// The panel selects another unit while no host holds buffers: the driver reloads
// its settings and must then describe the new unit exactly as a fresh init would,
// or refuse it as init would.
TEST_F(DriverLifecycle, AReloadDescribesTheNewUnitAsInitWould) {
    const std::wstring other = L"ROOT\\MEDIA\\9&D1";
    for (const int bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(::testing::Message() << bits << "-bit unit");
        m_driver.Reset();
        ASSERT_TRUE(m_emulator.Reset());
        // The first unit has 2 + 2 channels and the other 4 + 4. At 32 bits both report the same
        // sample type, so only the counts show that the reload took place.
        AddUnit(kUnit, L"in=2x32 out=2x32");
        const std::wstring width = std::to_wstring(bits);
        AddUnit(other, L"in=4x" + width + L" out=4x" + width);
        StoreSelectedUnit(kUnit);
        ASSERT_EQ(CreateDriver(m_driver), S_OK);
        ASSERT_EQ(m_driver->init(nullptr), ASIOTrue) << ErrorMessage(m_driver.Get());
        ASSERT_EQ(ReportedType(m_driver.Get()), ASIOSTInt32LSB);

        // The watcher listens once the presence event is set.
        ASSERT_TRUE(EventSignalled(kPresenceEventName, kStartWaitMs));
        // Stored before the notice is given; the other way round the driver could reload while the
        // old unit is still selected.
        StoreSelectedUnit(other);
        ASSERT_TRUE(NotifySettingsChanged());
        // The reload has happened once the driver no longer shows the first unit's 2 + 2 channels.
        long in = 2;
        long out = 2;
        const ULONGLONG deadline = ::GetTickCount64() + kStartWaitMs;
        while (in == 2 && out == 2 && ::GetTickCount64() < deadline) {
            ::Sleep(20);
            // The result is ignored on purpose. After a reload that refuses the unit the call is
            // expected to set both counts to 0, which ends the loop just as 4 and 4 do.
            m_driver->getChannels(&in, &out);
        }
        ASSERT_FALSE(in == 2 && out == 2) << "the driver did not reload";
        // Taken now because the reloaded object is released next; the fresh object is then
        // measured against this value.
        const std::optional<ASIOSampleType> reloaded = ReportedType(m_driver.Get());

        // The selection still names the other unit, so the new object opens it directly, without a
        // reload. Its answer decides which branch applies, so the loop needs no list of supported
        // widths.
        m_driver.Reset();
        ASSERT_EQ(CreateDriver(m_driver), S_OK);
        const bool freshInit = m_driver->init(nullptr) == ASIOTrue;
        if (!freshInit) {
            EXPECT_EQ(ErrorMessage(m_driver.Get()), kUnsupportedBits);
            EXPECT_EQ(reloaded, std::nullopt) << "the reload accepted a unit init refuses";
            EXPECT_EQ(in, 0);
            EXPECT_EQ(out, 0);
        } else {
            // Both sides are optionals: a reload that refused a unit init accepts gives nullopt on
            // the left and fails here too.
            EXPECT_EQ(reloaded, ReportedType(m_driver.Get()));
            EXPECT_EQ(in, 4);
            EXPECT_EQ(out, 4);
        }
    }
}

std::wstring StubPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring self(path, length);
    return self.substr(0, self.find_last_of(L'\\') + 1) + kPanelStubFileName;
}

// Waits until no stand-in panel runs any more.
void AwaitStubsGone() {
    // The snapshot lists the processes of this moment. A panel that starts later is missed, so the
    // test first waits for the started event where it expects one.
    const CUniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry)) {
        if (::lstrcmpiW(entry.szExeFile, kPanelStubFileName) == 0) {
            // A process that ended since the snapshot can no longer be opened and counts as gone.
            const CUniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
            if (process) {
                ::WaitForSingleObject(process.Get(), kStartWaitMs);
            }
        }
    }
}

TEST_F(DriverLifecycle, ControlPanelStartsTheProgramOfTheSetupKey) {
    struct Case {
        const char* what;
        std::optional<std::wstring> path;  // nullopt: no value
        bool starts;
    };
    const Case cases[] = {
        {"no setup value", std::nullopt, false},
        {"missing file", L"C:\\no-such-folder\\orn6asiocpl.exe", false},
        {"the program", StubPath(), true},
    };
    // Both are manual-reset events: once set they stay set until the test resets them, so it does
    // not matter whether the other side is already waiting. They exist before the first panel can
    // start.
    const CUniqueHandle started(::CreateEventW(nullptr, TRUE, FALSE, kPanelStubStartedEvent));
    const CUniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, kPanelStubReleaseEvent));
    ASSERT_TRUE(started && release);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HKEY key = nullptr;
        // The 64-bit view is named explicitly, so a 32-bit build of the test writes the same key.
        // Writing below HKEY_LOCAL_MACHINE normally takes administrator rights.
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSetupKeyPath, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The stored size counts the terminator, in bytes. Without a path the value is deleted, so
        // one left by an earlier run cannot start anything.
        if (c.path.has_value()) {
            ::RegSetValueExW(key, kControlPanelValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(c.path->c_str()),
                             static_cast<DWORD>((c.path->size() + 1) * sizeof(wchar_t)));
        } else {
            ::RegDeleteValueW(key, kControlPanelValue);
        }
        ::RegCloseKey(key);

        // ASE_OK is expected in all three cases, so the result does not tell whether a program
        // started; only the event does.
        EXPECT_EQ(m_driver->controlPanel(), ASE_OK);
        if (c.starts) {
            EXPECT_EQ(::WaitForSingleObject(started.Get(), kStartWaitMs), WAIT_OBJECT_0);
        }
        ::SetEvent(release.Get());
        // The release event must be set before this wait and reset only after it: a panel still
        // waiting for it would otherwise stay and hold up the test.
        AwaitStubsGone();
        ::ResetEvent(release.Get());
        ::ResetEvent(started.Get());
    }
}

} // namespace

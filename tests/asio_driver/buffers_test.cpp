// The host's double buffers through the driver loaded as hosts load it, against
// emulated units: what the units are asked to prepare, the checks of
// createBuffers, failures that leave nothing behind, isActive, and a rate
// change while buffers exist.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buffer_infos.h"
#include "driver_description.h"
#include "emulator_fixture.h"
#include "registered_driver.h"
#include "test_host.h"

namespace {

using namespace DriverTest;

// The one unit these tests add, disturb and read statistics from.
const std::wstring kUnit = L"ROOT\\MEDIA\\9&B0";
constexpr wchar_t kAllocationCountdown[] = L"ORN6_FAIL_HOST_ALLOCATION";
// The rate and buffer-size step every test starts at.
constexpr DWORD kRate = 44100;
constexpr DWORD kIndex = 3;
// 64 times 44100, the sample rate of DSD64.
constexpr double kDsd64Rate = 2822400;
// Binary 10010110 has as many ones as zeros, which averages to no signal in DSD.
constexpr unsigned char kDsdSilence = 0x96;

// Fixture that stores known settings but creates no driver. Each test first adds its unit and
// changes settings or the host's answers, and then calls Init, so the driver meets the final state
// from its first call.
class Buffers : public TestSupport::CEmulatorTest {
protected:
    void SetUp() override {
        CEmulatorTest::SetUp();
        StoreSamplingRate(kRate);
        StoreBufferSizeIndex(kIndex);
        // The test host is shared by the tests, so its counts would otherwise carry over from the
        // one before.
        CTestHost::Instance().Reset();
    }
    // Runs even when a test stopped early at a fatal assertion, so a countdown left in the
    // environment cannot fail allocations in a later test. The driver is released before the base
    // class cleans up.
    void TearDown() override {
        ::SetEnvironmentVariableW(kAllocationCountdown, nullptr);
        m_driver.Reset();
        CEmulatorTest::TearDown();
    }

    // A new driver object, initialised against the unit.
    void Init() {
        // The process can hold only one driver object, so an earlier one has to go before the next
        // is created.
        m_driver.Reset();
        ASSERT_EQ(CreateDriver(m_driver), S_OK);
        ASSERT_EQ(m_driver->init(nullptr), ASIOTrue) << ErrorMessage(m_driver.Get());
    }

    // The size follows the rate and the format, so tests ask again after changing either one.
    long PreferredSize() {
        long minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
        EXPECT_EQ(m_driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
        return preferred;
    }

    // Entries for every input, then every output.
    std::vector<ASIOBufferInfo> AllChannels() {
        long inputs = 0, outputs = 0;
        EXPECT_EQ(m_driver->getChannels(&inputs, &outputs), ASE_OK);
        return EveryChannel(inputs, outputs);
    }

    // Returns the driver's answer unchecked, because many callers expect a refusal. On success the
    // buffer addresses are in infos.
    ASIOError Create(std::vector<ASIOBufferInfo>& infos, long size) {
        return m_driver->createBuffers(infos.data(), static_cast<long>(infos.size()), size,
                                       CTestHost::Instance().Callbacks());
    }

    // getChannelInfo reads the channel and direction from the same structure that it fills, so
    // both are set before the call.
    bool IsActive(bool isInput, long channel) {
        ASIOChannelInfo info{};
        info.channel = channel;
        info.isInput = isInput ? ASIOTrue : ASIOFalse;
        EXPECT_EQ(m_driver->getChannelInfo(&info), ASE_OK);
        return info.isActive == ASIOTrue;
    }

    // A name the emulator does not list reads as 0, so a request that was not made needs no
    // separate check.
    std::uint64_t Stat(const wchar_t* name) {
        const auto stats = m_emulator.Statistics(kUnit);
        const auto found = stats.find(name);
        return found == stats.end() ? 0 : found->second;
    }

    // The unit's current rate as the emulator lists it.
    std::wstring UnitRate() {
        const std::wstring list = m_emulator.Command(L"list");
        const std::size_t at = list.find(L" rate=");
        // Skips the six characters of " rate=" and stops at the next blank, so " rate=48000 "
        // gives 48000. It takes the first rate in the list, which is the right one as long as a
        // single unit is present.
        return at == std::wstring::npos ? L"" : list.substr(at + 6, list.find(L' ', at + 6) - at - 6);
    }

    CComRef<IASIO> m_driver;
};

// A fatal assertion leaves only this function, not the calling test, and it requires the function
// to return void.
void SetIoFormat(IASIO* driver, ASIOIoFormatType type) {
    ASIOIoFormat format{};
    format.FormatType = type;
    // future() reports success as ASE_SUCCESS, a different value from the ASE_OK of the other
    // calls.
    ASSERT_EQ(driver->future(kAsioSetIoFormat, &format), ASE_SUCCESS);
}

// What the units receive with the buffer request, for rate and buffer-size
// index: frames per period, buffer-size position, margins.
struct PeriodCase {
    DWORD rate;
    DWORD index;
    std::uint64_t frames, position, inputMargin, outputMargin;
};

// Frames depend on rate and index together: index 3 means 256 frames at 44100 but 128 at 48000.
// The position follows the frames alone, with 64, 128, 256 and 512 frames giving 0, 3, 9 and 22.
// The margins differ even between rows with equal frames, so they are listed for each row.
const PeriodCase kPeriodCases[] = {
    {44100, 0, 64, 0, 0, 0},       {44100, 1, 64, 0, 56, 111},   {44100, 2, 128, 3, 64, 132},
    {44100, 3, 256, 9, 0, 0},      {44100, 5, 512, 22, 176, 365}, {48000, 0, 64, 0, 0, 0},
    {48000, 1, 64, 0, 48, 102},    {48000, 3, 128, 3, 64, 135},  {48000, 5, 512, 22, 0, 0},
    {88200, 0, 64, 0, 0, 0},       {88200, 1, 128, 3, 0, 0},     {88200, 3, 256, 9, 0, 0},
    {88200, 5, 512, 22, 192, 417}, {96000, 0, 64, 0, 0, 0},      {96000, 1, 64, 0, 24, 51},
    {96000, 3, 128, 3, 52, 111},   {96000, 5, 512, 22, 64, 138},
};

// GoogleTest finds this function by its name and argument type and prints a failing row with it,
// instead of the raw bytes of the structure.
void PrintTo(const PeriodCase& c, std::ostream* out) { *out << c.rate << " Hz, index " << c.index; }

class BufferRequest : public Buffers, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(BufferRequest, AsksTheUnitsForThePeriodOfTheRateAndIndex) {
    const PeriodCase& c = GetParam();
    AddUnit(kUnit, L"in=2x24 out=2x24");
    // Replaces the defaults of SetUp and has to come before Init, so that the driver starts with
    // the row's settings.
    StoreSamplingRate(c.rate);
    StoreBufferSizeIndex(c.index);
    Init();
    // Checked first, since creating buffers with a size the driver does not propose would say
    // nothing about the row.
    ASSERT_EQ(PreferredSize(), static_cast<long>(c.frames));
    std::vector<ASIOBufferInfo> infos = AllChannels();
    ASSERT_EQ(Create(infos, static_cast<long>(c.frames)), ASE_OK);
    EXPECT_EQ(Stat(L"setup_frames_per_period"), c.frames);
    EXPECT_EQ(Stat(L"setup_buffer_size_position"), c.position);
    EXPECT_EQ(Stat(L"setup_input_margin"), c.inputMargin);
    EXPECT_EQ(Stat(L"setup_output_margin"), c.outputMargin);
    EXPECT_EQ(Stat(L"setup_has_input"), 1u);
    EXPECT_EQ(Stat(L"setup_has_output"), 1u);
    EXPECT_EQ(Stat(L"setup_dsd"), 0u);
    // The unit was added with 24-bit channels, which take 3 bytes a sample.
    EXPECT_EQ(Stat(L"setup_sample_bytes"), 3u);
    EXPECT_EQ(m_driver->disposeBuffers(), ASE_OK);
}

INSTANTIATE_TEST_SUITE_P(Rows, BufferRequest, ::testing::ValuesIn(kPeriodCases),
                         [](const ::testing::TestParamInfo<PeriodCase>& row) {
                             // GoogleTest allows only letters, digits and underscores here and
                             // needs unique names. Each pair of rate and index occurs once in the
                             // table, as in Rate44100Index0.
                             return "Rate" + std::to_string(row.param.rate) + "Index" + std::to_string(row.param.index);
                         });

TEST_F(Buffers, DsdBuffersCountWordsOfThirtyTwoSamples) {
    // The 44100 row at index 1: 64 frames, margins 56 and 111.
    constexpr DWORD kIndexOf64Frames = 1;
    constexpr long kFrames = 64;
    constexpr long kWordBytes = 4;
    AddUnit(kUnit);
    StoreBufferSizeIndex(kIndexOf64Frames);
    Init();
    SetIoFormat(m_driver.Get(), kASIODSDFormat);
    ASSERT_EQ(m_driver->setSampleRate(kDsd64Rate), ASE_OK);
    // 2822400 samples a second in words of 32 make 88200 words a second, and that is the rate the
    // unit runs at.
    EXPECT_EQ(UnitRate(), L"88200");
    // In DSD samples.
    const long size = kFrames * kDsdSamplesPerFrame;
    // The host counts single DSD samples, 64 * 32 = 2048, while the unit is still asked for 64
    // frames.
    ASSERT_EQ(PreferredSize(), size);
    std::vector<ASIOBufferInfo> infos = AllChannels();
    // 2050 samples are 64 words and 2 samples over; the 16 samples of the next call do not fill
    // even one word.
    EXPECT_EQ(Create(infos, size + 2), ASE_InvalidParameter) << "not whole words";
    EXPECT_EQ(Create(infos, kDsdSamplesPerFrame / 2), ASE_InvalidParameter) << "less than a word";
    ASSERT_EQ(Create(infos, size), ASE_OK);
    EXPECT_EQ(Stat(L"setup_frames_per_period"), static_cast<std::uint64_t>(kFrames));
    EXPECT_EQ(Stat(L"setup_dsd"), 1u);
    EXPECT_EQ(Stat(L"setup_sample_bytes"), static_cast<std::uint64_t>(kWordBytes));
    EXPECT_EQ(Stat(L"setup_input_margin"), 56u);
    EXPECT_EQ(Stat(L"setup_output_margin"), 111u);
    // Every word all DSD silence.
    for (const ASIOBufferInfo& info : infos) {
        for (void* buffer : info.buffers) {
            const auto* bytes = static_cast<const unsigned char*>(buffer);
            ASSERT_NE(bytes, nullptr);
            // 64 words of 4 bytes make 256 bytes in each half.
            for (long i = 0; i < kFrames * kWordBytes; ++i) {
                ASSERT_EQ(bytes[i], kDsdSilence) << i;
            }
        }
    }
    EXPECT_EQ(m_driver->disposeBuffers(), ASE_OK);
}

TEST_F(Buffers, PcmBuffersStartSilent) {
    AddUnit(kUnit, L"in=2x16 out=4x16");
    Init();
    std::vector<ASIOBufferInfo> infos = AllChannels();
    const long size = PreferredSize();
    ASSERT_EQ(Create(infos, size), ASE_OK);
    for (const ASIOBufferInfo& info : infos) {
        for (void* buffer : info.buffers) {
            const auto* bytes = static_cast<const unsigned char*>(buffer);
            ASSERT_NE(bytes, nullptr);
            // The unit has 16-bit channels, so each half holds size samples of 2 bytes.
            for (long i = 0; i < size * 2; ++i) {
                ASSERT_EQ(bytes[i], 0) << i;
            }
        }
    }
    // Every buffer is a buffer of its own.
    std::vector<void*> addresses;
    for (const ASIOBufferInfo& info : infos) {
        addresses.push_back(info.buffers[0]);
        addresses.push_back(info.buffers[1]);
    }
    // Six channels with two halves give 12 addresses. Sorting makes equal ones neighbours, which
    // is all that adjacent_find can detect.
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());
}

TEST_F(Buffers, RequestsThatCannotBeServedAreRefused) {
    AddUnit(kUnit);
    Init();
    const long size = PreferredSize();
    ASIOCallbacks* callbacks = CTestHost::Instance().Callbacks();
    std::vector<ASIOBufferInfo> all = AllChannels();
    // The two equal outputs are kept apart by an input, so comparing only neighbouring entries
    // would not find the repeat.
    std::vector<ASIOBufferInfo> sameOutputTwice = {{ASIOFalse, 1, {}}, {ASIOTrue, 0, {}}, {ASIOFalse, 1, {}}};
    // Outputs count from 0, so with two of them index 2 is the first past the end.
    std::vector<ASIOBufferInfo> outputOutOfRange = {{ASIOFalse, 2, {}}};
    std::vector<ASIOBufferInfo> inputBelowZero = {{ASIOTrue, -1, {}}};
    std::vector<ASIOBufferInfo> tooMany(all);
    // Each channel is already listed, so the extra entry is necessarily a repeat as well as one
    // too many.
    tooMany.push_back({ASIOTrue, 0, {}});
    struct Case {
        const char* what;
        ASIOBufferInfo* infos;
        long count;
        long size;
        ASIOCallbacks* callbacks;
    };
    // The rows with a null pointer pass a count of 1 and a valid size, so that the pointer alone
    // is the reason for the refusal.
    const Case cases[] = {
        {"the same output twice", sameOutputTwice.data(), 3, size, callbacks},
        {"an output out of range", outputOutOfRange.data(), 1, size, callbacks},
        {"an input below 0", inputBelowZero.data(), 1, size, callbacks},
        {"no buffer infos", nullptr, 1, size, callbacks},
        {"no callbacks", all.data(), 1, size, nullptr},
        {"zero channels", all.data(), 0, size, callbacks},
        {"more channels than exist", tooMany.data(), static_cast<long>(tooMany.size()), size, callbacks},
        {"size 0", all.data(), static_cast<long>(all.size()), 0, callbacks},
        {"negative size", all.data(), static_cast<long>(all.size()), -64, callbacks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m_driver->createBuffers(c.infos, c.count, c.size, c.callbacks), ASE_InvalidParameter);
        // disposeBuffers answers ASE_NotPresent when there is nothing to dispose of, which makes
        // it a probe for leftovers after each refusal.
        EXPECT_EQ(m_driver->disposeBuffers(), ASE_NotPresent) << "buffers were left";
    }
    // Nothing reached the units, and a correct call then succeeds for the same channels.
    EXPECT_EQ(Stat(L"request_PREPARE_BUFFERS"), 0u);
    // This entry is valid taken alone, so it would hold an address if buffers were handed out
    // before the whole list was checked.
    EXPECT_EQ(sameOutputTwice[0].buffers[0], nullptr);
    ASSERT_EQ(Create(all, size), ASE_OK);
    // Existing buffers block a second call even with the same arguments, until disposeBuffers has
    // run.
    EXPECT_EQ(Create(all, size), ASE_NotPresent) << "createBuffers twice";
    EXPECT_EQ(m_driver->disposeBuffers(), ASE_OK);
}

TEST_F(Buffers, MemoryRunningOutLeavesNothingBehind) {
    AddUnit(kUnit);
    Init();
    const long size = PreferredSize();
    std::vector<ASIOBufferInfo> all = AllChannels();
    // Two halves per channel: make each of the allocations fail in turn.
    for (std::size_t failing = 1; failing <= 2 * all.size(); ++failing) {
        // With four channels, failing runs from 1 to 8. The later the failure, the more there is
        // to undo: in round 8 seven allocations have already succeeded.
        SCOPED_TRACE(::testing::Message() << "allocation " << failing << " fails");
        ::SetEnvironmentVariableW(kAllocationCountdown, std::to_wstring(failing).c_str());
        EXPECT_EQ(Create(all, size), ASE_NoMemory);
        ::SetEnvironmentVariableW(kAllocationCountdown, nullptr);
        EXPECT_EQ(m_driver->disposeBuffers(), ASE_NotPresent) << "buffers were left";
        for (const ASIOBufferInfo& info : all) {
            // The host's array must not keep the address of a half that was allocated before the
            // failure and freed again.
            EXPECT_EQ(info.buffers[0], nullptr);
            EXPECT_EQ(info.buffers[1], nullptr);
        }
    }
    // The host memory is allocated before the unit is asked, so none of the failed rounds sent a
    // request.
    EXPECT_EQ(Stat(L"request_PREPARE_BUFFERS"), 0u);
    ASSERT_EQ(Create(all, size), ASE_OK);
    // The buffers are deliberately left in place here, so TearDown releases a driver that still
    // has them.
    for (bool isInput : {true, false}) {
        EXPECT_TRUE(IsActive(isInput, 0));
        EXPECT_TRUE(IsActive(isInput, 1));
    }
}

TEST_F(Buffers, UnitsThatRefuseOrAreGoneGetNoBuffers) {
    AddUnit(kUnit);
    Init();
    const long size = PreferredSize();
    std::vector<ASIOBufferInfo> all = AllChannels();
    // Unlike a lack of memory, this refusal comes from the unit once the halves are allocated, so
    // the driver has to take them back.
    ASSERT_TRUE(m_emulator.Fault(kUnit, L"fail=PREPARE_BUFFERS"));
    EXPECT_EQ(Create(all, size), ASE_HWMalfunction);
    EXPECT_EQ(m_driver->disposeBuffers(), ASE_NotPresent) << "buffers were left";
    EXPECT_EQ(all[0].buffers[0], nullptr);
    ASSERT_TRUE(m_emulator.ClearFaults(kUnit));
    // The same driver object and the same infos are used again, so any state kept from the refusal
    // would show here.
    ASSERT_EQ(Create(all, size), ASE_OK) << "the refused call left something behind";
    EXPECT_EQ(m_driver->disposeBuffers(), ASE_OK);

    ASSERT_TRUE(m_emulator.Unplug(kUnit));
    // A unit that is gone gives ASE_NotPresent, whereas one that is there but refuses gives
    // ASE_HWMalfunction.
    EXPECT_EQ(Create(all, size), ASE_NotPresent);
    EXPECT_EQ(m_driver->disposeBuffers(), ASE_NotPresent);
}

TEST_F(Buffers, IsActiveOnlyForTheChannelsWithBuffers) {
    AddUnit(kUnit, L"in=4x32 out=4x32");
    Init();
    // A sparse choice whose numbers differ by direction: input 2 must not make output 2 active,
    // nor output 0 make input 0 active.
    std::vector<ASIOBufferInfo> some = {{ASIOTrue, 2, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 3, {}}};
    ASSERT_EQ(Create(some, PreferredSize()), ASE_OK);
    for (long channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(IsActive(true, channel), channel == 2) << "input " << channel;
        EXPECT_EQ(IsActive(false, channel), channel == 0 || channel == 3) << "output " << channel;
    }
    ASSERT_EQ(m_driver->disposeBuffers(), ASE_OK);
    // The channels that had buffers must go back to inactive along with the rest.
    for (long channel = 0; channel < 4; ++channel) {
        EXPECT_FALSE(IsActive(true, channel));
        EXPECT_FALSE(IsActive(false, channel));
    }
}

TEST_F(Buffers, ARateChangeWhilePreparedAsksTheHostToReset) {
    AddUnit(kUnit);
    Init();
    std::vector<ASIOBufferInfo> all = AllChannels();
    ASSERT_EQ(Create(all, PreferredSize()), ASE_OK);

    ASSERT_TRUE(m_emulator.Statistics(kUnit, true).size() > 0);
    // 44100 is already in force from SetUp, so the call succeeds without troubling the unit or the
    // host.
    EXPECT_EQ(m_driver->setSampleRate(kRate), ASE_OK);
    EXPECT_EQ(Stat(L"request_SET_SAMPLE_RATE"), 0u) << "the current rate went to the unit";
    EXPECT_EQ(Stat(L"request_PING"), 0u);
    EXPECT_EQ(CTestHost::Instance().ResetRequests(), 0);

    // A real change takes effect while the buffers still exist: the unit and the stored setting
    // move to 48000, and the host is asked to reset.
    EXPECT_EQ(m_driver->setSampleRate(48000), ASE_OK);
    EXPECT_EQ(UnitRate(), L"48000");
    EXPECT_EQ(StoredSamplingRate(), 48000u);
    EXPECT_EQ(CTestHost::Instance().ResetRequests(), 1);
    ASIOSampleRate rate = 0;
    EXPECT_EQ(m_driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    // The reset is only a request. The old buffers stay until the host disposes of them, so new
    // ones are refused until then.
    EXPECT_EQ(Create(all, PreferredSize()), ASE_NotPresent);

    ASSERT_EQ(m_driver->disposeBuffers(), ASE_OK);
    // The 48000 row at index 3: 128 frames.
    ASSERT_EQ(PreferredSize(), 128);
    ASSERT_EQ(Create(all, 128), ASE_OK);
    EXPECT_EQ(Stat(L"setup_frames_per_period"), 128u);
    // Following the request, by disposing and creating again, must not cause another one.
    EXPECT_EQ(CTestHost::Instance().ResetRequests(), 1);
}

// Whatever the host answers about time information, it is asked each question once.
class HostQuestions : public Buffers, public ::testing::WithParamInterface<long> {};

TEST_P(HostQuestions, AreAskedOnceAtCreateBuffers) {
    AddUnit(kUnit);
    // Replaces the Reset of SetUp so that the parameter becomes the host's answer about time
    // information. It has to come before the driver can ask.
    CTestHost::Instance().Reset(kHostEngineVersion, GetParam());
    Init();
    std::vector<ASIOBufferInfo> all = AllChannels();
    ASSERT_EQ(Create(all, PreferredSize()), ASE_OK);
    // The counts run from the Reset above, so a question already asked during init would be
    // included and make 2.
    EXPECT_EQ(CTestHost::Instance().TimesAsked(kAsioEngineVersion), 1);
    EXPECT_EQ(CTestHost::Instance().TimesAsked(kAsioSupportsTimeInfo), 1);
    EXPECT_EQ(CTestHost::Instance().TimesAsked(kAsioSelectorSupported), 1) << "whether it takes resync requests";
    ASSERT_EQ(m_driver->disposeBuffers(), ASE_OK);
}

INSTANTIATE_TEST_SUITE_P(TimeInfo, HostQuestions, ::testing::Values(0L, 1L),
                         [](const ::testing::TestParamInfo<long>& answer) {
                             return std::string(answer.param != 0 ? "Supported" : "NotSupported");
                         });

TEST_F(Buffers, AHostWithoutAsioMessageIsAskedNothingAndGetsItsBuffers) {
    AddUnit(kUnit);
    // With false the host offers no asioMessage, so createBuffers has to manage without an answer
    // to any of its questions.
    CTestHost::Instance().Reset(kHostEngineVersion, 1, false);
    Init();
    std::vector<ASIOBufferInfo> all = AllChannels();
    EXPECT_EQ(Create(all, PreferredSize()), ASE_OK);
}

} // namespace

// The co-installer's ranking of a candidate driver list, run against the fake list.
#include "coinstaller.h"
#include "driver_ranking.h"
#include "driver_walk.h"
#include "fake_driver_list.h"
#include "package_driver.h"
#include "trace/trace.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// All four ranks differ, so a rank that was changed or landed on the wrong entry shows up in the
// comparison.
constexpr DWORD kPackageRank = 0x00002001;
constexpr DWORD kSecondPackageRank = 0x00002002;
constexpr DWORD kGenericRank = 0x00FF0000;
constexpr DWORD kOtherRank = 0x00FF1000;
constexpr DWORD kNoFailure = CFakeDriverList::kNever;

const FakeDriver kPackageN6{"ORVANE", "ORVANE N6", kPackageRank};
const FakeDriver kPackageInterface{"ORVANE", "ORVANE N6 Audio Interface", kSecondPackageRank};
const FakeDriver kGenericAudio{"(Generic USB Audio)", "USB Audio Device", kGenericRank};
// Has a package description under a foreign manufacturer, so matching on the description alone
// would wrongly keep its rank.
const FakeDriver kOtherVendor{"Other Vendor", "ORVANE N6", kOtherRank};

// Works on a copy, so the shared constants stay free of errors. Zero means that the call in
// question succeeds.
FakeDriver With(FakeDriver driver, DWORD getParamsError, DWORD setParamsError) {
    driver.getParamsError = getParamsError;
    driver.setParamsError = setParamsError;
    return driver;
}

// One selection and its outcome. expectedRanks follows the order of drivers; expectedWalks is 0
// when the code is ignored, 1 when the search finds no package driver, and 2 when a second walk
// demotes the others. failEnumerationAt is an index from zero.
struct RankingCase {
    const char* name;
    DI_FUNCTION function;
    bool withElement;
    std::vector<FakeDriver> drivers;
    DWORD failEnumerationAt;
    DWORD deviceParamsError;
    std::vector<DWORD> expectedRanks;
    int expectedWalks;
};

// GenericDriverListedFirst shows why two walks are needed: the package driver is the third entry,
// so only after the first walk is it known that the two before it must go to kWorstRank, while
// 0x00002002 stays. In FailedDriverInstallParamsEndTheWalk the first entry is found before the
// second one fails, so a second walk starts, stops at the same entry and leaves all ranks as they
// were. A failed rank update, by contrast, costs only that entry its demotion.
const RankingCase kRankingCases[] = {
    {"PackageAndGenericDriver", DIF_SELECTBESTCOMPATDRV, true, {kPackageN6, kGenericAudio}, kNoFailure, 0,
     {kPackageRank, kWorstRank}, 2},
    {"GenericDriverListedFirst", DIF_SELECTBESTCOMPATDRV, true, {kGenericAudio, kOtherVendor, kPackageInterface},
     kNoFailure, 0, {kWorstRank, kWorstRank, kSecondPackageRank}, 2},
    {"OnlyPackageDrivers", DIF_SELECTBESTCOMPATDRV, true, {kPackageInterface, kPackageN6}, kNoFailure, 0,
     {kSecondPackageRank, kPackageRank}, 2},
    {"NoPackageDriver", DIF_SELECTBESTCOMPATDRV, true, {kGenericAudio, kOtherVendor}, kNoFailure, 0,
     {kGenericRank, kOtherRank}, 1},
    {"EmptyList", DIF_SELECTBESTCOMPATDRV, true, {}, kNoFailure, 0, {}, 1},
    {"LookalikesAreNotPackageDrivers", DIF_SELECTBESTCOMPATDRV, true,
     {{"orvane", "ORVANE N6", 1}, {"ORVANE", "ORVANE N6 Audio Interface (WDM)", 2}, {"ORVANE", "ORVANE N6 ", 3},
      {"ORVANE", "ORVANE N", 4}, {"ORVANE ", "ORVANE N6", 5}, {"ORVANE", "orvane n6", 6}},
     kNoFailure, 0, {1, 2, 3, 4, 5, 6}, 1},
    {"LookalikesAreDemoted", DIF_SELECTBESTCOMPATDRV, true,
     {{"orvane", "ORVANE N6", 1}, {"ORVANE", "ORVANE N6 Audio Interface (WDM)", 2}, kPackageN6},
     kNoFailure, 0, {kWorstRank, kWorstRank, kPackageRank}, 2},
    {"WithoutDeviceElementTheClassListIsWalked", DIF_SELECTBESTCOMPATDRV, false, {kPackageN6, kGenericAudio},
     kNoFailure, 0, {kPackageRank, kWorstRank}, 2},
    {"SelectDeviceChangesNothing", DIF_SELECTDEVICE, true, {kPackageN6, kGenericAudio}, kNoFailure, 0,
     {kPackageRank, kGenericRank}, 0},
    {"InstallDeviceChangesNothing", DIF_INSTALLDEVICE, true, {kPackageN6, kGenericAudio}, kNoFailure, 0,
     {kPackageRank, kGenericRank}, 0},
    {"CodeZeroChangesNothing", 0, true, {kPackageN6, kGenericAudio}, kNoFailure, 0, {kPackageRank, kGenericRank}, 0},
    {"CodeAboveKnownRangeChangesNothing", 0x2B, true, {kPackageN6, kGenericAudio}, kNoFailure, 0,
     {kPackageRank, kGenericRank}, 0},
    {"LargestCodeChangesNothing", 0xFFFFFFFF, false, {kPackageN6, kGenericAudio}, kNoFailure, 0,
     {kPackageRank, kGenericRank}, 0},
    {"FailedRankUpdateDoesNotStopTheWalk", DIF_SELECTBESTCOMPATDRV, true,
     {With(kGenericAudio, 0, ERROR_ACCESS_DENIED), kPackageN6, kOtherVendor}, kNoFailure, 0,
     {kGenericRank, kPackageRank, kWorstRank}, 2},
    {"FailedEnumerationEndsTheWalk", DIF_SELECTBESTCOMPATDRV, true, {kPackageN6, kGenericAudio, kOtherVendor}, 2,
     0, {kPackageRank, kWorstRank, kOtherRank}, 2},
    {"FailedFirstEnumerationFindsNothing", DIF_SELECTBESTCOMPATDRV, true, {kGenericAudio, kPackageN6}, 0, 0,
     {kGenericRank, kPackageRank}, 1},
    {"FailedDeviceInstallParamsEndTheWalk", DIF_SELECTBESTCOMPATDRV, true, {kPackageN6, kGenericAudio}, kNoFailure,
     ERROR_INVALID_HANDLE, {kPackageRank, kGenericRank}, 1},
    {"FailedDriverInstallParamsEndTheWalk", DIF_SELECTBESTCOMPATDRV, true,
     {kPackageN6, With(kGenericAudio, ERROR_INVALID_PARAMETER, 0), kOtherVendor}, kNoFailure, 0,
     {kPackageRank, kGenericRank, kOtherRank}, 2},
};

// GoogleTest picks this up to print a parameter; without it, a failure would show the struct's raw
// bytes.
void PrintTo(const RankingCase& testCase, std::ostream* out) { *out << testCase.name; }

class CoInstallerRanking : public ::testing::TestWithParam<RankingCase> {};

TEST_P(CoInstallerRanking, RanksTheCandidates) {
    const RankingCase& testCase = GetParam();
    SP_DEVINFO_DATA device{};
    // SetupAPI structures carry their own size, which must be set before they are passed on.
    device.cbSize = sizeof(device);
    PSP_DEVINFO_DATA element = testCase.withElement ? &device : nullptr;
    CFakeDriverList list(testCase.drivers, element);
    // The sentinel means that no failure is injected.
    if (testCase.failEnumerationAt != kNoFailure) {
        list.FailEnumerationAt(testCase.failEnumerationAt, ERROR_INVALID_HANDLE);
    }
    if (testCase.deviceParamsError != 0) {
        list.FailDeviceInstallParams(testCase.deviceParamsError);
    }

    // NO_ERROR is expected even in the rows with injected failures: a ranking that goes wrong must
    // not be reported to the installer as an error.
    EXPECT_EQ(CoInstallerEntryPoint(testCase.function, list.Set(), element, nullptr), DWORD{NO_ERROR});

    EXPECT_EQ(list.Ranks(), testCase.expectedRanks);
    EXPECT_EQ(list.Walks(), testCase.expectedWalks);
    const DWORD expectedType = testCase.withElement ? SPDIT_COMPATDRIVER : SPDIT_CLASSDRIVER;
    // One entry per walk, all of the same type. With zero expected walks the vector is empty, so
    // the ignored codes must not start a walk of either list type.
    EXPECT_EQ(list.ListTypes(), std::vector<DWORD>(testCase.expectedWalks, expectedType));
    EXPECT_EQ(list.ContractViolations(), 0);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CoInstallerRanking, ::testing::ValuesIn(kRankingCases),
                         [](const ::testing::TestParamInfo<RankingCase>& info) { return info.param.name; });

TEST(CoInstallerRanking, FlagIsClearedAtTheStartOfEachSelection) {
    CFakeDriverList list({kGenericAudio}, nullptr);
    // Stands for a package driver found in an earlier selection. If the flag survived, the second
    // walk would run and the lone generic driver would drop to kWorstRank; the single walk and the
    // kept rank show that it was cleared.
    g_packageDriverFound = 1;
    EXPECT_EQ(CoInstallerEntryPoint(DIF_SELECTBESTCOMPATDRV, list.Set(), nullptr, nullptr), DWORD{NO_ERROR});
    EXPECT_EQ(g_packageDriverFound, DWORD{0});
    EXPECT_EQ(list.Walks(), 1);
    EXPECT_EQ(list.Ranks(), std::vector<DWORD>{kGenericRank});
}

TEST(DriverWalk, ReturnsTheLatestCallbackFailureAndVisitsEveryEntry) {
    CFakeDriverList list({With(kGenericAudio, 0, ERROR_ACCESS_DENIED), kPackageN6,
                          With(kOtherVendor, 0, ERROR_NOT_ENOUGH_MEMORY), {"Third", "Driver", 7}},
                         nullptr);
    DWORD flag = 0;
    // Calls the demoting walk on its own. The first entry fails with ERROR_ACCESS_DENIED, the
    // package driver is passed over, the third fails with ERROR_NOT_ENOUGH_MEMORY and the fourth
    // is demoted. The result is the third entry's error: a later failure replaces an earlier one,
    // but a later success doesn't erase it.
    EXPECT_EQ(WalkDriverList(list.Set(), nullptr, &DemoteOtherDriver, &flag), DWORD{ERROR_NOT_ENOUGH_MEMORY});
    EXPECT_EQ(list.Ranks(), (std::vector<DWORD>{kGenericRank, kPackageRank, kOtherRank, kWorstRank}));
}

TEST(DriverWalk, ReturnsTheFailureToReadInstallParams) {
    CFakeDriverList list({kPackageN6, With(kGenericAudio, ERROR_INVALID_PARAMETER, 0)}, nullptr);
    DWORD flag = 0;
    // The first entry sets the flag before the second one's parameters fail to load, so the walk
    // returns an error and the flag still holds 1. Callers can't take an error to mean that
    // nothing was found.
    EXPECT_EQ(WalkDriverList(list.Set(), nullptr, &FindPackageDriver, &flag), DWORD{ERROR_INVALID_PARAMETER});
    EXPECT_EQ(flag, DWORD{1});
}

TEST(DriverWalk, FindPackageDriverWithoutFlagFailsForEveryEntry) {
    CFakeDriverList list({kPackageN6, kGenericAudio}, nullptr);
    // No error is injected into these entries, so the failure comes from the callback, which has
    // nowhere to store its finding.
    EXPECT_EQ(WalkDriverList(list.Set(), nullptr, &FindPackageDriver, nullptr), DWORD{ERROR_INVALID_PARAMETER});
    EXPECT_EQ(list.Ranks(), (std::vector<DWORD>{kPackageRank, kGenericRank}));
}

TEST(PackageDriver, AcceptsExactlyTheManufacturerAndDescriptionList) {
    struct Entry {
        const char* manufacturer;
        const char* description;
        bool expected;
    };
    // Both fields must match in full and in case. The near misses cover different case, a longer
    // and a shorter description, an empty field and the two values swapped.
    const Entry entries[] = {
        {"ORVANE", "ORVANE N6 Audio Interface", true},
        {"ORVANE", "ORVANE N6", true},
        {"orvane", "ORVANE N6", false},
        {"ORVANE", "ORVANE N6 Audio Interface (WDM)", false},
        {"ORVANE", "ORVANE N6 Audio", false},
        {"ORVANE", "", false},
        {"", "ORVANE N6", false},
        {"ORVANE N6", "ORVANE", false},
    };
    for (const Entry& entry : entries) {
        SP_DRVINFO_DATA_V2_A driver{};
        // Zeroed first, so the fields not filled in below have a known value.
        driver.cbSize = sizeof(driver);
        std::strcpy(driver.MfgName, entry.manufacturer);
        std::strcpy(driver.Description, entry.description);
        EXPECT_EQ(IsPackageDriver(driver), entry.expected) << entry.manufacturer << " / " << entry.description;
    }
}

// Events the walk sends while tracing is enabled at verbose level.
struct SentEvent {
    // Arguments are kept as raw bytes, so strings and binary numbers fit the same list and a
    // string includes its terminating zero.
    USHORT number;
    std::vector<std::string> arguments;
};
// Global because RecordEvent is installed as a plain function and has no object to store into.
std::vector<SentEvent> g_sentEvents;

ULONG RecordEvent(TRACEHANDLE /*logger*/, ULONG /*flags*/, LPCGUID /*messageGuid*/, USHORT number, ...) {
    SentEvent event{number, {}};
    va_list pairs;
    va_start(pairs, number);
    // The variable arguments are pairs of a data pointer and a SIZE_T length, ended by a null
    // pointer. The pointer has to be tested before the length is read, as no length follows the
    // null. The bytes are copied, so they remain readable after the sender returns.
    for (const void* data = va_arg(pairs, const void*); data != nullptr; data = va_arg(pairs, const void*)) {
        const SIZE_T size = va_arg(pairs, SIZE_T);
        event.arguments.emplace_back(static_cast<const char*>(data), size);
    }
    va_end(pairs);
    g_sentEvents.push_back(event);
    return ERROR_SUCCESS;
}

// Adds one for the terminator that the traced strings include: "ORVANE N6" gives 10 bytes, not 9.
std::string Text(const char* text) { return std::string(text, std::strlen(text) + 1); }
// Gives the two bytes of the value as they lie in memory, to compare with a binary argument.
std::string Part(USHORT value) { return std::string(reinterpret_cast<const char*>(&value), sizeof(value)); }

TEST(DriverWalkTrace, DescribesEachEntryWithDateAndVersionParts) {
    g_sentEvents.clear();
    // The recorder is installed before tracing is enabled, so none of the events below go to the
    // previous sender.
    const TraceSender previous = g_trace.SetSender(&RecordEvent);
    g_trace.OnControl(CTraceProvider::kRequestEnable, 1, static_cast<UCHAR>(TraceLevel::Verbose), 1);
    {
        CFakeDriverList list({kPackageN6, kGenericAudio}, nullptr);
        // 2026-06-15 12:00:00 UTC: the same calendar day in every time zone.
        SYSTEMTIME noon{2026, 6, 1, 15, 12, 0, 0, 0};
        FILETIME date{};
        ASSERT_TRUE(SystemTimeToFileTime(&noon, &date));
        // The version is four 16-bit parts, highest first: 0x0002, 0x0006, 0x0000 and 0x0011,
        // which are the values expected in arguments 6 to 9.
        list.SetDriverDate(date, 0x0002000600000011ULL);
        CoInstallerEntryPoint(DIF_SELECTBESTCOMPATDRV, list.Set(), nullptr, nullptr);
    }
    // Disabled while the recorder is still in place, so that the previous sender isn't given
    // events this test switched on.
    g_trace.OnControl(CTraceProvider::kRequestDisable, 0, 0, 0);
    g_trace.SetSender(previous);

    int described = 0;
    for (const SentEvent& event : g_sentEvents) {
        const std::vector<std::string>& args = event.arguments;
        // Other events may be recorded too. An entry's description is recognised by its ten
        // arguments with the provider name in the fifth; the size is tested first, so the index
        // stays in range.
        if (args.size() != 10 || args[4] != Text("Test provider")) {
            continue;
        }
        ++described;
        EXPECT_EQ(args[1], Text("C:\\Windows\\INF"));
        EXPECT_TRUE(args[2] == Text("ORVANE N6") || args[2] == Text("USB Audio Device"));
        // Looks for the year alone, so the check doesn't depend on the order of day and month in
        // the text.
        EXPECT_NE(args[5].find("2026"), std::string::npos) << args[5];
        EXPECT_EQ(args[6], Part(2));
        EXPECT_EQ(args[7], Part(6));
        EXPECT_EQ(args[8], Part(0));
        EXPECT_EQ(args[9], Part(0x11));
    }
    // Two entries, each visited by both walks.
    EXPECT_EQ(described, 4);
}

} // namespace

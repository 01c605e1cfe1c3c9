// Discovery through the real SetupAPI of the prefix and the synchronous control
// requests, against emulated units.
#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include "device/device_list.h"
#include "device/timed_request.h"
#include "emulator_fixture.h"
#include "sync/unique_handle.h"

namespace {

using TestSupport::CEmulatorTest;

constexpr wchar_t kUnitA[] = L"USB\\VID_7A11&PID_0B01&MI_00\\8&D1&0&0001";
constexpr wchar_t kUnitB[] = L"USB\\VID_7A22&PID_0C02&MI_00\\8&D2&0&0002";
constexpr wchar_t kUnitC[] = L"ROOT\\MEDIA\\8&D3";
constexpr wchar_t kUnitD[] = L"ROOT\\MEDIA\\8&D4";

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

std::vector<std::wstring> InstanceIds(const CDeviceList& list) {
    std::vector<std::wstring> ids;
    for (std::size_t i = 0; i < list.Size(); ++i) {
        ids.emplace_back(list[i].InstanceId);
    }
    return ids;
}

class Discovery : public CEmulatorTest {};

TEST_F(Discovery, OneEntryPerUnitWithItsFacts) {
    const std::wstring controlPath = AddUnit(kUnitA, L"extra-interface=1 rates=48000-96000 dsd=0 unitvalue=77");
    CDeviceList list;
    list.Enumerate();

    ASSERT_EQ(list.Size(), 1u);
    const CDeviceEntry& entry = list[0];
    EXPECT_EQ(std::wstring(entry.InstanceId), kUnitA);
    EXPECT_EQ(std::wstring(entry.Description), L"ORVANE N6");
    EXPECT_EQ(std::wstring(entry.UnitLabel), L"N6");
    EXPECT_EQ(entry.RateRange.minRate, 48000u);
    EXPECT_EQ(entry.RateRange.maxRate, 96000u);
    EXPECT_EQ(entry.DsdSupport, 0u);
    EXPECT_EQ(entry.UnitValue, 77u);
    // The control path is the interface path in lower case, cut before the reference string, plus "\asio".
    const std::wstring path = entry.Path;
    EXPECT_EQ(path, Lower(path));
    EXPECT_EQ(path.substr(path.size() - 5), L"\\asio");
    EXPECT_EQ(path, Lower(controlPath));
}

TEST_F(Discovery, DevicesOfOtherServicesAreLeftOut) {
    AddUnit(kUnitA);
    AddUnit(kUnitB, L"service=usbaudio");
    AddUnit(kUnitC, L"service=ORN6AUDIO");
    AddUnit(kUnitD, L"service=Orn6audio");
    CDeviceList list;
    list.Enumerate();
    EXPECT_EQ(InstanceIds(list), std::vector<std::wstring>{kUnitA});
}

TEST_F(Discovery, SortsByLabelOrdinally) {
    AddUnit(kUnitA, L"label=B");
    AddUnit(kUnitB, L"label=a");
    AddUnit(kUnitC, L"labellen=0");
    AddUnit(kUnitD, L"label=A");
    CDeviceList list;
    list.Enumerate();
    ASSERT_EQ(list.Size(), 4u);
    std::vector<std::wstring> labels;
    for (std::size_t i = 0; i < list.Size(); ++i) {
        labels.emplace_back(list[i].UnitLabel);
    }
    EXPECT_EQ(labels, (std::vector<std::wstring>{L"", L"A", L"B", L"a"}));
}

TEST_F(Discovery, NoUnitGivesAnEmptyList) {
    CDeviceList list;
    list.Enumerate();
    EXPECT_EQ(list.Size(), 0u);
    EXPECT_EQ(list.FindByInstanceId(kUnitA), 0u);
}

TEST_F(Discovery, FindsInstanceIdsIgnoringCase) {
    AddUnit(kUnitA, L"label=1");
    AddUnit(kUnitB, L"label=2");
    CDeviceList list;
    list.Enumerate();
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_EQ(list.FindByInstanceId(Lower(kUnitB).c_str()), 1u);
    EXPECT_EQ(list.FindByInstanceId(kUnitA), 0u);
    EXPECT_EQ(list.FindByInstanceId(L"USB\\VID_7A11"), 2u);
}

// A unit whose kernel driver refuses a request or answers with another size is not listed.
TEST_F(Discovery, UnitsWithFailingRequestsAreLeftOut) {
    const wchar_t* faults[] = {
        L"fail=GET_RATE_RANGE",   L"size=GET_RATE_RANGE:4", L"fail=GET_DSD_SUPPORT", L"size=GET_DSD_SUPPORT:2",
        L"fail=GET_UNIT_LABEL",   L"fail=GET_UNIT_VALUE",   L"size=GET_UNIT_VALUE:0",
    };
    for (const wchar_t* fault : faults) {
        SCOPED_TRACE(std::string(fault, fault + wcslen(fault)));
        ASSERT_TRUE(m_emulator.Reset());
        AddUnit(kUnitA);
        AddUnit(kUnitB);
        ASSERT_TRUE(m_emulator.Fault(kUnitB, fault)) << m_emulator.LastReply();
        CDeviceList list;
        list.Enumerate();
        EXPECT_EQ(InstanceIds(list), std::vector<std::wstring>{kUnitA});
    }
}

TEST_F(Discovery, LabelsOfAnyLength) {
    struct Case {
        std::wstring settings;
        bool listed;
        std::wstring label;
    };
    const Case cases[] = {
        {L"labellen=0", true, L""},
        {L"label=0123456789", true, L"0123456789"},
        {L"label=" + std::wstring(127, L'y'), true, std::wstring(127, L'y')},
        {L"label=" + std::wstring(200, L'x'), true, std::wstring(127, L'x')},
        {L"labellen=40000", false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.size());
        ASSERT_TRUE(m_emulator.Reset());
        AddUnit(kUnitA, c.settings);
        CDeviceList list;
        list.Enumerate();
        ASSERT_EQ(list.Size(), c.listed ? 1u : 0u);
        if (c.listed) {
            EXPECT_EQ(std::wstring(list[0].UnitLabel), c.label);
        }
    }
}

TEST_F(Discovery, DescriptionTooLongForItsFieldSkipsTheUnit) {
    AddUnit(kUnitA, L"desc=\"" + std::wstring(128, L'd') + L"\"");
    AddUnit(kUnitB, L"desc=\"" + std::wstring(127, L'd') + L"\"");
    CDeviceList list;
    list.Enumerate();
    EXPECT_EQ(InstanceIds(list), std::vector<std::wstring>{kUnitB});
}

TEST_F(Discovery, RateRequestsOnAnEntry) {
    AddUnit(kUnitA, L"rate=44100");
    CDeviceList list;
    list.Enumerate();
    ASSERT_EQ(list.Size(), 1u);
    const CDeviceEntry& entry = list[0];
    EXPECT_EQ(entry.GetSampleRate(), 44100u);
    EXPECT_TRUE(entry.SetSampleRate(96000));
    EXPECT_EQ(entry.GetSampleRate(), 96000u);
    EXPECT_FALSE(entry.SetSampleRate(22050));

    ASSERT_TRUE(m_emulator.Unplug(kUnitA));
    EXPECT_EQ(entry.GetSampleRate(), 0u);
    EXPECT_FALSE(entry.SetSampleRate(48000));
    std::uint32_t value = 0;
    EXPECT_FALSE(entry.ReadExact(IOCTL_ASIO_GET_UNIT_VALUE, &value, sizeof value));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST_F(Discovery, ReadExactWantsTheWholeReply) {
    AddUnit(kUnitA);
    CDeviceList list;
    list.Enumerate();
    ASSERT_EQ(list.Size(), 1u);
    ASSERT_TRUE(m_emulator.Fault(kUnitA, L"size=GET_RATE_RANGE:4"));
    RATE_RANGE range{};
    EXPECT_FALSE(list[0].ReadExact(IOCTL_ASIO_GET_RATE_RANGE, &range, sizeof range));
    DWORD bytes = 0;
    EXPECT_TRUE(list[0].SendRequest(IOCTL_ASIO_GET_RATE_RANGE, nullptr, 0, &range, sizeof range, &bytes));
    EXPECT_EQ(bytes, 4u);
}

TEST_F(Discovery, UnpluggedUnitsDisappearAndReturn) {
    AddUnit(kUnitA);
    AddUnit(kUnitB);
    ASSERT_TRUE(m_emulator.Unplug(kUnitA));
    CDeviceList list;
    list.Enumerate();
    EXPECT_EQ(InstanceIds(list), std::vector<std::wstring>{kUnitB});
    ASSERT_TRUE(m_emulator.Plug(kUnitA));
    list.Enumerate();
    EXPECT_EQ(list.Size(), 2u);
}

// Runs `work` on a thread of its own and waits for it at most `waitMs`; a call
// that blocks longer is let go by clearing the unit's faults (which ends every
// request it holds) and counted as a failure.
template <typename Work>
void WithinTime(CEmulatorClient& emulator, const wchar_t* wedgedUnit, DWORD waitMs, Work work) {
    const CUniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread worker([&] {
        work();
        SetEvent(done.Get());
    });
    if (WaitForSingleObject(done.Get(), waitMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "a request to the wedged unit held its caller for more than " << waitMs << " ms";
        emulator.ClearFaults(wedgedUnit);
    }
    worker.join();
}

// How long a caller may be held by a unit that never answers: the time limit,
// the wait for the cancellation, and room for a loaded machine.
constexpr DWORD kWedgedWaitMs = kRequestTimeLimitMs + kCancelWaitMs + 10000;

// A unit whose kernel driver leaves a request pending, or never ends it even
// when it is cancelled, holds discovery up for no longer than the time limit
// and is left out; the unit beside it is listed as ever.
TEST_F(Discovery, AWedgedUnitIsLeftOutAfterTheTimeLimit) {
    for (const wchar_t* fault : {L"pending=GET_RATE_RANGE", L"stuck=GET_UNIT_LABEL", L"stuck=GET_UNIT_VALUE"}) {
        SCOPED_TRACE(std::string(fault, fault + wcslen(fault)));
        ASSERT_TRUE(m_emulator.Reset());
        AddUnit(kUnitA, L"label=A unitvalue=5");
        AddUnit(kUnitB, L"label=B");
        ASSERT_TRUE(m_emulator.Fault(kUnitB, fault));
        CDeviceList list;
        WithinTime(m_emulator, kUnitB, kWedgedWaitMs, [&] { list.Enumerate(); });
        ASSERT_EQ(InstanceIds(list), std::vector<std::wstring>{kUnitA});
        EXPECT_EQ(std::wstring(list[0].UnitLabel), L"A");
        EXPECT_EQ(list[0].UnitValue, 5u);
    }
}

// The rate requests on an entry end after the time limit with ERROR_TIMEOUT
// when the unit does not answer, and work again once it does.
TEST_F(Discovery, RateRequestsToAWedgedUnitEndWithATimeout) {
    AddUnit(kUnitA, L"rate=44100");
    CDeviceList list;
    list.Enumerate();
    ASSERT_EQ(list.Size(), 1u);
    const CDeviceEntry& entry = list[0];
    ASSERT_TRUE(m_emulator.Fault(kUnitA, L"stuck=GET_SAMPLE_RATE stuck=SET_SAMPLE_RATE"));
    std::uint32_t rate = 1;
    DWORD readError = 0;
    bool set = true;
    DWORD setError = 0;
    WithinTime(m_emulator, kUnitA, 2 * kWedgedWaitMs, [&] {
        rate = entry.GetSampleRate();
        readError = GetLastError();
        set = entry.SetSampleRate(48000);
        setError = GetLastError();
    });
    EXPECT_EQ(rate, 0u);
    EXPECT_EQ(readError, DWORD{ERROR_TIMEOUT});
    EXPECT_FALSE(set);
    EXPECT_EQ(setError, DWORD{ERROR_TIMEOUT});

    ASSERT_TRUE(m_emulator.ClearFaults(kUnitA));
    EXPECT_TRUE(entry.SetSampleRate(48000));
    EXPECT_EQ(entry.GetSampleRate(), 48000u);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TestSupport::CEmulatorEnvironment);
    return RUN_ALL_TESTS();
}

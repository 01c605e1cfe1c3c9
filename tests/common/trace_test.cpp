/*
 * Tests the trace provider by putting RecordEvent in place of its sender and reading back what was
 * sent. A test switches tracing on through OnControl and calls Trace; RecordEvent unpacks the
 * variadic call into a SentEvent and appends it to g_sent, which the test then inspects. Provider
 * and list are global, so the fixture clears the list before each test, and afterwards disables
 * tracing and puts the former sender back. The registration test uses a provider of its own
 * instead.
 */
#include "trace/trace.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace {

// {6A5109A6-EDE1-4596-8D00-2BFEC8B22759}
constexpr GUID kTestMessages{0x6a5109a6, 0xede1, 0x4596, {0x8d, 0x00, 0x2b, 0xfe, 0xc8, 0xb2, 0x27, 0x59}};
// {69D01DD1-113D-4973-9339-47C3531F3749}
constexpr GUID kTestControl{0x69d01dd1, 0x113d, 0x4973, {0x93, 0x39, 0x47, 0xc3, 0x53, 0x1f, 0x37, 0x49}};

// Holds copies of the GUID and the argument bytes, so an event can be examined after the Trace
// call and its arguments are gone.
struct SentEvent {
    TRACEHANDLE logger;
    ULONG flags;
    GUID messageGuid;
    USHORT number;
    std::vector<std::string> arguments; // the bytes of each (pointer, length) pair
};

std::vector<SentEvent> g_sent;

// Stands in for the real sender and must keep its signature. The variable part is a run of
// (pointer, SIZE_T length) pairs closed by a single null pointer.
ULONG RecordEvent(TRACEHANDLE logger, ULONG flags, LPCGUID messageGuid, USHORT number, ...) {
    SentEvent event{logger, flags, *messageGuid, number, {}};
    va_list pairs;
    va_start(pairs, number);
    for (;;) {
        // The pointer is read and tested before the length, because the closing null has no length
        // after it; reading one there would run past the arguments.
        const void* data = va_arg(pairs, const void*);
        if (data == nullptr) {
            break;
        }
        const SIZE_T size = va_arg(pairs, SIZE_T);
        // Built from pointer and length, so zero bytes inside integers and at the end of strings
        // are kept.
        event.arguments.emplace_back(static_cast<const char*>(data), size);
    }
    va_end(pairs);
    g_sent.push_back(event);
    return ERROR_SUCCESS;
}

std::string Bytes(const void* data, std::size_t size) { return std::string(static_cast<const char*>(data), size); }

class TraceProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_sent.clear();
        m_previousSender = g_trace.SetSender(&RecordEvent);
    }
    void TearDown() override {
        // Disabling resets handle, level and flags, so the next test does not inherit an enabled
        // provider.
        g_trace.OnControl(CTraceProvider::kRequestDisable, 0, 0, 0);
        g_trace.SetSender(m_previousSender);
    }
    TraceSender m_previousSender = nullptr;
};

TEST_F(TraceProviderTest, ControlRequestsChangeTheState) {
    EXPECT_EQ(g_trace.OnControl(CTraceProvider::kRequestEnable, 0x1234, 4, 0x11), ULONG{ERROR_SUCCESS});
    EXPECT_EQ(g_trace.LoggerHandle(), TRACEHANDLE{0x1234});
    EXPECT_EQ(g_trace.EnableLevel(), 4);
    EXPECT_EQ(g_trace.EnableFlags(), 0x11u);

    // Codes other than enable and disable are refused and change nothing.
    for (ULONG code : {0ul, 1ul, 2ul, 3ul, 6ul, 7ul, 0xFFFFFFFFul}) {
        // Handle 0x9999 and level 5 differ from the enabled 0x1234 and 4, so a refused request
        // that stored its arguments anyway would show.
        EXPECT_EQ(g_trace.OnControl(code, 0x9999, 5, 0), ULONG{ERROR_INVALID_PARAMETER}) << code;
        EXPECT_EQ(g_trace.LoggerHandle(), TRACEHANDLE{0x1234}) << code;
        EXPECT_TRUE(g_trace.IsEnabled(TraceLevel::Information)) << code;
    }

    // The non-zero handle, level and flags passed along with a disable request are ignored: all
    // three read zero afterwards.
    EXPECT_EQ(g_trace.OnControl(CTraceProvider::kRequestDisable, 0x5555, 5, 1), ULONG{ERROR_SUCCESS});
    EXPECT_EQ(g_trace.LoggerHandle(), TRACEHANDLE{0});
    EXPECT_EQ(g_trace.EnableLevel(), 0);
    EXPECT_EQ(g_trace.EnableFlags(), 0u);
    EXPECT_FALSE(g_trace.IsEnabled(TraceLevel::Critical));
}

TEST_F(TraceProviderTest, SitesEmitOnlyWhenOnWithFlagBitAndLevel) {
    struct Case {
        bool enable;
        UCHAR level;
        ULONG flags;
        TraceLevel site;
        bool emits;
    };
    // A site emits when the provider is enabled, bit 0 of the flags is set and the site's level
    // does not exceed the enabled one. Flags 0xFFFFFFFE lack bit 0 and block even Critical at
    // level 5, while flags 3 contain it. Level 0 admits nothing, Critical included.
    const Case cases[] = {
        {false, 0, 0, TraceLevel::Critical, false},  {true, 4, 1, TraceLevel::Information, true},
        {true, 4, 1, TraceLevel::Verbose, false},     {true, 4, 1, TraceLevel::Critical, true},
        {true, 5, 0xFFFFFFFE, TraceLevel::Critical, false}, {true, 5, 3, TraceLevel::Verbose, true},
        {true, 0, 1, TraceLevel::Critical, false},    {true, 2, 1, TraceLevel::Warning, false},
    };
    for (const Case& c : cases) {
        // Starts each case from the disabled state; otherwise a case with enable false would run
        // with the settings of the one before.
        g_trace.OnControl(CTraceProvider::kRequestDisable, 0, 0, 0);
        if (c.enable) {
            g_trace.OnControl(CTraceProvider::kRequestEnable, 0x77, c.level, c.flags);
        }
        g_sent.clear();
        Trace(c.site, kTestMessages, 3, 42);
        EXPECT_EQ(g_sent.size(), c.emits ? 1u : 0u)
            << "level " << int(c.level) << " flags " << c.flags << " site " << int(c.site);
    }
}

TEST_F(TraceProviderTest, EventCarriesFlagsGuidNumberAndArgumentPairs) {
    g_trace.OnControl(CTraceProvider::kRequestEnable, 0xABCD, 5, 1);
    const int number = -7;
    const unsigned long long wide = 0x1122334455667788ull;
    const char* nullText = nullptr;
    const wchar_t* nullWide = nullptr;
    char buffer[] = "buf";
    Trace(TraceLevel::Error, kTestMessages, 17, number, wide, "abc", L"xy", nullText, nullWide, buffer);

    ASSERT_EQ(g_sent.size(), 1u);
    const SentEvent& event = g_sent[0];
    EXPECT_EQ(event.logger, TRACEHANDLE{0xABCD});
    // These are the flags handed to the sender, separate from the enable flags, which are 1 here.
    EXPECT_EQ(event.flags, 0x2Bu);
    EXPECT_TRUE(IsEqualGUID(event.messageGuid, kTestMessages));
    EXPECT_EQ(event.number, 17);
    // Strings travel with their terminator: "abc" is 4 bytes and L"xy" is 3 characters of 2 bytes,
    // so 6. A null string pointer is sent as the text NULL in the matching width, 5 or 10 bytes,
    // since a null data pointer would end the list early.
    const std::vector<std::string> expected{
        Bytes(&number, sizeof number), Bytes(&wide, sizeof wide), Bytes("abc", 4), Bytes(L"xy", 6),
        Bytes("NULL", 5),              Bytes(L"NULL", 10),        Bytes("buf", 4),
    };
    EXPECT_EQ(event.arguments, expected);
}

TEST_F(TraceProviderTest, EventWithoutArgumentsEndsTheListAtOnce) {
    g_trace.OnControl(CTraceProvider::kRequestEnable, 1, 1, 1);
    Trace(TraceLevel::Critical, kTestMessages, 1);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_TRUE(g_sent[0].arguments.empty());
}

TEST_F(TraceProviderTest, RegistrationLeavesTracingOffUntilASessionEnables) {
    CTraceProvider provider;
    EXPECT_TRUE(provider.Register(kTestControl));
    EXPECT_FALSE(provider.IsEnabled(TraceLevel::Critical));
    provider.OnControl(CTraceProvider::kRequestEnable, 9, 3, 1);
    EXPECT_TRUE(provider.IsEnabled(TraceLevel::Warning));
    // Unregistering alone must turn tracing off, with no disable request before it. The same
    // object can then be registered again, here through the ANSI variant.
    provider.Unregister();
    EXPECT_FALSE(provider.IsEnabled(TraceLevel::Critical));
    EXPECT_TRUE(provider.RegisterAnsi(kTestControl));
    provider.Unregister();
}

} // namespace

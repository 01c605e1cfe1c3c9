// Event Tracing for Windows provider shared by all three deliverables.
//
// Each process registers the one provider `g_trace` under its own control GUID.
// A trace site costs one load and one compare while tracing is off: arguments are
// only turned into (pointer, length) pairs once the level check has passed.
#pragma once

#include <windows.h>
#include <evntrace.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <tuple>
#include <type_traits>

enum class TraceLevel : UCHAR {
    Critical = 1,
    Error = 2,
    Warning = 3,
    Information = 4,
    Verbose = 5,
};

// Same contract as TraceMessage: (pointer, length) pairs ending with a null pointer.
using TraceSender = ULONG (*)(TRACEHANDLE logger, ULONG messageFlags, LPCGUID messageGuid,
                              USHORT messageNumber, ...);

class CTraceProvider {
public:
    // Sequence number, message GUID, time stamp and system information.
    static constexpr ULONG kMessageFlags = 0x2B;
    static constexpr ULONG kRequestEnable = 4;
    static constexpr ULONG kRequestDisable = 5;

    CTraceProvider() = default;
    CTraceProvider(const CTraceProvider&) = delete;
    CTraceProvider& operator=(const CTraceProvider&) = delete;
    ~CTraceProvider();

    // Registers with RegisterTraceGuidsW; the co-installer uses the ANSI form.
    bool Register(const GUID& controlGuid);
    bool RegisterAnsi(const GUID& controlGuid);
    void Unregister();

    // The control callback's decision, apart from the calls that read the session's settings.
    ULONG OnControl(ULONG requestCode, TRACEHANDLE logger, UCHAR level, ULONG flags);

    bool IsEnabled(TraceLevel level) const noexcept {
        return m_enabledLevel.load(std::memory_order_relaxed) >= static_cast<UCHAR>(level);
    }

    TRACEHANDLE LoggerHandle() const noexcept { return m_logger.load(std::memory_order_relaxed); }
    UCHAR EnableLevel() const noexcept { return m_level.load(std::memory_order_relaxed); }
    ULONG EnableFlags() const noexcept { return m_flags.load(std::memory_order_relaxed); }

    // Replaces the function that sends events (TraceMessage); returns the previous one.
    TraceSender SetSender(TraceSender sender) noexcept { return m_sender.exchange(sender); }

    template <class... Pairs>
    void SendPairs(const GUID& messageGuid, USHORT messageNumber, const Pairs&... pairs) const {
        const TraceSender send = m_sender.load(std::memory_order_relaxed);
        std::apply(
            [&](auto... flat) {
                send(LoggerHandle(), kMessageFlags, &messageGuid, messageNumber, flat..., nullptr);
            },
            std::tuple_cat(std::make_tuple(pairs.data, pairs.size)...));
    }

private:
    static ULONG WINAPI ControlCallback(WMIDPREQUESTCODE requestCode, PVOID context, ULONG* bufferSize,
                                        PVOID buffer);

    std::atomic<TRACEHANDLE> m_logger{0};
    std::atomic<UCHAR> m_level{0};
    std::atomic<ULONG> m_flags{0};
    // 0 while off or bit 0 of the flags is clear, else the enabled level: the one value a site reads.
    std::atomic<UCHAR> m_enabledLevel{0};
    std::atomic<TraceSender> m_sender{&TraceMessage};
    TRACEHANDLE m_registration = 0;
};

extern CTraceProvider g_trace;

// One traced argument as the (pointer, length) pair TraceMessage takes.
struct TraceArg {
    const void* data;
    SIZE_T size;
};

inline TraceArg MakeTraceArg(const char* text) noexcept {
    if (text == nullptr) {
        return {"NULL", sizeof("NULL")};
    }
    return {text, std::strlen(text) + 1};
}
inline TraceArg MakeTraceArg(char* text) noexcept { return MakeTraceArg(static_cast<const char*>(text)); }

inline TraceArg MakeTraceArg(const wchar_t* text) noexcept {
    if (text == nullptr) {
        return {L"NULL", sizeof(L"NULL")};
    }
    return {text, (std::wcslen(text) + 1) * sizeof(wchar_t)};
}
inline TraceArg MakeTraceArg(wchar_t* text) noexcept { return MakeTraceArg(static_cast<const wchar_t*>(text)); }

// Numbers, enumerations and GUIDs are sent as their bytes; they live until the end of the trace call.
template <class T>
TraceArg MakeTraceArg(const T& value) noexcept {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, GUID>,
                  "trace numbers, enumerations, GUIDs or texts");
    return {&value, sizeof(T)};
}

// A trace site: `messageGuid` names the source module, `messageNumber` the site within it.
template <class... Args>
inline void Trace(TraceLevel level, const GUID& messageGuid, USHORT messageNumber, const Args&... args) {
    if (!g_trace.IsEnabled(level)) {
        return;
    }
    g_trace.SendPairs(messageGuid, messageNumber, MakeTraceArg(args)...);
}

// The callbacks a host hands to createBuffers. ASIO's callbacks carry no
// context, so they reach the one object that handed them out last; the driver
// calls them on its own threads. The object answers the driver's questions
// about the host (asioMessage) as set with Answer and passes the buffer
// switches and the driver's requests on to its overrides.
#pragma once

#include <atomic>

#include "host/iasio.h"

// The engine version the hosts here report: they take ASIO 2's calls.
inline constexpr long kHostEngineVersion = 2;

// What a host says about itself when the driver asks.
struct HostAnswers {
    long engineVersion = kHostEngineVersion; // kAsioEngineVersion
    long supportsTimeInfo = 1;               // kAsioSupportsTimeInfo: 1 for bufferSwitchTimeInfo
    bool takesResync = false;                // kAsioSelectorSupported for kAsioResyncRequest
    bool hasAsioMessage = true;              // false: the callbacks carry no asioMessage, so nothing is asked
};

class CHostCallbacks {
public:
    CHostCallbacks(const CHostCallbacks&) = delete;
    CHostCallbacks& operator=(const CHostCallbacks&) = delete;

    // The callbacks for createBuffers; from now on they reach this object.
    ASIOCallbacks* Callbacks();
    // Set before the callbacks are handed out (the driver asks in createBuffers).
    void Answer(const HostAnswers& answers);

protected:
    explicit CHostCallbacks(const HostAnswers& answers = HostAnswers{});
    // The callbacks reach nothing once their object is gone.
    virtual ~CHostCallbacks();

    // bufferSwitch (`time` null) and bufferSwitchTimeInfo, on the streaming thread.
    virtual void OnBufferSwitch(long half, const ASIOTime* time) = 0;
    // Every asioMessage: the host's answers, and the requests passed on below.
    virtual long OnMessage(long selector, long value);
    // asioMessage(kAsioResetRequest), on whichever thread the driver asks on.
    virtual void OnResetRequest() {}
    // asioMessage(kAsioResyncRequest), on the streaming thread.
    virtual void OnResyncRequest() {}

private:
    static CHostCallbacks* Current();
    static void BufferSwitch(long half, ASIOBool directProcess);
    static ASIOTime* BufferSwitchTimeInfo(ASIOTime* time, long half, ASIOBool directProcess);
    static void SampleRateDidChange(ASIOSampleRate rate);
    static long AsioMessage(long selector, long value, void* message, double* opt);

    ASIOCallbacks m_callbacks{};
    // Written by the host's thread, read by the driver's threads when they ask.
    std::atomic<long> m_engineVersion{0};
    std::atomic<long> m_supportsTimeInfo{0};
    std::atomic<bool> m_takesResync{false};
};

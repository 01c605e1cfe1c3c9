// The host side of the driver tests: the callbacks a host hands to
// createBuffers (host_callbacks.h), answers the test chooses, and a record of
// what the driver called. The callbacks carry no context, so there is one test
// host per process.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "host/iasio.h"
#include "host_callbacks.h"

namespace DriverTest {

// One buffer switch as the host saw it.
struct SwitchRecord {
    long index;
    bool withTimeInfo;
    ASIOTime time; // valid with time info
};

// A checker beside the test: told of every callback as it enters, on the thread it arrives on.
class ICallbackWatch {
public:
    virtual void SwitchEntered(long index, const ASIOTime* time) = 0;
    virtual void MessageEntered(long selector, long value) = 0;

protected:
    ~ICallbackWatch() = default;
};

class CTestHost : private CHostCallbacks {
public:
    static CTestHost& Instance();

    // Forgets everything and sets the answers to asioMessage's questions
    // (`takesResync`: kAsioSelectorSupported for kAsioResyncRequest).
    void Reset(long engineVersion = kHostEngineVersion, long supportsTimeInfo = 0, bool hasAsioMessage = true,
               bool takesResync = true);
    ASIOCallbacks* Callbacks() { return CHostCallbacks::Callbacks(); }

    // Runs on the streaming thread inside every buffer switch; set it before start.
    void OnSwitch(std::function<void(long index)> handler) { m_onSwitch = std::move(handler); }
    // Runs inside every asioMessage(kAsioResetRequest), on whichever thread the
    // driver asks on; set it before anything can make the driver ask.
    void OnReset(std::function<void()> handler) { m_onReset = std::move(handler); }
    // Runs inside every asioMessage(kAsioResyncRequest), on the streaming thread.
    void OnResync(std::function<void()> handler) { m_onResync = std::move(handler); }

    long ResetRequests() const { return m_resetRequests.load(); }
    long ResyncRequests() const { return m_resyncRequests.load(); }
    // The threads of the latest reset request and of the latest buffer switch.
    DWORD ResetThread() const { return m_resetThread.load(); }
    DWORD SwitchThread() const { return m_switchThread.load(); }
    long TimesAsked(long selector) const;
    std::uint64_t Switches() const { return m_switches.load(); }
    // The first switches after Reset, at most kRecordedSwitches of them.
    std::vector<SwitchRecord> Recorded() const;
    // The record starts again with the next switch.
    void ClearRecord();

    static constexpr std::size_t kRecordedSwitches = 64;

    // From now on every callback tells `watch` first (null: nothing is told).
    void Watch(ICallbackWatch* watch) { m_watch.store(watch); }

private:
    CTestHost();
    void OnBufferSwitch(long index, const ASIOTime* time) override;
    long OnMessage(long selector, long value) override;
    void OnResetRequest() override;
    void OnResyncRequest() override;

    std::atomic<ICallbackWatch*> m_watch{nullptr};
    std::function<void(long)> m_onSwitch;
    std::function<void()> m_onReset;
    std::function<void()> m_onResync;
    std::atomic<long> m_resetRequests{0};
    std::atomic<long> m_resyncRequests{0};
    std::atomic<DWORD> m_resetThread{0};
    std::atomic<DWORD> m_switchThread{0};
    std::atomic<std::uint64_t> m_switches{0};
    mutable std::mutex m_lock; // the question counts and the record
    std::vector<long> m_asked;
    std::vector<SwitchRecord> m_record;
};

} // namespace DriverTest

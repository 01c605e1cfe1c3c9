/*
 * Keeps what a driver calls on its host and gives it the answers a test chose. A buffer switch or
 * message first reaches the watch, if one is set, then the lists under m_lock or the atomic
 * counters, and last the test's handler or the base class. Handlers are plain members without a
 * lock, so set them after Reset, which drops them, and before the driver can call.
 */
#include "test_host.h"

#include <algorithm>

namespace DriverTest {

CTestHost& CTestHost::Instance() {
    static CTestHost host;
    return host;
}

CTestHost::CTestHost() {
    m_record.reserve(kRecordedSwitches);
    Reset();
}

void CTestHost::Reset(long engineVersion, long supportsTimeInfo, bool hasAsioMessage, bool takesResync) {
    std::lock_guard<std::mutex> guard(m_lock);
    HostAnswers answers;
    answers.engineVersion = engineVersion;
    answers.supportsTimeInfo = supportsTimeInfo;
    answers.takesResync = takesResync;
    answers.hasAsioMessage = hasAsioMessage;
    Answer(answers);
    m_onSwitch = nullptr;
    m_onReset = nullptr;
    m_onResync = nullptr;
    m_resetRequests = 0;
    m_resyncRequests = 0;
    m_resetThread = 0;
    m_switchThread = 0;
    m_switches = 0;
    m_asked.clear();
    m_record.clear();
}

long CTestHost::TimesAsked(long selector) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<long>(std::count(m_asked.begin(), m_asked.end(), selector));
}

std::vector<SwitchRecord> CTestHost::Recorded() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_record;
}

void CTestHost::ClearRecord() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_record.clear();
}

void CTestHost::OnBufferSwitch(long index, const ASIOTime* time) {
    // Loading the pointer once keeps the null check and the call on the same watch, even if
    // another thread changes it in between.
    if (ICallbackWatch* const watch = m_watch.load()) {
        watch->SwitchEntered(index, time);
    }
    m_switchThread = ::GetCurrentThreadId();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The cap equals the capacity reserved in the constructor, so push_back doesn't allocate
        // on the streaming thread.
        if (m_record.size() < kRecordedSwitches) {
            SwitchRecord record{index, time != nullptr, {}};
            if (time != nullptr) {
                record.time = *time;
            }
            m_record.push_back(record);
        }
    }
    ++m_switches;
    // Runs with m_lock released, so the handler may call Recorded or ClearRecord without deadlock.
    if (m_onSwitch) {
        m_onSwitch(index);
    }
}

long CTestHost::OnMessage(long selector, long value) {
    if (ICallbackWatch* const watch = m_watch.load()) {
        watch->MessageEntered(selector, value);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_asked.push_back(selector);
    }
    return CHostCallbacks::OnMessage(selector, value);
}

void CTestHost::OnResetRequest() {
    m_resetThread = ::GetCurrentThreadId();
    ++m_resetRequests;
    if (m_onReset) {
        m_onReset();
    }
}

void CTestHost::OnResyncRequest() {
    ++m_resyncRequests;
    if (m_onResync) {
        m_onResync();
    }
}

} // namespace DriverTest

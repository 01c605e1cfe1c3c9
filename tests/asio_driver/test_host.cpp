#include "test_host.h"

#include <algorithm>

namespace DriverTest {

CTestHost& CTestHost::Instance() {
    static CTestHost host;
    return host;
}

CTestHost::CTestHost() { m_record.reserve(kRecordedSwitches); }

void CTestHost::Reset(long engineVersion, long supportsTimeInfo, bool hasAsioMessage, bool takesResync) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_callbacks.bufferSwitch = &CTestHost::BufferSwitch;
    m_callbacks.sampleRateDidChange = &CTestHost::SampleRateDidChange;
    m_callbacks.asioMessage = hasAsioMessage ? &CTestHost::AsioMessage : nullptr;
    m_callbacks.bufferSwitchTimeInfo = &CTestHost::BufferSwitchTimeInfo;
    m_engineVersion = engineVersion;
    m_supportsTimeInfo = supportsTimeInfo;
    m_takesResync = takesResync;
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

void CTestHost::Switch(long index, const ASIOTime* time) {
    m_switchThread = ::GetCurrentThreadId();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_record.size() < kRecordedSwitches) {
            SwitchRecord record{index, time != nullptr, {}};
            if (time != nullptr) {
                record.time = *time;
            }
            m_record.push_back(record);
        }
    }
    ++m_switches;
    if (m_onSwitch) {
        m_onSwitch(index);
    }
}

void CTestHost::BufferSwitch(long index, ASIOBool /*directProcess*/) { Instance().Switch(index, nullptr); }

void CTestHost::SampleRateDidChange(ASIOSampleRate /*rate*/) {}

long CTestHost::AsioMessage(long selector, long value, void* /*message*/, double* /*opt*/) {
    CTestHost& host = Instance();
    {
        std::lock_guard<std::mutex> guard(host.m_lock);
        host.m_asked.push_back(selector);
    }
    switch (selector) {
    case kAsioEngineVersion:
        return host.m_engineVersion;
    case kAsioSupportsTimeInfo:
        return host.m_supportsTimeInfo;
    case kAsioSelectorSupported:
        return value == kAsioResyncRequest && host.m_takesResync ? 1 : 0;
    case kAsioResyncRequest:
        ++host.m_resyncRequests;
        if (host.m_onResync) {
            host.m_onResync();
        }
        return 1;
    case kAsioResetRequest:
        host.m_resetThread = ::GetCurrentThreadId();
        ++host.m_resetRequests;
        if (host.m_onReset) {
            host.m_onReset();
        }
        return 1;
    default:
        return 0;
    }
}

ASIOTime* CTestHost::BufferSwitchTimeInfo(ASIOTime* time, long index, ASIOBool /*directProcess*/) {
    Instance().Switch(index, time);
    return nullptr;
}

} // namespace DriverTest

/*
 * Routes the driver's context-free callbacks to one host object through a global atomic pointer.
 * Callbacks() publishes the object, the static functions load the pointer on each call and forward
 * to the virtual methods, and the destructor withdraws it. When no object is published, calls do
 * nothing or answer 0.
 */
#include "host_callbacks.h"

namespace {

// The object the driver's calls reach: set by the host's thread, read on the driver's.
std::atomic<CHostCallbacks*> g_current{nullptr};

} // namespace

CHostCallbacks::CHostCallbacks(const HostAnswers& answers) { Answer(answers); }

CHostCallbacks::~CHostCallbacks() {
    CHostCallbacks* self = this;
    // Clears the pointer only if it still names this object, so destroying an older host leaves a
    // newer one connected. The exchange needs a variable of its own because it overwrites the
    // expected value on failure.
    g_current.compare_exchange_strong(self, nullptr);
}

ASIOCallbacks* CHostCallbacks::Callbacks() {
    g_current.store(this);
    return &m_callbacks;
}

// The function table is written without atomics, unlike the three answers, so it must not change
// while a driver may be reading it.
void CHostCallbacks::Answer(const HostAnswers& answers) {
    m_engineVersion.store(answers.engineVersion);
    m_supportsTimeInfo.store(answers.supportsTimeInfo);
    m_takesResync.store(answers.takesResync);
    m_callbacks.bufferSwitch = &CHostCallbacks::BufferSwitch;
    m_callbacks.sampleRateDidChange = &CHostCallbacks::SampleRateDidChange;
    m_callbacks.asioMessage = answers.hasAsioMessage ? &CHostCallbacks::AsioMessage : nullptr;
    m_callbacks.bufferSwitchTimeInfo = &CHostCallbacks::BufferSwitchTimeInfo;
}

long CHostCallbacks::OnMessage(long selector, long value) {
    switch (selector) {
    case kAsioEngineVersion:
        return m_engineVersion.load();
    case kAsioSupportsTimeInfo:
        return m_supportsTimeInfo.load();
    case kAsioSelectorSupported:
        return value == kAsioResyncRequest && m_takesResync.load() ? 1 : 0;
    case kAsioResetRequest:
        OnResetRequest();
        return 1;
    case kAsioResyncRequest:
        OnResyncRequest();
        return 1;
    default:
        return 0;
    }
}

CHostCallbacks* CHostCallbacks::Current() { return g_current.load(); }

void CHostCallbacks::BufferSwitch(long half, ASIOBool /*directProcess*/) {
    // One load serves both the test and the call, so the pointer cannot turn null in between. It
    // does not keep the object alive: the driver must have stopped calling before the host is
    // destroyed.
    if (CHostCallbacks* const host = Current()) {
        host->OnBufferSwitch(half, nullptr);
    }
}

ASIOTime* CHostCallbacks::BufferSwitchTimeInfo(ASIOTime* time, long half, ASIOBool /*directProcess*/) {
    if (CHostCallbacks* const host = Current()) {
        host->OnBufferSwitch(half, time);
    }
    return nullptr;
}

void CHostCallbacks::SampleRateDidChange(ASIOSampleRate /*rate*/) {}

long CHostCallbacks::AsioMessage(long selector, long value, void* /*message*/, double* /*opt*/) {
    CHostCallbacks* const host = Current();
    return host != nullptr ? host->OnMessage(selector, value) : 0;
}

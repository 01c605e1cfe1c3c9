// Construction, destruction, identity and the informational calls of the driver object.
#include <new>

#include "driver/bounded_copy.h"
#include "driver/kyx_asio_driver.h"
#include "driver_identity.h"
#include "rate_tables.h"
#include "registration/driver_trace_guid.h"
#include "settings/setting_accessors.h"
#include "sync/mutex_guard.h"
#include "trace/trace.h"

namespace {

// {4CF8D7DD-01FE-4CF1-81A3-59ED3A578A4F}
constexpr GUID kTraceMessages{0x4cf8d7dd, 0x01fe, 0x4cf1, {0x81, 0xa3, 0x59, 0xed, 0x3a, 0x57, 0x8a, 0x4f}};

constexpr std::size_t kDriverNameBytes = 32;
constexpr std::size_t kErrorMessageBytes = 124;

} // namespace

std::atomic<CUnknown*> g_activeDriver{nullptr};

CUnknown* CreateDriverInstance(IUnknown* outer, HRESULT* result) {
    Trace(TraceLevel::Information, kTraceMessages, 1, reinterpret_cast<std::uintptr_t>(outer),
          reinterpret_cast<std::uintptr_t>(result));
    if (g_activeDriver.load() != nullptr) {
        return nullptr;
    }
    CUnknown* driver = new (std::nothrow) CKyxAsioDriver(outer, result);
    g_activeDriver.store(driver);
    return driver;
}

CKyxAsioDriver::CKyxAsioDriver(IUnknown* outer, HRESULT* /*result*/) : CUnknown("CKyxAsioDriver", outer) {
    g_trace.Register(kDriverTraceGuid);
}

CKyxAsioDriver::~CKyxAsioDriver() {
    if (m_state.load() == RUNNING) {
        stop();
    }
    if (m_state.load() == PREPARED) {
        disposeBuffers();
    }
    NormaliseStoredRate();
    EndWindowThread();
    m_windowReady.Reset();
    m_stopEvent.Reset();
    EndWatcherThread();
    m_settings.CloseEvents();
    m_settingsMutex.Reset();
    g_trace.Unregister();
    g_activeDriver.store(nullptr);
    m_deviceSet.CloseAll();
}

void CKyxAsioDriver::NormaliseStoredRate() {
    CMutexGuard settingsLock;
    if (m_settingsMutex) {
        settingsLock = CMutexGuard(m_settingsMutex.Get());
    }
    const std::uint32_t stored = ReadSamplingRate(m_settings);
    std::uint32_t normal = 44100;
    if (IsDsdRate(stored)) {
        normal = DsdToPcmRate(stored);
    } else if (IsPcmLabelRate(stored)) {
        normal = stored;
    }
    if (normal != stored) {
        WriteSamplingRate(m_settings, normal);
        m_storedRate = normal;
        m_currentRate = normal;
    }
}

HRESULT STDMETHODCALLTYPE CKyxAsioDriver::QueryInterface(REFIID riid, void** ppv) {
    return Owner()->QueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CKyxAsioDriver::AddRef() { return Owner()->AddRef(); }

ULONG STDMETHODCALLTYPE CKyxAsioDriver::Release() { return Owner()->Release(); }

HRESULT STDMETHODCALLTYPE CKyxAsioDriver::InnerQueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, CLSID_Orn6AsioDriver)) {
        return ReturnInterface(static_cast<IASIO*>(this), ppv);
    }
    return CUnknown::InnerQueryInterface(riid, ppv);
}

void CKyxAsioDriver::getDriverName(char* name) { CopyBounded(name, kDriverName, kDriverNameBytes); }

long CKyxAsioDriver::getDriverVersion() { return kDriverVersion; }

void CKyxAsioDriver::getErrorMessage(char* text) { CopyBounded(text, m_errorText, kErrorMessageBytes); }

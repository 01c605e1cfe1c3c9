// Construction, destruction, identity and the informational calls of the driver object.
#include <new>

#include "driver/bounded_copy.h"
#include "driver/kyx_asio_driver.h"
#include "driver_identity.h"
#include "settings/setting_accessors.h"
#include "sync/mutex_guard.h"
#include "trace/trace.h"

namespace {

// {4CF8D7DD-01FE-4CF1-81A3-59ED3A578A4F}
constexpr GUID kTraceMessages{0x4cf8d7dd, 0x01fe, 0x4cf1, {0x81, 0xa3, 0x59, 0xed, 0x3a, 0x57, 0x8a, 0x4f}};

enum Message : USHORT {
    kCreate = 1,
    kSecondObjectRefused,
    kStoredRateNormalised,
};

constexpr std::size_t kDriverNameBytes = 32;
constexpr std::size_t kErrorMessageBytes = 124;

// Claimed by the one object a process may hold, from its creation to the end of its destructor.
std::atomic<bool> g_driverClaimed{false};

} // namespace

std::atomic<CUnknown*> g_activeDriver{nullptr};

CUnknown* CreateDriverInstance(IUnknown* outer, HRESULT* result) {
    Trace(TraceLevel::Information, kTraceMessages, kCreate, reinterpret_cast<std::uintptr_t>(outer),
          reinterpret_cast<std::uintptr_t>(result));
    // One exchange decides: two threads creating at once cannot both see the claim free.
    if (g_driverClaimed.exchange(true)) {
        Trace(TraceLevel::Error, kTraceMessages, kSecondObjectRefused);
        return nullptr;
    }
    CUnknown* driver = new (std::nothrow) CKyxAsioDriver(outer, result);
    if (driver == nullptr) {
        g_driverClaimed.store(false);
        return nullptr;
    }
    g_activeDriver.store(driver);
    return driver;
}

CKyxAsioDriver::CKyxAsioDriver(IUnknown* outer, HRESULT* /*result*/)
    : CUnknown("CKyxAsioDriver", outer), m_deviceSet(kDriverName) {
    g_trace.Register(kDriverTraceGuid);
}

CKyxAsioDriver::~CKyxAsioDriver() {
    if (m_state.load() == RUNNING) {
        stop();
    }
    if (m_state.load() == PREPARED) {
        disposeBuffers();
    }
    // Only an object that brought the driver up owns the stored rate; a host that
    // probed the driver or was turned away leaves the active host's rate alone.
    if (m_state.load() != LOADED) {
        NormaliseStoredRate();
    }
    EndWindowThread();
    m_windowReady.Reset();
    m_stopEvent.Reset();
    EndWatcherThread();
    m_settings.CloseEvents();
    m_settingsMutex.Reset();
    g_trace.Unregister();
    g_activeDriver.store(nullptr);
    m_deviceSet.CloseAll();
    g_driverClaimed.store(false);
}

void CKyxAsioDriver::NormaliseStoredRate() {
    CMutexGuard settingsLock(m_settingsMutex.Get());
    const std::uint32_t stored = ReadSamplingRate(m_settings);
    const std::uint32_t normal = NormalisedStoredRate(stored);
    if (normal != stored) {
        Trace(TraceLevel::Information, kTraceMessages, kStoredRateNormalised, stored, normal);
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

void CKyxAsioDriver::getDriverName(char* name) {
    Enter(AsioCall::GetDriverName, [&]() -> ASIOError {
        CopyBounded(name, kDriverName, kDriverNameBytes);
        return ASE_OK;
    });
}

long CKyxAsioDriver::getDriverVersion() {
    return Enter(AsioCall::GetDriverVersion, []() -> long { return kDriverVersion; });
}

void CKyxAsioDriver::getErrorMessage(char* text) {
    Enter(AsioCall::GetErrorMessage, [&]() -> ASIOError {
        CopyBounded(text, m_errorText, kErrorMessageBytes);
        return ASE_OK;
    });
}

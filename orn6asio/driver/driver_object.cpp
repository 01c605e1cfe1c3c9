// Construction, destruction, identity and the informational calls of the driver object.
#include <new>

#include "driver/bounded_copy.h"
#include "driver/driver_thread.h"
#include "driver/kyx_asio_driver.h"
#include "driver_identity.h"
#include "settings/setting_accessors.h"
#include "sync/settings_mutex.h"
#include "trace/trace.h"

namespace {

// {4CF8D7DD-01FE-4CF1-81A3-59ED3A578A4F}
constexpr GUID kTraceMessages{0x4cf8d7dd, 0x01fe, 0x4cf1, {0x81, 0xa3, 0x59, 0xed, 0x3a, 0x57, 0x8a, 0x4f}};

enum Message : USHORT {
    kCreate = 1,
    kSecondObjectRefused,
    kStoredRateNormalised,
    kLetGo,
    kTeardownNotStarted,
    kNoThreadSlot,
    kSettingsMutexFailed,
};

constexpr std::size_t kDriverNameBytes = 32;
constexpr std::size_t kErrorMessageBytes = 124;

// The one object a process may hold, from its creation to the end of its destructor.
enum Claim : int {
    kNoObject,
    kObjectLives,
    kObjectTornDown, // the host let go inside the driver; a thread of its own tears it down
};
std::atomic<int> g_driverClaim{kNoObject};

// How long a new object waits for the previous one's teardown: its streaming
// thread may take the stream's end time limit to leave the host's callback.
constexpr ULONGLONG kTeardownWaitMilliseconds = 12000;
constexpr DWORD kTeardownPollMilliseconds = 5;

// Claims the process's one object. A host that creates the driver again right
// after letting go of it inside a callback waits for the teardown (bounded);
// never on a thread of that teardown's object, which would wait for itself.
bool ClaimTheObject() {
    const ULONGLONG deadline = GetTickCount64() + kTeardownWaitMilliseconds;
    for (;;) {
        int claim = kNoObject;
        if (g_driverClaim.compare_exchange_strong(claim, kObjectLives)) {
            return true;
        }
        if (claim != kObjectTornDown || ThreadSlot::IsInsideDriver() || GetTickCount64() > deadline) {
            return false;
        }
        Sleep(kTeardownPollMilliseconds);
    }
}

} // namespace

std::atomic<CUnknown*> g_activeDriver{nullptr};

CUnknown* CreateDriverInstance(IUnknown* outer, HRESULT* result) {
    Trace(TraceLevel::Information, kTraceMessages, kCreate, reinterpret_cast<std::uintptr_t>(outer),
          reinterpret_cast<std::uintptr_t>(result));
    if (!ThreadSlot::IsAvailable()) {
        Trace(TraceLevel::Error, kTraceMessages, kNoThreadSlot);
        return nullptr;
    }
    // One exchange decides: two threads creating at once cannot both see the claim free.
    if (!ClaimTheObject()) {
        Trace(TraceLevel::Error, kTraceMessages, kSecondObjectRefused);
        return nullptr;
    }
    CUnknown* driver = new (std::nothrow) CKyxAsioDriver(outer, result);
    if (driver == nullptr) {
        g_driverClaim.store(kNoObject);
        return nullptr;
    }
    g_activeDriver.store(driver);
    return driver;
}

// The settings mutex is opened for the object's whole life: calls that are legal
// before init (future with the format selectors, getErrorMessage) take it too.
CKyxAsioDriver::CKyxAsioDriver(IUnknown* outer, HRESULT* /*result*/)
    : CUnknown("CKyxAsioDriver", outer), m_settingsMutex(CreateSettingsMutex()), m_deviceSet(kDriverName),
      m_engine(m_deviceSet, m_hostBuffers, *this) {
    g_trace.Register(kDriverTraceGuid);
    if (!m_settingsMutex) {
        Trace(TraceLevel::Error, kTraceMessages, kSettingsMutexFailed, GetLastError());
    }
}

ULONG STDMETHODCALLTYPE CKyxAsioDriver::InnerRelease() {
    bool last = false;
    const ULONG count = DropReference(last);
    if (last) {
        LetGo();
    }
    return count;
}

// The host let go of the object: from now on nothing reaches the host, and no
// buffer switch is made. A thread outside the driver destroys the object at
// once. Inside it (one of the driver's threads, or an IASIO call in progress: a
// host that lets go from one of the driver's callbacks) the object's code is
// still running, and a thread of its own waits for that and destroys it.
void CKyxAsioDriver::LetGo() {
    m_hostGone.store(true);
    m_engine.SignalStop();
    const bool inside = ThreadSlot::IsInsideDriver();
    Trace(TraceLevel::Information, kTraceMessages, kLetGo, inside);
    if (!inside) {
        delete this;
        return;
    }
    g_driverClaim.store(kObjectTornDown);
    const HANDLE teardown = StartDriverThread(&CKyxAsioDriver::TeardownThread, this, 0, nullptr);
    if (teardown == nullptr) {
        // Freeing the object under its own running code is worse than keeping it.
        Trace(TraceLevel::Critical, kTraceMessages, kTeardownNotStarted, GetLastError());
        return;
    }
    CloseHandle(teardown);
}

DWORD WINAPI CKyxAsioDriver::TeardownThread(LPVOID self) {
    auto* const driver = static_cast<CKyxAsioDriver*>(self);
    // The call that let go returns first (the destructor waits for the driver's own threads).
    while (driver->m_callsInside.load() != 0) {
        Sleep(kTeardownPollMilliseconds);
    }
    delete driver;
    return 0;
}

CKyxAsioDriver::~CKyxAsioDriver() {
    if (m_state.load() == RUNNING) {
        stop();
    }
    if (m_state.load() == PREPARED) {
        disposeBuffers();
    }
    // A stream that ended inside its own switch and was not collected since.
    AwaitStreamEnd();
    // Before the claim goes: the next object creates the section anew.
    m_dropouts.Close();
    // Only an object that brought the driver up owns the stored rate; a host that
    // probed the driver or was turned away leaves the active host's rate alone.
    if (m_state.load() != LOADED) {
        NormaliseStoredRate();
    }
    EndWindowThread();
    m_windowReady.Reset();
    EndWatcherThread();
    m_settings.CloseEvents();
    g_trace.Unregister();
    g_activeDriver.store(nullptr);
    m_deviceSet.CloseAll();
    g_driverClaim.store(kNoObject);
}

void CKyxAsioDriver::NormaliseStoredRate() {
    CDriverLock settingsLock = LockSettings();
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
        CDriverLock settingsLock = LockSettings();
        CopyBounded(text, m_errorText, kErrorMessageBytes);
        return ASE_OK;
    });
}

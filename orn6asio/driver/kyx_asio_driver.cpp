// Construction, the host letting go, destruction, identity and the
// informational calls of the driver object.
#include "driver/kyx_asio_driver.h"

#include "driver/bounded_copy.h"
#include "driver/driver_identity.h"
#include "host/driver_thread.h"
#include "trace/trace.h"

namespace {

// {4CF8D7DD-01FE-4CF1-81A3-59ED3A578A4F}
constexpr GUID kTraceMessages{0x4cf8d7dd, 0x01fe, 0x4cf1, {0x81, 0xa3, 0x59, 0xed, 0x3a, 0x57, 0x8a, 0x4f}};

enum Message : USHORT {
    kCreate = 1,
    kSecondObjectRefused,
    kLetGo,
    kTeardownNotStarted,
    kNoThreadSlot,
    kHostCallsDidNotReturn,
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

// Set while no object is being torn down on a thread of its own; the next
// object waits for it. Made when the module loads, closed when it unloads.
class CTeardownDone {
public:
    CTeardownDone() : m_event(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}
    HANDLE Get() const { return m_event.Get(); }

private:
    CUniqueHandle m_event;
};
const CTeardownDone g_teardownDone;

// A teardown ends its stream (at most the stream's end time), waits for the
// host's calls in progress and joins the driver's threads.
constexpr DWORD kTeardownWaitMilliseconds = kStreamEndMilliseconds + 5000;
// How long a teardown waits for the host's calls that are still inside the driver.
constexpr DWORD kHostCallsWaitMilliseconds = 30000;

// Claims the process's one object. A host that creates the driver again right
// after letting go of it inside a callback waits for the teardown (bounded);
// never on a thread of that teardown's object, which would wait for itself.
bool ClaimTheObject() {
    int claim = kNoObject;
    if (g_driverClaim.compare_exchange_strong(claim, kObjectLives)) {
        return true;
    }
    if (claim != kObjectTornDown || ThreadSlot::IsInsideDriver() ||
        WaitForSingleObject(g_teardownDone.Get(), kTeardownWaitMilliseconds) != WAIT_OBJECT_0) {
        return false;
    }
    claim = kNoObject;
    return g_driverClaim.compare_exchange_strong(claim, kObjectLives);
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

CKyxAsioDriver::CKyxAsioDriver(IUnknown* outer, HRESULT* /*result*/)
    : CUnknown("CKyxAsioDriver", outer), m_engine(m_session.Units(), m_door, m_dropouts), m_path(m_engine, m_door),
      m_hostCallsDone(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
    g_trace.Register(kDriverTraceGuid);
}

CKyxAsioDriver::CCallInProgress::CCallInProgress(CKyxAsioDriver& driver)
    : m_driver(driver), m_counted(ThreadSlot::Role() == ThreadRole::Host) {
    if (m_counted && ++m_driver.m_hostCalls == 1) {
        ResetEvent(m_driver.m_hostCallsDone.Get());
    }
    ThreadSlot::EnterDriver();
}

// Once the event is set a teardown may free the object: it is the last thing done.
CKyxAsioDriver::CCallInProgress::~CCallInProgress() {
    ThreadSlot::LeaveDriver();
    if (m_counted && --m_driver.m_hostCalls == 0) {
        SetEvent(m_driver.m_hostCallsDone.Get());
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

// The host let go of the object: from now on nothing reaches the host. A
// thread outside the driver tears the object down before Release returns.
// Inside it (one of the driver's threads, or an IASIO call in progress: a host
// that lets go from one of the driver's callbacks) the object's code is still
// running: a thread of its own tears it down once that has returned.
void CKyxAsioDriver::LetGo() {
    m_door.LetGo();
    const bool inside = ThreadSlot::IsInsideDriver();
    Trace(TraceLevel::Information, kTraceMessages, kLetGo, inside);
    if (!inside) {
        delete this;
        return;
    }
    ResetEvent(g_teardownDone.Get());
    g_driverClaim.store(kObjectTornDown);
    const HANDLE teardown = StartDriverThread(ThreadRole::Teardown, &CKyxAsioDriver::TeardownThread, this, 0, nullptr);
    if (teardown == nullptr) {
        // Freeing the object under its own running code is worse than keeping it.
        Trace(TraceLevel::Critical, kTraceMessages, kTeardownNotStarted, GetLastError());
        SetEvent(g_teardownDone.Get());
        return;
    }
    CloseHandle(teardown);
}

DWORD WINAPI CKyxAsioDriver::TeardownThread(LPVOID self) {
    auto* const driver = static_cast<CKyxAsioDriver*>(self);
    // The host's calls in progress return first; the driver's own threads are joined by the teardown.
    if (WaitForSingleObject(driver->m_hostCallsDone.Get(), kHostCallsWaitMilliseconds) != WAIT_OBJECT_0) {
        Trace(TraceLevel::Critical, kTraceMessages, kHostCallsDidNotReturn, driver->m_hostCalls.load());
        SetEvent(g_teardownDone.Get());
        return 0;
    }
    delete driver;
    SetEvent(g_teardownDone.Get());
    return 0;
}

CKyxAsioDriver::~CKyxAsioDriver() {
    Teardown();
    g_trace.Unregister();
    g_activeDriver.store(nullptr);
    g_driverClaim.store(kNoObject);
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
        const CCriticalSectionGuard errorLock(m_errorLock);
        CopyBounded(text, m_errorText, kErrorMessageBytes);
        return ASE_OK;
    });
}

void CKyxAsioDriver::FailInit(const char* text) {
    const CCriticalSectionGuard errorLock(m_errorLock);
    CopyBounded(m_errorText, text, kErrorTextBytes);
}

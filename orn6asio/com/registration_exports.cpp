// The DLL's self-registration entry points, called by installers (regsvr32).
#include <windows.h>
#include <olectl.h>

#include "host/iasio.h"
#include "registration/driver_registration.h"
#include "driver/driver_identity.h"
#include "trace/trace.h"

namespace {

// {7229B8F0-4F83-4434-B9C3-B74D07C90443}
constexpr GUID kMessageGuid{0x7229b8f0, 0x4f83, 0x4434, {0xb9, 0xc3, 0xb7, 0x4d, 0x07, 0xc9, 0x04, 0x43}};

enum Message : USHORT {
    kRegisterStart = 1,
    kRegisterFailed,
    kRegisterEnd,
    kUnregisterStart,
    kUnregisterFailed,
    kUnregisterEnd,
};

// Tracing runs for the length of one registration call.
class CRegistrationTrace {
public:
    CRegistrationTrace() { g_trace.Register(kDriverTraceGuid); }
    CRegistrationTrace(const CRegistrationTrace&) = delete;
    CRegistrationTrace& operator=(const CRegistrationTrace&) = delete;
    ~CRegistrationTrace() { g_trace.Unregister(); }
};

// Installers learn from the result whether the driver can be found and loaded; a
// class entry that was not written is told apart because COM then cannot load it.
HRESULT RegistrationHresult(int result) {
    switch (result) {
    case kRegistrationOk:
        return S_OK;
    case kRegistrationClassEntryFailed:
        return SELFREG_E_CLASS;
    default:
        return E_FAIL;
    }
}

} // namespace

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    const CRegistrationTrace tracing;
    Trace(TraceLevel::Information, kMessageGuid, kRegisterStart);
    const int result =
        RegisterDriver(CLSID_Orn6AsioDriver, kModuleFileName, kAsioKeyName, kDriverDescription, kThreadingModel);
    if (result != kRegistrationOk) {
        Trace(TraceLevel::Error, kMessageGuid, kRegisterFailed, result);
    }
    const HRESULT hr = RegistrationHresult(result);
    Trace(TraceLevel::Information, kMessageGuid, kRegisterEnd, hr);
    return hr;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    const CRegistrationTrace tracing;
    Trace(TraceLevel::Information, kMessageGuid, kUnregisterStart);
    const int result = UnregisterDriver(CLSID_Orn6AsioDriver, kModuleFileName, kAsioKeyName);
    if (result != kRegistrationOk) {
        Trace(TraceLevel::Error, kMessageGuid, kUnregisterFailed, result);
    }
    const HRESULT hr = result == kRegistrationOk ? S_OK : E_FAIL;
    Trace(TraceLevel::Information, kMessageGuid, kUnregisterEnd, hr);
    return hr;
}

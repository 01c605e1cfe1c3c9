// The DLL's COM entry points (self-registration is in registration_exports.cpp).
#include <windows.h>
#include <unknwn.h>

#include <new>

#include "com/class_factory.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    for (int i = 0; i < g_classTemplateCount; ++i) {
        if (IsEqualCLSID(rclsid, *g_classTemplates[i].clsid)) {
            // A caller without a place for the factory gets an error, not a crash.
            if (ppv == nullptr) {
                return E_POINTER;
            }
            auto* factory = new (std::nothrow) CClassFactory(&g_classTemplates[i]);
            *ppv = static_cast<IClassFactory*>(factory);
            if (factory == nullptr) {
                return E_OUTOFMEMORY;
            }
            factory->AddRef();
            return S_OK;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return g_lockCount.load() > 0 || g_objectCount.load() != 0 ? S_FALSE : S_OK;
}

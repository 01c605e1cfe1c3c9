/*
 * Creates COM objects from one ClassTemplate entry and counts the references to the factory
 * itself. DllGetClassObject makes a factory with a count of zero and adds the caller's reference;
 * CreateInstance then calls the entry's create function and queries the new object for the
 * interface asked for. Server locks go into a global count, which DllCanUnloadNow reads.
 */
#include "com/class_factory.h"

std::atomic<LONG> g_lockCount{0};

HRESULT STDMETHODCALLTYPE CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CClassFactory::AddRef() { return static_cast<ULONG>(++m_referenceCount); }

ULONG STDMETHODCALLTYPE CClassFactory::Release() {
    const LONG count = --m_referenceCount;
    if (count == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // An aggregating object may only ask for the inner unknown.
    if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) {
        return E_NOINTERFACE;
    }
    HRESULT result = S_OK;
    CUnknown* object = m_template->create(outer, &result);
    if (object == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(result)) {
        delete object;
        return result;
    }
    // A temporary reference is held across the query, so afterwards only the one the query gave
    // the caller is left.
    object->InnerAddRef();
    const HRESULT queried = object->InnerQueryInterface(riid, ppv);
    object->InnerRelease();
    return queried;
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL lock) {
    if (lock) {
        ++g_lockCount;
    } else {
        --g_lockCount;
    }
    return S_OK;
}

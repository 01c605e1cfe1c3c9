/*
 * Counts references for a COM object that may be aggregated and answers IID_IUnknown with the
 * object's own unknown; the count starts at zero, so a creator takes a reference before any
 * release.
 */
#include "driver/unknown.h"

#include <algorithm>

std::atomic<LONG> g_objectCount{0};

// `outer` is kept without AddRef, since a counted reference back to the aggregating object would
// keep both alive.
CUnknown::CUnknown(const char* /*name*/, IUnknown* outer)
    : m_owner(outer != nullptr ? outer
                               : reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this))) {}

HRESULT STDMETHODCALLTYPE CUnknown::InnerQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown)) {
        // Through this cast, the AddRef in ReturnInterface lands in InnerAddRef, not in the owner.
        return ReturnInterface(reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this)), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::InnerAddRef() {
    const LONG count = ++m_referenceCount;
    return static_cast<ULONG>(std::max<LONG>(count, 1));
}

ULONG STDMETHODCALLTYPE CUnknown::InnerRelease() {
    bool last = false;
    const ULONG count = DropReference(last);
    if (last) {
        delete this;
    }
    return count;
}

ULONG CUnknown::DropReference(bool& last) {
    const LONG count = --m_referenceCount;
    last = count == 0;
    if (last) {
        ++m_referenceCount;
        return 0;
    }
    return static_cast<ULONG>(std::max<LONG>(count, 1));
}

HRESULT ReturnInterface(IUnknown* p, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = p;
    p->AddRef();
    return S_OK;
}

// Reference counting for the driver object, with support for aggregation.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

// Live CBaseObject instances; the DLL may unload only when there are none.
extern std::atomic<LONG> g_objectCount;

class CBaseObject {
public:
    CBaseObject() { ++g_objectCount; }
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    ~CBaseObject() { --g_objectCount; }
};

// The object's own IUnknown, apart from the one it forwards to when aggregated.
// Its slots match IUnknown's, so it can stand in for the owner.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE InnerAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE InnerRelease() = 0;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    // `name` only identifies the object in traces; `outer` is the aggregating object or null.
    CUnknown(const char* name, IUnknown* outer);
    virtual ~CUnknown() = default;

    HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE InnerAddRef() override;
    ULONG STDMETHODCALLTYPE InnerRelease() override;

    // The unknown that AddRef, Release and QueryInterface of every interface forward to.
    IUnknown* Owner() const { return m_owner; }

protected:
    // Drops one reference and returns what InnerRelease answers; `last` tells
    // whether it was the last one. The count then stays at 1, so that references
    // taken and dropped during the destruction do not reach zero a second time.
    ULONG DropReference(bool& last);

private:
    IUnknown* const m_owner;
    std::atomic<LONG> m_referenceCount{0};
};

// Hands `p` out through `ppv` with one more reference.
HRESULT ReturnInterface(IUnknown* p, void** ppv);

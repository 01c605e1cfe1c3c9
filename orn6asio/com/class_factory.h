// The class factory and the table of creatable classes.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

#include "driver/unknown.h"

// Server locks taken with IClassFactory::LockServer.
extern std::atomic<LONG> g_lockCount;

struct ClassTemplate {
    const CLSID* clsid;
    // Creates the object with the aggregating object `outer` (or null); may set *result.
    CUnknown* (*create)(IUnknown* outer, HRESULT* result);
};

extern const ClassTemplate g_classTemplates[];
extern const int g_classTemplateCount;

class CClassFactory : public IClassFactory {
public:
    explicit CClassFactory(const ClassTemplate* classTemplate) : m_template(classTemplate) {}
    virtual ~CClassFactory() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    const ClassTemplate* const m_template;
    std::atomic<LONG> m_referenceCount{0};
};

// The module's class factory and the body of its DllGetClassObject entry.
#pragma once

#include <atomic>

#include "hostsdk/Com.h"

class CClassFactory final : public IClassFactory {
public:
    // The count starts at 1, the maker's own reference; the factory counts itself among the
    // module's objects until it goes.
    explicit CClassFactory(REFCLSID clsid);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT LockServer(BOOL lock) override;

private:
    ~CClassFactory();
    std::atomic<ULONG> m_refCount{1};
    CLSID m_clsid;
};

HRESULT PluginGetClassObject(REFCLSID clsid, REFIID iid, void** out);

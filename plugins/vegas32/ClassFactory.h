// The module's class factory and the body of its DllGetClassObject entry.
#pragma once

#include "hostsdk/Com.h"

namespace vegas32 {

// The count is a plain integer: the host makes its classes from one thread.
class CClassFactory final : public IClassFactory {
public:
    explicit CClassFactory(REFCLSID clsid) : m_clsid(clsid) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT LockServer(BOOL lock) override;

private:
    ~CClassFactory() = default;
    int m_refCount = 0;
    CLSID m_clsid;
};

// LockServer's count; nothing reads it.
extern int ServerLockCount;

HRESULT PluginGetClassObject(REFCLSID clsid, REFIID iid, void** out);

} // namespace vegas32

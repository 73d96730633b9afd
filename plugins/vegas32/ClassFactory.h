// The module's class factory and the body of its DllGetClassObject entry.
#pragma once

#include "hostsdk/ComObject.h"

namespace vegas32 {

class CClassFactory final : public ComObject<CClassFactory, IClassFactory> {
public:
    // Starts with one reference, its maker's.
    explicit CClassFactory(REFCLSID clsid) : ComObject(1), m_clsid(clsid) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT LockServer(BOOL lock) override;

private:
    ~CClassFactory() = default;
    friend ComObject;
    CLSID m_clsid;
};

// LockServer's count; nothing reads it.
extern int ServerLockCount;

HRESULT PluginGetClassObject(REFCLSID clsid, REFIID iid, void** out);

} // namespace vegas32

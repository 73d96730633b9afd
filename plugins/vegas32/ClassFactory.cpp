/*
 * Makes the class factory that DllGetClassObject hands out. For the plug-in's one CLSID, that
 * factory creates the read or the render class object, chosen by the interface id the host asks
 * for.
 */
#include "ClassFactory.h"

#include <new>

#include "PluginGlobals.h"
#include "ReadFileClass.h"
#include "RenderFileClass.h"
#include "hostsdk/sf32/SfInterfaces32.h"

namespace vegas32 {

int ServerLockCount = 0;

HRESULT CClassFactory::CreateInstance(IUnknown* /*outer*/, REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A factory made for any other class id still exists but creates nothing.
    if (!(m_clsid == CLSID_QuenlithVegas))
        return E_NOINTERFACE;
    if (iid == sf32::IID_ISfRenderFileClass)
        return NewRenderFileClass(iid, out);
    if (iid == sf32::IID_ISfReadFileClass)
        return NewReadFileClass(iid, out);
    return E_NOINTERFACE;
}

HRESULT CClassFactory::LockServer(BOOL lock) {
    ServerLockCount += lock ? 1 : -1;
    return S_OK;
}

HRESULT PluginGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IClassFactory || iid == IID_IUnknown))
        return E_NOINTERFACE;
    // The class id is not checked here; CreateInstance refuses a wrong one.
    auto* factory = new (std::nothrow) CClassFactory(clsid);
    if (!factory)
        return E_OUTOFMEMORY;
    *out = static_cast<IClassFactory*>(factory);
    return S_OK;
}

} // namespace vegas32

// The module's class factory and the body of its DllGetClassObject entry.
#pragma once

#include "hostsdk/ComObject.h"
#include "hostsdk/SfInterfaces.h"

class CClassFactory final : public ComObject<CClassFactory, IClassFactory> {
public:
    // The count starts at 1, the maker's own reference; the factory counts itself among the
    // module's objects until it goes.
    explicit CClassFactory(REFCLSID clsid);

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT LockServer(BOOL lock) override;

private:
    friend ComObject;
    ~CClassFactory();
    CLSID m_clsid;
};

HRESULT PluginGetClassObject(REFCLSID clsid, REFIID iid, void** out);

// The class objects' shared "not implemented" body, also the module's register entries.
HRESULT NotImplemented();

// Each class object hands out the other on request, sharing its host object; the read and the
// render side reach each other only through these.
HRESULT MakeReadFileClass(IUnknown* hostObject, ISfReadFileClass** out);
HRESULT MakeRenderFileClass(IUnknown* hostObject, ISfRenderFileClass** out);

/*
 * Builds the module's class factories and, through them, the render, read and plug-in info
 * objects, chosen by class id and interface id. PluginGetClassObject makes a new factory for each
 * call and stores the requested class id in it. The factory's CreateInstance uses that id and the
 * interface wanted to pick the object. Each factory raises FactoryObjectCount while it exists, and
 * LockServer moves FactoryLockCount. MakeReadFileClass and MakeRenderFileClass return a class
 * object that already holds the caller's one reference and the given host object.
 */
#include "ClassFactory.h"

#include <new>

#include "PluginGlobals.h"
#include "PluginInfo.h"
#include "read/ReadFileClass.h"
#include "export/RenderFileClass.h"
#include "hostsdk/SfInterfaces.h"

CClassFactory::CClassFactory(REFCLSID clsid) : ComObject(1), m_clsid(clsid) {
    ++FactoryObjectCount;
}

CClassFactory::~CClassFactory() {
    --FactoryObjectCount;
}

namespace {
// Hands a new object out through its own QueryInterface, which takes its first reference; an object
// that does not answer the identity goes again at once.
template <typename T> HRESULT HandOut(T* object, REFIID iid, void** out) {
    if (!object)
        return E_OUTOFMEMORY;
    object->AddRef();
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}
} // namespace

// The outer object is never read, so a call with an outer object builds the same plain object as
// one without.
HRESULT CClassFactory::CreateInstance(IUnknown* /*outer*/, REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Under the plug-in class id, the interface alone decides which object is built, so one id
    // serves both the render and the read side. Any other interface, IUnknown included, gets
    // E_NOINTERFACE.
    if (m_clsid == CLSID_QuenlithPlugin) {
        if (iid == IID_ISfRenderFileClass)
            return HandOut(new (std::nothrow) CRenderFileClass(), iid, out);
        if (iid == IID_ISfReadFileClass)
            return HandOut(new (std::nothrow) CReadFileClass(), iid, out);
        return E_NOINTERFACE;
    }
    // The info class answers IUnknown as well as its own interface, unlike the plug-in class.
    if (m_clsid == CLSID_QuenlithPluginInfo && (iid == IID_ISfUnsharedFIOPluginInfo || iid == IID_IUnknown))
        return HandOut(new (std::nothrow) UnsharedFIOPluginInfo(), iid, out);
    return E_NOINTERFACE;
}

HRESULT CClassFactory::LockServer(BOOL lock) {
    if (lock)
        ++FactoryLockCount;
    else
        --FactoryLockCount;
    return S_OK;
}

HRESULT NotImplemented() {
    return E_NOTIMPL;
}

namespace {
// A class object the other hands out: sharing its host object, with the one reference the caller
// takes over.
template <typename Class, typename Interface> HRESULT MakeClassObject(IUnknown* hostObject, Interface** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* object = new (std::nothrow) Class();
    if (!object)
        return E_OUTOFMEMORY;
    // This AddRef is the reference handed out through out. No QueryInterface is made, so the
    // pointer stored is the class's own Interface base.
    object->AddRef();
    object->SetHostObject(hostObject);
    *out = object;
    return S_OK;
}
} // namespace

HRESULT MakeReadFileClass(IUnknown* hostObject, ISfReadFileClass** out) {
    return MakeClassObject<CReadFileClass>(hostObject, out);
}

HRESULT MakeRenderFileClass(IUnknown* hostObject, ISfRenderFileClass** out) {
    return MakeClassObject<CRenderFileClass>(hostObject, out);
}

HRESULT PluginGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IClassFactory || iid == IID_IUnknown))
        return E_NOINTERFACE;
    // The factory starts with a count of 1. QueryInterface adds the caller's reference and Release
    // drops the maker's, so on success the caller holds the only reference, and on failure the
    // factory is deleted here.
    auto* factory = new (std::nothrow) CClassFactory(clsid);
    if (!factory)
        return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

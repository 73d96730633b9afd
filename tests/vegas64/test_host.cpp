/*
 * Loads a plug-in module with dlopen and looks up its exported DllGetClassObject, keeping the
 * failure reason in m_error when either step fails. GetClassObject forwards to that entry or
 * answers E_FAIL without it, and Create goes through the class factory it returns. FakeHostObject
 * answers itself for IUnknown and IID_SfHostService.
 */
#include "test_host.h"

#include <dlfcn.h>

namespace vegas64test {

TestHost::TestHost(const char* modulePath) {
    m_module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
    if (!m_module) {
        const char* why = dlerror();
        // dlerror can answer null, so a fixed text keeps Error non-empty whenever the module is
        // missing.
        m_error = why ? why : "dlopen failed";
        return;
    }
    m_getClassObject = reinterpret_cast<DllGetClassObjectFunction>(dlsym(m_module, "DllGetClassObject"));
    if (!m_getClassObject)
        m_error = "no DllGetClassObject";
}

void* TestHost::Symbol(const char* name) const {
    return m_module ? dlsym(m_module, name) : nullptr;
}

HRESULT TestHost::GetClassObject(REFCLSID clsid, REFIID iid, void** out) const {
    return m_getClassObject ? m_getClassObject(clsid, iid, out) : E_FAIL;
}

HRESULT TestHost::Create(REFCLSID clsid, REFIID iid, void** out) const {
    IClassFactory* factory = nullptr;
    // The factory is released whatever CreateInstance answers.
    HRESULT hr = GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(nullptr, iid, out);
    factory->Release();
    return hr;
}

HRESULT FakeHostObject::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    // A refused interface also nulls *out.
    if (iid == IID_IUnknown || iid == IID_SfHostService) {
        *out = this;
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

} // namespace vegas64test

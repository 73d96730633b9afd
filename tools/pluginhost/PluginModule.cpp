/*
 * Loads a plug-in library with dlopen and makes its class objects. The constructor resolves
 * DllGetClassObject once. Create asks it for a class factory, has the factory make the object
 * answering iid, then releases the factory. Any failure is kept as text in m_error, read through
 * Error.
 */
#include "PluginModule.h"

#include <dlfcn.h>

PluginModule::PluginModule(const std::string& path) {
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* error = dlerror();
        m_error = error ? error : "cannot load " + path;
        return;
    }
    m_getClassObject = reinterpret_cast<DllGetClassObjectFunction>(Symbol("DllGetClassObject"));
    if (!m_getClassObject)
        m_error = path + " has no DllGetClassObject";
}

void* PluginModule::Symbol(const char* name) const {
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

void* PluginModule::Create(REFCLSID clsid, REFIID iid) {
    if (!m_getClassObject)
        return nullptr;
    IClassFactory* factory = nullptr;
    if (m_getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK || !factory) {
        m_error = "the module gives no class factory";
        return nullptr;
    }
    void* made = nullptr;
    const HRESULT hr = factory->CreateInstance(nullptr, iid, &made);
    // The factory is released whether or not CreateInstance succeeded; only the made object is
    // handed back.
    factory->Release();
    if (hr != S_OK || !made) {
        m_error = "the module gives no class object";
        return nullptr;
    }
    return made;
}

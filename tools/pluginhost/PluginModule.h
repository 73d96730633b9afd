// A plug-in module loaded as the editor hosts load one: with local symbols, only its exported Dll*
// entries looked up, its class objects made through its class factory. Never unloaded: the host
// keeps a module that answers S_FALSE to DllCanUnloadNow.
#pragma once

#include <string>

#include "hostsdk/Com.h"

class PluginModule {
public:
    explicit PluginModule(const std::string& path);
    // Why the module cannot be used (empty while it can).
    const std::string& Error() const { return m_error; }
    // An exported entry of the module; null when it has none.
    void* Symbol(const char* name) const;
    // A class object of the module's class clsid answering iid, as the host makes it; null (and
    // Error) when the module does not give one.
    void* Create(REFCLSID clsid, REFIID iid);

private:
    void* m_handle = nullptr;
    DllGetClassObjectFunction m_getClassObject = nullptr;
    std::string m_error;
};

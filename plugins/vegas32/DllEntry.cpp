// The module's exported entry points, and what it does when it is loaded.
#include "ClassFactory.h"
#include "Registration.h"
#include "winapi/sync.h"

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
struct LoadTimeState {
    // The named mutex tells other programs that the plug-in is loaded in a host; its handle is held
    // until the process ends.
    LoadTimeState() { CreateMutexA(nullptr, FALSE, "QuenlithVegas"); }
} loadTimeState;
} // namespace

PLUGIN_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return vegas32::PluginGetClassObject(clsid, iid, out);
}

// The host keeps the module for the life of the process.
PLUGIN_EXPORT HRESULT DllCanUnloadNow() {
    return S_FALSE;
}

PLUGIN_EXPORT void DllInitClasses() {}

PLUGIN_EXPORT HRESULT DllRegisterServer() {
    return vegas32::RegisterPlugin();
}

PLUGIN_EXPORT HRESULT DllUnregisterServer() {
    return vegas32::UnregisterPlugin();
}

// The module's exported entry points, and the state it builds when it is loaded.
#include "ClassFactory.h"
#include "PluginGlobals.h"
#include "winapi/sync.h"

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
struct LoadTimeState {
    // The named mutex tells other programs that the plug-in is loaded in a host; its handle is held
    // until the process ends.
    LoadTimeState() {
        CreateMutexA(nullptr, FALSE, "QuenlithVegas90");
        PluginLoad();
    }
    ~LoadTimeState() { PluginUnload(); }
} loadTimeState;
} // namespace

PLUGIN_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return PluginGetClassObject(clsid, iid, out);
}

// The host may keep the module for the life of the process.
PLUGIN_EXPORT HRESULT DllCanUnloadNow() {
    return S_FALSE;
}

PLUGIN_EXPORT void DllInitClasses() {}

PLUGIN_EXPORT HRESULT DllRegisterServer() {
    return NotImplemented();
}

PLUGIN_EXPORT HRESULT DllUnregisterServer() {
    return NotImplemented();
}

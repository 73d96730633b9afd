// A stand-in for the editor host: loads a plug-in module as the host does (local symbols, only the
// exported Dll* entries looked up) and gives the plug-in the objects the host hands it, each counting
// the references the plug-in holds.
#pragma once

#include <atomic>
#include <string>

#include "hostsdk/SfInterfaces.h"

namespace vegas64test {

class TestHost {
public:
    // Loads the module; Error() says why when it did not load. The module is never unloaded, as the
    // host keeps a module that answers S_FALSE to DllCanUnloadNow.
    explicit TestHost(const char* modulePath);
    bool Loaded() const { return m_module != nullptr; }
    const std::string& Error() const { return m_error; }
    void* Symbol(const char* name) const;

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) const;
    // Factory for clsid, then CreateInstance(iid); the factory is released again.
    HRESULT Create(REFCLSID clsid, REFIID iid, void** out) const;

private:
    void* m_module = nullptr;
    std::string m_error;
    DllGetClassObjectFunction m_getClassObject = nullptr;
};

// The object the host gives a class object: answers IUnknown and the service the class objects ask
// for (itself again).
class FakeHostObject final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override { return --m_refCount; } // lives on the test's stack
    ULONG References() const { return m_refCount; }

private:
    std::atomic<ULONG> m_refCount{1};
};

// The class id the plug-in's module registers its plug-in object under.
// clang-format off
inline constexpr CLSID PluginClsid = {0x6A58CBE1, 0x1DE4, 0x4EAD, {0x80, 0x3B, 0x04, 0x9D, 0x79, 0x6B, 0x27, 0x52}};
// clang-format on

#ifdef QUENLITH_VEGAS64_PATH
// The plug-in module built with the tests, loaded once for the test program.
inline const TestHost& Host() {
    static TestHost host(QUENLITH_VEGAS64_PATH);
    return host;
}
#endif

} // namespace vegas64test

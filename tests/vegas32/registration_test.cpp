// The module's registration with the host and its COM entry points, through the loaded module as the
// platform's registration tool and the host call them. Each test has a registry store of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host32_support.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/registry.h"

namespace {

using namespace vegas32test;

const char* const SonyRoots[] = {"Software\\Sony Creative Software\\File Formats 2",
                                 "Software\\Sony Media Software\\File Formats 2"};
const char* const SonicFoundryRoot = "Software\\Sonic Foundry\\File Formats 2";
const char* const PluginKey = "{BE00A7E1-A0F6-11D4-B26A-00A0D2181960}";

HRESULT CallEntry(const char* name) {
    // A missing export yields `E_FAIL` instead of a call through a null pointer.
    auto entry = reinterpret_cast<HRESULT (*)()>(Host32().Symbol(name));
    return entry ? entry() : E_FAIL;
}

// A registry store of the test's own, as an installed host leaves it: the vendors' keys hold the
// host's own values.
class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Host32().Loaded()) << Host32().Error();
        // Points the registry at this test's own store; the module reads the variable at each
        // call, so a per-test change takes effect.
        setenv("QUENLITH_REGISTRY", m_store.Path().c_str(), 1);
        for (const char* vendor : {"Software\\Sony Creative Software", "Software\\Sony Media Software"})
            SetText(vendor, "Install", "host");
    }
    // Returns the program-wide store for the tests that follow.
    void TearDown() override { setenv("QUENLITH_REGISTRY", Host32RegistryFolder().Path().c_str(), 1); }

    static void SetText(const std::string& key, const char* name, const std::string& text) {
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &handle, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(handle, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       DWORD(text.size() + 1));
        RegCloseKey(handle);
    }
    // The whole machine store as bytes, so comparisons cover every key and value at once.
    std::vector<uint8_t> MachineStore() const { return testtools::ReadBytes(m_store.File("HKLM.txt")); }

    testtools::TempFolder m_store;
};

// The values of a key: name to (type, bytes).
struct Value {
    DWORD type = 0;
    std::string bytes;
};
std::map<std::string, Value> ReadValues(const std::string& path) {
    std::map<std::string, Value> values;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    // Enumerates until `RegEnumValueA` fails, at the end or on a name longer than the buffer. Each
    // value is queried twice: first for its size, then for its data.
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &length, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        DWORD size = 0;
        RegQueryValueExA(key, name, nullptr, nullptr, &size);
        std::string bytes(size, '\0');
        RegQueryValueExA(key, name, nullptr, reinterpret_cast<BYTE*>(bytes.data()), &size);
        values[name] = {type, bytes};
    }
    RegCloseKey(key);
    return values;
}

bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::string Text(const char* text) {
    // Keeps the terminating NUL, matching the stored `REG_SZ` bytes.
    return std::string(text, std::strlen(text) + 1);
}

std::string Number(DWORD value) {
    // Little-endian bytes, as `REG_DWORD` stores them: 48 gives 0x30, 0, 0, 0.
    return std::string{char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}

TEST_F(Registration, WritesBothSonyRootsWithSixValuesAndUnregisteringRestoresTheStore) {
    const std::vector<uint8_t> before = MachineStore();
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(CallEntry("DllRegisterServer"), S_OK);
    char modulePath[PATH_MAX];
    // The plug-in writes its path in absolute, resolved form, so the expected value is resolved
    // the same way.
    ASSERT_NE(realpath(QUENLITH_VEGAS32_PATH, modulePath), nullptr);
    const std::map<std::string, Value> expected = {
        {"", {REG_SZ, Text("Quenlith MXF File Format Plug-in")}},
        {"Path", {REG_SZ, Text(modulePath)}},
        {"Extensions", {REG_SZ, Text("*.mxf")}},
        {"DialogName", {REG_SZ, Text("Quenlith MXF")}},
        {"Access", {REG_DWORD, Number(48)}},
        {"StreamType", {REG_DWORD, Number(3)}},
    };
    for (const char* root : SonyRoots) {
        const std::map<std::string, Value> values = ReadValues(std::string(root) + "\\" + PluginKey);
        // Exactly six values are stored; an "AppLevel" value would make seven.
        ASSERT_EQ(values.size(), expected.size()) << root; // no "AppLevel"
        for (const auto& [name, value] : expected) {
            ASSERT_EQ(values.count(name), 1u) << root << " " << name;
            EXPECT_EQ(values.at(name).type, value.type) << name;
            EXPECT_EQ(values.at(name).bytes, value.bytes) << name;
        }
    }
    EXPECT_FALSE(KeyExists(SonicFoundryRoot));
    // Registering twice changes nothing.
    const std::vector<uint8_t> registered = MachineStore();
    ASSERT_EQ(CallEntry("DllRegisterServer"), S_OK);
    // Byte equality shows the second registration neither adds nor reorders anything.
    EXPECT_EQ(MachineStore(), registered);

    ASSERT_EQ(CallEntry("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(KeyExists(SonyRoots[0]));
    EXPECT_FALSE(KeyExists(SonyRoots[1]));
    // The vendor keys seeded in `SetUp` survive unregistering, and the store is back to its exact
    // bytes.
    EXPECT_EQ(MachineStore(), before);
    // Unregistering what is not registered is no failure and changes nothing.
    ASSERT_EQ(CallEntry("DllUnregisterServer"), S_OK);
    EXPECT_EQ(MachineStore(), before);
}

TEST_F(Registration, UnregisteringKeepsARootThatHoldsAnotherPlugIn) {
    // Another class key below the second root keeps that root alive when the plug-in is removed.
    const std::string other = std::string(SonyRoots[1]) + "\\{00000000-1111-2222-3333-444444444444}";
    SetText(other + "\\Options", "Level", "2");
    const std::vector<uint8_t> before = MachineStore();
    ASSERT_EQ(CallEntry("DllRegisterServer"), S_OK);
    // A sub-key below the plug-in's own key goes with it.
    SetText(std::string(SonyRoots[1]) + "\\" + PluginKey + "\\Recent", "", "x");
    ASSERT_EQ(CallEntry("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(KeyExists(SonyRoots[0]));
    EXPECT_TRUE(KeyExists(SonyRoots[1]));
    EXPECT_EQ(ReadValues(other + "\\Options").at("Level").bytes, Text("2"));
    // Equality with the earlier store shows the "Recent" sub-key was removed too.
    EXPECT_EQ(MachineStore(), before);
}

TEST_F(Registration, AStoreThatCannotBeWrittenAnswersTheSystemError) {
    // The store's folder lies below a regular file, so no key can be made.
    testtools::WriteBytes(m_store.File("file"), {1});
    // A store path below a regular file, so creating its folder fails.
    setenv("QUENLITH_REGISTRY", m_store.File("file/registry").c_str(), 1);
    const HRESULT hr = CallEntry("DllRegisterServer");
    // An `HRESULT` made from a system error has the form 0x8007xxxx, with the error code in the
    // low 16 bits, and that code must not be zero.
    EXPECT_EQ(DWORD(hr) & 0xFFFF0000u, 0x80070000u) << std::hex << hr;
    EXPECT_NE(DWORD(hr) & 0xFFFFu, 0u);
}

TEST(PluginEntries, AnyClassIdGivesAFactoryThatMakesOnlyThePlugInsClasses) {
    ASSERT_TRUE(Host32().Loaded()) << Host32().Error();
    const CLSID otherClass = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const GUID otherInterface = {0x87654321, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    struct Case {
        const CLSID& clsid;
        const IID& iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {PluginClsid32, sf32::IID_ISfRenderFileClass, S_OK},
        {PluginClsid32, otherInterface, E_NOINTERFACE},
        {PluginClsid32, IID_IUnknown, E_NOINTERFACE},
        {otherClass, sf32::IID_ISfRenderFileClass, E_NOINTERFACE},
        {otherClass, sf32::IID_ISfReadFileClass, E_NOINTERFACE},
        {sf32::IID_ISfRenderFileClass, sf32::IID_ISfRenderFileClass, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        IClassFactory* factory = nullptr;
        ASSERT_EQ(Host32().GetClassObject(c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                  S_OK);
        // A non-null marker, so the test sees that a failed `CreateInstance` clears the out
        // pointer.
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(factory->CreateInstance(nullptr, c.iid, &object), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(object, nullptr);
            // The new object's only reference is the one handed out, so its release frees it.
            EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
        } else {
            EXPECT_EQ(object, nullptr);
        }
        // The factory's own identities; it goes with its last reference.
        void* same = nullptr;
        // Raises the factory's count to 2; releasing `same` drops it to 1, and the factory's own
        // release to 0.
        EXPECT_EQ(factory->QueryInterface(IID_IUnknown, &same), S_OK);
        EXPECT_EQ(factory->QueryInterface(sf32::IID_ISfRenderFileClass, &object), E_NOINTERFACE);
        EXPECT_EQ(factory->LockServer(TRUE), S_OK);
        EXPECT_EQ(factory->LockServer(FALSE), S_OK);
        EXPECT_EQ(static_cast<IUnknown*>(same)->Release(), 1u);
        EXPECT_EQ(factory->Release(), 0u);
    }
    // Only the factory's identities are handed out.
    void* out = reinterpret_cast<void*>(0x1);
    // Asking the entry point for anything but a factory identity fails and nulls the out pointer.
    EXPECT_EQ(Host32().GetClassObject(PluginClsid32, sf32::IID_ISfRenderFileClass, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(Host32().GetClassObject(otherClass, IID_IUnknown, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
    // `S_FALSE` is expected even though all factories were released.
    EXPECT_EQ(CallEntry("DllCanUnloadNow"), S_FALSE);
    auto initClasses = reinterpret_cast<void (*)()>(Host32().Symbol("DllInitClasses"));
    ASSERT_NE(initClasses, nullptr);
    initClasses();
}

} // namespace

// Which roots a registration selection writes, and the optional value, through the registration
// routine itself (the module's own entries always use both Sony roots).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Registration.h"
#include "temp_folder.h"
#include "winapi/registry.h"

namespace {

const CLSID TestClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// The same class id as `TestClass`, in the registry's key form.
const char* const ClassKey = "\\{11111111-2222-3333-4444-555555555555}";
const char* const Roots[] = {"Software\\Sonic Foundry\\File Formats 2",
                             "Software\\Sony Creative Software\\File Formats 2",
                             "Software\\Sony Media Software\\File Formats 2"};

bool Registered(const char* root, DWORD* appLevel = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(root) + ClassKey).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    if (appLevel) {
        DWORD size = sizeof *appLevel;
        if (RegQueryValueExA(key, "AppLevel", nullptr, reinterpret_cast<BYTE*>(appLevel), &size) !=
            ERROR_SUCCESS)
            *appLevel = 0;
    }
    RegCloseKey(key);
    return true;
}

TEST(RegistrationRoots, SelectionBitsPickTheRootsAndAppLevelIsWrittenOnlyWhenSet) {
    struct Case {
        DWORD selection;
        bool written[3]; // Sonic Foundry, Sony Creative Software, Sony Media Software
    };
    // Selection bit 1 picks the first root and bit 2 the other two; 0 writes the same roots as 2.
    const Case cases[] = {
        {0, {false, true, true}},
        {1, {true, false, false}},
        {2, {false, true, true}},
        {3, {true, true, true}},
    };
    for (const Case& c : cases) {
        // A fresh store for each case, so one case's keys cannot satisfy the next.
        testtools::TempFolder store;
        winapi::SetRegistryFolder(store.Path().string());
        ASSERT_EQ(vegas32::RegisterFileFormatPlugIn("/plug-ins/test.so", TestClass, "Test", "*.tst", "Test",
                                                    48, 3, 7, c.selection),
                  S_OK);
        for (int i = 0; i < 3; ++i) {
            DWORD appLevel = 0;
            EXPECT_EQ(Registered(Roots[i], &appLevel), c.written[i]) << c.selection << " " << Roots[i];
            if (c.written[i]) {
                EXPECT_EQ(appLevel, 7u);
            }
        }
        ASSERT_EQ(vegas32::UnregisterFileFormatPlugIn(TestClass, c.selection), S_OK);
        // The roots themselves are gone after unregistering, because nothing else was stored below
        // them.
        for (const char* root : Roots) {
            HKEY key = nullptr;
            EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, root, 0, KEY_READ, &key), ERROR_SUCCESS) << root;
        }
    }
    // The program's store stays private after the test too.
    static testtools::TempFolder programStore;
    winapi::SetRegistryFolder(programStore.Path().string());
}

} // namespace

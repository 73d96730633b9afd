// The plug-in module loaded and driven as the editor drives it: entry points, class factory, class
// objects and the information object, every call made through raw slot numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_host.h"
#include "test_tools.h"
#include "vegas64_test_support.h"
#include "winapi/sync.h"

namespace {

using vegas64test::CallSlot;
using vegas64test::FakeHostObject;
using vegas64test::Host;
using vegas64test::PluginClsid;
using vegas64test::TestHost;

// clang-format off
constexpr CLSID InfoClsid = {0xF6E48972, 0x515B, 0x4A5E, {0xB3, 0x16, 0xA4, 0x6A, 0x03, 0xC9, 0xC3, 0xC0}};
// These are the identities GetClassId (slot 7) reports for the read and render class objects. The
// factory got for ReadClassClsid still refuses to make anything.
constexpr CLSID ReadClassClsid = {0xC836E6D7, 0x3CF0, 0x49A7, {0x9C, 0x64, 0x41, 0xFF, 0xA0, 0x5A, 0x88, 0x29}};
constexpr CLSID RenderClassClsid = {0x1AE5AA08, 0xB1C9, 0x43F5, {0x9F, 0x67, 0x0F, 0x4D, 0x64, 0xD3, 0x35, 0x1C}};
// The 16 bytes the recognizers accept at the start of a file. The recognition test changes single
// bytes of it to build the cases that must be refused.
constexpr uint8_t P2Key[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
// clang-format on

class PluginHost : public ::testing::Test {
protected:
    // Every test needs the module loaded by the shared host. ASSERT in SetUp stops the test and
    // prints the loader's error when the load failed.
    void SetUp() override { ASSERT_TRUE(Host().Loaded()) << Host().Error(); }

    // A read class object made as the host makes it; released by the caller.
    void* NewReadClass() {
        void* object = nullptr;
        // EXPECT instead of ASSERT because the function returns a value, which gtest's ASSERT
        // cannot do. Callers check the result for null themselves.
        EXPECT_EQ(Host().Create(PluginClsid, IID_ISfReadFileClass, &object), S_OK);
        return object;
    }
    // Release and AddRef go through table slots 2 and 1 of the raw object, the way the host calls
    // them, not through a C++ type.
    static ULONG Release(void* object) { return CallSlot<ULONG>(object, 2); }
    static ULONG AddRef(void* object) { return CallSlot<ULONG>(object, 1); }
};

TEST_F(PluginHost, ModuleExportsOnlyItsEntryPoints) {
    for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllInitClasses", "DllRegisterServer",
                             "DllUnregisterServer"})
        EXPECT_NE(Host().Symbol(name), nullptr) << name;
    int status = 0;
    // nm -D --defined-only lists the symbols the module defines in its dynamic table, one "address
    // type name" line each.
    const std::string symbols =
        testtools::RunCommand("nm -D --defined-only " + testtools::Quote(QUENLITH_VEGAS64_PATH), &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> exported;
    size_t start = 0;
    while (start < symbols.size()) {
        size_t end = symbols.find('\n', start);
        if (end == std::string::npos)
            end = symbols.size();
        const std::string line = symbols.substr(start, end - start);
        start = end + 1;
        // "address type name"; the sanitizer runtimes' own hooks are not the module's.
        const size_t space = line.rfind(' ');
        // Short lines and lines without a space are skipped, as are symbols whose type letter is
        // 'w', weak definitions.
        if (space == std::string::npos || line.size() < 3 || line[space - 1] == 'w')
            continue;
        const std::string name = line.substr(space + 1);
        if (name.rfind("__asan", 0) == 0 || name.rfind("__ubsan", 0) == 0 ||
            name.rfind("__sanitizer", 0) == 0 || name.rfind("__lsan", 0) == 0)
            continue;
        exported.push_back(name);
    }
    // The expectation is written in alphabetical order, matching nm's default sorting by name. Any
    // extra exported name makes the lists differ.
    EXPECT_EQ(exported, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInitClasses",
                                                  "DllRegisterServer", "DllUnregisterServer"}))
        << symbols;
}

TEST_F(PluginHost, EntryPointsAnswer) {
    auto canUnload = reinterpret_cast<DllCanUnloadNowFunction>(Host().Symbol("DllCanUnloadNow"));
    auto registerServer = reinterpret_cast<HRESULT (*)()>(Host().Symbol("DllRegisterServer"));
    auto unregisterServer = reinterpret_cast<HRESULT (*)()>(Host().Symbol("DllUnregisterServer"));
    auto initClasses = reinterpret_cast<void (*)()>(Host().Symbol("DllInitClasses"));
    // DllCanUnloadNow answers S_FALSE and the two registration entry points answer E_NOTIMPL.
    // DllInitClasses returns nothing, so the test only checks that calling it is possible.
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(registerServer(), E_NOTIMPL);
    EXPECT_EQ(unregisterServer(), E_NOTIMPL);
    initClasses();
}

// Other programs learn that the plug-in is loaded from its named mutex.
TEST_F(PluginHost, LoadedModuleHoldsItsNamedMutex) {
    // Creating a mutex under the module's name opens the existing one. The handle is valid and
    // GetLastError reports ERROR_ALREADY_EXISTS only while the loaded module holds it. Closing
    // drops only this test's handle.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "QuenlithVegas90");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(mutex);
}

TEST_F(PluginHost, GetClassObjectHandsOutFactoriesOnly) {
    // The class object is handed out only as IClassFactory or IUnknown. A null out gets E_POINTER,
    // and a class interface gets E_NOINTERFACE with out cleared.
    EXPECT_EQ(Host().GetClassObject(PluginClsid, IID_IClassFactory, nullptr), E_POINTER);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(Host().GetClassObject(PluginClsid, IID_ISfReadFileClass, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    for (const IID* iid : {&IID_IClassFactory, &IID_IUnknown}) {
        void* factory = nullptr;
        ASSERT_EQ(Host().GetClassObject(PluginClsid, *iid, &factory), S_OK);
        // The module kept no reference of its own: one AddRef and one Release are the whole count.
        EXPECT_EQ(AddRef(factory), 2u);
        EXPECT_EQ(Release(factory), 1u);
        void* again = nullptr;
        // Querying for IClassFactory adds a reference that the Release takes back to 1. A refused
        // query and a null out add none.
        EXPECT_EQ(CallSlot<HRESULT>(factory, 0, &IID_IClassFactory, &again), S_OK);
        EXPECT_EQ(Release(again), 1u);
        EXPECT_EQ(CallSlot<HRESULT>(factory, 0, &IID_ISfReadFile, &again), E_NOINTERFACE);
        EXPECT_EQ(again, nullptr);
        EXPECT_EQ(CallSlot<HRESULT>(factory, 0, &IID_IUnknown, nullptr), E_POINTER);
        // Slot 4 is LockServer, which answers S_OK both ways. The final Release then brings the
        // factory to 0.
        EXPECT_EQ(CallSlot<HRESULT>(factory, 4, BOOL(TRUE)), S_OK);
        EXPECT_EQ(CallSlot<HRESULT>(factory, 4, BOOL(FALSE)), S_OK);
        EXPECT_EQ(Release(factory), 0u);
    }
}

TEST_F(PluginHost, FactoryMakesEveryObjectByIdentity) {
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    };
    // A CLSID the module does not know still yields a factory; only that factory's CreateInstance
    // refuses.
    const CLSID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    // clang-format off
    const Case cases[] = {
        {&PluginClsid, &IID_ISfReadFileClass, S_OK},
        {&PluginClsid, &IID_ISfRenderFileClass, S_OK},
        {&PluginClsid, &IID_IUnknown, E_NOINTERFACE},
        {&PluginClsid, &IID_ISfUnsharedFIOPluginInfo, E_NOINTERFACE},
        {&InfoClsid, &IID_ISfUnsharedFIOPluginInfo, S_OK},
        {&InfoClsid, &IID_IUnknown, S_OK},
        {&InfoClsid, &IID_ISfReadFileClass, E_NOINTERFACE},
        {&other, &IID_ISfReadFileClass, E_NOINTERFACE},
        {&ReadClassClsid, &IID_ISfReadFileClass, E_NOINTERFACE},
    };
    // clang-format on
    for (const Case& c : cases) {
        void* factory = nullptr;
        ASSERT_EQ(Host().GetClassObject(*c.clsid, IID_IClassFactory, &factory), S_OK);
        void* object = reinterpret_cast<void*>(0x1);
        // Slot 3 is CreateInstance, and the factory's CLSID chooses the object. PluginClsid makes
        // the read or render class object and refuses IUnknown. InfoClsid makes the information
        // object and takes IUnknown too.
        EXPECT_EQ(CallSlot<HRESULT>(factory, 3, static_cast<IUnknown*>(nullptr), c.iid, &object), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(object, nullptr);
            // Handed out with exactly the caller's reference.
            EXPECT_EQ(AddRef(object), 2u);
            EXPECT_EQ(Release(object), 1u);
            EXPECT_EQ(Release(object), 0u);
        } else {
            EXPECT_EQ(object, nullptr);
        }
        // A null out is refused with E_POINTER even for the combinations that succeed when out is
        // given.
        EXPECT_EQ(CallSlot<HRESULT>(factory, 3, static_cast<IUnknown*>(nullptr), c.iid,
                                    static_cast<void**>(nullptr)),
                  E_POINTER);
        EXPECT_EQ(Release(factory), 0u);
    }
}

TEST_F(PluginHost, ReadClassPropertyIdentityAndValues) {
    void* readClass = NewReadClass();
    ASSERT_NE(readClass, nullptr);
    LONG property = 0;
    // GetProperty (slot 4) starts at -1 and then returns whatever SetProperty (slot 3) last
    // stored. A null out is E_INVALIDARG here rather than E_POINTER.
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 4, &property), S_OK);
    EXPECT_EQ(property, -1);
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 3, LONG(7)), S_OK);
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 4, &property), S_OK);
    EXPECT_EQ(property, 7);
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 4, static_cast<LONG*>(nullptr)), E_INVALIDARG);
    CLSID clsid{};
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 7, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, ReadClassClsid));
    DWORD value = 99;
    // GetCapabilities (slot 8) gives 3 and GetFlags (slot 9) gives 0. Slots 14 and 18 answer
    // E_NOTIMPL, while Reserved16 answers S_OK.
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 8, &value), S_OK);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 9, &value), S_OK);
    EXPECT_EQ(value, 0u);
    for (int slot : {14, 18})
        EXPECT_EQ(CallSlot<HRESULT>(readClass, slot), E_NOTIMPL) << slot;
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 16), S_OK);
    // About shows its box; the stand-in answers OK.
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 17, static_cast<HWND>(nullptr)), S_OK);
    void* same = nullptr;
    // IUnknown comes back as the same pointer with one more reference, which the Release returns
    // to 1. The render class interface is refused on this object, though slot 10 makes a separate
    // render class object from it.
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 0, &IID_IUnknown, &same), S_OK);
    EXPECT_EQ(same, readClass);
    EXPECT_EQ(Release(same), 1u);
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 0, &IID_ISfRenderFileClass, &same), E_NOINTERFACE);
    EXPECT_EQ(same, nullptr);
    EXPECT_EQ(Release(readClass), 0u);
}

// Every object the module hands out answers QueryInterface alike: its own identities (and IUnknown)
// with one more reference, anything else with E_NOINTERFACE and out cleared.
TEST_F(PluginHost, EveryObjectAnswersQueryInterfaceAlike) {
    void* factory = nullptr;
    ASSERT_EQ(Host().GetClassObject(PluginClsid, IID_IClassFactory, &factory), S_OK);
    void* readClass = NewReadClass();
    ASSERT_NE(readClass, nullptr);
    void* renderClass = nullptr;
    ASSERT_EQ(Host().Create(PluginClsid, IID_ISfRenderFileClass, &renderClass), S_OK);
    void* info = nullptr;
    ASSERT_EQ(Host().Create(InfoClsid, IID_ISfUnsharedFIOPluginInfo, &info), S_OK);
    void* file = nullptr;
    // Slot 19 makes a read file. On that file, slot 20 with kind 2 and index 0 gives its video
    // stream, and slot 22 gives its metadata object; the file is never opened for either.
    ASSERT_EQ(CallSlot<HRESULT>(readClass, 19, &file), S_OK);
    void* video = nullptr;
    ASSERT_EQ(CallSlot<HRESULT>(file, 20, &video, DWORD(2), LONG(0)), S_OK);
    void* meta = nullptr;
    ASSERT_EQ(CallSlot<HRESULT>(file, 22, &meta), S_OK);
    struct Case {
        const char* name;
        void* object;
        std::vector<const IID*> answers;
    };
    const std::vector<Case> cases = {
        {"factory", factory, {&IID_IClassFactory}},
        {"read class", readClass, {&IID_ISfReadFileClass}},
        {"render class", renderClass, {&IID_ISfRenderFileClass}},
        {"information", info, {&IID_ISfUnsharedFIOPluginInfo}},
        {"read file", file, {&IID_ISfReadFile}},
        {"video stream", video, {&IID_ISfReadVideoStream, &IID_ISfReadStream}},
        {"metadata", meta, {&IID_ISfReadMeta}},
    };
    // IID_SfHostService is asked too, and no object of the module answers it.
    const IID* asked[] = {&IID_IUnknown,
                          &IID_IClassFactory,
                          &IID_ISfReadFileClass,
                          &IID_ISfRenderFileClass,
                          &IID_ISfUnsharedFIOPluginInfo,
                          &IID_ISfReadFile,
                          &IID_ISfReadVideoStream,
                          &IID_ISfReadStream,
                          &IID_ISfReadAudioStream,
                          &IID_ISfReadMeta,
                          &IID_SfHostService};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // AddRef returns the count it produced, so subtracting one and releasing again reads the
        // count without changing it.
        const ULONG count = AddRef(c.object) - 1;
        Release(c.object);
        for (const IID* iid : asked) {
            const bool answers =
                iid == &IID_IUnknown || std::find(c.answers.begin(), c.answers.end(), iid) != c.answers.end();
            void* out = reinterpret_cast<void*>(0x1);
            const HRESULT hr = CallSlot<HRESULT>(c.object, 0, iid, &out);
            if (answers) {
                EXPECT_EQ(hr, S_OK);
                // One object: each identity is the same table, holding one reference more.
                EXPECT_EQ(out, c.object);
                // The Release after a successful query must return the earlier count, which proves
                // the query added exactly one reference. The same pointer coming back proves every
                // identity is the one table.
                EXPECT_EQ(Release(c.object), count);
            } else {
                EXPECT_EQ(hr, E_NOINTERFACE);
                EXPECT_EQ(out, nullptr);
            }
        }
        // A null out is refused with E_POINTER on every object, before any interface is looked up.
        EXPECT_EQ(CallSlot<HRESULT>(c.object, 0, &IID_IUnknown, static_cast<void**>(nullptr)), E_POINTER);
    }
    for (void* object : {meta, video, file, info, renderClass, readClass, factory})
        Release(object);
}

TEST_F(PluginHost, NullOutPointersAreRefused) {
    void* readClass = NewReadClass();
    ASSERT_NE(readClass, nullptr);
    // Most slots answer a null out with E_POINTER. CreateReadFile (slot 19) and GetHostService
    // (slot 6) answer E_INVALIDARG instead, so a caller checking for one code must know which slot
    // it called. GetStrings (slot 11) refuses a null string array with E_POINTER.
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 0, &IID_IUnknown, static_cast<void**>(nullptr)), E_POINTER);
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 7, static_cast<CLSID*>(nullptr)), E_POINTER);
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 8, static_cast<DWORD*>(nullptr)), E_POINTER);
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 9, static_cast<DWORD*>(nullptr)), E_POINTER);
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 10, static_cast<void**>(nullptr)), E_POINTER);
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 15, u"/x.mxf", DWORD(0), static_cast<void**>(nullptr)), E_POINTER);
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 19, static_cast<void**>(nullptr)), E_INVALIDARG);
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 6, static_cast<void**>(nullptr)), E_INVALIDARG);
    const DWORD ids[1] = {1};
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 11, UINT(1), ids, static_cast<BSTR*>(nullptr)), E_POINTER);

    void* renderClass = nullptr;
    ASSERT_EQ(Host().Create(PluginClsid, IID_ISfRenderFileClass, &renderClass), S_OK);
    EXPECT_EQ(CallSlot<HRESULT>(renderClass, 0, &IID_IUnknown, static_cast<void**>(nullptr)), E_POINTER);
    EXPECT_EQ(CallSlot<HRESULT>(renderClass, 7, static_cast<CLSID*>(nullptr)), E_POINTER);
    EXPECT_EQ(CallSlot<HRESULT>(renderClass, 10, static_cast<void**>(nullptr)), E_POINTER);
    EXPECT_EQ(Release(renderClass), 0u);

    // On the information object, GetEntryCount (slot 4) refuses a null count with E_POINTER.
    void* info = nullptr;
    ASSERT_EQ(Host().Create(InfoClsid, IID_ISfUnsharedFIOPluginInfo, &info), S_OK);
    EXPECT_EQ(CallSlot<HRESULT>(info, 0, &IID_IUnknown, static_cast<void**>(nullptr)), E_POINTER);
    EXPECT_EQ(CallSlot<HRESULT>(info, 4, static_cast<LONG*>(nullptr)), E_POINTER);
    EXPECT_EQ(Release(info), 0u);
    EXPECT_EQ(Release(readClass), 0u);
}

TEST_F(PluginHost, HostObjectReferencesAreBalanced) {
    // The fake host object counts its own references from 1. References() of 2 after SetHostObject
    // therefore means the class object took exactly one.
    FakeHostObject host;
    FakeHostObject second;
    void* readClass = NewReadClass();
    ASSERT_NE(readClass, nullptr);
    void* service = reinterpret_cast<void*>(0x1);
    // Nothing held yet: no service to ask.
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 6, &service), E_FAIL);
    EXPECT_EQ(service, nullptr);
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 5, static_cast<IUnknown*>(&host)), S_OK);
    EXPECT_EQ(host.References(), 2u);
    // The one already held is not taken twice.
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 5, static_cast<IUnknown*>(&host)), S_OK);
    EXPECT_EQ(host.References(), 2u);
    // The service handed out is the host object itself, with one more reference (3), which the
    // test releases straight away.
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 6, &service), S_OK);
    EXPECT_EQ(service, &host);
    EXPECT_EQ(host.References(), 3u);
    static_cast<IUnknown*>(service)->Release();

    // A render class object made from it holds the same host object.
    void* renderClass = nullptr;
    // Each object made from another takes its own reference to the host object and gives it back
    // when it goes. The render class raises the count to 3, the read class made from it to 4, and
    // their Releases bring it back to 2.
    ASSERT_EQ(CallSlot<HRESULT>(readClass, 10, &renderClass), S_OK);
    EXPECT_EQ(host.References(), 3u);
    CLSID clsid{};
    EXPECT_EQ(CallSlot<HRESULT>(renderClass, 7, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, RenderClassClsid));
    void* readAgain = nullptr;
    ASSERT_EQ(CallSlot<HRESULT>(renderClass, 10, &readAgain), S_OK);
    EXPECT_EQ(host.References(), 4u);
    EXPECT_EQ(Release(readAgain), 0u);
    EXPECT_EQ(Release(renderClass), 0u);
    EXPECT_EQ(host.References(), 2u);

    // Swapping hands the old one back; the last release hands back the new one.
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 5, static_cast<IUnknown*>(&second)), S_OK);
    // Setting the second object gives up the first, back to its own 1, and takes the second, up to
    // 2. The read class's final Release takes the second back to 1.
    EXPECT_EQ(host.References(), 1u);
    EXPECT_EQ(second.References(), 2u);
    EXPECT_EQ(Release(readClass), 0u);
    EXPECT_EQ(second.References(), 1u);
}

TEST_F(PluginHost, StringsById) {
    void* readClass = NewReadClass();
    ASSERT_NE(readClass, nullptr);
    const DWORD ids[] = {1, 2, 3, 4, 5, 6, 9, 0, 10};
    BSTR strings[std::size(ids)] = {};
    // GetStrings (slot 11) fills one BSTR per id, in order, and still returns S_OK when some ids
    // have no string. Id 3 gives an allocated empty string, while ids 0 and 10 stay null.
    ASSERT_EQ(CallSlot<HRESULT>(readClass, 11, UINT(std::size(ids)), ids, strings), S_OK);
    const char16_t* expected[] = {u"MXF",           u"P2 Card Image Format", u"",
                                  u"*.mxf",         u"P2 Card Image Format", u"Quenlith Apex",
                                  u"contact Orvane"};
    for (size_t i = 0; i < std::size(expected); ++i) {
        ASSERT_NE(strings[i], nullptr) << ids[i];
        EXPECT_EQ(std::u16string(strings[i]), expected[i]) << ids[i];
        // The BSTR's stored length must equal the visible text, so no terminator or padding is
        // counted.
        EXPECT_EQ(SysStringLen(strings[i]), std::u16string(expected[i]).size());
    }
    EXPECT_EQ(strings[7], nullptr);
    EXPECT_EQ(strings[8], nullptr);
    // The null entries are freed too, since freeing null is allowed.
    for (BSTR s : strings)
        SysFreeString(s);
    const DWORD notices[] = {7, 8};
    BSTR texts[2] = {};
    // Ids 7 and 8 give texts checked only for being present and nonempty.
    ASSERT_EQ(CallSlot<HRESULT>(readClass, 11, UINT(2), notices, texts), S_OK);
    for (BSTR s : texts) {
        ASSERT_NE(s, nullptr);
        EXPECT_GT(SysStringLen(s), 0u);
        SysFreeString(s);
    }
    EXPECT_EQ(Release(readClass), 0u);
}

TEST_F(PluginHost, RecognisesTheP2HeaderPartitionKey) {
    void* readClass = NewReadClass();
    ASSERT_NE(readClass, nullptr);
    // Buffer recognition (slot 12) and file recognition (slot 13) must agree case by case. All 16
    // key bytes must be present, bytes after them are allowed, and the single-byte changes tested
    // here fail.
    std::vector<uint8_t> p2(P2Key, P2Key + 16);
    std::vector<uint8_t> unfinished = p2;
    unfinished[2] = 0x00; // a proxy still being written
    std::vector<uint8_t> open = p2;
    open[13] = 0x01; // an open, incomplete header partition
    std::vector<uint8_t> body = p2;
    body[13] = 0x03; // a body partition
    std::vector<uint8_t> longer = p2;
    longer.resize(64, 0xAB);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        HRESULT expected;
    };
    const std::vector<Case> cases = {
        {"P2 key", p2, S_OK},
        {"key and more", longer, S_OK},
        {"15 bytes", std::vector<uint8_t>(P2Key, P2Key + 15), E_FAIL},
        {"third byte 0", unfinished, E_FAIL},
        {"open header", open, E_FAIL},
        {"body partition", body, E_FAIL},
        {"empty", {}, E_FAIL},
    };
    testtools::TempFolder folder;
    for (const Case& c : cases) {
        // The empty case passes null with length 0 instead of the vector's data pointer.
        EXPECT_EQ(CallSlot<HRESULT>(readClass, 12, c.bytes.empty() ? nullptr : c.bytes.data(),
                                    DWORD(c.bytes.size())),
                  c.expected)
            << c.name;
        // One file is overwritten each round with the same bytes, so the file check sees exactly
        // what the buffer check saw.
        const std::string path = folder.File("clip.mxf");
        testtools::WriteBytes(path, c.bytes);
        const std::u16string widePath(path.begin(), path.end());
        EXPECT_EQ(CallSlot<HRESULT>(readClass, 13, widePath.c_str()), c.expected) << c.name;
    }
    // Only a regular file that opens is read.
    const std::string missing = folder.File("missing.mxf");
    // A missing file, a folder and a null path all give E_FAIL.
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 13, std::u16string(missing.begin(), missing.end()).c_str()),
              E_FAIL);
    const std::string dir = folder.Path().string();
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 13, std::u16string(dir.begin(), dir.end()).c_str()), E_FAIL);
    EXPECT_EQ(CallSlot<HRESULT>(readClass, 13, static_cast<const char16_t*>(nullptr)), E_FAIL);
    EXPECT_EQ(Release(readClass), 0u);
}

TEST_F(PluginHost, ReadFilesKeepTheirClassObjectAlive) {
    void* readClass = NewReadClass();
    ASSERT_NE(readClass, nullptr);
    void* file = nullptr;
    ASSERT_EQ(CallSlot<HRESULT>(readClass, 19, &file), S_OK);
    ASSERT_NE(file, nullptr);
    void* same = nullptr;
    EXPECT_EQ(CallSlot<HRESULT>(file, 0, &IID_ISfReadFile, &same), S_OK);
    EXPECT_EQ(Release(same), 1u);
    // The host lets go of the class object first; the file's own reference keeps it.
    EXPECT_EQ(Release(readClass), 1u);
    void* owner = nullptr;
    // GetFileClass (slot 3) returns the very class object the host released, with one more
    // reference that the test gives back. A null out is E_INVALIDARG.
    ASSERT_EQ(CallSlot<HRESULT>(file, 3, &owner), S_OK);
    EXPECT_EQ(owner, readClass);
    CLSID clsid{};
    EXPECT_EQ(CallSlot<HRESULT>(owner, 7, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, ReadClassClsid));
    EXPECT_EQ(Release(owner), 1u);
    EXPECT_EQ(CallSlot<HRESULT>(file, 3, static_cast<void**>(nullptr)), E_INVALIDARG);
    // IsOpen (slot 10) answers S_FALSE for a file that was never opened. GetCapabilities (slot 16)
    // gives 3, the same value as the read class's.
    EXPECT_EQ(CallSlot<HRESULT>(file, 10), S_FALSE);
    DWORD value = 0;
    EXPECT_EQ(CallSlot<HRESULT>(file, 16, &value), S_OK);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(Release(file), 0u);
}

TEST_F(PluginHost, CreateAndOpenGivesThePathAndDropsAFileThatDoesNotOpen) {
    void* readClass = NewReadClass();
    ASSERT_NE(readClass, nullptr);
    void* file = nullptr;
    // CreateAndOpen (slot 15) with flags 0 makes a file that only stores the path: the folder does
    // not exist and the call still succeeds.
    ASSERT_EQ(CallSlot<HRESULT>(readClass, 15, u"/cards/CONTENTS/VIDEO/0001AB.MXF", DWORD(0), &file), S_OK);
    ASSERT_NE(file, nullptr);
    char16_t path[64] = {};
    // GetPath (slot 13) takes its length in characters. The path is 32 characters, so 64 fits and
    // a length of 32 leaves no room for the terminator.
    EXPECT_EQ(CallSlot<HRESULT>(file, 13, path, LONG(64)), S_OK);
    EXPECT_EQ(std::u16string(path), u"/cards/CONTENTS/VIDEO/0001AB.MXF");
    // The path must fit with its terminator.
    EXPECT_EQ(CallSlot<HRESULT>(file, 13, path, LONG(32)), E_FAIL);
    EXPECT_EQ(Release(file), 0u);
    // Opening is not available yet: the file goes again and out stays clear.
    file = reinterpret_cast<void*>(0x1);
    // With flags 1 the call fails, and the file it made is released rather than handed out.
    EXPECT_NE(CallSlot<HRESULT>(readClass, 15, u"/x.mxf", DWORD(1), &file), S_OK);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(Release(readClass), 0u);
}

TEST_F(PluginHost, InformationObjectReportsItsEntry) {
    void* info = nullptr;
    ASSERT_EQ(Host().Create(InfoClsid, IID_ISfUnsharedFIOPluginInfo, &info), S_OK);
    // Initialize (slot 3) answers S_OK, and GetEntryCount (slot 4) reports a single entry.
    EXPECT_EQ(CallSlot<HRESULT>(info, 3), S_OK);
    LONG count = 0;
    EXPECT_EQ(CallSlot<HRESULT>(info, 4, &count), S_OK);
    EXPECT_EQ(count, 1);
    CLSID clsid{};
    char16_t name[64];
    LONG values[7] = {0, 0, 0, 0, 0, 0, 0};
    // The marker is passed as the untyped out, and it must still hold 12345 afterwards, so the
    // entry writes nothing through that pointer.
    LONG untouched = 12345;
    ASSERT_EQ(CallSlot<HRESULT>(info, 5, LONG(0), &clsid, name, LONG(64), &values[0], &values[1], &values[2],
                                &values[3], &values[4], &values[5], static_cast<void*>(&untouched),
                                &values[6]),
              S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, PluginClsid));
    EXPECT_EQ(std::u16string(name), u"Sony File Format SDK Example");
    const LONG expected[7] = {48, 3, -1, -1, -1, -1, 1};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(values[i], expected[i]) << i;
    EXPECT_EQ(untouched, 12345);
    // A short name buffer keeps its terminator; outs left null are skipped.
    char16_t shortName[6];
    // Six characters of room hold the first five of the name plus the terminator. Every null out
    // is skipped rather than refused.
    EXPECT_EQ(CallSlot<HRESULT>(info, 5, LONG(0), static_cast<CLSID*>(nullptr), shortName, LONG(6),
                                static_cast<LONG*>(nullptr), static_cast<LONG*>(nullptr),
                                static_cast<LONG*>(nullptr), static_cast<LONG*>(nullptr),
                                static_cast<LONG*>(nullptr), static_cast<LONG*>(nullptr),
                                static_cast<void*>(nullptr), static_cast<LONG*>(nullptr)),
              S_OK);
    EXPECT_EQ(std::u16string(shortName), u"Sony ");
    // Only index 0 exists, so -1 and 1 are both refused with E_INVALIDARG.
    for (LONG index : {-1, 1})
        EXPECT_EQ(CallSlot<HRESULT>(info, 5, index, &clsid, name, LONG(64), &values[0], &values[1],
                                    &values[2], &values[3], &values[4], &values[5],
                                    static_cast<void*>(&untouched), &values[6]),
                  E_INVALIDARG);
    void* same = nullptr;
    // IUnknown comes back with one more reference, which the Release takes back to 1. A read class
    // interface is refused.
    EXPECT_EQ(CallSlot<HRESULT>(info, 0, &IID_IUnknown, &same), S_OK);
    EXPECT_EQ(Release(same), 1u);
    EXPECT_EQ(CallSlot<HRESULT>(info, 0, &IID_ISfReadFileClass, &same), E_NOINTERFACE);
    EXPECT_EQ(Release(info), 0u);
}

} // namespace

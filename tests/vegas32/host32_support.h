// The older (32-bit) editor host's side for tests of the 32-bit plug-in: the objects the host hands a
// plug-in, each counting the references the plug-in holds on it, and the registry store of the test
// program.
//
//     vegas32test::HostObject host;                      // lives on the test's stack
//     renderClass->SetHostObject(&host);                 // the plug-in asks it for the template service
//     host.Templates().LiveTemplates();                  // templates made and not yet freed
//     vegas32test::HostProgress progress;                // what a render reports
//     vegas32test::HostVideoStream video;                // a stream to attach to a render file
//     vegas32test::StderrCapture box;                    // what the loaded module prints ...
//     box.Text();                                        // ... its message boxes included
//
// The module loaded by the test program (QUENLITH_VEGAS32_PATH) is Host32(). The plug-in module keeps
// its own copy of the platform layer: message boxes it shows print to standard error (StderrCapture
// keeps them), its dialogs are scripted through QUENLITH_DIALOG_SCRIPT, its registry store is the
// folder QUENLITH_REGISTRY names (set for the whole test program before main, Host32RegistryFolder).
#pragma once

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "hostsdk/sf32/SfInterfaces32.h"
#include "temp_folder.h"
#include "test_host.h"

namespace vegas32test {

// The class id the module registers its plug-in under (the class factory's only class).
// clang-format off
inline constexpr CLSID PluginClsid32 = {0xBE00A7E1, 0xA0F6, 0x11D4, {0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x19, 0x60}};
// clang-format on

// The folder the test program's registry store lives in (set before the first test, by
// host32_registry.cpp; programs that keep a store of their own leave that file out).
const testtools::TempFolder& Host32RegistryFolder();

// The host's render template: the head the plug-in reads, then the host's own fields.
struct HostTemplate {
    sf32::SfRenderTemplate head;
    char16_t name[64];
    char16_t description[128];
};

// The host's template service. A store is a file path (const char*, UTF-8): a saved template is a
// small text file another process can load.
class HostTemplateService final : public sf32::ISfTemplateService {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override { return --m_refCount; } // lives with its host object
    ULONG References() const { return m_refCount; }

    HRESULT CreateTemplate(const char16_t* name, const char16_t* description,
                           sf32::SfRenderTemplate** out) override;
    HRESULT CopyTemplate(sf32::SfRenderTemplate* target, const sf32::SfRenderTemplate* source) override;
    HRESULT LoadTemplate(void* store, sf32::SfRenderTemplate** out) override;
    HRESULT SaveTemplate(void* store, const sf32::SfRenderTemplate* source) override;
    // E_INVALIDARG for a template this service did not make or has freed already.
    HRESULT FreeTemplate(sf32::SfRenderTemplate* target) override;
    HRESULT GetTemplateName(const sf32::SfRenderTemplate* source, char16_t* buffer, LONG length) override;
    HRESULT GetTemplateDescription(const sf32::SfRenderTemplate* source, char16_t* buffer,
                                   LONG length) override;

    // Templates made and not yet freed.
    size_t LiveTemplates() const { return m_live.size(); }
    // The live template at source, or null.
    HostTemplate* Find(const sf32::SfRenderTemplate* source) const;
    // The counts a new template starts with.
    LONG newAudioCount = 1;
    LONG newVideoCount = 1;

    ~HostTemplateService();

private:
    std::atomic<ULONG> m_refCount{1};
    std::set<HostTemplate*> m_live;
};

// The host object a class object is given: records the class ids handed to its slots 14 and 15 and
// answers the template service.
class HostObject final : public sf32::ISfHostObject {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override { return --m_refCount; } // lives on the test's stack
    ULONG References() const { return m_refCount; }
    HostTemplateService& Templates() { return m_templates; }

    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT Reserved12() override { return E_NOTIMPL; }
    HRESULT Reserved13() override { return E_NOTIMPL; }
    HRESULT UseReadClass(REFCLSID clsid) override;
    HRESULT UseRenderClass(REFCLSID clsid) override;

    std::vector<CLSID> readClasses;   // given to slot 14
    std::vector<CLSID> renderClasses; // given to slot 15

private:
    std::atomic<ULONG> m_refCount{1};
    HostTemplateService m_templates;
};

// The progress object of a render.
class HostProgress final : public sf32::ISfRenderProgress {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override { return --m_refCount; }
    ULONG References() const { return m_refCount; }
    HRESULT SetText(const char16_t* text) override;
    HRESULT SetRange(LONG value) override;
    HRESULT SetPosition(LONG value) override;

    std::vector<std::string> texts;
    LONG range = -1;
    LONG position = -1;

private:
    std::atomic<ULONG> m_refCount{1};
};

// A host stream of a render: answers its kind (slot 6) and its own interface; every other slot
// E_NOTIMPL. kind is what slot 6 reports (1 audio, 2 video, anything else for a stream of no kind).
template <typename Interface> class HostStreamBase : public Interface {
public:
    explicit HostStreamBase(LONG kind) : m_kind(kind) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override { return --m_refCount; }
    ULONG References() const { return m_refCount; }
    HRESULT GetFileClass(sf32::ISfReadFileClass**) override { return E_NOTIMPL; }
    HRESULT GetFile(sf32::ISfReadFile**) override { return E_NOTIMPL; }
    HRESULT GetFlags(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetStreamKind(LONG* kind, LONG* pair, LONG* index) override;
    HRESULT GetLength(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetStart(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT SetThreadId(DWORD) override { return E_NOTIMPL; }
    HRESULT CloseInput() override { return E_NOTIMPL; }

private:
    LONG m_kind;
    std::atomic<ULONG> m_refCount{1};
};

class HostAudioStream final : public HostStreamBase<sf32::ISfReadAudioStream> {
public:
    explicit HostAudioStream(LONG kind = 1) : HostStreamBase(kind) {}
    HRESULT GetSampleCount(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetFormat(WAVEFORMATEX*, LONG, LONG*, BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT ProposeFormat(const WAVEFORMATEX*, const BYTE*) override { return E_NOTIMPL; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT ReadAudio(LONGLONG, LONGLONG, void*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT Reserved17() override { return E_NOTIMPL; }
    void Destroy() override {}
};

class HostVideoStream final : public HostStreamBase<sf32::ISfReadVideoStream> {
public:
    explicit HostVideoStream(LONG kind = 2) : HostStreamBase(kind) {}
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT GetFrameRate(double*) override { return E_NOTIMPL; }
    HRESULT GetFrameCount(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetFormat(BITMAPINFOHEADER*, LONG, LONG*, BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT ReadFrame(LONGLONG, void**, const BITMAPINFOHEADER**, const BYTE**, LONGLONG*, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT ReleaseFrame(void*) override { return E_NOTIMPL; }
    HRESULT Reserved17() override { return E_NOTIMPL; }
    HRESULT Reserved18() override { return E_NOTIMPL; }
    HRESULT Reserved19() override { return E_NOTIMPL; }
    HRESULT SetScale(double) override { return E_NOTIMPL; }
    HRESULT GetScale(double*) override { return E_NOTIMPL; }
    void Destroy() override {}
};

// Sends this process's standard error to a file while it lives, and gives back what was written.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string Text() const;

private:
    testtools::TempFolder m_folder;
    int m_saved = -1;
};

// The host's text of a UTF-16 buffer, as UTF-8.
std::string Narrow(const char16_t* text);

#ifdef QUENLITH_VEGAS32_PATH
// The plug-in module built with the tests, loaded once for the test program.
inline const vegas64test::TestHost& Host32() {
    static vegas64test::TestHost host(QUENLITH_VEGAS32_PATH);
    return host;
}
#endif

} // namespace vegas32test

/*
 * A render-file class object that keeps the host object and the host's template service, plus two
 * held templates: a current one set by pages, loads and resets, and a default one made on demand.
 * Each template goes back to the service that made it before that service is released. Renders get
 * their own copy of the current template, falling back to the default one, made through the same
 * service. The template info, preset and meta interfaces answer fixed texts, zeroed data and
 * constants.
 */
#include "RenderFileClass.h"

#include <cstring>
#include <new>

#include "HostText.h"
#include "PluginGlobals.h"
#include "PropertyPages.h"
#include "RenderFile.h"

namespace vegas32 {

namespace {

constexpr DWORD RenderTemplateId = 0x01000000;
// Capability bits the render class clears and sets when it is made.
constexpr DWORD RenderFlagsCleared = (1u << 3) | (1u << 4);
// Since bits 3 and 4 are not in 0x127, setting never undoes clearing. For example, flags 0x1F
// become (0x1F & ~0x18) | 0x127 = 0x127.
constexpr DWORD RenderFlagsSet = 0x127;

// Texts of a template by kind (ISfFIO_TemplateInfo_Renderer slot 3).
const char* TemplateInfoText(LONG kind) {
    // Kinds 1 to 5 have texts, and any other kind gets null, which GetTemplateText turns into an
    // empty text and S_FALSE.
    switch (kind) {
    case 1:
        return "Example Audio Codec";
    case 2:
        return "Example Video Codec";
    case 3:
        return "Nicely formatted string describing the format of the data that will be rendered if this "
               "template is used";
    case 4:
        return "10 Kbits/Sec";
    case 5:
        return "100 Kbits/Sec";
    default:
        return nullptr;
    }
}

} // namespace

void HeldTemplate::Reset(sf32::ISfTemplateService* service, sf32::SfRenderTemplate* source) {
    // The old template is freed while its own service is still held. The new service gets its
    // AddRef before the old one is released, so passing in the service already held never drops
    // its count to zero.
    if (m_template && m_service)
        m_service->FreeTemplate(m_template);
    if (service)
        service->AddRef();
    if (m_service)
        m_service->Release();
    m_service = service;
    m_template = source;
}

HRESULT HeldTemplate::MakeCopy(sf32::ISfTemplateService* service, const sf32::SfRenderTemplate* source) {
    // Emptying first means that every failure below leaves the holder holding nothing.
    Reset();
    if (!service)
        return E_UNEXPECTED;
    if (!source)
        return E_FAIL;
    sf32::SfRenderTemplate* made = nullptr;
    HRESULT hr = service->CreateTemplate(nullptr, nullptr, &made);
    if (FAILED(hr))
        return hr;
    if (!made)
        return E_OUTOFMEMORY;
    // The blank template is held before the copy, so a failed copy frees it through Reset().
    Reset(service, made);
    hr = service->CopyTemplate(made, source);
    if (FAILED(hr))
        Reset();
    return hr;
}

CFfpExampleRenderFileClass* CFfpExampleRenderFileClass::New() {
    return new (std::nothrow) CFfpExampleRenderFileClass();
}

CFfpExampleRenderFileClass::CFfpExampleRenderFileClass() {
    DWORD flags = RenderCapabilityFlags.load();
    // compare_exchange_weak reloads flags when another thread changed them, or on a spurious
    // failure, so the loop retries until the update lands on the current value.
    while (
        !RenderCapabilityFlags.compare_exchange_weak(flags, (flags & ~RenderFlagsCleared) | RenderFlagsSet)) {
    }
}

CFfpExampleRenderFileClass::~CFfpExampleRenderFileClass() {
    // The templates go back to the host's service before the host object is let go.
    m_current.Reset();
    m_default.Reset();
    if (m_service)
        m_service->Release();
    if (m_host)
        m_host->Release();
}

HRESULT NewRenderFileClass(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    CFfpExampleRenderFileClass* object = CFfpExampleRenderFileClass::New();
    if (!object)
        return E_OUTOFMEMORY;
    // The object has no reference yet, so on failure it is destroyed directly rather than
    // released.
    const HRESULT hr = object->QueryInterface(iid, out);
    if (FAILED(hr))
        object->Destroy();
    return hr;
}

void CFfpExampleRenderFileClass::Destroy() {
    delete this;
}

HRESULT CFfpExampleRenderFileClass::SetProperty(LONG value) {
    m_property = value;
    return S_OK;
}

HRESULT CFfpExampleRenderFileClass::GetProperty(LONG* value) {
    if (!value)
        return E_POINTER;
    *value = m_property;
    return S_OK;
}

HRESULT CFfpExampleRenderFileClass::SetHostObject(sf32::ISfHostObject* host) {
    // Passing the host already kept changes nothing and keeps its templates.
    if (host == m_host)
        return S_OK;
    // Templates belong to the service that made them: they go back to the old host's service first.
    m_current.Reset();
    m_default.Reset();
    if (m_service) {
        m_service->Release();
        m_service = nullptr;
    }
    // The new host gets its AddRef before the old one is released. If the host does not answer the
    // template service interface, m_service stays null and the template methods answer
    // E_UNEXPECTED or null.
    if (host) {
        host->AddRef();
        void* service = nullptr;
        if (SUCCEEDED(host->QueryInterface(sf32::IID_ISfTemplateService, &service)))
            m_service = static_cast<sf32::ISfTemplateService*>(service);
    }
    if (m_host)
        m_host->Release();
    m_host = host;
    return S_OK;
}

HRESULT CFfpExampleRenderFileClass::GetHostObject(sf32::ISfHostObject** out) {
    if (!out)
        return E_POINTER;
    *out = m_host;
    if (!m_host)
        return E_NOINTERFACE;
    m_host->AddRef();
    return S_OK;
}

HRESULT CFfpExampleRenderFileClass::GetClassId(CLSID* clsid) {
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_QuenlithRenderFileClass;
    return S_OK;
}

HRESULT CFfpExampleRenderFileClass::GetFileType(LONG* type) {
    if (!type)
        return E_POINTER;
    *type = PluginFileType;
    return S_OK;
}

HRESULT CFfpExampleRenderFileClass::GetCapabilities(DWORD* flags) {
    if (!flags)
        return E_POINTER;
    *flags = RenderCapabilityFlags.load();
    return S_OK;
}

HRESULT CFfpExampleRenderFileClass::PairReadClass() {
    if (!m_host)
        return E_FAIL;
    return m_host->UseReadClass(CLSID_QuenlithReadFileClass);
}

HRESULT CFfpExampleRenderFileClass::GetNames(char16_t* name, LONG nameLength, char16_t* extensions,
                                             LONG extensionsLength, char16_t* description,
                                             LONG descriptionLength) {
    CopyHostText(name, nameLength, "Quenlith MXF File Format");
    CopyHostText(extensions, extensionsLength, "*.mxf");
    CopyHostText(description, descriptionLength, "Quenlith MXF File");
    return S_OK;
}

HRESULT CFfpExampleRenderFileClass::Reserved12() {
    return E_NOTIMPL;
}

HRESULT CFfpExampleRenderFileClass::CreateRenderFile(sf32::ISfRenderFile** out, const char16_t* path,
                                                     LONG streamCount, sf32::ISfReadStream** streams) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!path || streamCount < 0 || (streamCount > 0 && !streams))
        return E_POINTER;
    // The render works on its own copy: the class's templates may change while it runs. A class that
    // has made no template yet gives the render none.
    HeldTemplate renderTemplate;
    // The result is not checked: a failed copy leaves the holder empty and the render gets no
    // template. Only an existing template is used here; none is made.
    renderTemplate.MakeCopy(m_service, m_current.Get() ? m_current.Get() : m_default.Get());
    CFfpExampleRenderFile* file = CFfpExampleRenderFile::New(this, renderTemplate);
    if (!file)
        return E_OUTOFMEMORY;
    HRESULT hr = file->SetPath(path);
    // Streams attach in order, and the first failure stops the loop. Releasing then drops the
    // file's only reference.
    for (LONG i = 0; SUCCEEDED(hr) && i < streamCount; ++i)
        hr = file->AttachStream(streams[i], i);
    if (FAILED(hr)) {
        file->Release();
        return hr;
    }
    *out = file;
    return S_OK;
}

HRESULT CFfpExampleRenderFileClass::GetTemplateCount(LONG* count) {
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

const sf32::SfRenderTemplate* CFfpExampleRenderFileClass::DefaultTemplate() {
    if (!m_default.Get())
        MakeDefaultTemplate(nullptr);
    return m_default.Get();
}

const sf32::SfRenderTemplate* CFfpExampleRenderFileClass::CurrentOrDefault() {
    return m_current.Get() ? m_current.Get() : DefaultTemplate();
}

HRESULT CFfpExampleRenderFileClass::TemplateText(LONG index, char16_t* buffer, LONG length,
                                                 bool description) {
    // Only index 0 exists, matching the count of 1, and its texts always come from the default
    // template, even when a current one is set.
    if (index != 0)
        return E_FAIL;
    const sf32::SfRenderTemplate* source = DefaultTemplate();
    if (!source)
        return E_FAIL;
    return description ? m_service->GetTemplateDescription(source, buffer, length)
                       : m_service->GetTemplateName(source, buffer, length);
}

HRESULT CFfpExampleRenderFileClass::GetTemplateName(LONG index, char16_t* buffer, LONG length) {
    return TemplateText(index, buffer, length, false);
}

HRESULT CFfpExampleRenderFileClass::GetTemplateDescription(LONG index, char16_t* buffer, LONG length) {
    return TemplateText(index, buffer, length, true);
}

HRESULT CFfpExampleRenderFileClass::ResetTemplate() {
    if (!m_service)
        return E_UNEXPECTED;
    // Without a current template a blank one is made first. CopyPreset then fills it from the
    // default template, creating the default if needed.
    if (!m_current.Get()) {
        sf32::SfRenderTemplate* made = nullptr;
        const HRESULT hr = m_service->CreateTemplate(nullptr, nullptr, &made);
        if (FAILED(hr))
            return hr;
        if (!made)
            return E_OUTOFMEMORY;
        m_current.Reset(m_service, made);
    }
    const HRESULT hr = CopyPreset(m_current.Get(), FALSE);
    if (SUCCEEDED(hr))
        m_dirty = false;
    return hr;
}

HRESULT CFfpExampleRenderFileClass::GetTemplateId(LONG index, DWORD* id) {
    if (!id)
        return E_POINTER;
    if (index != 0)
        return E_FAIL;
    *id = RenderTemplateId;
    return S_OK;
}

HRESULT CFfpExampleRenderFileClass::SaveTemplate(void* store, BOOL clearDirty) {
    const sf32::SfRenderTemplate* source = CurrentOrDefault();
    if (!source)
        return E_UNEXPECTED;
    // Saves the current template, or the default one when none is set. The dirty mark is cleared
    // only when clearDirty is nonzero and the save succeeded.
    const HRESULT hr = m_service->SaveTemplate(store, source);
    if (SUCCEEDED(hr) && clearDirty)
        m_dirty = false;
    return hr;
}

HRESULT CFfpExampleRenderFileClass::LoadTemplate(void* store) {
    if (!m_service)
        return E_UNEXPECTED;
    sf32::SfRenderTemplate* loaded = nullptr;
    const HRESULT hr = m_service->LoadTemplate(store, &loaded);
    if (FAILED(hr))
        return hr;
    if (!loaded)
        return E_FAIL;
    // The loaded template replaces the current one, which is freed through the service.
    m_current.Reset(m_service, loaded);
    m_dirty = false;
    return hr;
}

HRESULT CFfpExampleRenderFileClass::Reserved21() {
    return E_NOTIMPL;
}

HRESULT CFfpExampleRenderFileClass::IsClean() {
    return m_dirty ? S_FALSE : S_OK;
}

HRESULT CFfpExampleRenderFileClass::MakeDefaultTemplate(sf32::SfRenderTemplate* copyInto) {
    if (!m_service)
        return E_UNEXPECTED;
    // The default template is made only once. A null copyInto just makes sure it exists.
    if (!m_default.Get()) {
        sf32::SfRenderTemplate* made = nullptr;
        const HRESULT hr =
            m_service->CreateTemplate(u"Default template", u"Default template description", &made);
        if (FAILED(hr))
            return hr;
        if (!made)
            return E_OUTOFMEMORY;
        m_default.Reset(m_service, made);
    }
    return copyInto ? m_service->CopyTemplate(copyInto, m_default.Get()) : S_OK;
}

HRESULT CFfpExampleRenderFileClass::CopyCurrentTemplate(sf32::SfRenderTemplate** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const sf32::SfRenderTemplate* source = CurrentOrDefault();
    if (!source)
        return E_UNEXPECTED;
    sf32::SfRenderTemplate* made = nullptr;
    HRESULT hr = m_service->CreateTemplate(nullptr, nullptr, &made);
    if (FAILED(hr))
        return hr;
    if (!made)
        return E_OUTOFMEMORY;
    // The caller owns the new template and frees it through FreeTemplate. A failed copy frees the
    // blank one here so nothing is left behind.
    hr = m_service->CopyTemplate(made, source);
    if (FAILED(hr)) {
        m_service->FreeTemplate(made);
        return hr;
    }
    *out = made;
    return S_OK;
}

HRESULT CFfpExampleRenderFileClass::SetCurrentTemplate(sf32::SfRenderTemplate* source) {
    if (!source)
        return E_POINTER;
    if (!m_service)
        return E_UNEXPECTED;
    // The caller keeps its template (a page frees its own): the class takes the settings as a copy.
    HeldTemplate taken;
    const HRESULT hr = taken.MakeCopy(m_service, source);
    if (FAILED(hr))
        return hr;
    // After the swap, taken holds the old current template and frees it when it goes out of scope.
    m_current.Swap(taken);
    m_dirty = true;
    return S_OK;
}

HRESULT CFfpExampleRenderFileClass::FreeTemplate(sf32::SfRenderTemplate* target) {
    if (!m_service)
        return E_UNEXPECTED;
    return m_service->FreeTemplate(target);
}

HRESULT CFfpExampleRenderFileClass::Value27() {
    return 2;
}

HRESULT CFfpExampleRenderFileClass::CreatePropertyPage(LONG index, sf32::IPropertyPage** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    CSfPlugInPropPage* page = nullptr;
    // Index 0 gives the video page and 1 the audio page. Each page gets this class; any other
    // index answers E_NOINTERFACE with *out null.
    if (index == 0)
        page = new (std::nothrow) CSfPlugInPropPageVideo(this);
    else if (index == 1)
        page = new (std::nothrow) CSfPlugInPropPageAudio(this);
    else
        return E_NOINTERFACE;
    if (!page)
        return E_OUTOFMEMORY;
    *out = page;
    return S_OK;
}

HRESULT CFfpExampleRenderFileClass::Reserved29() {
    return E_NOTIMPL;
}

HRESULT CFfpExampleRenderFileClass::Value30() {
    return 1;
}

HRESULT CFfpExampleRenderFileClass::Reserved31() {
    return E_NOTIMPL;
}

HRESULT CFfpExampleRenderFileClass::GetTemplateText(const sf32::SfRenderTemplate* source, LONG kind,
                                                    char16_t* buffer, LONG length) {
    if (!source)
        return E_FAIL;
    const char* text = TemplateInfoText(kind);
    CopyHostText(buffer, length, text ? text : "");
    return text ? S_OK : S_FALSE;
}

HRESULT CFfpExampleRenderFileClass::GetTemplateData(const sf32::SfRenderTemplate* /*source*/, LONG kind,
                                                    void* buffer, LONG room) {
    if (kind != 3 && kind != 4)
        return S_FALSE;
    // The room is checked before the buffer. Kinds 3 and 4 get 8 zero bytes, and any other kind
    // gets S_FALSE with the buffer untouched.
    if (room < 8)
        return E_FAIL;
    if (!buffer)
        return E_POINTER;
    std::memset(buffer, 0, 8);
    return S_OK;
}

HRESULT CFfpExampleRenderFileClass::CopyPreset(sf32::SfRenderTemplate* target, BOOL flag) {
    if (!target)
        return E_OUTOFMEMORY;
    // A nonzero flag is refused. Otherwise the target becomes a copy of the default template,
    // which ResetTemplate relies on.
    if (flag)
        return E_FAIL;
    return MakeDefaultTemplate(target);
}

HRESULT CFfpExampleRenderFileClass::Value3() {
    return 0;
}

HRESULT CFfpExampleRenderFileClass::Value4() {
    return 1;
}

HRESULT CFfpExampleRenderFileClass::GetValues(LONG* first, LONG* second) {
    if (!first || !second)
        return E_POINTER;
    *first = 0;
    *second = 0;
    return S_OK;
}

} // namespace vegas32

// The render-file class the class factory hands out: the plug-in's render target for "*.mxf", with
// its render templates (kept through the host's template service), its side interfaces and its two
// property pages. Rendering to it makes an empty file (see RenderFile.h).
#pragma once

#include <utility>

#include "hostsdk/ComObject.h"
#include "hostsdk/sf32/SfInterfaces32.h"

namespace vegas32 {

// Makes a new render-file class and answers its interface iid (the object goes again when it does
// not answer iid); E_OUTOFMEMORY when it cannot be made.
HRESULT NewRenderFileClass(REFIID iid, void** out);

// A render template of the host's, freed through the service that made it when the holder goes. The
// holder keeps a reference on the service, so a template always goes back where it came from.
class HeldTemplate {
public:
    HeldTemplate() = default;
    ~HeldTemplate() { Reset(); }
    HeldTemplate(const HeldTemplate&) = delete;
    HeldTemplate& operator=(const HeldTemplate&) = delete;

    sf32::SfRenderTemplate* Get() const { return m_template; }
    sf32::ISfTemplateService* Service() const { return m_service; }
    // Frees the template held (if any) and holds source, made by service, instead.
    void Reset(sf32::ISfTemplateService* service = nullptr, sf32::SfRenderTemplate* source = nullptr);
    // Makes a new template through service as a copy of source (a null source keeps none).
    HRESULT MakeCopy(sf32::ISfTemplateService* service, const sf32::SfRenderTemplate* source);
    // Gives the template up to the caller, who frees it through the service; the holder keeps none.
    sf32::SfRenderTemplate* Detach() {
        sf32::SfRenderTemplate* t = std::exchange(m_template, nullptr);
        Reset();
        return t;
    }
    void Swap(HeldTemplate& other) {
        std::swap(m_service, other.m_service);
        std::swap(m_template, other.m_template);
    }

private:
    sf32::ISfTemplateService* m_service = nullptr;
    sf32::SfRenderTemplate* m_template = nullptr;
};

class CFfpExampleRenderFileClass final
    : public ComObject<CFfpExampleRenderFileClass, sf32::ISfRenderFileClass,
                       sf32::ISfFIO_TemplateInfo_Renderer, sf32::ISfFIO_PrivateCopyPreset,
                       sf32::ISfRenderMetaSupport2> {
public:
    // The new object has no reference yet; its first QueryInterface takes one.
    static CFfpExampleRenderFileClass* New();

    // The service of the kept host object (null without one); no reference is added.
    sf32::ISfTemplateService* TemplateService() const { return m_service; }
    // The current template, else the default one (made when missing); null without a service.
    const sf32::SfRenderTemplate* CurrentOrDefault();
    // The default template, made when missing; null without a service.
    const sf32::SfRenderTemplate* DefaultTemplate();

    // ISfRenderFileClass
    HRESULT SetProperty(LONG value) override;
    HRESULT GetProperty(LONG* value) override;
    HRESULT SetHostObject(sf32::ISfHostObject* host) override;
    HRESULT GetHostObject(sf32::ISfHostObject** out) override;
    HRESULT GetClassId(CLSID* clsid) override;
    HRESULT GetFileType(LONG* type) override;
    HRESULT GetCapabilities(DWORD* flags) override;
    HRESULT PairReadClass() override;
    HRESULT GetNames(char16_t* name, LONG nameLength, char16_t* extensions, LONG extensionsLength,
                     char16_t* description, LONG descriptionLength) override;
    HRESULT Reserved12() override;
    HRESULT CreateRenderFile(sf32::ISfRenderFile** out, const char16_t* path, LONG streamCount,
                             sf32::ISfReadStream** streams) override;
    HRESULT GetTemplateCount(LONG* count) override;
    HRESULT GetTemplateName(LONG index, char16_t* buffer, LONG length) override;
    HRESULT GetTemplateDescription(LONG index, char16_t* buffer, LONG length) override;
    HRESULT ResetTemplate() override;
    HRESULT GetTemplateId(LONG index, DWORD* id) override;
    HRESULT SaveTemplate(void* store, BOOL clearDirty) override;
    HRESULT LoadTemplate(void* store) override;
    HRESULT Reserved21() override;
    HRESULT IsClean() override;
    HRESULT MakeDefaultTemplate(sf32::SfRenderTemplate* copyInto) override;
    HRESULT CopyCurrentTemplate(sf32::SfRenderTemplate** out) override;
    HRESULT SetCurrentTemplate(sf32::SfRenderTemplate* source) override;
    HRESULT FreeTemplate(sf32::SfRenderTemplate* target) override;
    HRESULT Value27() override;
    HRESULT CreatePropertyPage(LONG index, sf32::IPropertyPage** out) override;
    HRESULT Reserved29() override;
    HRESULT Value30() override;
    HRESULT Reserved31() override;
    void Destroy() override;

    // ISfFIO_TemplateInfo_Renderer
    HRESULT GetTemplateText(const sf32::SfRenderTemplate* source, LONG kind, char16_t* buffer,
                            LONG length) override;
    HRESULT GetTemplateData(const sf32::SfRenderTemplate* source, LONG kind, void* buffer,
                            LONG room) override;

    // ISfFIO_PrivateCopyPreset
    HRESULT CopyPreset(sf32::SfRenderTemplate* target, BOOL flag) override;

    // ISfRenderMetaSupport2
    HRESULT Value3() override;
    HRESULT Value4() override;
    HRESULT GetValues(LONG* first, LONG* second) override;

private:
    CFfpExampleRenderFileClass();
    ~CFfpExampleRenderFileClass();
    friend ComObject;
    HRESULT TemplateText(LONG index, char16_t* buffer, LONG length, bool description);

    LONG m_property = 0;
    sf32::ISfHostObject* m_host = nullptr;
    sf32::ISfTemplateService* m_service = nullptr; // the host object's, with a reference
    HeldTemplate m_current;
    HeldTemplate m_default;
    bool m_dirty = false;
};

} // namespace vegas32

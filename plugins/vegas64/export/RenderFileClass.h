// The render-side class object: what it shares with the read class object (count, property, host
// object, strings, identities), the render templates and their records, and the render files.
#pragma once

#include "PluginGlobals.h"
#include "PluginStrings.h"
#include "hostsdk/SfFileClassObject.h"

// Render-side file class object; the CRTP base SfFileClassObject is given this class and the
// ISfRenderFileClass interface it implements, and final keeps any further class from overriding
// these entries.
class CRenderFileClass final : public SfFileClassObject<CRenderFileClass, ISfRenderFileClass> {
public:
    // ClassId, Capabilities, Flags and String are static members, so the CRTP base can reach them
    // by name through its CRenderFileClass parameter without an instance.
    static constexpr CLSID ClassId = CLSID_QuenlithRenderFileClass;
    static constexpr DWORD Capabilities = 3;
    static constexpr DWORD Flags = 0;
    // Strings by id come from the plug-in's own table through GetPluginString.
    static BSTR String(DWORD id) { return GetPluginString(id); }

    CRenderFileClass() = default; // the count starts at 0

    HRESULT CreateReadFileClass(ISfReadFileClass** out) override;
    HRESULT Reserved12() override;
    HRESULT CreateRenderFile(ISfRenderFile** out, const char16_t* path, LONG streamCount,
                             ISfReadStream** streams, const void* templateRecord) override;
    HRESULT GetTemplateCount(LONG* count) override;
    HRESULT GetTemplate(LONG index, void** record) override;
    HRESULT FindTemplateIndex(const GUID* templateId, LONG* index) override;
    HRESULT Reserved17() override;
    HRESULT GetProjectTemplate(void** record, const void* project, LONG kind) override;
    HRESULT CopyTemplate(void** record, const void* source, const void* defaults) override;
    HRESULT Reserved20() override;
    HRESULT Reserved21() override;
    HRESULT Reserved22() override;
    HRESULT Reserved23() override;
    HRESULT Reserved24() override;
    HRESULT About(HWND window) override;
    HRESULT Reserved26() override;
    // The private length and the two texts are the same inputs TemplateRecordBytes takes to size a
    // record.
    HRESULT AllocateTemplate(void** record, LONG privateBytes, const char16_t* name,
                             const char16_t* description) override;
    HRESULT FillTemplate(void** record, const void* entry, LONG index, const char16_t* name,
                         const char16_t* description) override;

private:
    // The destructor is private and ComObject is a friend, so only ComObject's code can destroy an
    // instance; callers cannot delete it or keep one on the stack.
    friend ComObject;
    ~CRenderFileClass() = default;
};

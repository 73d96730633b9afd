// The render target's two property pages the host shows in its render dialog: video and audio, each
// a child dialog with one check box. The check boxes keep no value, so a page never becomes dirty.
#pragma once

#include "RenderFileClass.h"
#include "hostsdk/ComObject.h"
#include "winapi/dialog.h"

namespace vegas32 {

// What tells the two pages apart.
struct PropertyPageKind {
    LONG kind;      // 1 video, 2 audio
    int dialogId;   // the dialog template's id (its name is the id's digits)
    int checkBoxId; // the page's own check box
    const char* checkBoxText;
    const char* title;
};

class CSfPlugInPropPage : public ComObject<CSfPlugInPropPage, sf32::ISfFileIOPropertyPage> {
public:
    // The page's size, as the host lays its pages out.
    static constexpr LONG Width = 300;
    static constexpr LONG Height = 150;

    HRESULT SetPageSite(sf32::IPropertyPageSite* site) override;
    HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) override;
    HRESULT Deactivate() override;
    HRESULT GetPageInfo(sf32::PROPPAGEINFO* info) override;
    HRESULT SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT Show(UINT command) override;
    HRESULT Move(const RECT* rect) override;
    HRESULT IsPageDirty() override;
    HRESULT Apply() override;
    HRESULT Help(const char16_t* helpDir) override;
    HRESULT TranslateAccelerator(void* message) override;
    HRESULT SetHostValues(LONG first, LONG second, LONG third) override;
    HRESULT RefreshTemplate() override;
    void Destroy() override;
    HRESULT LoadControls() override;
    HRESULT SaveControls() override;
    BOOL IsOwnCommand(UINT id) override;
    HRESULT Value20() override;

protected:
    // The page holds a reference on the class and starts with a copy of its default template and
    // one reference, the caller's.
    CSfPlugInPropPage(const PropertyPageKind& kind, CFfpExampleRenderFileClass* renderClass);
    virtual ~CSfPlugInPropPage();
    friend ComObject;

private:
    static INT_PTR DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void DropObjects();

    const PropertyPageKind& m_kind;
    CFfpExampleRenderFileClass* m_class;
    sf32::IPropertyPageSite* m_site = nullptr;
    HWND m_dialog = nullptr;
    bool m_active = false;
    bool m_dirty = false;
    sf32::ISfRenderFileClass* m_objectClass = nullptr; // from SetObjects, with a reference
    HeldTemplate m_template;                           // through the template service of the objects
    LONG m_hostValues[3] = {200000, 64, 0};
};

class CSfPlugInPropPageVideo final : public CSfPlugInPropPage {
public:
    explicit CSfPlugInPropPageVideo(CFfpExampleRenderFileClass* renderClass);
};

class CSfPlugInPropPageAudio final : public CSfPlugInPropPage {
public:
    explicit CSfPlugInPropPageAudio(CFfpExampleRenderFileClass* renderClass);
};

} // namespace vegas32

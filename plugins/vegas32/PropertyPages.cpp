/*
 * Builds the video and audio property pages as child dialogs from templates registered at run
 * time. The host gives a page its site (SetPageSite) and its one render-class object (SetObjects),
 * and then Activate creates the dialog, whose procedure ties the window to the page. Deactivate or
 * the destructor destroys that dialog. The page keeps a template copied from the objects' current
 * one, and Apply hands it back to the objects only when the page is dirty.
 */
#include "PropertyPages.h"

#include <cstring>
#include <mutex>
#include <string>

#include "winapi/utf.h"

namespace vegas32 {

namespace {

// The two pages differ only in these values, which template registration, Activate and
// IsOwnCommand read.
const PropertyPageKind VideoPage{1, 792, 2009, "&Include video", "Video"};
const PropertyPageKind AudioPage{2, 791, 2000, "&Include audio", "Audio"};

// The size of the page's empty help-file text in task memory.
constexpr size_t HelpFileBytes = 1040;

// The module's own handle for its dialog templates.
HINSTANCE PluginModule() {
    // The address of a static in this module serves as the handle under which its templates are
    // registered and from which its dialogs are made.
    static int anchor;
    return reinterpret_cast<HINSTANCE>(&anchor);
}

std::string TemplateName(const PropertyPageKind& kind) {
    return std::to_string(kind.dialogId);
}

void RegisterPageTemplates() {
    // Registered once per process, on the first Activate of either page.
    static std::once_flag once;
    std::call_once(once, [] {
        for (const PropertyPageKind* kind : {&VideoPage, &AudioPage}) {
            // The template's name is the dialog id's digits, the same name Activate creates the
            // dialog by.
            winapi::DialogTemplate page{TemplateName(*kind),       kind->title, CSfPlugInPropPage::Width,
                                        CSfPlugInPropPage::Height, {},          true};
            page.controls = {{"Button", kind->checkBoxText, kind->checkBoxId, BS_AUTOCHECKBOX | WS_TABSTOP,
                              12, 12, 200, 18}};
            winapi::RegisterDialogTemplate(PluginModule(), page);
        }
    });
}

// The copy is in task memory for the host to free; it is null when the allocation fails.
char16_t* TaskMemoryText(const char* text) {
    const std::u16string wide = winapi::ToUtf16(text);
    auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(char16_t)));
    if (copy)
        std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return copy;
}

} // namespace

CSfPlugInPropPageVideo::CSfPlugInPropPageVideo(CFfpExampleRenderFileClass* renderClass)
    : CSfPlugInPropPage(VideoPage, renderClass) {}

CSfPlugInPropPageAudio::CSfPlugInPropPageAudio(CFfpExampleRenderFileClass* renderClass)
    : CSfPlugInPropPage(AudioPage, renderClass) {}

CSfPlugInPropPage::CSfPlugInPropPage(const PropertyPageKind& kind, CFfpExampleRenderFileClass* renderClass)
    : ComObject(1), m_kind(kind), m_class(renderClass) {
    // The reference on the class is released last in the destructor, so the class outlives the
    // page.
    m_class->AddRef();
    m_template.MakeCopy(m_class->TemplateService(), m_class->DefaultTemplate());
}

CSfPlugInPropPage::~CSfPlugInPropPage() {
    // The dialog goes first: its WM_DESTROY writes into the page, which must still be whole then.
    if (m_dialog)
        DestroyWindow(m_dialog);
    DropObjects();
    if (m_site)
        m_site->Release();
    m_class->Release();
}

void CSfPlugInPropPage::DropObjects() {
    m_template.Reset();
    if (m_objectClass)
        m_objectClass->Release();
    m_objectClass = nullptr;
}

void CSfPlugInPropPage::Destroy() {
    delete this;
}

// A site is set once and cleared once; setting a second one, or clearing when there is none, is
// E_UNEXPECTED.
HRESULT CSfPlugInPropPage::SetPageSite(sf32::IPropertyPageSite* site) {
    if (site) {
        if (m_site)
            return E_UNEXPECTED;
        site->AddRef();
        m_site = site;
        return S_OK;
    }
    if (!m_site)
        return E_UNEXPECTED;
    m_site->Release();
    m_site = nullptr;
    return S_OK;
}

HRESULT CSfPlugInPropPage::Activate(HWND parent, const RECT* rect, BOOL /*modal*/) {
    // The page needs its objects before it is shown, and a page already shown is not shown twice.
    if (!m_objectClass || m_active || m_dialog)
        return E_UNEXPECTED;
    RegisterPageTemplates();
    const std::string name = TemplateName(m_kind);
    // The dialog procedure sets m_dialog during WM_INITDIALOG inside this call, so a null m_dialog
    // afterwards is a failure too.
    if (!CreateDialogParamA(PluginModule(), name.c_str(), parent, DialogProcedure,
                            reinterpret_cast<LPARAM>(this)) ||
        !m_dialog)
        return E_OUTOFMEMORY;
    // The host's dialog moves the focus through the page's controls as through its own.
    SetWindowLongA(m_dialog, GWL_EXSTYLE, GetWindowLongA(m_dialog, GWL_EXSTYLE) | LONG(WS_EX_CONTROLPARENT));
    // The template is taken again from the objects, so the page starts from their current one.
    RefreshTemplate();
    if (rect)
        Move(rect);
    ShowWindow(m_dialog, SW_SHOW);
    m_active = true;
    // Whoever acts for the user (a test, a scripted run) sees the page as the host shows it.
    winapi::RunDialogScript(m_dialog);
    return S_OK;
}

HRESULT CSfPlugInPropPage::Deactivate() {
    if (!m_dialog)
        return E_UNEXPECTED;
    // The extended style added in Activate is taken off before the window goes.
    SetWindowLongA(m_dialog, GWL_EXSTYLE, GetWindowLongA(m_dialog, GWL_EXSTYLE) & ~LONG(WS_EX_CONTROLPARENT));
    DestroyWindow(m_dialog);
    m_dialog = nullptr;
    m_active = false;
    return S_OK;
}

// Both strings are the caller's to free with CoTaskMemFree; on failure neither is left allocated.
HRESULT CSfPlugInPropPage::GetPageInfo(sf32::PROPPAGEINFO* info) {
    if (!info)
        return E_POINTER;
    // The host's record as this build lays it out (28 bytes where pointers are 32-bit).
    info->cb = ULONG(sizeof(sf32::PROPPAGEINFO));
    info->pszTitle = TaskMemoryText(m_kind.title);
    info->size = SIZE{Width, Height};
    info->pszDocString = nullptr;
    info->pszHelpFile = static_cast<char16_t*>(CoTaskMemAlloc(HelpFileBytes));
    info->dwHelpContext = 0;
    if (!info->pszTitle || !info->pszHelpFile) {
        CoTaskMemFree(info->pszTitle);
        CoTaskMemFree(info->pszHelpFile);
        info->pszTitle = nullptr;
        info->pszHelpFile = nullptr;
        return E_OUTOFMEMORY;
    }
    // The help-file text is all zeros, an empty string.
    std::memset(info->pszHelpFile, 0, HelpFileBytes);
    return S_OK;
}

HRESULT CSfPlugInPropPage::SetObjects(ULONG count, IUnknown** objects) {
    // No objects drops the current ones; more than one object is refused.
    if (count == 0) {
        DropObjects();
        return S_OK;
    }
    if (count != 1)
        return E_UNEXPECTED;
    if (!objects || !objects[0])
        return E_POINTER;
    void* renderClass = nullptr;
    if (FAILED(objects[0]->QueryInterface(sf32::IID_ISfRenderFileClass, &renderClass)))
        return E_NOINTERFACE;
    auto* objectClass = static_cast<sf32::ISfRenderFileClass*>(renderClass);
    sf32::ISfHostObject* host = nullptr;
    HRESULT hr = objectClass->GetHostObject(&host);
    void* service = nullptr;
    if (SUCCEEDED(hr)) {
        hr = host->QueryInterface(sf32::IID_ISfTemplateService, &service);
        host->Release();
    }
    // Each failing step releases what it had obtained, leaving the page's previous objects in
    // place.
    if (FAILED(hr)) {
        objectClass->Release();
        return hr;
    }
    // The old objects are dropped only once the new object and its template service are in hand.
    DropObjects();
    m_objectClass = objectClass;
    // The page's template is made through the service of the objects it shows from now on.
    m_template.Reset(static_cast<sf32::ISfTemplateService*>(service));
    static_cast<sf32::ISfTemplateService*>(service)->Release();
    return RefreshTemplate();
}

HRESULT CSfPlugInPropPage::Show(UINT command) {
    // Only hide, show-normal and show are accepted; any other command is E_INVALIDARG.
    if (command != UINT(SW_HIDE) && command != UINT(SW_SHOWNORMAL) && command != UINT(SW_SHOW))
        return E_INVALIDARG;
    if (!m_dialog)
        return E_UNEXPECTED;
    ShowWindow(m_dialog, int(command));
    InvalidateRect(m_dialog, nullptr, TRUE);
    return S_OK;
}

HRESULT CSfPlugInPropPage::Move(const RECT* rect) {
    if (!rect)
        return E_POINTER;
    if (!m_dialog)
        return E_UNEXPECTED;
    MoveWindow(m_dialog, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

HRESULT CSfPlugInPropPage::IsPageDirty() {
    return m_dirty ? S_OK : S_FALSE;
}

// A clean page applies nothing and succeeds; the dirty mark stays when the objects refuse the
// template.
HRESULT CSfPlugInPropPage::Apply() {
    if (!m_objectClass || !m_site)
        return E_UNEXPECTED;
    if (!m_dirty)
        return S_OK;
    SaveControls();
    const HRESULT hr = m_objectClass->SetCurrentTemplate(m_template.Get());
    if (SUCCEEDED(hr))
        m_dirty = false;
    return hr;
}

HRESULT CSfPlugInPropPage::Help(const char16_t* /*helpDir*/) {
    return E_NOTIMPL;
}

HRESULT CSfPlugInPropPage::TranslateAccelerator(void* /*message*/) {
    return E_NOTIMPL;
}

HRESULT CSfPlugInPropPage::SetHostValues(LONG first, LONG second, LONG third) {
    m_hostValues[0] = first;
    m_hostValues[1] = second;
    m_hostValues[2] = third;
    return S_OK;
}

// The page's template is replaced by a copy of the objects' current one, made through the service
// the page already holds.
HRESULT CSfPlugInPropPage::RefreshTemplate() {
    if (!m_objectClass)
        return E_UNEXPECTED;
    sf32::SfRenderTemplate* current = nullptr;
    const HRESULT hr = m_objectClass->CopyCurrentTemplate(&current);
    if (FAILED(hr))
        return hr;
    m_template.Reset(m_template.Service(), current);
    return S_OK;
}

HRESULT CSfPlugInPropPage::LoadControls() {
    return S_OK;
}

HRESULT CSfPlugInPropPage::SaveControls() {
    return S_OK;
}

BOOL CSfPlugInPropPage::IsOwnCommand(UINT id) {
    return id == UINT(m_kind.checkBoxId) ? TRUE : FALSE;
}

HRESULT CSfPlugInPropPage::Value20() {
    return 0;
}

// CreateDialogParamA sends WM_INITDIALOG with the page as lParam. The pointer is kept in the
// window's user data so later messages find their page. Messages that arrive before it find no
// page and go to default handling.
INT_PTR CSfPlugInPropPage::DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* page = reinterpret_cast<CSfPlugInPropPage*>(lParam);
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
        page->m_dialog = dialog;
        page->LoadControls();
        page->m_dirty = false;
        return TRUE;
    }
    auto* page = reinterpret_cast<CSfPlugInPropPage*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    if (!page)
        return FALSE;
    // The pointer is cleared so no message after destruction reaches the page, and m_dialog is
    // cleared only if it still names this window.
    if (message == WM_DESTROY) {
        SetWindowLongPtrA(dialog, GWLP_USERDATA, 0);
        if (page->m_dialog == dialog)
            page->m_dialog = nullptr;
        page->m_active = false;
        return TRUE;
    }
    if (message == WM_COMMAND)
        // The check boxes keep no value: a click is the page's own command and changes nothing.
        return page->IsOwnCommand(LOWORD(wParam)) ? TRUE : FALSE;
    return FALSE;
}

} // namespace vegas32

/*
 * Ties each modeless dialog window to its ORVDialog object through a window property and routes
 * its messages to the object's virtual handlers. It also keeps tab pages in an array, so that
 * selecting a page number hides the current page and shows the chosen one. Create passes the
 * object as the creation parameter; ORVDialogProc stores it on WM_INITDIALOG and looks it up for
 * every later message. Two process-wide atomic counters hand out page numbers and count live
 * pages. ORVTabCtrl finds its strip control lazily from its parent and control id, so
 * SetParentWindow must come before Init or AddPage, and SetBounds before AddPage.
 */
#include "DialogPages.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "OrvLog.h"
#include "Tabs.h"

namespace {

const char* const ObjectProperty = "OrvaneObjPtr";
// Starts at 1, so an automatically assigned number is never the 0 that asks for one.
std::atomic<int> g_nextPageNumber{1};
std::atomic<int> g_livePages{0};

ORVDialog* ObjectOf(HWND window) {
    return static_cast<ORVDialog*>(GetPropA(window, ObjectProperty));
}

} // namespace

ORVDialog::ORVDialog(HINSTANCE instance, const TCHAR* templateName, HWND parent, int pageNumber,
                     LONG_PTR param)
    : m_pageNumber(pageNumber != 0 ? pageNumber : g_nextPageNumber++), m_instance(instance),
      m_templateName(templateName), m_parent(parent), m_param(param) {
    ++g_livePages;
}

ORVDialog::~ORVDialog() {
    // The property is removed only while it still points at this object, so a window already bound
    // to another object keeps its binding.
    if (m_window && ObjectOf(m_window) == this)
        RemovePropA(m_window, ObjectProperty);
    // The page's brush goes with it, so repeated runs of a dialog leave no GDI objects behind.
    if (m_brush)
        DeleteObject(m_brush);
    --g_livePages;
}

int ORVDialog::LiveCount() {
    return g_livePages;
}

LRESULT ORVDialog::OnNotify(NMHDR* header) {
    if (!header || header->code != TTN_GETDISPINFO)
        return 0;
    auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
    int width = 0;
    const TCHAR* text = nullptr;
    size_t length = 0;
    // info->lParam is taken as the control id to look up in m_tools.
    if (!GetToolTipText(static_cast<int>(info->lParam), width, text, length))
        return 0;
    // Setting a maximum width lets the tooltip wrap long text onto several lines.
    SendMessageA(header->hwndFrom, TTM_SETMAXTIPWIDTH, 0, width);
    // Text that cannot fit the fixed szText buffer with its terminator is handed over by pointer,
    // so it must stay valid while the tooltip shows. Shorter text is copied and terminated.
    if (length >= sizeof info->szText) {
        info->lpszText = const_cast<char*>(text);
    } else {
        std::memcpy(info->szText, text, length);
        info->szText[length] = 0;
        info->lpszText = info->szText;
    }
    return 1;
}

bool ORVDialog::GetToolTipText(int id, int& width, const TCHAR*& text, size_t& length) {
    const TCHAR* tip = m_tools.GetText(id);
    // A maximum width of 0 turns tooltips off for the whole page; null or empty text turns them
    // off for one control.
    if (m_tools.GetMaxTipWidth() == 0 || !tip || !*tip)
        return false;
    width = m_tools.GetMaxTipWidth();
    text = tip;
    length = OrvStrLen(tip);
    return true;
}

LRESULT ORVDialog::OnClose() {
    return 0;
}

void ORVDialog::OnCommand(int) {}

LRESULT ORVDialog::OnInitDialog() {
    return 0;
}

void ORVDialog::OnOK() {
    EndDialog(m_window, IDOK);
}

void ORVDialog::OnCancel() {
    EndDialog(m_window, IDCANCEL);
}

LRESULT ORVDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NOTIFY:
        OnNotify(reinterpret_cast<NMHDR*>(lParam));
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        // Without a set text colour the control keeps its own, and without a brush the message
        // falls to default painting. With a brush, the transparent mode lets the returned brush
        // show behind the text.
        if (m_text != OrvNoColour)
            ::SetTextColor(dc, m_text);
        if (!m_brush)
            return 0;
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(m_brush);
    }
    case WM_CTLCOLORDLG:
        if (!m_brush)
            return 0;
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(m_brush);
    default:
        return 0;
    }
}

int ORVDialog::Validate(int) {
    return 1;
}

void ORVDialog::Apply() {}

bool ORVDialog::Create(const TCHAR* templateName, HWND parent) {
    if (templateName)
        m_templateName = ORVString(templateName);
    if (parent)
        m_parent = parent;
    // The object travels as the creation parameter so ORVDialogProc can bind the window to it on
    // WM_INITDIALOG; m_window is set there, not here.
    HWND window = CreateDialogParamA(m_instance, m_templateName.GetText(), m_parent, ORVDialogProc,
                                     reinterpret_cast<LPARAM>(this));
    return window != nullptr;
}

void ORVDialog::SetColors(COLORREF background, COLORREF text) {
    m_background = background;
    m_text = text;
    // Passing OrvNoColour as the background keeps the existing brush, so only the text colour
    // changes.
    if (background != OrvNoColour) {
        if (m_brush)
            DeleteObject(m_brush);
        m_brush = CreateSolidBrush(background);
    }
}

void ORVDialog::Show(bool show) {
    if (m_window)
        ShowWindow(m_window, show ? SW_SHOW : SW_HIDE);
}

INT_PTR ORVDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ORVDialog* object = ObjectOf(window);
    // The binding and m_window are set before OnInitDialog runs, so the handler can use the
    // window. Messages that arrive before WM_INITDIALOG find no object.
    if (message == WM_INITDIALOG && lParam) {
        object = reinterpret_cast<ORVDialog*>(lParam);
        SetPropA(window, ObjectProperty, object);
        object->m_window = window;
        return object->OnInitDialog();
    }
    if (!object)
        return 1;
    switch (message) {
    case WM_CLOSE:
        object->OnClose();
        return 0;
    case WM_COMMAND:
        // OK and Cancel first run their own handler, then reach OnCommand like any other command
        // id.
        switch (LOWORD(wParam)) {
        case IDOK:
            object->OnOK();
            object->OnCommand(IDOK);
            return 1;
        case IDCANCEL:
            object->OnCancel();
            object->OnCommand(IDCANCEL);
            return 1;
        default:
            object->OnCommand(LOWORD(wParam));
            return 1;
        }
    default:
        return object->OnMessage(message, wParam, lParam);
    }
}

ORVTabCtrl::ORVTabCtrl(int controlId) : m_controlId(controlId) {}

HWND ORVTabCtrl::Strip() {
    // The strip handle is looked up once, on first use when both the parent and a nonzero id are
    // set, and then cached.
    if (!m_strip && m_controlId && m_parent)
        m_strip = GetDlgItem(m_parent, m_controlId);
    return m_strip;
}

void ORVTabCtrl::Init() {
    m_pages.RemoveAll();
    Strip();
}

void ORVTabCtrl::SetBkColor(COLORREF colour) {
    // These setters use the cached handle, so Init or AddPage must have run first.
    ORVAssert(m_strip != nullptr, "SetBkColor");
    SendMessageA(m_strip, TABS_SETBKCOLOR, 0, static_cast<LPARAM>(colour));
}

void ORVTabCtrl::SetBorderColor(COLORREF colour) {
    ORVAssert(m_strip != nullptr, "SetBorderColor");
    SendMessageA(m_strip, TABS_SETBORDERCOLOR, 0, static_cast<LPARAM>(colour));
}

void ORVTabCtrl::SetTextColor(COLORREF colour) {
    ORVAssert(m_strip != nullptr, "SetTextColor");
    SendMessageA(m_strip, TABS_SETTEXTCOLOR, 0, static_cast<LPARAM>(colour));
}

void ORVTabCtrl::AddPage(const TCHAR* title, ORVDialog* page) {
    // The tab's index is the page count before the page is added, which keeps tab indices in step
    // with the page array when every call passes a page.
    if (HWND strip = Strip())
        SendMessageA(strip, TABS_ADDTAB, m_pages.GetCount(), reinterpret_cast<LPARAM>(title));
    if (!page)
        return;
    m_pages.Add(page);
    RECT r{};
    GetWindowRect(page->GetWindow(), &r);
    // GetWindowRect gives screen coordinates; mapping both corners into the parent's client space
    // yields the page width used below.
    MapWindowPoints(nullptr, m_parent, reinterpret_cast<LPPOINT>(&r), 2);
    const int boundsWidth = m_bounds.right - m_bounds.left;
    ORVAssert(boundsWidth > 0 && m_bounds.bottom - m_bounds.top > 0, "No Bounds for tab");
    const int pageWidth = r.right - r.left;
    // Example: bounds from 0 to 400 wide and a 200-wide page give x = 0 + 200 - 100 = 100,
    // centred, with y 30 below the bounds' top. The page keeps its size and z-order.
    SetWindowPos(page->GetWindow(), nullptr, m_bounds.left + boundsWidth / 2 - pageWidth / 2,
                 m_bounds.top + 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

ORVDialog* ORVTabCtrl::GetPage(int pageNumber) const {
    // Pages are found by page number, not by tab index.
    return dynamic_cast<ORVDialog*>(m_pages.FindById(pageNumber));
}

void ORVTabCtrl::SelectPage(int pageNumber) {
    ORVDialog* page = GetPage(pageNumber);
    // An unknown number leaves the current page shown.
    if (!page)
        return;
    if (m_current)
        m_current->Show(false);
    page->Show(true);
    m_current = page;
}

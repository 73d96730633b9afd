/*
 * Keeps tooltip texts in a map by control id and makes one common-controls tooltip window for each
 * added control. Add records the text before it checks the window and id, so GetText answers even
 * when no tooltip was made.
 */
#include "OrvTools.h"

#include "OrvLog.h"

ORVTools::ORVTools(int maxTipWidth) : m_maxTipWidth(maxTipWidth) {}

void ORVTools::Add(HWND dialog, int id, const TCHAR* text, bool callback) {
    m_tips[id] = ORVString(text);
    if (!dialog || id == 0) {
        ORVAssert(false, "ORVTools::Add");
        return;
    }
    CreateToolTip(dialog, nullptr, id, callback ? LPSTR_TEXTCALLBACK : text);
}

const TCHAR* ORVTools::GetText(int id) const {
    auto it = m_tips.find(id);
    return it == m_tips.end() ? nullptr : it->second.GetText();
}

int CreateToolTip(HWND dialog, HINSTANCE instance, int id, const TCHAR* text) {
    if (id == 0 || !dialog || !text)
        return 0;
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        return 0;
    // The dialog owns the tooltip, so it is destroyed with the dialog; each call makes a new
    // window, so adding an id twice gives the control two tooltips.
    HWND tip =
        CreateWindowEx(0, _T("tooltips_class32"), nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr, instance, nullptr);
    if (!tip)
        return 0;
#ifdef ORV_WIDE
    TOOLINFOW tool{};
    const UINT addTool = TTM_ADDTOOLW;
#else
    TOOLINFOA tool{};
    const UINT addTool = TTM_ADDTOOLA;
#endif
    tool.cbSize = sizeof tool;
    // TTF_IDISHWND makes uId the control's window handle, and TTF_SUBCLASS lets the tooltip watch
    // that control's mouse messages itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = dialog;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    // The tooltip copies the text; the cast only meets the structure's field type.
    tool.lpszText = const_cast<TCHAR*>(text);
    tool.lParam = id;
#ifdef ORV_WIDE
    SendMessageW(tip, addTool, 0, reinterpret_cast<LPARAM>(&tool));
#else
    SendMessageA(tip, addTool, 0, reinterpret_cast<LPARAM>(&tool));
#endif
    return 1;
}

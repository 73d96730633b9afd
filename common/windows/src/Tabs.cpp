/*
 * Runs the "TABS" strip. Each window keeps a TabsState behind a pointer in its extra bytes,
 * created on WM_CREATE and freed on WM_DESTROY, while one reference-counted font serves every live
 * strip. TABS_ADDTAB fills the titles. Layout measures them into side-by-side rectangles, and
 * painting, hit testing and TABS_GETRECT each lay out afresh before use. A click on another tab
 * selects it, repaints and posts WM_COMMAND to the parent.
 */
#include "Tabs.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "GdiCache.h"
#include "OrvLog.h"

namespace {

// Per-window state: each title holds TabsTitleChars characters plus a NUL, and count is one past
// the highest index a title was added at.
struct TabsState {
    int alignment = 1; // tabs along the top, the only kind drawn
    RECT client{};
    int count = 0;
    std::array<std::array<TCHAR, TabsTitleChars + 1>, TabsMaxTabs> titles{};
    std::array<RECT, TabsMaxTabs> tabRects{};
    std::array<bool, TabsMaxTabs> enabled{true, true, true, true, true, true};
    int selected = 0;
    COLORREF background = 0xF0F0F0;
    COLORREF border = 0;
    COLORREF text = 0;
};

// One font for every strip, counted so that the first strip destroyed does not take it from the
// others.
std::mutex g_fontLock;
HFONT g_font = nullptr;
int g_fontUsers = 0;

// Each strip's WM_CREATE takes one reference and its WM_DESTROY gives it back; only the first
// taker creates the font.
void TakeFont() {
    std::lock_guard guard(g_fontLock);
    if (g_fontUsers++ == 0)
        g_font = CreateFontA(14, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
}

void ReleaseFont() {
    std::lock_guard guard(g_fontLock);
    // The count never goes below zero, so an unmatched release does nothing; the last release
    // deletes the font.
    if (g_fontUsers > 0 && --g_fontUsers == 0) {
        DeleteObject(g_font);
        g_font = nullptr;
    }
}

TabsState* StateOf(HWND window) {
    return reinterpret_cast<TabsState*>(GetWindowLongPtrA(window, 0));
}

std::string Utf8(const TCHAR* text) {
    return OrvToUtf8(text);
}

// Tab rectangles follow the titles' widths in the shared font.
void Layout(TabsState& s) {
    int x = s.client.left;
    for (int i = 0; i < TabsMaxTabs; ++i) {
        const DWORD size = MeasureText(g_font, s.titles[i].data());
        // MeasureText answers the width in the low word and the height in the high word: a 40 by
        // 13 title gives a tab 52 pixels wide, from client.top + 2 to client.top + 23.
        const int width = static_cast<int>(size & 0xFFFF) + 12;
        const int height = static_cast<int>(size >> 16) + 10;
        s.tabRects[i] = RECT{x, s.client.top + 2, x + width, s.client.top + height};
        x += width;
    }
}

// The index of the tab under the client point, or -1.
int TabAt(TabsState& s, POINT p) {
    Layout(s);
    // Only the first count slots take a hit, so empty trailing slots never catch a click.
    for (int i = 0; i < s.count; ++i)
        if (PtInRect(&s.tabRects[i], p))
            return i;
    return -1;
}

void Paint(HWND window, TabsState& s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (!dc)
        return;
    if (s.alignment != 1) {
        ORVAssert(false, "Tab alignment not supported");
        EndPaint(window, &ps);
        return;
    }
    HGDIOBJ oldFont = SelectObject(dc, g_font);
    Layout(s);
    const RECT background{s.client.left, s.client.top, s.client.right - 2, s.tabRects[0].bottom};
    if (HBRUSH brush = GetCachedBrush(s.background))
        FillRect(dc, &background, brush);
    const RECT frame{s.client.left, s.tabRects[0].bottom, s.client.right - 2, s.client.bottom - 1};
    DrawFrameRect(dc, &frame, s.border, 1);
    SetBkMode(dc, TRANSPARENT);
    for (int i = 0; i < s.count; ++i) {
        // Slots without a title are neither drawn nor framed, though Layout still gave them a
        // rectangle.
        if (s.titles[i][0] == 0)
            continue;
        const bool selected = i == s.selected;
        // Disabled tabs take the system grey, the selected tab white, and the others the colour
        // set by TABS_SETTEXTCOLOR.
        SetTextColor(dc, !s.enabled[i] ? GetSysColor(COLOR_GRAYTEXT) : selected ? 0xFFFFFF : s.text);
        RECT r = s.tabRects[i];
        if (selected) {
            r.top -= 2;
            r.bottom -= 2;
        }
        const std::string title = Utf8(s.titles[i].data());
        RECT textRect = r;
        DrawTextA(dc, title.c_str(), static_cast<int>(title.size()), &textRect,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS);
        // Every tab draws its top and right edges; only the first and the selected tab draw a left
        // edge, and the others rely on their left neighbour's right edge.
        if (i == 0 || selected)
            DrawLine(dc, r.left, r.top, r.left, r.bottom, s.border, 1);
        DrawLine(dc, r.left, r.top, r.right, r.top, s.border, 1);
        DrawLine(dc, r.right, r.top, r.right, r.bottom, s.border, 1);
        if (selected)
            DrawLine(dc, r.left + 1, r.bottom, r.right, r.bottom, s.background, 1);
    }
    SelectObject(dc, oldFont);
    EndPaint(window, &ps);
}

POINT PointOf(LPARAM lParam) {
    // The coordinates pass through SHORT, so points left of or above the origin stay negative
    // instead of turning into large positive values.
    return POINT{static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(lParam))),
                 static_cast<SHORT>(HIWORD(static_cast<uintptr_t>(lParam)))};
}

} // namespace

HFONT GetTabsFont() {
    std::lock_guard guard(g_fontLock);
    return g_font;
}

LRESULT TabsWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TabsState* s = StateOf(window);
    if (!s) {
        if (message != WM_CREATE)
            return DefWindowProcA(window, message, wParam, lParam);
        // The state lives in a pointer-sized slot of the window's extra bytes, a binary interface
        // that holds a plain pointer; WM_DESTROY frees it.
        s = new TabsState();
        SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(s));
        // If the pointer did not stick, the state is freed and WM_CREATE answers -1, which makes
        // creating the window fail.
        if (StateOf(window) != s) {
            delete s;
            return -1;
        }
    }
    const auto index = static_cast<intptr_t>(wParam);
    const bool indexFits = index >= 0 && index < TabsMaxTabs;
    switch (message) {
    case WM_CREATE:
        GetClientRect(window, &s->client);
        TakeFont();
        return 0;
    case WM_SIZE:
        // The new size is measured from the client origin taken at WM_CREATE.
        s->client.right = s->client.left + LOWORD(static_cast<uintptr_t>(lParam));
        s->client.bottom = s->client.top + HIWORD(static_cast<uintptr_t>(lParam));
        return 0;
    case WM_PAINT:
        Paint(window, *s);
        return 0;
    case WM_NCHITTEST: {
        POINT p = PointOf(lParam);
        ScreenToClient(window, &p);
        // Outside the tabs the strip answers HTTRANSPARENT, so mouse input over the page area goes
        // to the windows beneath it in the same thread.
        return TabAt(*s, p) >= 0 ? DefWindowProcA(window, message, wParam, lParam) : HTTRANSPARENT;
    }
    case WM_LBUTTONDOWN: {
        const int tab = TabAt(*s, PointOf(lParam));
        if (tab >= 0 && tab != s->selected) {
            s->selected = tab;
            // 0x040A0000 puts TABS_CLICKED (1034) in the high word of lParam and the tab index in
            // the low word; wParam carries the strip's control ID.
            PostMessageA(GetParent(window), WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(window)),
                         static_cast<LPARAM>(0x040A0000 | tab));
            InvalidateRect(window, nullptr, TRUE);
        }
        return 0;
    }
    case WM_DESTROY: {
        DefWindowProcA(window, message, wParam, lParam);
        // The slot is cleared before the delete, so any later message to this window finds no
        // state and goes to DefWindowProcA instead of to freed memory.
        SetWindowLongPtrA(window, 0, 0);
        delete s;
        ReleaseFont();
        return 0;
    }
    case TABS_ADDTAB: {
        // Indexes past the six slots are ignored and long titles cut, so no title leaves its slot.
        const auto* title = reinterpret_cast<const TCHAR*>(lParam);
        if (!indexFits || !title)
            return 0;
        auto& slot = s->titles[static_cast<size_t>(index)];
        size_t n = std::min<size_t>(OrvStrLen(title), TabsTitleChars);
        // For example, a 40-byte UTF-8 title is cut at 30, then n steps back while byte n is a
        // continuation byte, so the copy ends just before a lead byte.
        if constexpr (sizeof(TCHAR) == 1) {
            // Never cut a UTF-8 character in two.
            if (n < OrvStrLen(title))
                while (n > 0 && (static_cast<unsigned char>(title[n]) & 0xC0) == 0x80)
                    --n;
        } else {
            // Nor a UTF-16 surrogate pair.
            const uint32_t next = n < OrvStrLen(title) ? static_cast<uint32_t>(title[n]) & 0xFFFF : 0;
            // A low surrogate right after the cut means the last kept unit is its high surrogate,
            // so that unit is dropped too and 29 units are kept.
            if (n > 0 && next >= 0xDC00 && next <= 0xDFFF)
                --n;
        }
        std::copy_n(title, n, slot.begin());
        slot[n] = 0;
        // count only grows: adding at index 3 to an empty strip makes count 4, and slots 0 to 2
        // stay untitled until they are filled.
        s->count = std::max(s->count, static_cast<int>(index) + 1);
        return 0;
    }
    case TABS_SELECT: {
        const auto tab = static_cast<intptr_t>(lParam);
        if (tab >= 0 && tab < TabsMaxTabs) {
            s->selected = static_cast<int>(tab);
            InvalidateRect(window, nullptr, TRUE);
        }
        return 0;
    }
    case TABS_GETRECT:
        if (indexFits && lParam) {
            Layout(*s);
            RECT r = s->tabRects[static_cast<size_t>(index)];
            POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
            ClientToScreen(window, &corners[0]);
            ClientToScreen(window, &corners[1]);
            *reinterpret_cast<RECT*>(lParam) = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
        }
        return 0;
    case TABS_ENABLE:
        if (indexFits)
            s->enabled[static_cast<size_t>(index)] = lParam != 0;
        return 0;
    case TABS_SETBKCOLOR:
        s->background = static_cast<COLORREF>(lParam);
        return 0;
    case TABS_SETTEXTCOLOR:
        s->text = static_cast<COLORREF>(lParam);
        return 0;
    case TABS_SETBORDERCOLOR:
        s->border = static_cast<COLORREF>(lParam);
        return 0;
    default:
        // The rest of the WM_USER to WM_USER + 9 range answers 0 without default handling.
        return message >= WM_USER && message < WM_USER + 10 ? 0
                                                            : DefWindowProcA(window, message, wParam, lParam);
    }
}

ATOM RegisterTabsClass(HINSTANCE instance) {
    // The function-local mutex and atom register the class once per process, even when first calls
    // race; a failed registration leaves atom at 0, so the next call tries again.
    static std::mutex lock;
    static ATOM atom = 0;
    std::lock_guard guard(lock);
    if (atom)
        return atom;
    WNDCLASSA wc{};
    // CS_GLOBALCLASS lets any module of the process create the class by name; cbWndExtra holds
    // exactly the state pointer.
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS;
    wc.lpfnWndProc = TabsWndProc;
    wc.cbWndExtra = sizeof(void*);
    wc.hInstance = instance;
    wc.lpszClassName = "TABS";
    atom = RegisterClassA(&wc);
    return atom;
}

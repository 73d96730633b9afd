// The headless window model: window records, placement, tooltips' tools, focus and the folder chooser.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gdi_internal.h"
#include "window_internal.h"
#include "winapi/utf.h"

namespace winapi::window {

// The model is built on first call by placement new into static storage and its destructor never
// runs, so it stays usable through program exit. Initialisation of the function-local static is
// thread-safe by the language rules.
Model& GetModel() {
    alignas(Model) static unsigned char storage[sizeof(Model)];
    static Model* model = ::new (storage) Model();
    return *model;
}

// Answers the live record for a handle, or null for a null handle or one not in the map. It does
// not take the model's lock; every caller here holds it.
HWND__* Find(HWND window) {
    if (!window)
        return nullptr;
    Model& m = GetModel();
    auto it = m.windows.find(window);
    return it == m.windows.end() ? nullptr : it->second.get();
}

namespace {

// Caps a window side at 1,048,576, so left plus a side fits in 64-bit arithmetic and sizes stay
// bounded.
constexpr int MaxWindowSide = 1 << 20;

bool IsChild(const HWND__& w) {
    return (w.record.style & WS_CHILD) != 0;
}

// The screen position of the window's client origin (windows have no frame here).
POINT Origin(const HWND__& w) {
    POINT p{w.record.rect.left, w.record.rect.top};
    const HWND__* at = &w;
    int depth = 0;
    while (IsChild(*at) && depth++ < 10000) {
        const HWND__* parent = Find(at->record.parent);
        if (!parent)
            break;
        p.x += parent->record.rect.left;
        p.y += parent->record.rect.top;
        at = parent;
    }
    return p;
}

// CW_USEDEFAULT and negative sides become 0, and larger ones are capped. For example, a width of
// 2,000,000 becomes 1,048,576.
int Side(int value) {
    if (value == CW_USEDEFAULT || value < 0)
        return 0;
    return std::min(value, MaxWindowSide);
}

int Position(int value) {
    return value == CW_USEDEFAULT ? 0 : value;
}

// The model keeps texts in UTF-8; the A calls pass them as they are, the W calls in UTF-16.
template <class Char> std::string ModelText(const Char* text) {
    if constexpr (sizeof(Char) == 1)
        return text;
    else
        return winapi::ToUtf8(text);
}
template <class Char> std::basic_string<Char> CallerText(const std::string& text) {
    if constexpr (sizeof(Char) == 1)
        return text;
    else
        return winapi::ToUtf16(text);
}

// Copies what fits of text into a buffer of capacity characters (capacity > 0), always ended;
// answers the characters copied.
template <class Char> size_t CopyEnded(const std::basic_string<Char>& text, Char* out, size_t capacity) {
    const size_t n = std::min(text.size(), capacity - 1);
    std::copy_n(text.begin(), n, out);
    out[n] = 0;
    return n;
}

// The screen position of a window's client origin; a null window is the screen itself.
bool OriginOrScreen(HWND window, POINT& origin) {
    origin = POINT{0, 0};
    if (!window)
        return true;
    const HWND__* w = Find(window);
    if (!w)
        return false;
    origin = Origin(*w);
    return true;
}

// Moves points from one window's client coordinates to another's (a null window: the screen) and
// answers the offset added; nothing when a window is not live. Call under the model's lock.
std::optional<POINT> MapPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    POINT a, b;
    if (!OriginOrScreen(from, a) || !OriginOrScreen(to, b))
        return std::nullopt;
    const POINT offset{a.x - b.x, a.y - b.y};
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += offset.x;
        points[i].y += offset.y;
    }
    return offset;
}

// The class name is compared after ASCII lowercasing, so "TOOLTIPS_CLASS32" matches too.
bool IsTooltip(const HWND__& w) {
    std::string lower = w.record.className;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower == "tooltips_class32";
}

// Refuses an empty class name, a parent that is not live, and WS_CHILD without a parent. For a
// child the handle is its parent and the menu value is its id. For a top-level window the same
// argument becomes its owner. Right and bottom are summed in 64 bits and capped at INT32_MAX: x =
// INT32_MAX-10 with width 100 gives right = INT32_MAX. The serial grows with each window and
// orders windows in GetDlgItem and GetRelatedWindows. The handle is the address of the record the
// map owns.
HWND Create(DWORD exStyle, const std::string& className, const std::string& name, DWORD style, int x, int y,
            int width, int height, HWND parent, HMENU menu, HINSTANCE instance) {
    if (className.empty())
        return nullptr;
    Model& m = GetModel();
    std::lock_guard guard(m.lock);
    if (parent && !Find(parent))
        return nullptr;
    if ((style & WS_CHILD) && !parent)
        return nullptr;
    auto w = std::make_unique<HWND__>();
    WindowRecord& r = w->record;
    r.className = className;
    r.text = name;
    r.style = style;
    r.exStyle = exStyle;
    r.instance = instance;
    if (style & WS_CHILD) {
        r.parent = parent;
        r.id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
    } else {
        r.owner = parent;
    }
    const int left = Position(x), top = Position(y);
    r.rect =
        RECT{left, top,
             static_cast<LONG>(int64_t{left} + Side(width) > INT32_MAX ? INT32_MAX : left + Side(width)),
             static_cast<LONG>(int64_t{top} + Side(height) > INT32_MAX ? INT32_MAX : top + Side(height))};
    r.visible = (style & WS_VISIBLE) != 0;
    w->serial = m.nextSerial++;
    w->thread = GetCurrentThreadId();
    HWND handle = w.get();
    m.windows.emplace(handle, std::move(w));
    return handle;
}

// Depth-first, so children and owned windows are erased and added to gone before the window
// itself. Handles are gathered before recursing because each recursive call erases from the map
// being walked. Focus is cleared here. The foreground handle is left, and its readers check it
// with Find.
void DestroyTree(Model& m, HWND window, int depth, std::vector<HWND>& gone) {
    if (!Find(window) || depth > 10000)
        return;
    std::vector<HWND> related;
    for (const auto& [handle, w] : m.windows)
        if (w->record.parent == window || w->record.owner == window)
            related.push_back(handle);
    for (HWND child : related)
        DestroyTree(m, child, depth + 1, gone);
    if (m.focus == window)
        m.focus = nullptr;
    m.windows.erase(window);
    gone.push_back(window);
}

// The text a tool keeps: a callback marker, a resource number (not kept) or a string.
template <class Char> void StoreToolText(ToolRecord& tool, const Char* text) {
    const auto value = reinterpret_cast<intptr_t>(text);
    if (value == -1) {
        tool.textCallback = true;
    } else if (value > 0 && value < 0x10000) {
        tool.text.clear(); // a string resource number; there are no resources here
    } else if (text) {
        tool.text = ModelText(text);
    }
}

// The info must be large enough to reach its lParam field, or the message answers FALSE. Adding
// always appends, so the same window and id can be added twice. Deleting removes every tool
// matching window and id and answers 0.
template <class Info> LRESULT ToolMessage(HWND__& w, UINT message, WPARAM wParam, LPARAM lParam, bool add) {
    (void)message;
    (void)wParam;
    auto* info = reinterpret_cast<const Info*>(lParam);
    if (!info || info->cbSize < offsetof(Info, lParam) + sizeof(LPARAM))
        return FALSE;
    auto& tools = w.record.tools;
    if (add) {
        ToolRecord tool;
        tool.flags = info->uFlags;
        tool.window = info->hwnd;
        tool.id = info->uId;
        tool.param = info->lParam;
        StoreToolText(tool, info->lpszText);
        tools.push_back(std::move(tool));
        return TRUE;
    }
    tools.erase(
        std::remove_if(tools.begin(), tools.end(),
                       [&](const ToolRecord& t) { return t.window == info->hwnd && t.id == info->uId; }),
        tools.end());
    return 0;
}

// Case-insensitive like IsTooltip, compared against PROGRESS_CLASSA.
bool IsProgressBar(const HWND__& w) {
    std::string lower = w.record.className;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower == PROGRESS_CLASSA;
}

// Order matters. A window procedure, run before the lock is taken, gets the first chance. Then
// progress bars, then dialog controls (under the lock), then tooltips. PBM_SETPOS answers the
// previous position. Anything not handled, including a dead window, answers 0.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (LRESULT result = 0; winapi::messages::SendToProcedure(window, message, wParam, lParam, result))
        return result;
    Model& m = GetModel();
    std::lock_guard guard(m.lock);
    HWND__* w = Find(window);
    if (w && IsProgressBar(*w)) {
        if (message == PBM_SETPOS)
            return std::exchange(w->record.progressPosition, static_cast<int>(wParam));
        return message == PBM_GETPOS ? w->record.progressPosition : 0;
    }
    if (LRESULT result = 0; w && winapi::dialog::ControlMessage(*w, message, wParam, lParam, result))
        return result;
    if (!w || !IsTooltip(*w))
        return 0;
    switch (message) {
    case TTM_ADDTOOLA:
        return ToolMessage<TOOLINFOA>(*w, message, wParam, lParam, true);
    case TTM_ADDTOOLW:
        return ToolMessage<TOOLINFOW>(*w, message, wParam, lParam, true);
    case TTM_DELTOOLA:
        return ToolMessage<TOOLINFOA>(*w, message, wParam, lParam, false);
    case TTM_DELTOOLW:
        return ToolMessage<TOOLINFOW>(*w, message, wParam, lParam, false);
    case TTM_GETTOOLCOUNT:
        return static_cast<LRESULT>(w->record.tools.size());
    case TTM_SETMAXTIPWIDTH:
        return std::exchange(w->record.maxTipWidth, static_cast<int>(lParam));
    case TTM_GETMAXTIPWIDTH:
        return w->record.maxTipWidth;
    default:
        return 0;
    }
}

} // namespace
} // namespace winapi::window

using namespace winapi::window;

// A null class answers null before any window is made. A null name becomes empty. AfterCreate is
// given Create's result even when that is null.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    if (!className)
        return nullptr;
    return winapi::dialog::AfterCreate(Create(exStyle, className, windowName ? windowName : "", style, x, y,
                                              width, height, parent, menu, instance),
                                       param);
}

// Names are converted to UTF-8 before Create, and a null window name becomes empty.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    if (!className)
        return nullptr;
    return winapi::dialog::AfterCreate(Create(exStyle, winapi::ToUtf8(className),
                                              windowName ? winapi::ToUtf8(windowName) : std::string(), style,
                                              x, y, width, height, parent, menu, instance),
                                       param);
}

// Runs in three phases. First it gathers the window's tree under the lock. Then it sends
// WM_DESTROY with the lock released, since Send takes the lock itself. Then it erases under the
// lock again. The second Find covers a procedure that destroyed the window while handling
// WM_DESTROY. The 100,000 cap bounds the gathering walk.
BOOL DestroyWindow(HWND window) {
    Model& m = GetModel();
    // Class and dialog windows hear WM_DESTROY (parents before children) before their records go,
    // so they can free what they keep; other windows' procedures never asked for it.
    std::vector<HWND> told;
    {
        std::lock_guard guard(m.lock);
        if (!Find(window))
            return FALSE;
        std::vector<HWND> pending{window};
        // Windows are popped from the back of the pending list, so each window is recorded before
        // the windows it parents or owns.
        while (!pending.empty() && told.size() < 100000) {
            HWND at = pending.back();
            pending.pop_back();
            told.push_back(at);
            for (const auto& [handle, w] : m.windows)
                if (w->record.parent == at || w->record.owner == at)
                    pending.push_back(handle);
        }
        std::erase_if(told, [](HWND h) {
            HWND__* w = Find(h);
            return !w || !(w->classWindow || w->dialog);
        });
    }
    for (HWND h : told)
        SendMessageA(h, WM_DESTROY, 0, 0);
    std::vector<HWND> gone;
    {
        std::lock_guard guard(m.lock);
        if (Find(window))
            DestroyTree(m, window, 0, gone);
    }
    // A later window may be given the same handle: nothing of these may reach it.
    winapi::messages::ForgetWindows(gone);
    return TRUE;
}

// Takes the lock because Find does not lock.
BOOL IsWindow(HWND window) {
    std::lock_guard guard(GetModel().lock);
    return Find(window) ? TRUE : FALSE;
}

// Walks up the parent chain. A hidden window anywhere in the chain, or a parent that is gone,
// answers FALSE. A top-level window that is visible answers TRUE.
BOOL IsWindowVisible(HWND window) {
    std::lock_guard guard(GetModel().lock);
    // Visible only when its parents are too.
    HWND__* w = Find(window);
    int depth = 0;
    while (w && depth++ < 10000) {
        if (!w->record.visible)
            return FALSE;
        if (!IsChild(*w))
            return TRUE;
        w = Find(w->record.parent);
    }
    return FALSE;
}

// Answers whether the window was visible before. Every command but SW_HIDE makes it visible,
// SW_MINIMIZE included. Only the minimize commands and SW_RESTORE/SW_SHOWNORMAL change the iconic
// flag.
BOOL ShowWindow(HWND window, int command) {
    std::lock_guard guard(GetModel().lock);
    HWND__* w = Find(window);
    if (!w)
        return FALSE;
    const bool was = w->record.visible;
    w->record.visible = command != SW_HIDE;
    if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED)
        w->record.iconic = true;
    else if (command == SW_RESTORE || command == SW_SHOWNORMAL)
        w->record.iconic = false;
    return was ? TRUE : FALSE;
}

BOOL IsIconic(HWND window) {
    std::lock_guard guard(GetModel().lock);
    HWND__* w = Find(window);
    return w && w->record.iconic ? TRUE : FALSE;
}

// Only live top-level windows can be made foreground.
BOOL SetForegroundWindow(HWND window) {
    Model& m = GetModel();
    std::lock_guard guard(m.lock);
    HWND__* w = Find(window);
    if (!w || IsChild(*w))
        return FALSE;
    m.foreground = window;
    return TRUE;
}

HWND GetForegroundWindow() {
    Model& m = GetModel();
    std::lock_guard guard(m.lock);
    // The stored handle may outlive its window, so a dead one reads as null.
    return Find(m.foreground) ? m.foreground : nullptr;
}

// For a child this is its parent, otherwise its owner. A dead one reads as null.
HWND GetParent(HWND window) {
    std::lock_guard guard(GetModel().lock);
    HWND__* w = Find(window);
    if (!w)
        return nullptr;
    HWND related = IsChild(*w) ? w->record.parent : w->record.owner;
    return Find(related) ? related : nullptr;
}

// When several children share an id, the earliest created one, with the lowest serial, wins,
// whatever order the map holds them in.
HWND GetDlgItem(HWND dialog, int id) {
    Model& m = GetModel();
    std::lock_guard guard(m.lock);
    if (!Find(dialog))
        return nullptr;
    HWND found = nullptr;
    uint64_t serial = UINT64_MAX;
    for (const auto& [handle, w] : m.windows)
        if (IsChild(*w) && w->record.parent == dialog && w->record.id == id && w->serial < serial) {
            found = handle;
            serial = w->serial;
        }
    return found;
}

int GetDlgCtrlID(HWND window) {
    std::lock_guard guard(GetModel().lock);
    HWND__* w = Find(window);
    return w && IsChild(*w) ? w->record.id : 0;
}

// Only the style, extended style and child id are kept. Every other index, and a dead window,
// reads 0.
LONG GetWindowLongA(HWND window, int index) {
    std::lock_guard guard(GetModel().lock);
    HWND__* w = Find(window);
    if (!w)
        return 0;
    switch (index) {
    case GWL_STYLE:
        return static_cast<LONG>(w->record.style);
    case GWL_EXSTYLE:
        return static_cast<LONG>(w->record.exStyle);
    case GWL_ID:
        return IsChild(*w) ? w->record.id : 0;
    default:
        return 0;
    }
}

// There is no text in these fields, so the W form answers the same values.
LONG GetWindowLongW(HWND window, int index) {
    return GetWindowLongA(window, index);
}

// The size comes from the stored rect and the position from Origin. A 50x20 child at (5,7) in a
// top-level window at (100,200) gives {105,207,155,227}.
BOOL GetWindowRect(HWND window, LPRECT rect) {
    std::lock_guard guard(GetModel().lock);
    HWND__* w = Find(window);
    if (!w || !rect)
        return FALSE;
    const POINT origin = Origin(*w);
    rect->left = origin.x;
    rect->top = origin.y;
    rect->right = origin.x + (w->record.rect.right - w->record.rect.left);
    rect->bottom = origin.y + (w->record.rect.bottom - w->record.rect.top);
    return TRUE;
}

// With no frame, the client area is the whole window, starting at (0,0).
BOOL GetClientRect(HWND window, LPRECT rect) {
    std::lock_guard guard(GetModel().lock);
    HWND__* w = Find(window);
    if (!w || !rect)
        return FALSE;
    *rect =
        RECT{0, 0, w->record.rect.right - w->record.rect.left, w->record.rect.bottom - w->record.rect.top};
    return TRUE;
}

// The insert-after handle is ignored. New sizes are clamped to 0..MaxWindowSide, and
// SWP_NOSIZE/SWP_NOMOVE keep the old size or position. Right and bottom are capped at INT32_MAX.
// When both show and hide flags are given, hide is applied last and wins.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags) {
    std::lock_guard guard(GetModel().lock);
    HWND__* w = Find(window);
    if (!w)
        return FALSE;
    RECT& r = w->record.rect;
    const int64_t oldWidth = int64_t{r.right} - r.left, oldHeight = int64_t{r.bottom} - r.top;
    const int64_t newWidth = (flags & SWP_NOSIZE) ? oldWidth : std::clamp(width, 0, MaxWindowSide);
    const int64_t newHeight = (flags & SWP_NOSIZE) ? oldHeight : std::clamp(height, 0, MaxWindowSide);
    const int64_t left = (flags & SWP_NOMOVE) ? r.left : x;
    const int64_t top = (flags & SWP_NOMOVE) ? r.top : y;
    r.left = static_cast<LONG>(left);
    r.top = static_cast<LONG>(top);
    r.right = static_cast<LONG>(std::min<int64_t>(left + newWidth, INT32_MAX));
    r.bottom = static_cast<LONG>(std::min<int64_t>(top + newHeight, INT32_MAX));
    if (flags & SWP_SHOWWINDOW)
        w->record.visible = true;
    if (flags & SWP_HIDEWINDOW)
        w->record.visible = false;
    return TRUE;
}

// The repaint flag is ignored, and z-order and activation are untouched.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Subtracts the window's screen origin from the point. Both a null window and a dead window answer
// FALSE.
BOOL ScreenToClient(HWND window, LPPOINT point) {
    if (!window || !point)
        return FALSE;
    std::lock_guard guard(GetModel().lock);
    return MapPoints(nullptr, window, point, 1) ? TRUE : FALSE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) {
    if (!window || !point)
        return FALSE;
    std::lock_guard guard(GetModel().lock);
    return MapPoints(window, nullptr, point, 1) ? TRUE : FALSE;
}

// Packs the offset with x in the low 16 bits and y in the high ones: an offset of (-5,3) gives
// 0x0003FFFB. Both failure and a zero offset answer 0.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    std::lock_guard guard(GetModel().lock);
    const std::optional<POINT> offset = MapPoints(from, to, points, count);
    if (!offset)
        return 0;
    return static_cast<int>((static_cast<uint32_t>(offset->x) & 0xFFFF) |
                            (static_cast<uint32_t>(offset->y) << 16));
}

// A null text stores an empty string.
BOOL SetWindowTextA(HWND window, LPCSTR text) {
    std::lock_guard guard(GetModel().lock);
    HWND__* w = Find(window);
    if (!w)
        return FALSE;
    w->record.text = text ? text : "";
    return TRUE;
}

// The converted temporary lives until the end of the full expression, so its c_str stays valid for
// the call.
BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    return SetWindowTextA(window, text ? winapi::ToUtf8(text).c_str() : nullptr);
}

namespace {
// Answers the characters copied, cut to count-1. For W calls the count is in UTF-16 units after
// conversion from UTF-8.
template <class Char> int WindowText(HWND window, Char* text, int count) {
    std::lock_guard guard(GetModel().lock);
    HWND__* w = Find(window);
    if (!w || !text || count <= 0)
        return 0;
    return static_cast<int>(CopyEnded(CallerText<Char>(w->record.text), text, static_cast<size_t>(count)));
}
} // namespace

int GetWindowTextA(HWND window, LPSTR text, int count) {
    return WindowText(window, text, count);
}
int GetWindowTextW(HWND window, LPWSTR text, int count) {
    return WindowText(window, text, count);
}

HWND GetFocus() {
    Model& m = GetModel();
    std::lock_guard guard(m.lock);
    return Find(m.focus) ? m.focus : nullptr;
}

// A null or dead window clears focus. The answer is the previous focus only if it is still live.
HWND SetFocus(HWND window) {
    Model& m = GetModel();
    std::lock_guard guard(m.lock);
    HWND previous = Find(m.focus) ? m.focus : nullptr;
    m.focus = Find(window) ? window : nullptr;
    return previous;
}

// Only screen size and icon size are known; every other index answers 0.
int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN:
        return winapi::gdi::ScreenWidth();
    case SM_CYSCREEN:
        return winapi::gdi::ScreenHeight();
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    default:
        return 0;
    }
}

// Both forms share one path, since the parameters are passed through without text conversion.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Send(window, message, wParam, lParam);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Send(window, message, wParam, lParam);
}

namespace {

// The sink is copied under the lock and called outside it. No sink, or a sink answering nothing,
// gives null. The item stays owned by the model's items map until ILFree. The display name is the
// last path part, searched from the next-to-last character: "/a/b" gives "b", while "/a/b/" gives
// "b/". It is cut to fit MAX_PATH characters.
template <class Info, class Char> LPITEMIDLIST Browse(Info* info) {
    if (!info)
        return nullptr;
    winapi::FolderChooserRequest request;
    request.owner = info->hwndOwner;
    request.flags = info->ulFlags;
    request.param = info->lParam;
    if (info->lpszTitle)
        request.title = ModelText(info->lpszTitle);
    winapi::FolderChooserSink sink;
    {
        std::lock_guard guard(GetModel().lock);
        sink = GetModel().folderChooser;
    }
    // The sink runs outside the lock: it may look at windows itself.
    std::optional<std::string> chosen = sink ? sink(request) : std::nullopt;
    if (!chosen)
        return nullptr;
    auto item = std::make_unique<ITEMIDLIST__>();
    item->path = *chosen;
    if (info->pszDisplayName) {
        const std::string& path = item->path;
        const size_t slash = path.find_last_of("/\\", path.size() > 1 ? path.size() - 2 : std::string::npos);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        CopyEnded(CallerText<Char>(name), info->pszDisplayName, MAX_PATH);
    }
    std::lock_guard guard(GetModel().lock);
    LPITEMIDLIST handle = item.get();
    GetModel().items.emplace(handle, std::move(item));
    return handle;
}

// The buffer is ended at once, so every failure after this leaves an empty string. Unknown items
// and empty stored paths are refused.
template <class Char> BOOL PathOf(LPCITEMIDLIST item, Char* path, size_t capacity = MAX_PATH) {
    if (!path || capacity == 0)
        return FALSE;
    path[0] = 0;
    Model& m = GetModel();
    std::lock_guard guard(m.lock);
    auto it = m.items.find(item);
    if (it == m.items.end() || it->second->path.empty())
        return FALSE;
    // A path that does not fit is refused whole, not cut.
    const std::basic_string<Char> p = CallerText<Char>(it->second->path);
    if (p.size() >= capacity)
        return FALSE;
    CopyEnded(p, path, capacity);
    return TRUE;
}

} // namespace

LPITEMIDLIST SHBrowseForFolderA(BROWSEINFOA* info) {
    return Browse<BROWSEINFOA, char>(info);
}
LPITEMIDLIST SHBrowseForFolderW(BROWSEINFOW* info) {
    return Browse<BROWSEINFOW, char16_t>(info);
}
BOOL SHGetPathFromIDListA(LPCITEMIDLIST item, LPSTR path) {
    return PathOf(item, path);
}
BOOL SHGetPathFromIDListW(LPCITEMIDLIST item, LPWSTR path) {
    return PathOf(item, path);
}
// Honours the caller's capacity. The flags argument is ignored.
BOOL SHGetPathFromIDListEx(LPCITEMIDLIST item, LPWSTR path, DWORD capacity, DWORD) {
    return PathOf(item, path, capacity);
}

// Unknown or null items are left alone, since erase by key ignores absent keys.
void ILFree(LPITEMIDLIST item) {
    Model& m = GetModel();
    std::lock_guard guard(m.lock);
    m.items.erase(item);
}

namespace winapi {

// Non-positive sizes are ignored, keeping the current screen size.
void SetPrimaryScreenSize(int width, int height) {
    if (width > 0 && height > 0)
        gdi::SetScreenSize(width, height);
}

// Answers a copy of the record taken under the lock, so later changes do not show in it.
std::optional<WindowRecord> GetWindowRecord(HWND window) {
    std::lock_guard guard(GetModel().lock);
    HWND__* w = Find(window);
    if (!w)
        return std::nullopt;
    return w->record;
}

// Gives direct children and owned windows only, sorted by serial into creation order. A dead
// window gives an empty list.
std::vector<HWND> GetRelatedWindows(HWND window) {
    Model& m = GetModel();
    std::lock_guard guard(m.lock);
    std::vector<std::pair<uint64_t, HWND>> found;
    if (Find(window))
        for (const auto& [handle, w] : m.windows)
            if (w->record.parent == window || w->record.owner == window)
                found.emplace_back(w->serial, handle);
    std::sort(found.begin(), found.end());
    std::vector<HWND> out;
    for (const auto& [serial, handle] : found)
        out.push_back(handle);
    return out;
}

// Answers the previous sink. A browse already running keeps the sink it copied.
FolderChooserSink SetFolderChooserSink(FolderChooserSink sink) {
    std::lock_guard guard(GetModel().lock);
    return std::exchange(GetModel().folderChooser, std::move(sink));
}

} // namespace winapi

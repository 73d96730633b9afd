/*
 * Keeps an in-process model of popup menus: each handle is the address of a heap record owned by a
 * map, and every call finds its record under one mutex that also guards the tracking sink and the
 * stored cursor point. Items are appended in order; separators carry no id, text or state.
 * Tracking copies the items and the sink under the lock, runs the sink unlocked, and accepts its
 * answer only if it names an enabled non-separator item of that copy.
 */
#include "winapi/menu.h"

#include <map>
#include <memory>
#include <mutex>

#include "winapi/gdi.h"

// The model's menus: live records keyed by their handles, which are never reused while live.
struct HMENU__ {
    // Items in append order, separators included, so GetMenuItemCount counts them too.
    std::vector<winapi::MenuItemRecord> items;
};

namespace {
std::mutex menuLock;
std::map<HMENU, std::unique_ptr<HMENU__>>& Menus() {
    static std::map<HMENU, std::unique_ptr<HMENU__>> menus;
    return menus;
}
// Empty until SetMenuTrackSink installs one; with no sink, tracking picks nothing.
winapi::MenuTrackSink& Sink() {
    static winapi::MenuTrackSink sink;
    return sink;
}
POINT cursor{0, 0};

HMENU__* Find(HMENU menu) {
    auto it = Menus().find(menu);
    return it == Menus().end() ? nullptr : it->second.get();
}
// Returns the first non-separator item with the id, so among duplicate ids only the first is ever
// changed.
winapi::MenuItemRecord* FindItem(HMENU menu, UINT id) {
    HMENU__* m = Find(menu);
    if (!m)
        return nullptr;
    for (auto& item : m->items)
        if (!item.separator && item.id == id)
            return &item;
    return nullptr;
}
DWORD StateBits(const winapi::MenuItemRecord& item) {
    return (item.enabled ? 0 : MF_GRAYED) | (item.checked ? MF_CHECKED : 0);
}
} // namespace

HMENU CreatePopupMenu() {
    std::lock_guard<std::mutex> guard(menuLock);
    auto record = std::make_unique<HMENU__>();
    HMENU handle = record.get();
    Menus()[handle] = std::move(record);
    return handle;
}

BOOL DestroyMenu(HMENU menu) {
    std::lock_guard<std::mutex> guard(menuLock);
    return Menus().erase(menu) ? TRUE : FALSE;
}

// Only the separator, grayed, disabled and checked flags are read; MF_DISABLED disables an item
// just as MF_GRAYED does, and null text is stored as empty.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
    std::lock_guard<std::mutex> guard(menuLock);
    HMENU__* m = Find(menu);
    if (!m)
        return FALSE;
    winapi::MenuItemRecord item;
    item.separator = (flags & MF_SEPARATOR) != 0;
    if (!item.separator) {
        item.id = id;
        item.text = text ? text : "";
        item.enabled = (flags & (MF_GRAYED | MF_DISABLED)) == 0;
        item.checked = (flags & MF_CHECKED) != 0;
    }
    m->items.push_back(item);
    return TRUE;
}

// Returns MF_GRAYED if the item was disabled and 0 if not, or -1 when no item has the id.
DWORD EnableMenuItem(HMENU menu, UINT id, UINT enable) {
    std::lock_guard<std::mutex> guard(menuLock);
    winapi::MenuItemRecord* item = FindItem(menu, id);
    if (!item)
        return DWORD(-1);
    const DWORD previous = StateBits(*item) & MF_GRAYED;
    item->enabled = (enable & (MF_GRAYED | MF_DISABLED)) == 0;
    return previous;
}

DWORD CheckMenuItem(HMENU menu, UINT id, UINT check) {
    std::lock_guard<std::mutex> guard(menuLock);
    winapi::MenuItemRecord* item = FindItem(menu, id);
    if (!item)
        return DWORD(-1);
    const DWORD previous = StateBits(*item) & MF_CHECKED;
    item->checked = (check & MF_CHECKED) != 0;
    return previous;
}

int GetMenuItemCount(HMENU menu) {
    std::lock_guard<std::mutex> guard(menuLock);
    HMENU__* m = Find(menu);
    return m ? int(m->items.size()) : -1;
}

// Example: a sink answer of 0, an id not in the copied items, or the id of a disabled item all
// become 0. With TPM_RETURNCMD the chosen id is returned; otherwise just TRUE or FALSE.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND window, const RECT*) {
    winapi::MenuTrackRequest request;
    winapi::MenuTrackSink sink;
    {
        std::lock_guard<std::mutex> guard(menuLock);
        HMENU__* m = Find(menu);
        if (!m)
            return FALSE;
        request = winapi::MenuTrackRequest{menu, flags, x, y, window, m->items};
        sink = Sink();
    }
    // The sink runs unlocked: it may look at the menu through the calls above.
    UINT_PTR picked = sink ? sink(request) : 0;
    bool valid = false;
    for (const auto& item : request.items)
        if (!item.separator && item.enabled && item.id == picked && picked != 0)
            valid = true;
    if (!valid)
        picked = 0;
    if (flags & TPM_RETURNCMD)
        return BOOL(picked);
    return picked ? TRUE : FALSE;
}

BOOL GetCursorPos(POINT* point) {
    if (!point)
        return FALSE;
    std::lock_guard<std::mutex> guard(menuLock);
    *point = cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    std::lock_guard<std::mutex> guard(menuLock);
    cursor = POINT{x, y};
    return TRUE;
}

namespace winapi {
std::optional<std::vector<MenuItemRecord>> GetMenuItems(HMENU menu) {
    std::lock_guard<std::mutex> guard(menuLock);
    HMENU__* m = Find(menu);
    if (!m)
        return std::nullopt;
    return m->items;
}

// Returns the previous sink so a caller can put it back. A track already running keeps the copy it
// took.
MenuTrackSink SetMenuTrackSink(MenuTrackSink sink) {
    std::lock_guard<std::mutex> guard(menuLock);
    MenuTrackSink previous = std::move(Sink());
    Sink() = std::move(sink);
    return previous;
}
} // namespace winapi

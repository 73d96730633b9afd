/*
 * Keeps the notification-area icons that windows register through Shell_NotifyIconA as records
 * that GetTrayIcons hands out as copies, and lets a test switch the tray off. Records are keyed by
 * window and id, and records of windows that no longer exist are dropped on every change and every
 * read. Icon handles are plain resource numbers, so LoadIconA accepts only integer resource names.
 */
#include "winapi/tray.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

struct Tray {
    std::mutex lock;
    std::vector<winapi::TrayIconRecord> icons;
    // Atomic so it can be read before the lock is taken; while it is set every call fails.
    std::atomic<bool> unavailable{false};
};

Tray& TheTray() {
    // Never freed, so the tray stays usable while other statics are being destroyed.
    static Tray* tray = new Tray;
    return *tray;
}

std::string Bounded(const char* text, size_t capacity) {
    // Stops at capacity when the caller's fixed buffer holds no NUL.
    return std::string(text, strnlen(text, capacity));
}

} // namespace

HICON LoadIconA(HINSTANCE, LPCSTR name) {
    const auto value = reinterpret_cast<uintptr_t>(name);
    // Only integer resource ids below 0x10000 count; a real string pointer, or 0, gives no icon.
    if (value == 0 || value >= 0x10000)
        return nullptr;
    return reinterpret_cast<HICON>(value);
}

BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data) {
    Tray& tray = TheTray();
    if (!data || tray.unavailable || !IsWindow(data->hWnd))
        return FALSE;
    std::lock_guard guard(tray.lock);
    // Icons of windows that are gone go with them (a new window may get the same handle).
    tray.icons.erase(std::remove_if(tray.icons.begin(), tray.icons.end(),
                                    [](const winapi::TrayIconRecord& r) { return !IsWindow(r.window); }),
                     tray.icons.end());
    auto it = std::find_if(tray.icons.begin(), tray.icons.end(), [&](const winapi::TrayIconRecord& r) {
        return r.window == data->hWnd && r.id == data->uID;
    });
    if (message == NIM_DELETE) {
        if (it == tray.icons.end())
            return FALSE;
        tray.icons.erase(it);
        return TRUE;
    }
    // ADD needs no existing record and MODIFY needs one; any other message fails.
    if ((message == NIM_ADD) != (it == tray.icons.end()) || (message != NIM_ADD && message != NIM_MODIFY))
        return FALSE;
    if (message == NIM_ADD) {
        // A new record starts out default-initialised, and only the parts whose flags are set are
        // filled in below.
        tray.icons.push_back({});
        it = tray.icons.end() - 1;
        it->window = data->hWnd;
        it->id = data->uID;
    }
    if (data->uFlags & NIF_MESSAGE)
        it->callbackMessage = data->uCallbackMessage;
    if (data->uFlags & NIF_ICON)
        it->icon = winapi::IconResource(data->hIcon);
    if (data->uFlags & NIF_TIP)
        it->tip = Bounded(data->szTip, sizeof(data->szTip));
    if (data->uFlags & NIF_INFO) {
        it->balloon = Bounded(data->szInfo, sizeof(data->szInfo));
        it->balloonTitle = Bounded(data->szInfoTitle, sizeof(data->szInfoTitle));
        it->balloonTimeout = data->uTimeout;
        it->balloonFlags = data->dwInfoFlags;
    }
    return TRUE;
}

namespace winapi {

std::vector<TrayIconRecord> GetTrayIcons() {
    Tray& tray = TheTray();
    std::lock_guard guard(tray.lock);
    // Pruned here as well, so a reader never sees the icons of a window that has gone.
    tray.icons.erase(std::remove_if(tray.icons.begin(), tray.icons.end(),
                                    [](const TrayIconRecord& r) { return !IsWindow(r.window); }),
                     tray.icons.end());
    return tray.icons;
}

int IconResource(HICON icon) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(icon));
}

void SetTrayUnavailable(bool unavailable) {
    TheTray().unavailable = unavailable;
}

} // namespace winapi

// The window model's records. A window handle is the address of its record; calls find records
// through the live table before touching them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "winapi/messages.h"
#include "winapi/window.h"

struct HWND__ {
    winapi::WindowRecord record;
    uint64_t serial = 0; // creation order
    DWORD thread = 0;    // the thread that created the window and runs its procedure
    std::shared_ptr<const winapi::WindowProcedure> procedure;
    // A stand-in for a window of another process: its process and handle there.
    DWORD remoteProcess = 0;
    uint64_t remoteHandle = 0;
    // Registered-class and dialog windows (winapi/dialog.h).
    std::vector<uint8_t> extraBytes;
    LONG_PTR userData = 0;
    LONG_PTR messageResult = 0;
    std::map<std::string, HANDLE> props; // names lower-cased
    bool classWindow = false;            // gets WM_DESTROY
    bool dialog = false;
    bool dialogEnded = false;
    INT_PTR dialogResult = 0;
    // Standard controls.
    UINT check = 0;
    std::vector<std::string> listItems;
    int listSelection = -1;
    int firstVisibleLine = 0; // edit controls
};

struct ITEMIDLIST__ {
    std::string path; // UTF-8; empty for an item outside the file system
};

namespace winapi::window {

struct Model {
    std::recursive_mutex lock;
    std::map<HWND, std::unique_ptr<HWND__>> windows;
    std::map<const ITEMIDLIST__*, std::unique_ptr<ITEMIDLIST__>> items;
    uint64_t nextSerial = 1;
    HWND focus = nullptr;
    HWND foreground = nullptr;
    FolderChooserSink folderChooser;
};

// Lives for the whole process.
Model& GetModel();
HWND__* Find(HWND window); // live windows only; call under the model's lock

} // namespace winapi::window

namespace winapi::messages {
// Runs the window's procedure for a sent message when it has one (on its thread, waiting for it from
// another); false when the window has none and the model answers itself.
bool SendToProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
// Drops the timers of destroyed windows and the messages posted to them.
void ForgetWindows(const std::vector<HWND>& windows);
} // namespace winapi::messages

namespace winapi::dialog {
// Gives a window of a registered class its procedure and extra bytes and sends WM_CREATE; destroys it
// and answers null when WM_CREATE answers -1. Other windows pass unchanged.
HWND AfterCreate(HWND window, void* createParam);
// The model's answers for standard controls (buttons, combo boxes); false for other windows. Call
// under the model's lock.
bool ControlMessage(HWND__& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
} // namespace winapi::dialog

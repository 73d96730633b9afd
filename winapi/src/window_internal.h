// The window model's records. A window handle is the address of its record; calls find records
// through the live table before touching them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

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
} // namespace winapi::messages

namespace winapi::window {} // namespace winapi::window

// Window classes, dialog templates, standard controls, scripted modal runs and painting of the
// headless window model.
#include "winapi/dialog.h"
#include "text_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "window_internal.h"
#include "winapi/file.h"
#include "winapi/outputfile.h"
#include "winapi/png.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
// Defined only under AddressSanitizer, so the leak-checker call in Classes is compiled only where
// its header exists.
#define ORV_LEAK_CHECKED 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define ORV_LEAK_CHECKED 1
#endif

namespace {

using winapi::text::Lower;

// A registered class: a copy of the caller's WNDCLASSA with its string pointers cleared, and the
// name in its original case, since the registry's key is lower-cased.
struct ClassEntry {
    WNDCLASSA windowClass{};
    std::string name;
};

// One mutex guards the classes, the dialog templates and the script. Templates are keyed by
// instance and lower-cased name and held by pointer, so an address from FindDialogTemplate stays
// fixed until that key is registered again.
struct Registry {
    std::mutex lock;
    std::map<std::string, ClassEntry> classes; // by lower-cased name
    std::map<std::pair<HINSTANCE, std::string>, std::unique_ptr<winapi::DialogTemplate>> templates;
    winapi::DialogScript script;
};

// Built once on first use; the static pointer's initialisation is thread-safe, and the object is
// never deleted.
Registry& Classes() {
    static Registry* registry = [] {
        auto* made = new Registry();
#if ORV_LEAK_CHECKED
        // Never freed, so that no thread meets it destroyed at exit; a module that holds it may be
        // unloaded with it still allocated, which is no leak.
        __lsan_ignore_object(made);
#endif
        return made;
    }();
    return *registry;
}

// The memory DC that PaintClassWindow lends a window while it sends WM_PAINT. BeginPaint looks
// here, so WM_PAINT sent from anywhere else, or on another thread, gets a null DC.
thread_local std::map<HWND, HDC> t_paintDc;

// Returns a copy so the caller keeps the class after the registry lock is released; the lookup
// ignores case.
std::optional<ClassEntry> FindClass(const std::string& name) {
    Registry& r = Classes();
    std::lock_guard guard(r.lock);
    auto it = r.classes.find(Lower(name));
    if (it == r.classes.end())
        return std::nullopt;
    return it->second;
}

HWND__* Live(HWND window) {
    return winapi::window::Find(window);
}

// The model's lock is recursive, so a function holding it may call helpers that take it again.
std::recursive_mutex& ModelLock() {
    return winapi::window::GetModel().lock;
}

bool IsClass(const HWND__& w, const char* name) {
    return Lower(w.record.className) == name;
}

DWORD ButtonKind(const HWND__& w) {
    return w.record.style & BS_TYPEMASK;
}

} // namespace

namespace winapi::dialog {

// Finishes a window whose class was registered here. It reads the window under the model lock,
// then releases it to look up the class under the registry lock. It then retakes the model lock
// and finds the window anew, since it may have been destroyed in between. Windows of unknown or
// procedure-less classes come back untouched; a WM_CREATE answer of -1 destroys the window and
// yields null.
HWND AfterCreate(HWND window, void* createParam) {
    if (!window)
        return nullptr;
    std::string className, text;
    CREATESTRUCTA create{};
    {
        std::lock_guard guard(ModelLock());
        HWND__* w = Live(window);
        if (!w)
            return nullptr;
        className = w->record.className;
        text = w->record.text;
    }
    const std::optional<ClassEntry> entry = FindClass(className);
    if (!entry || !entry->windowClass.lpfnWndProc)
        return window;
    {
        std::lock_guard guard(ModelLock());
        HWND__* w = Live(window);
        if (!w)
            return nullptr;
        // Extra bytes start zeroed and are sized from cbWndExtra (a negative count becomes 0);
        // they back the GetWindowLongPtrA and SetWindowLongA slots.
        w->extraBytes.assign(static_cast<size_t>(std::max(0, entry->windowClass.cbWndExtra)), 0);
        w->classWindow = true;
        const RECT& r = w->record.rect;
        create.lpCreateParams = createParam;
        create.hInstance = w->record.instance;
        // A child reports its parent; an owned top-level window reports its owner instead.
        create.hwndParent = w->record.parent ? w->record.parent : w->record.owner;
        create.cx = r.right - r.left;
        create.cy = r.bottom - r.top;
        create.x = r.left;
        create.y = r.top;
        create.style = static_cast<LONG>(w->record.style);
        create.dwExStyle = w->record.exStyle;
    }
    // These point into the local copies, so they are valid only while WM_CREATE is being handled.
    create.lpszName = text.c_str();
    create.lpszClass = className.c_str();
    WNDPROC procedure = entry->windowClass.lpfnWndProc;
    // Installed before WM_CREATE is sent, so the class procedure receives that message and all
    // later ones.
    SetWindowProcedure(window, [procedure](HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
        return procedure(h, message, wParam, lParam);
    });
    if (SendMessageA(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    return window;
}

// Answers the built-in controls' messages from the window's own fields. It returns true when the
// message was handled, with the answer in result, and changes w in place.
bool ControlMessage(HWND__& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // A button handles every message, answering 0 to all but BM_GETCHECK.
    if (IsClass(w, "button")) {
        result = 0;
        if (message == BM_GETCHECK)
            result = w.check;
        else if (message == BM_SETCHECK)
            w.check = static_cast<UINT>(wParam);
        return true;
    }
    if (IsClass(w, "edit")) {
        if (message != EM_GETLINECOUNT && message != EM_LINESCROLL && message != EM_GETFIRSTVISIBLELINE)
            return false;
        // Lines are counted by CRLF pairs: "a\r\nb\r\nc" has 3, and a lone \n does not start a
        // line.
        int lines = 1;
        for (size_t at = w.record.text.find("\r\n"); at != std::string::npos;
             at = w.record.text.find("\r\n", at + 2))
            ++lines;
        if (message == EM_GETLINECOUNT) {
            result = lines;
        } else if (message == EM_LINESCROLL) {
            const long long moved =
                static_cast<long long>(w.firstVisibleLine) + static_cast<LONG_PTR>(lParam);
            w.firstVisibleLine = static_cast<int>(std::clamp<long long>(moved, 0, lines - 1));
            result = TRUE;
        } else {
            // Clamped again because the text may have lost lines since the last scroll.
            result = std::min(w.firstVisibleLine, lines - 1);
        }
        return true;
    }
    if (!IsClass(w, "combobox"))
        return false;
    auto& items = w.listItems;
    // For the index-taking messages wParam is the item index; negative or past the end counts as
    // out of range.
    const auto index = static_cast<intptr_t>(wParam);
    const bool inRange = index >= 0 && static_cast<size_t>(index) < items.size();
    switch (message) {
    case CB_ADDSTRING:
        // A null string is refused with CB_ERR rather than read.
        if (!lParam)
            return result = CB_ERR, true;
        items.emplace_back(reinterpret_cast<const char*>(lParam));
        result = static_cast<LRESULT>(items.size() - 1);
        return true;
    case CB_GETCOUNT:
        result = static_cast<LRESULT>(items.size());
        return true;
    case CB_GETCURSEL:
        result = w.listSelection;
        return true;
    case CB_SETCURSEL:
        // An out-of-range index clears the selection and answers CB_ERR, but leaves the shown text
        // as it was.
        w.listSelection = inRange ? static_cast<int>(index) : -1;
        if (inRange)
            w.record.text = items[static_cast<size_t>(index)];
        result = inRange ? index : CB_ERR;
        return true;
    case CB_GETLBTEXTLEN:
        result = inRange ? static_cast<LRESULT>(items[static_cast<size_t>(index)].size()) : CB_ERR;
        return true;
    case CB_GETLBTEXT:
        // The caller's buffer must hold CB_GETLBTEXTLEN + 1 characters, as on the platform.
        if (!inRange || !lParam)
            return result = CB_ERR, true;
        std::memcpy(reinterpret_cast<char*>(lParam), items[static_cast<size_t>(index)].c_str(),
                    items[static_cast<size_t>(index)].size() + 1);
        result = static_cast<LRESULT>(items[static_cast<size_t>(index)].size());
        return true;
    case CB_RESETCONTENT:
        items.clear();
        w.listSelection = -1;
        result = 0;
        return true;
    // Any other combo box message is swallowed with 0, so it never reaches another handler.
    default:
        result = 0;
        return true;
    }
}

} // namespace winapi::dialog

// Refuses a missing or empty name, cbWndExtra outside 0..1024, and a name already registered in
// any case. The atom is 0xC000 plus the class count after insertion, so the first class gets
// 0xC001.
ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !*windowClass->lpszClassName ||
        windowClass->cbWndExtra < 0 || windowClass->cbWndExtra > 1024)
        return 0;
    Registry& r = Classes();
    std::lock_guard guard(r.lock);
    const std::string key = Lower(windowClass->lpszClassName);
    if (r.classes.count(key))
        return 0;
    ClassEntry entry;
    entry.windowClass = *windowClass;
    entry.name = windowClass->lpszClassName;
    entry.windowClass.lpszClassName = nullptr; // the caller's text may not outlive the class
    entry.windowClass.lpszMenuName = nullptr;
    r.classes.emplace(key, std::move(entry));
    return static_cast<ATOM>(0xC000 + r.classes.size());
}

// Removes by lower-cased name; the instance is ignored.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    if (!className)
        return FALSE;
    Registry& r = Classes();
    std::lock_guard guard(r.lock);
    return r.classes.erase(Lower(className)) ? TRUE : FALSE;
}

// Only WM_NCHITTEST gets a non-zero answer, HTCLIENT, so ClickAt treats a class window that defers
// to this as hit rather than transparent.
LRESULT DefWindowProcA(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_NCHITTEST ? HTCLIENT : 0;
}

namespace {
// A slot of size bytes at the offset, inside the extra bytes.
bool SlotFits(const HWND__& w, int index, size_t size) {
    // Checks index <= size and then size <= what remains, so index + size is never computed and
    // cannot overflow. With 16 extra bytes, an 8-byte slot fits at index 8 but not at 12.
    return index >= 0 && static_cast<size_t>(index) <= w.extraBytes.size() &&
           size <= w.extraBytes.size() - static_cast<size_t>(index);
}
} // namespace

// GWLP_USERDATA, and DWLP_MSGRESULT for dialogs only, are checked before the extra bytes; any
// other index reads a LONG_PTR slot, and one that does not fit answers 0.
LONG_PTR GetWindowLongPtrA(HWND window, int index) {
    std::lock_guard guard(ModelLock());
    HWND__* w = Live(window);
    if (!w)
        return 0;
    if (index == GWLP_USERDATA)
        return w->userData;
    if (w->dialog && index == DWLP_MSGRESULT)
        return w->messageResult;
    if (!SlotFits(*w, index, sizeof(LONG_PTR)))
        return 0;
    LONG_PTR value = 0;
    // memcpy because an index need not be aligned for LONG_PTR.
    std::memcpy(&value, w->extraBytes.data() + index, sizeof value);
    return value;
}

// Returns the previous value, or 0 for a dead window or a slot that does not fit.
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    std::lock_guard guard(ModelLock());
    HWND__* w = Live(window);
    if (!w)
        return 0;
    if (index == GWLP_USERDATA)
        return std::exchange(w->userData, value);
    if (w->dialog && index == DWLP_MSGRESULT)
        return std::exchange(w->messageResult, value);
    if (!SlotFits(*w, index, sizeof(LONG_PTR)))
        return 0;
    LONG_PTR previous = 0;
    std::memcpy(&previous, w->extraBytes.data() + index, sizeof previous);
    std::memcpy(w->extraBytes.data() + index, &value, sizeof value);
    return previous;
}

// GWL_EXSTYLE is the only special index here; every other index addresses the extra bytes as a
// LONG.
LONG SetWindowLongA(HWND window, int index, LONG value) {
    std::lock_guard guard(ModelLock());
    HWND__* w = Live(window);
    if (!w)
        return 0;
    if (index == GWL_EXSTYLE)
        return static_cast<LONG>(std::exchange(w->record.exStyle, static_cast<DWORD>(value)));
    if (!SlotFits(*w, index, sizeof(LONG)))
        return 0;
    LONG previous = 0;
    std::memcpy(&previous, w->extraBytes.data() + index, sizeof previous);
    std::memcpy(w->extraBytes.data() + index, &value, sizeof value);
    return previous;
}

BOOL SetPropA(HWND window, LPCSTR name, HANDLE value) {
    std::lock_guard guard(ModelLock());
    HWND__* w = Live(window);
    if (!w || !name)
        return FALSE;
    // Names are stored lower-cased, so property lookups ignore case; setting a name again replaces
    // its value.
    w->props[Lower(name)] = value;
    return TRUE;
}

HANDLE GetPropA(HWND window, LPCSTR name) {
    std::lock_guard guard(ModelLock());
    HWND__* w = Live(window);
    if (!w || !name)
        return nullptr;
    auto it = w->props.find(Lower(name));
    return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemovePropA(HWND window, LPCSTR name) {
    std::lock_guard guard(ModelLock());
    HWND__* w = Live(window);
    if (!w || !name)
        return nullptr;
    auto it = w->props.find(Lower(name));
    if (it == w->props.end())
        return nullptr;
    HANDLE value = it->second;
    w->props.erase(it);
    return value;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    std::lock_guard guard(ModelLock());
    HWND__* w = Live(window);
    if (!w)
        return FALSE;
    // Answers whether the window was disabled before, as the platform's EnableWindow does, not
    // whether the call succeeded.
    const bool wasDisabled = (w->record.style & WS_DISABLED) != 0;
    if (enable)
        w->record.style &= ~WS_DISABLED;
    else
        w->record.style |= WS_DISABLED;
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
    std::lock_guard guard(ModelLock());
    HWND__* w = Live(window);
    return w && !(w->record.style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
    // Pictures are made on request (winapi::PaintWindow), so there is nothing to mark.
    return IsWindow(window);
}

// Hands out a DC only during a Painter's WM_PAINT on this thread. rcPaint is always the whole
// client rectangle, so the window repaints everything.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    auto it = t_paintDc.find(window);
    HDC dc = it == t_paintDc.end() ? nullptr : it->second;
    if (paint) {
        *paint = PAINTSTRUCT{};
        paint->hdc = dc;
        GetClientRect(window, &paint->rcPaint);
    }
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) {
    return TRUE;
}

namespace winapi {

// Registering the same instance and name again, in any case, replaces and destroys the earlier
// template.
void RegisterDialogTemplate(HINSTANCE instance, DialogTemplate dialogTemplate) {
    Registry& r = Classes();
    std::lock_guard guard(r.lock);
    const std::string key = Lower(dialogTemplate.name);
    r.templates[{instance, key}] = std::make_unique<DialogTemplate>(std::move(dialogTemplate));
}

const DialogTemplate* FindDialogTemplate(HINSTANCE instance, const std::string& name) {
    Registry& r = Classes();
    std::lock_guard guard(r.lock);
    auto it = r.templates.find({instance, Lower(name)});
    return it == r.templates.end() ? nullptr : it->second.get();
}

// Returns the script it replaces; a run copies the script out under the lock, so replacing it
// mid-run leaves that run as it was.
DialogScript SetDialogScript(DialogScript script) {
    Registry& r = Classes();
    std::lock_guard guard(r.lock);
    return std::exchange(r.script, std::move(script));
}

// Tries the installed script first, then a file named by an environment variable. With neither
// there is nothing to do, which counts as success, so only a failed file script makes it return
// false.
bool RunDialogScript(HWND dialog) {
    DialogScript script;
    {
        Registry& r = Classes();
        std::lock_guard guard(r.lock);
        script = r.script;
    }
    if (script) {
        script(dialog);
        return true;
    }
    const char* file = getenv("QUENLITH_DIALOG_SCRIPT");
    if (!file || !*file)
        return true;
    std::string error;
    if (RunDialogScriptFile(dialog, file, error))
        return true;
    // Nobody watches a dialog here: what the script could not do is said where its runner sees it.
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
}

} // namespace winapi

namespace {

// Builds a dialog from a registered template: the frame, then each control in template order, then
// the dialog procedure. The procedure's first message is therefore WM_INITDIALOG, and none arrive
// while controls are created. A template marked child is made a child only when modeless and given
// a parent; a modal dialog is always a popup.
HWND MakeDialog(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC procedure, LPARAM param,
                bool modal) {
    if (!templateName || !procedure)
        return nullptr;
    const winapi::DialogTemplate* t = winapi::FindDialogTemplate(instance, templateName);
    if (!t)
        return nullptr;
    const winapi::DialogTemplate copy = *t; // the registration may be replaced while we build
    const bool child = copy.child && !modal && parent;
    HWND dialog =
        CreateWindowExA(0, "#32770", copy.caption.c_str(), (child ? WS_CHILD : WS_POPUP) | DS_MODALFRAME, 0,
                        0, copy.width, copy.height, parent, nullptr, instance, nullptr);
    if (!dialog)
        return nullptr;
    {
        std::lock_guard guard(ModelLock());
        if (HWND__* w = Live(dialog))
            w->dialog = true;
    }
    HWND firstTab = nullptr;
    for (const winapi::DialogControl& c : copy.controls) {
        // Controls are always children, visible unless the template hides them; the control id
        // travels in the menu parameter.
        const DWORD style = c.style | WS_CHILD | (c.hidden ? 0 : WS_VISIBLE);
        HWND control =
            CreateWindowExA(0, c.className.c_str(), c.text.c_str(), style, c.x, c.y, c.width, c.height,
                            dialog, reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), instance, nullptr);
        // The first control created with WS_TABSTOP is the one offered focus.
        if (control && !firstTab && (style & WS_TABSTOP))
            firstTab = control;
    }
    winapi::SetWindowProcedure(
        dialog, [procedure](HWND h, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            const INT_PTR answer = procedure(h, message, wParam, lParam);
            if (answer == 0 && message == WM_CLOSE)
                SendMessageA(h, WM_COMMAND, IDCANCEL, 0); // the platform's default for a dialog
            return answer;
        });
    // A non-zero WM_INITDIALOG answer asks for the default focus, which is given only when some
    // control had WS_TABSTOP.
    if (procedure(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), param) && firstTab)
        SetFocus(firstTab);
    // Null when the procedure destroyed the dialog while initialising.
    return IsWindow(dialog) ? dialog : nullptr;
}

// Reads whether EndDialog has run and the result it stored. A destroyed dialog counts as ended and
// leaves result untouched.
bool Ended(HWND dialog, INT_PTR& result) {
    std::lock_guard guard(ModelLock());
    HWND__* w = Live(dialog);
    if (!w)
        return true;
    result = w->dialogResult;
    return w->dialogEnded;
}

} // namespace

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC procedure,
                        LPARAM param) {
    return MakeDialog(instance, templateName, parent, procedure, param, false);
}

// Runs a modal dialog with no user: it shows the dialog, disables an enabled owner, lets a script
// act, then drains and closes it. Returns -1 when the dialog cannot be made or a file script
// fails; otherwise it returns the EndDialog result, IDCANCEL when the dialog was closed for the
// user.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC procedure,
                        LPARAM param) {
    HWND dialog = MakeDialog(instance, templateName, parent, procedure, param, true);
    if (!dialog)
        return -1;
    ShowWindow(dialog, SW_SHOW);
    const bool ownerWasEnabled = parent && IsWindowEnabled(parent);
    if (ownerWasEnabled)
        EnableWindow(parent, FALSE);
    // Starts as IDCANCEL, the answer when the dialog is destroyed without EndDialog. A dialog
    // already ended in WM_INITDIALOG skips the script below, because || stops at the first true.
    INT_PTR result = IDCANCEL;
    // A script that could not do what it says leaves the dialog to end as closed, and the run answers
    // that it failed rather than that the user cancelled.
    const bool scripted = Ended(dialog, result) || winapi::RunDialogScript(dialog);
    // Nobody else will act: handle what is queued, then close the dialog as a user would; a dialog
    // that refuses to close is ended all the same.
    for (int closes = 0; !Ended(dialog, result);) {
        MSG message;
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT is posted again so the caller's own loop still sees it, and the dialog ends
            // as cancelled.
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                EndDialog(dialog, IDCANCEL);
                break;
            }
            DispatchMessageA(&message);
            continue;
        }
        // On the first idle pass the dialog gets WM_CLOSE, which the dialog wrapper turns into
        // IDCANCEL when the procedure ignores it. A second idle pass ends the dialog outright.
        if (closes++ == 0) {
            SendMessageA(dialog, WM_CLOSE, 0, 0);
            continue;
        }
        EndDialog(dialog, IDCANCEL);
    }
    // Read again because leaving through WM_QUIT skips the loop's final Ended call.
    Ended(dialog, result);
    // The owner is re-enabled only if this run disabled it.
    if (ownerWasEnabled)
        EnableWindow(parent, TRUE);
    // Destroyed here in every case, since EndDialog only hides the dialog.
    DestroyWindow(dialog);
    return scripted ? result : -1;
}

// Only the first EndDialog fixes the result; later calls still hide the window and return TRUE.
// Windows not made as dialogs are refused.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    std::lock_guard guard(ModelLock());
    HWND__* w = Live(dialog);
    if (!w || !w->dialog)
        return FALSE;
    if (!w->dialogEnded) {
        w->dialogEnded = true;
        w->dialogResult = result;
    }
    w->record.visible = false;
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return static_cast<UINT>(SendMessageA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0));
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        return FALSE;
    SendMessageA(control, BM_SETCHECK, check, 0);
    return TRUE;
}

// Walks every id from first to last inclusive, skipping ids with no control. With first > last it
// changes nothing yet returns TRUE.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    if (!IsWindow(dialog))
        return FALSE;
    for (int id = first; id <= last; ++id)
        CheckDlgButton(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowTextA(control, text ? text : "") : FALSE;
}

// The buffer is emptied first, so a missing control leaves an empty string; a negative answer from
// GetWindowTextA reports 0.
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int count) {
    if (!text || count <= 0)
        return 0;
    text[0] = 0;
    HWND control = GetDlgItem(dialog, id);
    return control ? static_cast<UINT>(std::max(0, GetWindowTextA(control, text, count))) : 0;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SendMessageA(control, message, wParam, lParam) : 0;
}

namespace winapi {

namespace {

// A snapshot of a window copied under the model lock, so painting and clicking can send messages
// afterwards without holding it. selectedItem is empty when no item is selected.
struct ControlInfo {
    HWND handle = nullptr;
    WindowRecord record;
    bool classWindow = false;
    bool dialog = false;
    UINT check = 0;
    std::string selectedItem;
};

std::optional<ControlInfo> Info(HWND window) {
    std::lock_guard guard(ModelLock());
    HWND__* w = Live(window);
    if (!w)
        return std::nullopt;
    ControlInfo info;
    info.handle = window;
    info.record = w->record;
    info.classWindow = w->classWindow;
    info.dialog = w->dialog;
    info.check = w->check;
    if (w->listSelection >= 0 && static_cast<size_t>(w->listSelection) < w->listItems.size())
        info.selectedItem = w->listItems[static_cast<size_t>(w->listSelection)];
    return info;
}

// Visible children in creation order.
std::vector<ControlInfo> VisibleChildren(HWND window) {
    std::vector<ControlInfo> out;
    for (HWND h : GetRelatedWindows(window)) {
        std::optional<ControlInfo> info = Info(h);
        if (info && (info->record.style & WS_CHILD) && info->record.visible)
            out.push_back(std::move(*info));
    }
    return out;
}

// Unchecks the other auto radio buttons in the clicked control's group. It writes their check
// fields directly under the model lock and sends no messages. Siblings are ordered by serial: with
// A(WS_GROUP), B, C, D(WS_GROUP), E and C clicked, the walk starts at A, stops before D, and
// unchecks A and B.
void UncheckGroupSiblings(HWND control) {
    std::lock_guard guard(ModelLock());
    HWND__* w = Live(control);
    if (!w || !w->record.parent)
        return;
    // The group runs from the last control with WS_GROUP at or before this one to the next WS_GROUP.
    std::vector<HWND__*> siblings;
    for (HWND h : GetRelatedWindows(w->record.parent))
        if (HWND__* s = Live(h); s && (s->record.style & WS_CHILD))
            siblings.push_back(s);
    std::sort(siblings.begin(), siblings.end(), [](auto* a, auto* b) { return a->serial < b->serial; });
    auto at = std::find(siblings.begin(), siblings.end(), w);
    if (at == siblings.end())
        return;
    auto first = at;
    // With no WS_GROUP before the control, the group starts at the first sibling.
    while (first != siblings.begin() && !((*first)->record.style & WS_GROUP))
        --first;
    for (auto it = first; it != siblings.end(); ++it) {
        if (it != first && ((*it)->record.style & WS_GROUP))
            break;
        if (*it != w && IsClass(**it, "button") && ButtonKind(**it) == BS_AUTORADIOBUTTON)
            (*it)->check = BST_UNCHECKED;
    }
}

} // namespace

// Clicks a control as a user would and returns null for a missing or disabled control or a group
// box. A registered-class window gets only WM_LBUTTONDOWN at its centre: 100 x 40 gives x 50, y
// 20, packed as (20 << 16) | 50. Other controls update their own check and then notify the parent
// with WM_COMMAND and BN_CLICKED.
HWND ClickControl(HWND control) {
    std::optional<ControlInfo> info = Info(control);
    if (!info || (info->record.style & WS_DISABLED))
        return nullptr;
    const RECT& r = info->record.rect;
    if (info->classWindow) {
        const LPARAM at = static_cast<LPARAM>(((r.bottom - r.top) / 2) << 16 | ((r.right - r.left) / 2));
        SendMessageA(control, WM_LBUTTONDOWN, 0, at);
        return control;
    }
    if (Lower(info->record.className) == "button") {
        const DWORD kind = info->record.style & BS_TYPEMASK;
        if (kind == BS_GROUPBOX)
            return nullptr;
        if (kind == BS_AUTOCHECKBOX)
            SendMessageA(control, BM_SETCHECK, info->check ? BST_UNCHECKED : BST_CHECKED, 0);
        if (kind == BS_AUTORADIOBUTTON) {
            // Siblings are cleared before this one is set, so the group never holds two checks.
            UncheckGroupSiblings(control);
            SendMessageA(control, BM_SETCHECK, BST_CHECKED, 0);
        }
    }
    // Every non-class child with a parent notifies, edits and statics included, with its id in the
    // low word.
    if (HWND parent = info->record.parent)
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(info->record.id), BN_CLICKED),
                     reinterpret_cast<LPARAM>(control));
    return control;
}

// Finds the deepest visible child under a point given in the window's client coordinates,
// descending at most 64 levels, and clicks it. Children are tried last-created first, as the
// topmost. A class window answering HTTRANSPARENT to WM_NCHITTEST lets the point fall through to
// the children below it.
HWND ClickAt(HWND window, POINT point) {
    for (int depth = 0; depth < 64; ++depth) {
        std::vector<ControlInfo> children = VisibleChildren(window);
        HWND hit = nullptr;
        POINT inChild{};
        for (auto it = children.rbegin(); it != children.rend() && !hit; ++it) {
            RECT r = it->record.rect;
            if (!PtInRect(&r, point))
                continue;
            // Converts to the child's client coordinates: (30, 20) over a child at (10, 10)-(50,
            // 40) becomes (20, 10).
            POINT local{point.x - r.left, point.y - r.top};
            if (it->classWindow) {
                POINT screen = local;
                ClientToScreen(it->handle, &screen);
                // WM_NCHITTEST takes screen coordinates, each masked to 16 bits so a negative
                // value keeps its two's-complement low word.
                const LPARAM at = static_cast<LPARAM>((screen.y & 0xFFFF) << 16 | (screen.x & 0xFFFF));
                if (SendMessageA(it->handle, WM_NCHITTEST, 0, at) == HTTRANSPARENT)
                    continue;
            }
            hit = it->handle;
            inChild = local;
        }
        if (!hit)
            break;
        window = hit;
        point = inChild;
    }
    std::optional<ControlInfo> info = Info(window);
    if (!info)
        return nullptr;
    // A class window gets WM_LBUTTONDOWN at the local point and a child goes through ClickControl;
    // a top-level window with nothing under the point is returned without any message.
    if (info->classWindow) {
        SendMessageA(window, WM_LBUTTONDOWN, 0,
                     static_cast<LPARAM>((point.y & 0xFFFF) << 16 | (point.x & 0xFFFF)));
        return window;
    }
    if (info->record.style & WS_CHILD)
        return ClickControl(window);
    return window;
}

// Looks for the tooltip text that a tooltip control holds for a dialog item, matching tools by an
// id equal to the control's handle. A tool with a text callback is asked through WM_NOTIFY with
// TTN_GETDISPINFOA, sent to the tool's window. The answer is taken from lpszText, or from szText
// bounded by its size when lpszText is null or the callback marker. Empty when nothing matches.
std::string ToolTipText(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        return {};
    for (HWND h : GetRelatedWindows(dialog)) {
        std::optional<WindowRecord> tip = GetWindowRecord(h);
        if (!tip || Lower(tip->className) != "tooltips_class32")
            continue;
        for (const ToolRecord& tool : tip->tools) {
            if (tool.id != reinterpret_cast<UINT_PTR>(control))
                continue;
            if (!tool.textCallback)
                return tool.text;
            NMTTDISPINFOA info{};
            info.hdr.hwndFrom = h;
            info.hdr.idFrom = tool.id;
            info.hdr.code = TTN_GETDISPINFOA;
            info.uFlags = tool.flags;
            info.lParam = tool.param;
            SendMessageA(tool.window, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&info));
            if (info.lpszText && info.lpszText != LPSTR_TEXTCALLBACKA)
                return info.lpszText;
            return std::string(info.szText, strnlen(info.szText, sizeof info.szText));
        }
    }
    return {};
}

namespace {

// Draws one window at (x, y) of the canvas and its visible children over it.
class Painter {
public:
    Painter(HDC dc, HFONT font) : m_dc(dc), m_font(font) {}

    // Paints the window into the box at (x, y), then its visible children, each offset by its
    // rectangle relative to the parent; recursion stops past depth 64. A minimised window skips
    // its background and all its children.
    void Paint(const ControlInfo& w, HWND parent, int x, int y, int depth) {
        if (depth > 64)
            return;
        const int width = w.record.rect.right - w.record.rect.left;
        const int height = w.record.rect.bottom - w.record.rect.top;
        RECT box{x, y, x + width, y + height};
        if (w.record.iconic) {
            // A minimised window shows only what its own WM_PAINT draws (its icon).
            PaintClassWindow(w, box);
            return;
        }
        if (w.dialog)
            PaintDialog(w, box);
        else if (w.classWindow)
            PaintClassWindow(w, box);
        else
            PaintControl(w, parent, box);
        for (const ControlInfo& child : VisibleChildren(w.handle))
            Paint(child, w.handle, x + child.record.rect.left, y + child.record.rect.top, depth + 1);
    }

private:
    // The brush and text colour the parent answers for the control (null: the system's).
    HBRUSH AskColours(HWND parent, UINT message, HWND control) {
        // The text colour is reset to the system's before each control, so a colour set for one
        // control never carries over to the next; the parent's WM_CTLCOLOR* handler may change it.
        SetTextColor(m_dc, GetSysColor(COLOR_BTNTEXT));
        SetBkMode(m_dc, 2);
        if (!parent)
            return nullptr;
        return reinterpret_cast<HBRUSH>(
            SendMessageA(parent, message, reinterpret_cast<WPARAM>(m_dc), reinterpret_cast<LPARAM>(control)));
    }

    void Fill(const RECT& r, HBRUSH brush, COLORREF fallback) {
        if (brush) {
            FillRect(m_dc, &r, brush);
            return;
        }
        // A temporary brush is made and deleted for each fill, so the DC keeps none of the
        // painter's brushes.
        HBRUSH own = CreateSolidBrush(fallback);
        FillRect(m_dc, &r, own);
        DeleteObject(own);
    }

    void Frame(const RECT& r, COLORREF colour) {
        HBRUSH own = CreateSolidBrush(colour);
        FrameRect(m_dc, &r, own);
        DeleteObject(own);
    }

    // Selects the font and a transparent background only for this draw and restores both, so text
    // never paints a box over the fill beneath it.
    void Text(const std::string& text, RECT r, UINT format) {
        HGDIOBJ old = SelectObject(m_dc, m_font);
        const int mode = GetBkMode(m_dc);
        SetBkMode(m_dc, TRANSPARENT);
        DrawTextA(m_dc, text.c_str(), static_cast<int>(text.size()), &r, format);
        SetBkMode(m_dc, mode);
        SelectObject(m_dc, old);
    }

    void PaintDialog(const ControlInfo& w, const RECT& box) {
        HBRUSH brush = AskColours(w.handle, WM_CTLCOLORDLG, w.handle);
        Fill(box, brush, GetSysColor(COLOR_BTNFACE));
    }

    void PaintClassWindow(const ControlInfo& w, const RECT& box) {
        // The window paints at its own origin: give it a canvas of its size holding what lies below.
        const int width = box.right - box.left, height = box.bottom - box.top;
        if (width <= 0 || height <= 0)
            return;
        HDC own = CreateCompatibleDC(m_dc);
        HBITMAP bitmap = CreateCompatibleBitmap(m_dc, width, height);
        HGDIOBJ old = SelectObject(own, bitmap);
        BitBlt(own, 0, 0, width, height, m_dc, box.left, box.top, SRCCOPY);
        // Installed only for the WM_PAINT send, so BeginPaint inside the window procedure returns
        // this DC; it is erased right after.
        t_paintDc[w.handle] = own;
        SendMessageA(w.handle, WM_PAINT, 0, 0);
        t_paintDc.erase(w.handle);
        // Copied back whole, so any part the window left unpainted keeps the background copied in
        // before.
        BitBlt(m_dc, box.left, box.top, width, height, own, 0, 0, SRCCOPY);
        SelectObject(own, old);
        DeleteObject(bitmap);
        DeleteDC(own);
    }

    void PaintControl(const ControlInfo& w, HWND parent, const RECT& box) {
        const std::string kind = Lower(w.record.className);
        const bool disabled = (w.record.style & WS_DISABLED) != 0;
        const std::string& text = w.record.text;
        if (kind == "button") {
            const DWORD type = w.record.style & BS_TYPEMASK;
            if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
                // WM_CTLCOLORBTN is still sent, but its brush is ignored: push buttons are always
                // filled with the button-face colour.
                AskColours(parent, WM_CTLCOLORBTN, w.handle);
                Fill(box, nullptr, GetSysColor(COLOR_BTNFACE));
                // The default push button gets a black frame, others the shadow colour.
                Frame(box, type == BS_DEFPUSHBUTTON ? 0 : GetSysColor(COLOR_BTNSHADOW));
                SetTextColor(m_dc, disabled ? GetSysColor(COLOR_GRAYTEXT) : GetSysColor(COLOR_BTNTEXT));
                Text(text, box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
                return;
            }
            HBRUSH brush = AskColours(parent, WM_CTLCOLORSTATIC, w.handle);
            if (disabled)
                SetTextColor(m_dc, GetSysColor(COLOR_GRAYTEXT));
            const COLORREF ink = GetTextColor(m_dc);
            if (type == BS_GROUPBOX) {
                // The frame starts 7 pixels down so its top line runs through the caption. The
                // label patch, 4 pixels wider than the text, hides the line behind it, and the
                // text starts 10 pixels in.
                RECT frame{box.left, box.top + 7, box.right, box.bottom};
                Frame(frame, ink);
                SIZE size{};
                HGDIOBJ old = SelectObject(m_dc, m_font);
                GetTextExtentPoint32A(m_dc, text.c_str(), static_cast<int>(text.size()), &size);
                SelectObject(m_dc, old);
                RECT label{box.left + 8, box.top, box.left + 12 + size.cx, box.top + size.cy};
                if (!text.empty())
                    Fill(label, brush, GetSysColor(COLOR_BTNFACE));
                label.left += 2;
                Text(text, label, DT_LEFT | DT_TOP | DT_SINGLELINE);
                return;
            }
            if (brush)
                FillRect(m_dc, &box, brush);
            const int middle = (box.top + box.bottom) / 2;
            // A 13 x 13 box centred on the control's height. A set check shows as a filled square
            // inset 3 pixels, or 4 for an auto radio button.
            RECT mark{box.left, middle - 6, box.left + 13, middle + 7};
            Fill(mark, nullptr, 0xFFFFFF);
            Frame(mark, 0x808080);
            if (w.check) {
                RECT dot{mark.left + 3, mark.top + 3, mark.right - 3, mark.bottom - 3};
                if (type == BS_AUTORADIOBUTTON) {
                    dot = RECT{mark.left + 4, mark.top + 4, mark.right - 4, mark.bottom - 4};
                }
                Fill(dot, nullptr, 0);
            }
            SetTextColor(m_dc, ink);
            // The label starts 17 pixels in, clear of the 13-pixel box.
            RECT label{box.left + 17, box.top, box.right, box.bottom};
            Text(text, label, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
            return;
        }
        if (kind == "edit" || kind == "combobox") {
            HBRUSH brush = AskColours(parent, WM_CTLCOLOREDIT, w.handle);
            Fill(box, brush, 0xFFFFFF);
            Frame(box, 0x808080);
            if (disabled)
                SetTextColor(m_dc, GetSysColor(COLOR_GRAYTEXT));
            // A combo box keeps 18 pixels on the right for its arrow and shows its selected item
            // rather than its text.
            RECT inner{box.left + 3, box.top, box.right - (kind == "combobox" ? 18 : 3), box.bottom};
            Text(kind == "combobox" ? w.selectedItem : text, inner,
                 DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            if (kind == "combobox") {
                RECT arrow{box.right - 17, box.top + 1, box.right - 1, box.bottom - 1};
                Fill(arrow, nullptr, GetSysColor(COLOR_BTNFACE));
                Frame(arrow, 0x808080);
            }
            return;
        }
        if (kind == "static") {
            HBRUSH brush = AskColours(parent, WM_CTLCOLORSTATIC, w.handle);
            if ((w.record.style & 0x1F) == SS_BITMAP) {
                // No bitmap resources here: a framed panel shows where the picture lies.
                Fill(box, nullptr, 0x808080);
                Frame(box, 0);
                return;
            }
            if (brush)
                FillRect(m_dc, &box, brush);
            if (disabled)
                SetTextColor(m_dc, GetSysColor(COLOR_GRAYTEXT));
            // Static text wraps at word breaks and is centred only with SS_CENTER.
            Text(text, box, ((w.record.style & SS_CENTER) ? DT_CENTER : DT_LEFT) | DT_WORDBREAK);
        }
    }

    HDC m_dc;
    HFONT m_font;
};

} // namespace

// Paints a window and its visible children into a new 24-bit DIB section the size of the window,
// at least 1 x 1. The caller owns the bitmap and must delete it. A top-level window has no parent
// to ask for colours; a child's parent is asked.
HBITMAP PaintWindow(HWND window) {
    std::optional<ControlInfo> info = Info(window);
    if (!info)
        return nullptr;
    const int width = std::max(1, static_cast<int>(info->record.rect.right - info->record.rect.left));
    const int height = std::max(1, static_cast<int>(info->record.rect.bottom - info->record.rect.top));
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) {
        DeleteDC(dc);
        return nullptr;
    }
    HGDIOBJ old = SelectObject(dc, bitmap);
    HFONT font = CreateFontA(-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    Painter(dc, font).Paint(*info, (info->record.style & WS_CHILD) ? info->record.parent : nullptr, 0, 0, 0);
    DeleteObject(font);
    // The bitmap is deselected before the DC is deleted, so it outlives the DC for the caller.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

} // namespace winapi

namespace winapi {

namespace {

// The descendant with the id, visible ones first.
HWND FindDescendant(HWND dialog, int id) {
    HWND hidden = nullptr;
    // Breadth-first: the list grows as it is walked, and the 100000 cap bounds the walk. Only
    // WS_CHILD windows match or have their children searched. A visible match returns at once;
    // otherwise the first hidden match is returned.
    std::vector<HWND> pending = GetRelatedWindows(dialog);
    for (size_t i = 0; i < pending.size() && i < 100000; ++i) {
        std::optional<WindowRecord> r = GetWindowRecord(pending[i]);
        if (!r || !(r->style & WS_CHILD))
            continue;
        if (r->id == id) {
            if (IsWindowVisible(pending[i]))
                return pending[i];
            if (!hidden)
                hidden = pending[i];
        }
        for (HWND child : GetRelatedWindows(pending[i]))
            pending.push_back(child);
    }
    return hidden;
}

// Handles at most 10000 posted messages so a window that keeps posting cannot stall the script.
// WM_QUIT is posted again for the caller's loop and ends the drain.
void HandlePosted() {
    MSG message;
    for (int i = 0; i < 10000 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        DispatchMessageA(&message);
    }
}

// The picture's lines of the dialog: its caption, then each visible control (id, class, check state,
// text).
std::string DumpText(HWND dialog) {
    // Visits descendants breadth-first, as FindDescendant does, skipping hidden controls and
    // everything beneath them. Each line holds id, class, BM_GETCHECK answer and text, e.g. "1001
    // Button 1 Save" for a checked box. BM_GETCHECK goes to every control, so a non-button shows
    // whatever its handler answers.
    std::ostringstream out;
    std::optional<WindowRecord> top = GetWindowRecord(dialog);
    out << "dialog " << (top ? top->text : std::string()) << "\n";
    std::vector<HWND> pending = GetRelatedWindows(dialog);
    for (size_t i = 0; i < pending.size() && i < 100000; ++i) {
        std::optional<WindowRecord> r = GetWindowRecord(pending[i]);
        if (!r || !(r->style & WS_CHILD) || !IsWindowVisible(pending[i]))
            continue;
        out << r->id << " " << r->className << " " << SendMessageA(pending[i], BM_GETCHECK, 0, 0) << " "
            << r->text << "\n";
        for (HWND child : GetRelatedWindows(pending[i]))
            pending.push_back(child);
    }
    return out.str();
}

// The largest dump file that is added to; far above what a script's dumps make.
constexpr int64_t DumpFileLimit = int64_t(64) << 20;

// Adds the text to the end of the file. A file is rewritten under its part name with the text behind
// what it held, and takes its name only when whole, so a failed write leaves it as it was; a device
// or pipe is written straight. Empty when written, else the system's words.
std::string AppendToFile(const std::string& path, const std::string& text) {
    struct stat status {};
    const bool exists = ::stat(path.c_str(), &status) == 0;
    if (exists && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        // Opened with O_APPEND; the loop retries on EINTR, carries on after partial writes, and
        // reports a zero-byte write as ENOSPC.
        const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC));
        if (!fd)
            return std::strerror(errno);
        for (size_t at = 0; at < text.size();) {
            const ssize_t w = ::write(fd.Get(), text.data() + at, text.size() - at);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return std::strerror(w < 0 ? errno : ENOSPC);
            at += size_t(w);
        }
        return {};
    }
    OutputFile out;
    if (!out.Create(path))
        return out.ErrorText();
    // The old content is copied into the new file first; a file over DumpFileLimit is refused
    // rather than copied.
    if (exists && S_ISREG(status.st_mode)) {
        if (status.st_size > DumpFileLimit)
            return "the file is larger than a dump file grows";
        const UniqueFd old(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        size_t copied = 0;
        if (!old)
            return std::strerror(errno);
        if (!out.CopyFrom(0, old.Get(), 0, size_t(status.st_size), copied) && out.Failed())
            return out.ErrorText();
    }
    // Commit gives the file its name only after all of it is written.
    if (!out.Append(text.data(), text.size()) || !out.Commit())
        return out.ErrorText();
    return {};
}

// One command line of a script, with its 1-based line number kept for error messages; blank and
// comment lines are never stored.
struct ScriptLine {
    int number = 0;
    std::string command;
    std::string rest; // the line after the command and its blanks
};

// The longest script taken, and its longest line: far above any script a person writes.
constexpr size_t ScriptLimit = size_t(1) << 20;
constexpr size_t ScriptLineLimit = 4096;

// Accepts 1 to 9 digits, with a leading '-' when allowSign, so the value fits an int: "-12"
// passes, while "-", "+1" and "1234567890" fail.
bool IsWholeNumber(const std::string& text, bool allowSign) {
    size_t i = allowSign && !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size() || text.size() - i > 9)
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// What is wrong with one command's words; empty when it is a command as the script file takes it.
std::string CheckCommand(const ScriptLine& line) {
    std::istringstream words(line.rest);
    std::vector<std::string> args;
    for (std::string word; words >> word;)
        args.push_back(word);
    const std::string& c = line.command;
    // Checks only the word count: needs(0, ...) is empty when nothing follows the command.
    const auto needs = [&](size_t count, const char* form) -> std::string {
        return args.size() == count ? std::string() : std::string("takes ") + form;
    };
    if (c == "dialog")
        return line.rest.empty() ? "takes the dialog's caption" : "";
    if (c == "png" || c == "dump")
        return line.rest.empty() ? "takes a file's path" : "";
    if (c == "ok" || c == "cancel")
        return needs(0, "nothing after it");
    // A text line needs an id and may have nothing after it, which sets an empty text.
    if (c == "text")
        return !args.empty() && IsWholeNumber(args[0], true) ? "" : "takes a control's id and its text";
    if (c == "click")
        return needs(1, "a control's id").empty() && IsWholeNumber(args[0], true) ? ""
                                                                                  : "takes a control's id";
    if (c == "check")
        return args.size() == 2 && IsWholeNumber(args[0], true) && (args[1] == "0" || args[1] == "1")
                   ? ""
                   : "takes a control's id and 0 or 1";
    if (c == "clickat")
        return args.size() == 3 && IsWholeNumber(args[0], true) && IsWholeNumber(args[1], true) &&
                       IsWholeNumber(args[2], true)
                   ? ""
                   : "takes a control's id and a point X Y";
    return "is not a command (text, check, click, clickat, png, dump, ok, cancel, dialog)";
}

// Reads the whole script and checks every line before any is acted on, so that a wrong line never
// leaves a dialog half done.
bool ReadDialogScript(const std::string& path, std::vector<ScriptLine>& lines, std::string& error) {
    const std::string named = "dialog script " + path;
    struct stat status {};
    // A folder is reported plainly before any attempt to open it.
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        error = named + " cannot be read: it is a folder";
        return false;
    }
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        error = named + " cannot be read: " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t r = ::read(fd.Get(), buffer, sizeof buffer);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            error = named + " cannot be read: " + std::strerror(errno);
            return false;
        }
        if (r == 0)
            break;
        // Checked before appending, so a script over ScriptLimit fails without the text growing
        // past that size.
        if (text.size() + size_t(r) > ScriptLimit) {
            error =
                named + " is longer than a dialog script can be (" + std::to_string(ScriptLimit) + " bytes)";
            return false;
        }
        text.append(buffer, size_t(r));
    }
    lines.clear();
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string at = named + " line " + std::to_string(number) + ": ";
        // Drops the CR of a CRLF line end, so files with either line ending read alike.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > ScriptLineLimit) {
            error = at + "the line is longer than " + std::to_string(ScriptLineLimit) + " characters";
            return false;
        }
        std::istringstream words(line);
        ScriptLine entry;
        entry.number = number;
        words >> entry.command;
        // Blank lines and lines whose first word starts with '#' are skipped, though still counted
        // for line numbers.
        if (entry.command.empty() || entry.command[0] == '#')
            continue;
        // rest is the line after the command with leading blanks removed: for "text 1001 hello
        // world" it is "1001 hello world".
        std::getline(words >> std::ws, entry.rest);
        if (const std::string wrong = CheckCommand(entry); !wrong.empty()) {
            error = at + "'" + line + "': " + entry.command + " " + wrong;
            return false;
        }
        lines.push_back(std::move(entry));
    }
    return true;
}

} // namespace

// Checks a script with no dialog present, so the same checks can run before any dialog is shown.
bool CheckDialogScriptFile(const std::string& path, std::string& error) {
    std::vector<ScriptLine> lines;
    return ReadDialogScript(path, lines, error);
}

// Runs a checked script against a dialog line by line, draining posted messages after each line
// acted on. A dialog line enables the lines after it only for a dialog whose caption equals its
// text exactly, until the next dialog line. Lines before any dialog line apply to every dialog.
// The run stops quietly once the dialog is destroyed, e.g. after an ok line.
bool RunDialogScriptFile(HWND dialog, const std::string& path, std::string& error) {
    std::vector<ScriptLine> lines;
    if (!ReadDialogScript(path, lines, error))
        return false;
    std::optional<WindowRecord> top = GetWindowRecord(dialog);
    const std::string caption = top ? top->text : std::string();
    bool applies = true;
    for (const ScriptLine& line : lines) {
        if (!IsWindow(dialog))
            break;
        if (line.command == "dialog") {
            applies = line.rest == caption;
            continue;
        }
        if (!applies)
            continue;
        const std::string step = "dialog script " + path + " line " + std::to_string(line.number) + ": " +
                                 line.command + (line.rest.empty() ? "" : " " + line.rest) + ": ";
        std::istringstream args(line.rest);
        int id = 0;
        if (line.command == "text" || line.command == "check" || line.command == "click" ||
            line.command == "clickat") {
            // Ids are looked up among all descendants, not only direct children; a missing id
            // fails the run and names the dialog's caption.
            args >> id;
            HWND control = FindDescendant(dialog, id);
            if (!control) {
                error = step + "the dialog \"" + caption + "\" has no control " + std::to_string(id);
                return false;
            }
            if (line.command == "text") {
                std::string value;
                std::getline(args >> std::ws, value);
                SetWindowTextA(control, value.c_str());
            } else if (line.command == "check") {
                int check = 0;
                args >> check;
                // Sets the state directly: unlike click, it sends no WM_COMMAND and leaves group
                // siblings as they are.
                SendMessageA(control, BM_SETCHECK, check ? BST_CHECKED : BST_UNCHECKED, 0);
            } else if (line.command == "click") {
                ClickControl(control);
            } else {
                POINT p{};
                args >> p.x >> p.y;
                // The point is in the found control's client coordinates, not the dialog's.
                ClickAt(control, p);
            }
        } else if (line.command == "png") {
            HBITMAP picture = PaintWindow(dialog);
            if (!picture) {
                error = step + "the dialog cannot be painted";
                return false;
            }
            std::string why;
            const bool written = WritePng(line.rest, picture, &why);
            // The bitmap is deleted whether or not the write succeeded.
            DeleteObject(picture);
            if (!written) {
                error = step + "cannot write " + line.rest + ": " + why;
                return false;
            }
        } else if (line.command == "dump") {
            if (const std::string why = AppendToFile(line.rest, DumpText(dialog)); !why.empty()) {
                error = step + "cannot write " + line.rest + ": " + why;
                return false;
            }
        } else if (line.command == "ok" || line.command == "cancel") {
            HWND button = FindDescendant(dialog, line.command == "ok" ? IDOK : IDCANCEL);
            if (!button) {
                error = step + "the dialog \"" + caption + "\" has no " +
                        (line.command == "ok" ? "OK" : "Cancel") + " button";
                return false;
            }
            // Clicks the IDOK or IDCANCEL button, so the dialog procedure sees the same BN_CLICKED
            // a user's click sends.
            ClickControl(button);
        }
        // Reached only for lines acted on; dialog lines and lines for another dialog skip it.
        HandlePosted();
    }
    return true;
}

} // namespace winapi

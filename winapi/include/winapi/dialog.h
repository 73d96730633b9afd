// Window classes, dialogs and their controls on the headless window model.
//
// A registered class gives its windows a procedure, extra window bytes and WM_CREATE/WM_DESTROY.
// Dialog templates are tables of controls registered per module under a name; a dialog made from one
// is a window of class "#32770" whose procedure calls the dialog procedure. Standard controls keep
// their state in the model (check state, texts, list entries) and answer their messages themselves.
// There is no user: tests and command lines drive dialogs through the script hooks below, and
// painting goes through the GDI layer into a bitmap that can be saved as PNG.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "winapi/gdi.h"
#include "winapi/menu.h"
#include "winapi/messages.h"
#include "winapi/msgbox.h"
#include "winapi/types.h"
#include "winapi/window.h"

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef WORD ATOM;

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;

constexpr LRESULT HTTRANSPARENT = -1;
constexpr LRESULT HTCLIENT = 1;

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_GLOBALCLASS = 0x4000;

constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD DS_MODALFRAME = 0x80;

// Button styles (the low four bits name the kind).
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_TYPEMASK = 0xF;
constexpr DWORD SS_CENTER = 0x1;
constexpr DWORD SS_BITMAP = 0xE;
constexpr DWORD CBS_DROPDOWNLIST = 0x3;

constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr UINT BN_CLICKED = 0;

constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr LRESULT CB_ERR = -1;

// Multi-line edit controls: lines end in "\r\n"; scrolling moves the first visible line, kept
// between the first line and the last.
constexpr UINT EM_LINESCROLL = 0x00B6;
constexpr UINT EM_GETLINECOUNT = 0x00BA;
constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;

constexpr int GWLP_USERDATA = -21;
constexpr int DWLP_MSGRESULT = 0;

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    void* hIcon;
    void* hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
constexpr UINT TTN_GETDISPINFOA = static_cast<UINT>(-520);
constexpr UINT TTN_GETDISPINFO = TTN_GETDISPINFOA;
struct NMTTDISPINFOA {
    NMHDR hdr;
    LPSTR lpszText;
    char szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};

// Classes: names compare without regard to case. A second registration of a name fails (0).
ATOM RegisterClassA(const WNDCLASSA* windowClass);
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
// The procedure every class window falls back on: WM_NCHITTEST answers HTCLIENT; the rest 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The extra window bytes of a class window (index: byte offset; a pointer-sized or 32-bit slot that
// does not lie inside them answers 0 and stores nothing), and GWLP_USERDATA / DWLP_MSGRESULT.
// SetWindowLongA also sets the extended style (GWL_EXSTYLE, answering the previous one).
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG SetWindowLongA(HWND window, int index, LONG value);

// Window properties by name.
BOOL SetPropA(HWND window, LPCSTR name, HANDLE value);
HANDLE GetPropA(HWND window, LPCSTR name);
HANDLE RemovePropA(HWND window, LPCSTR name);

BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
// The device context of the paint being made for the window (winapi::PaintWindow); null outside one.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

// Dialogs. A modeless dialog answers null for a template that is not registered.
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC procedure,
                        LPARAM param);
// Runs the dialog until EndDialog: the dialog script (winapi::SetDialogScript) acts for the user,
// then the thread's messages are handled until the dialog ends. A dialog that is still open when its
// thread has nothing left to do is ended with IDCANCEL, as if closed, so no run ever waits for a user.
// -1 for a template that is not registered, and for a run whose script file could not do what it
// says (the dialog is then ended as closed).
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC procedure,
                        LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);

UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int count);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

constexpr WORD LOWORD(uintptr_t value) {
    return static_cast<WORD>(value & 0xFFFF);
}
constexpr WORD HIWORD(uintptr_t value) {
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16);
}

namespace winapi {
// One control of a dialog template; x, y, width and height in pixels of the dialog's client area.
struct DialogControl {
    std::string className; // "Button", "Edit", "Static", "ComboBox", or a registered class
    std::string text;
    int id = 0;
    DWORD style = 0; // WS_VISIBLE is implied unless hidden is set
    int x = 0, y = 0, width = 0, height = 0;
    bool hidden = false;
};
struct DialogTemplate {
    std::string name;
    std::string caption;
    int width = 0, height = 0;
    std::vector<DialogControl> controls;
    bool child = false; // a page made as a child of its parent (modeless pages); else a popup
};
// Registers (or replaces) the template under its name for the module.
void RegisterDialogTemplate(HINSTANCE instance, DialogTemplate dialogTemplate);
// The template or null.
const DialogTemplate* FindDialogTemplate(HINSTANCE instance, const std::string& name);

// Runs once for every modal dialog after WM_INITDIALOG, in place of a user. The default runs the
// script file named by QUENLITH_DIALOG_SCRIPT when it is set (RunDialogScriptFile), else presses
// nothing (the dialog then ends as closed when its thread runs dry). Answers the previous script.
using DialogScript = std::function<void(HWND dialog)>;
DialogScript SetDialogScript(DialogScript script);
// Runs the script on a dialog as a modal dialog's run does: for a modeless dialog that stands for
// what a user sees and acts on, such as a property page a host shows in its own dialog. False when
// the script file failed; what failed is then said on standard error.
bool RunDialogScript(HWND dialog);

// Acts on the dialog as the script file says, one command a line ('#' starts a comment). Controls
// are named by id and found among the dialog's descendants, visible ones first:
//   dialog CAPTION     the lines up to the next "dialog" apply only to a dialog of this caption
//   text ID VALUE      sets a control's text (the rest of the line)
//   check ID 0|1       sets a check box or radio button without a click
//   click ID           clicks a control (ClickControl)
//   clickat ID X Y     clicks at a point of the control's client area (ClickAt)
//   png PATH           writes the dialog's picture (PaintWindow)
//   dump PATH          appends the caption and each visible control (id, class, check state, text)
//   ok | cancel        clicks IDOK or IDCANCEL
// Posted messages are handled after each command. The whole file is read and checked first: a file
// that cannot be read, or a line that is not one of these commands, does nothing. A step that fails
// (no such control, a picture that cannot be written) ends the script there. False in each case,
// with error naming the file, the line and what failed.
bool RunDialogScriptFile(HWND dialog, const std::string& path, std::string& error);
// Reads and checks the script file as RunDialogScriptFile does, without a dialog: false with the
// same error when it cannot be read or a line is not a command.
bool CheckDialogScriptFile(const std::string& path, std::string& error);

// What a user does: a click on a control (check boxes and radio buttons change state, then the
// parent gets WM_COMMAND BN_CLICKED; a class window gets WM_LBUTTONDOWN at its centre), and a click
// at a point of a window's client area, which goes to the topmost visible child there whose
// WM_NCHITTEST does not answer HTTRANSPARENT (the window itself when none). Answers the window that
// received the click.
HWND ClickControl(HWND control);
HWND ClickAt(HWND window, POINT point);
// A tooltip's text as the user would see it: a callback tool asks its window with TTN_GETDISPINFO.
std::string ToolTipText(HWND dialog, int id);

// Paints the window and its visible children into a new 24-bit bitmap of the window's size: the
// dialog's background and the standard controls in the colours the parents answer for
// WM_CTLCOLOR*, class windows and minimised windows through their WM_PAINT. Null for a dead window. The
// caller deletes it.
HBITMAP PaintWindow(HWND window);
} // namespace winapi

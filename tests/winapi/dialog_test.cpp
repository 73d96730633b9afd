// Window classes, dialog templates, standard controls, scripted modal runs and painting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "winapi/dialog.h"
#include "winapi/png.h"

namespace {

// Gives a module handle for the test binary from the fixed address of a function-local static, so
// templates registered and dialogs opened with it always match.
HINSTANCE Module() {
    static int anchor;
    return reinterpret_cast<HINSTANCE>(&anchor);
}

// Messages RecordingProc has seen, in order; each test clears it before the window calls it
// checks.
std::vector<UINT> g_classMessages;

// Window procedure of the RECORDER class: records every message and answers HTTRANSPARENT to hit
// tests, so clicks fall through to a window below; all else goes to the default procedure.
LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    g_classMessages.push_back(message);
    if (message == WM_NCHITTEST)
        return HTTRANSPARENT;
    return DefWindowProcA(window, message, wParam, lParam);
}

// Each dialog test calls this first, so none depends on another having registered SAMPLE.
void RegisterTemplate() {
    winapi::DialogTemplate t;
    t.name = "SAMPLE";
    t.caption = "Sample";
    t.width = 200;
    t.height = 120;
    // Each entry gives class, text, control id, style, then x, y, width and height; WS_GROUP on
    // One starts the radio group of One and Two, and WS_GROUP on Check starts a new group.
    t.controls = {
        {"Button", "One", 11, BS_AUTORADIOBUTTON | WS_GROUP, 10, 10, 80, 16},
        {"Button", "Two", 12, BS_AUTORADIOBUTTON, 10, 30, 80, 16},
        {"Button", "Check", 13, BS_AUTOCHECKBOX | WS_GROUP, 10, 50, 80, 16},
        {"Edit", "text", 14, WS_TABSTOP, 100, 10, 90, 20},
        {"Button", "OK", IDOK, BS_DEFPUSHBUTTON, 100, 90, 40, 20},
        {"Button", "Cancel", IDCANCEL, BS_PUSHBUTTON, 150, 90, 40, 20},
    };
    winapi::RegisterDialogTemplate(Module(), t);
}

// Control ids SampleProc receives in WM_COMMAND, in arrival order.
std::vector<int> g_commands;

// Dialog procedure for SAMPLE: records every command id, ends the dialog with IDOK or IDCANCEL as
// its result, and answers its colour messages with a dark brush and light text that the painting
// test reads back.
INT_PTR SampleProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG)
        return 1;
    if (message == WM_COMMAND) {
        g_commands.push_back(LOWORD(wParam));
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            EndDialog(dialog, LOWORD(wParam));
        return 1;
    }
    if (message == WM_CTLCOLORDLG || message == WM_CTLCOLORSTATIC) {
        // The brush is made once and kept, so the same handle comes back on every colour message.
        static HBRUSH brush = CreateSolidBrush(0x321414);
        SetTextColor(reinterpret_cast<HDC>(wParam), 0xFFC0C0);
        return reinterpret_cast<INT_PTR>(brush);
    }
    return 0;
}

// Installs a dialog script for one scope and puts back the one it replaced when the scope ends,
// even when an ASSERT leaves the test early.
struct ScriptGuard {
    explicit ScriptGuard(winapi::DialogScript s) { previous = winapi::SetDialogScript(std::move(s)); }
    ~ScriptGuard() { winapi::SetDialogScript(previous); }
    winapi::DialogScript previous;
};

} // namespace

TEST(DialogModel, RadioGroupsChecksAndScriptedOk) {
    RegisterTemplate();
    g_commands.clear();
    std::string typed;
    ScriptGuard guard([&](HWND dialog) {
        winapi::ClickControl(GetDlgItem(dialog, 11));
        winapi::ClickControl(GetDlgItem(dialog, 12));
        winapi::ClickControl(GetDlgItem(dialog, 13));
        // Clicking Two after One moves the check within their auto-radio group.
        EXPECT_EQ(IsDlgButtonChecked(dialog, 11), BST_UNCHECKED);
        EXPECT_EQ(IsDlgButtonChecked(dialog, 12), BST_CHECKED);
        // A check box in its own group leaves the radios alone.
        EXPECT_EQ(IsDlgButtonChecked(dialog, 13), BST_CHECKED);
        SetDlgItemTextA(dialog, 14, "typed");
        char buffer[16];
        GetDlgItemTextA(dialog, 14, buffer, sizeof buffer);
        typed = buffer;
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 14));
        winapi::ClickControl(GetDlgItem(dialog, IDOK));
    });
    // The template name matches without regard to case, so "sample" finds SAMPLE; the script runs
    // inside the modal run, and its OK click ends it with IDOK.
    EXPECT_EQ(DialogBoxParamA(Module(), "sample", nullptr, SampleProc, 0), IDOK);
    EXPECT_EQ(typed, "typed");
    EXPECT_EQ(g_commands, (std::vector<int>{11, 12, 13, IDOK}));
}

TEST(DialogModel, UnattendedModalRunEndsAsClosedAndUnknownTemplateFails) {
    RegisterTemplate();
    g_commands.clear();
    // An empty script means nobody clicks; the modal run then closes the dialog as Cancel, which
    // SampleProc sees as an IDCANCEL command.
    ScriptGuard guard({});
    EXPECT_EQ(DialogBoxParamA(Module(), "SAMPLE", nullptr, SampleProc, 0), IDCANCEL);
    EXPECT_EQ(g_commands, std::vector<int>{IDCANCEL});
    // An unregistered name makes the modal run answer -1 and the modeless create answer null.
    EXPECT_EQ(DialogBoxParamA(Module(), "NOSUCH", nullptr, SampleProc, 0), -1);
    EXPECT_EQ(CreateDialogParamA(Module(), "NOSUCH", nullptr, SampleProc, 0), nullptr);
}

TEST(DialogModel, AModelessDialogRunsTheScriptOnlyWhenAskedTo) {
    RegisterTemplate();
    g_commands.clear();
    int runs = 0;
    ScriptGuard guard([&](HWND dialog) {
        ++runs;
        winapi::ClickControl(GetDlgItem(dialog, 13));
    });
    // Creating a modeless dialog does not run the script; only RunDialogScript does.
    HWND dialog = CreateDialogParamA(Module(), "SAMPLE", nullptr, SampleProc, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(runs, 0);
    winapi::RunDialogScript(dialog);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13), BST_CHECKED);
    EXPECT_EQ(g_commands, std::vector<int>{13});
    // The dialog stays open: only a modal run ends its dialog.
    EXPECT_TRUE(IsWindow(dialog));
    DestroyWindow(dialog);
}

TEST(DialogModel, DialogThatRefusesToCloseIsEndedAllTheSame) {
    RegisterTemplate();
    // This procedure claims every command but never calls EndDialog; the unattended run still ends
    // with IDCANCEL.
    auto stubborn = [](HWND, UINT message, WPARAM, LPARAM) -> INT_PTR { return message == WM_COMMAND; };
    ScriptGuard guard({});
    EXPECT_EQ(DialogBoxParamA(Module(), "SAMPLE", nullptr, stubborn, 0), IDCANCEL);
}

TEST(DialogModel, ClassWindowsGetCreateDestroyAndBoundedExtraBytes) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    // One pointer's worth of extra bytes per window; slot 0 holds a whole LONG_PTR.
    wc.cbWndExtra = sizeof(void*);
    wc.lpszClassName = "RECORDER";
    ASSERT_NE(RegisterClassA(&wc), 0);
    // Registering the same class a second time answers 0.
    EXPECT_EQ(RegisterClassA(&wc), 0);
    g_classMessages.clear();
    HWND parent =
        CreateWindowExA(0, "Plain", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    // Class names match without regard to case, so "recorder" creates a RECORDER window, and
    // WM_CREATE is the only message seen before creation returns.
    HWND w = CreateWindowExA(0, "recorder", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, parent,
                             reinterpret_cast<HMENU>(5), nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(g_classMessages, std::vector<UINT>{WM_CREATE});
    int object = 0;
    SetWindowLongPtrA(w, 0, reinterpret_cast<LONG_PTR>(&object));
    EXPECT_EQ(GetWindowLongPtrA(w, 0), reinterpret_cast<LONG_PTR>(&object));
    // A slot that does not lie inside the extra bytes stores nothing.
    EXPECT_EQ(SetWindowLongPtrA(w, 4, 7), 0);
    EXPECT_EQ(GetWindowLongPtrA(w, 4), 0);
    // An offset equal to the extra-byte count lies wholly outside them, so this too answers 0.
    EXPECT_EQ(SetWindowLongA(w, static_cast<int>(sizeof(void*)), 7), 0);
    // The extended style is the window's own, not an extra byte.
    EXPECT_EQ(SetWindowLongA(w, GWL_EXSTYLE, LONG(WS_EX_CONTROLPARENT)), 0);
    EXPECT_EQ(GetWindowLongA(w, GWL_EXSTYLE), LONG(WS_EX_CONTROLPARENT));
    // Setting the extended style left slot 0 untouched.
    EXPECT_EQ(GetWindowLongPtrA(w, 0), reinterpret_cast<LONG_PTR>(&object));
    // A click on a window that answers HTTRANSPARENT reaches the one below it.
    HWND below = CreateWindowExA(0, "Button", "under", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, 50, 50,
                                 parent, reinterpret_cast<HMENU>(6), nullptr, nullptr);
    HWND top = CreateWindowExA(0, "recorder", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, parent,
                               reinterpret_cast<HMENU>(7), nullptr, nullptr);
    // ClickAt finds the topmost child under the point; top answers HTTRANSPARENT, so the click
    // lands on below, an auto check box that becomes checked.
    EXPECT_EQ(winapi::ClickAt(parent, POINT{10, 10}), below);
    EXPECT_EQ(SendMessageA(below, BM_GETCHECK, 0, 0), BST_CHECKED);
    g_classMessages.clear();
    DestroyWindow(parent);
    // Destroying the parent destroys both RECORDER children, so WM_DESTROY is recorded twice.
    EXPECT_EQ(g_classMessages, (std::vector<UINT>{WM_DESTROY, WM_DESTROY}));
    EXPECT_FALSE(IsWindow(top));
    UnregisterClassA("RECORDER", nullptr);
}

TEST(DialogModel, ComboBoxKeepsEntriesAndSelection) {
    HWND combo = CreateWindowExA(0, "ComboBox", "", WS_POPUP | CBS_DROPDOWNLIST, 0, 0, 80, 20, nullptr,
                                 nullptr, nullptr, nullptr);
    // CB_ADDSTRING answers the index of the new entry: 0, then 1.
    EXPECT_EQ(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("25")), 0);
    EXPECT_EQ(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("50")), 1);
    EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 2);
    // Index 5 lies past the two entries and is refused with CB_ERR.
    EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 5, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);
    char text[8];
    // CB_GETLBTEXT answers the entry's length without its terminator, 2 for "50"; index 2 lies
    // past the last entry.
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text)), 2);
    EXPECT_STREQ(text, "50");
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text)), CB_ERR);
    DestroyWindow(combo);
}

TEST(DialogModel, PaintedDialogUsesTheColoursItsProcedureAnswers) {
    RegisterTemplate();
    HBITMAP picture = nullptr;
    ScriptGuard guard([&](HWND dialog) {
        CheckDlgButton(dialog, 13, BST_CHECKED);
        // PaintWindow renders the dialog into a bitmap while it is still open inside the modal
        // run, after check box 13 was checked.
        picture = winapi::PaintWindow(dialog);
    });
    DialogBoxParamA(Module(), "SAMPLE", nullptr, SampleProc, 0);
    ASSERT_NE(picture, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, picture);
    // COLORREF is 0x00BBGGRR; the background pixel must be the brush colour SampleProc answered
    // for WM_CTLCOLORDLG.
    EXPECT_EQ(GetPixel(dc, 195, 5), COLORREF{0x321414});  // dialog background
    EXPECT_EQ(GetPixel(dc, 186, 26), COLORREF{0xFFFFFF}); // edit box
    EXPECT_EQ(GetPixel(dc, 16, 57), COLORREF{0});         // check mark
    DeleteDC(dc);
    // The painted picture is also written as a PNG into the folder ORV_FIXTURE_DIR names.
    EXPECT_TRUE(winapi::WritePng(std::string(ORV_FIXTURE_DIR) + "/dialog-sample.png", picture));
    DeleteObject(picture);
}

// A multi-line edit box counts its "\r\n" lines and scrolls within them.
TEST(DialogModel, EditBoxCountsLinesAndScrollsWithinThem) {
    // #32770 is the dialog window class; the edit box is its child with control id 5.
    HWND parent =
        CreateWindowExA(0, "#32770", "Log", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    HWND edit = CreateWindowExA(0, "Edit", "", WS_CHILD, 0, 0, 100, 50, parent,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(5)), nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    // An empty edit box still counts one line.
    EXPECT_EQ(SendMessageA(edit, EM_GETLINECOUNT, 0, 0), 1);
    SetWindowTextA(edit, "one\r\ntwo\r\nthree\r\n");
    // Three "\r\n" endings give four lines, the last one empty.
    EXPECT_EQ(SendMessageA(edit, EM_GETLINECOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    EXPECT_TRUE(SendMessageA(edit, EM_LINESCROLL, 0, 2));
    EXPECT_EQ(SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 2);
    EXPECT_TRUE(SendMessageA(edit, EM_LINESCROLL, 0, 100));
    EXPECT_EQ(SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 3);
    EXPECT_TRUE(SendMessageA(edit, EM_LINESCROLL, 0, -100));
    EXPECT_EQ(SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    SendMessageA(edit, EM_LINESCROLL, 0, 3);
    SetWindowTextA(edit, "short"); // a shorter text keeps the first line inside it
    EXPECT_EQ(SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    DestroyWindow(parent);
}

// The script file named by QUENLITH_DIALOG_SCRIPT is checked whole before it acts: a file that
// cannot be read or a line that is not a command does nothing, and a step that fails stops it there.
// Either way the dialog ends as closed and its run answers -1; a dump is added to its file.
TEST(DialogModel, AScriptFileThatFailsEndsTheRunAsFailed) {
    RegisterTemplate();
    ScriptGuard guard({});
    // A folder named by process id keeps concurrent runs of the test binary apart.
    const std::string folder = ::testing::TempDir() + "dialog_script_" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    const std::string script = folder + "/script.txt", dump = folder + "/dump.txt";
    struct Case {
        std::string text; // empty: no file
        INT_PTR result;
        std::vector<int> commands;
    };
    // "bogus 1" is no command and "check 13 2" is rejected when the file is checked, so nothing
    // acts; "click 99" names no control and fails only when its step runs, after click 13 acted;
    // the last case passes its comment, blank line and two dumps.
    const Case cases[] = {
        {"click 13\nbogus 1\nok\n", -1, {IDCANCEL}},
        {"click 13\ncheck 13 2\nok\n", -1, {IDCANCEL}},
        {"click 13\nclick 99\nok\n", -1, {13, IDCANCEL}},
        {"", -1, {IDCANCEL}},
        {"# a comment\n\ndump " + dump + "\nclick 13\ndump " + dump + "\nok\n", IDOK, {13, IDOK}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Removing the script first makes the empty-text case a missing file rather than an empty
        // one.
        std::filesystem::remove(script);
        if (!c.text.empty()) {
            std::ofstream out(script);
            out << c.text;
        }
        g_commands.clear();
        setenv("QUENLITH_DIALOG_SCRIPT", script.c_str(), 1);
        const INT_PTR result = DialogBoxParamA(Module(), "SAMPLE", nullptr, SampleProc, 0);
        // The variable is unset at once, so later dialog runs in the binary do not pick the script
        // up.
        unsetenv("QUENLITH_DIALOG_SCRIPT");
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(g_commands, c.commands);
    }
    // Only the last case dumps, twice around click 13: both dumps start with the caption, and the
    // check box reads 0 and then 1.
    std::ifstream in(dump);
    const std::string dumped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(dumped.find("dialog Sample\n"), 0u) << dumped;
    EXPECT_NE(dumped.find("13 Button 0 Check\n"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("dialog Sample\n", 1), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("13 Button 1 Check\n"), std::string::npos) << dumped;
    EXPECT_FALSE(std::filesystem::exists(dump + ".part"));
    std::filesystem::remove_all(folder);
}

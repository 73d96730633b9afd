/*
 * Builds the program's windows on a headless window model and routes their messages to the single
 * CardwrightApp. Dialog templates are registered once under a private module key, and InitInstance
 * then creates the frame, the view and three modeless dialogs, passing the app pointer, which each
 * procedure recovers through AppOf. Menu commands and buttons reach OnCommand and the dialog
 * procedures. Analysis reports fill the main dialog, the worker's progress arrives through the
 * sink set last in InitInstance, and PollJob hides the progress dialog once the worker ends. The
 * options dialog edits a copy of the card mode and a pending reset, and OnOptionsOk hands both to
 * ApplyCardOptions.
 */
#include "CardwrightWindows.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>

#include "CardState.h"
#include "CardWriter.h"
#include "Engine.h"
#include "OpenFileChoice.h"
#include "winapi/msgbox.h"
#include "winapi/sync.h"
#include "winapi/vfw.h"

namespace cardwright {

// Menu 128 as data: each top-level title with its (id, text) items, whose ids are the ones
// OnCommand dispatches.
const MenuEntry MainMenu[3] = {
    {"&File", {{IdFileOpen, "Open"}, {IdExit, "E&xit"}}},
    {"&Process", {{IdOptions, "Options"}}},
    {"&Help", {{IdAbout, "&About Quenlith Cardwright..."}}},
};

namespace {

// Sent to the codec driver in OpenQuenlithConfiguration to ask it for its configuration.
constexpr UINT ICM_CONFIGURE_MESSAGE = 0x500A;

// Push button of the fixed 24-unit height; style adds flags such as BS_DEFPUSHBUTTON for the
// default button.
winapi::DialogControl Button(int id, const char* text, int x, int y, int width = 80, DWORD style = 0) {
    return {"Button", text, id, BS_PUSHBUTTON | WS_TABSTOP | style, x, y, width, 24};
}
// Passing first starts a new WS_GROUP, so the mode radios and the size radios form separate
// groups.
winapi::DialogControl Radio(int id, const char* text, int x, int y, bool first = false) {
    return {"Button", text, id, BS_AUTORADIOBUTTON | WS_TABSTOP | (first ? WS_GROUP : 0), x, y, 160, 18};
}

// The app pointer passed as CreateDialogParamA's last argument arrives in lParam with
// WM_INITDIALOG and is kept in the window's user data, where later messages read it back; messages
// before WM_INITDIALOG find null there.
CardwrightApp* AppOf(HWND dialog, UINT message, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
        return reinterpret_cast<CardwrightApp*>(lParam);
    }
    return reinterpret_cast<CardwrightApp*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
}

// Each procedure answers FALSE while no app is attached yet, which leaves the message to default
// handling.
INT_PTR PropDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    CardwrightApp* app = AppOf(dialog, message, lParam);
    return app ? app->PropProc(dialog, message, wParam, lParam) : FALSE;
}
INT_PTR OptionsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    CardwrightApp* app = AppOf(dialog, message, lParam);
    return app ? app->OptionsProc(dialog, message, wParam, lParam) : FALSE;
}
INT_PTR ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    CardwrightApp* app = AppOf(dialog, message, lParam);
    return app ? app->ProgressProc(dialog, message, wParam, lParam) : FALSE;
}
// The modal About box needs no app state; OK or Cancel ends it with the button id as its result.
INT_PTR AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        SetDlgItemTextA(dialog, IdVersion, AboutVersion);
        return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IdOk || LOWORD(wParam) == IdCancel)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

// The cast to unsigned char keeps toupper defined for bytes above 127.
std::string Upper(char letter) {
    return std::string(1, char(std::toupper(static_cast<unsigned char>(letter))));
}

} // namespace

// Built on the first call and never freed, so every caller shares one handle.
HBITMAP WelcomeBitmap() {
    static HBITMAP picture = MakeWelcomePicture(AppTitle, "Drag a Quenlith AVI here, or choose File, Open");
    return picture;
}

// The address of a function-local static is stable and unique in the process, so it serves as the
// key that templates are registered under and that CreateDialogParamA and DialogBoxParamA use to
// find them; both sides must use this same value.
HINSTANCE CardwrightModule() {
    static int anchor;
    return reinterpret_cast<HINSTANCE>(&anchor);
}

// call_once keeps the registration to a single run even if several apps or threads call it.
void RegisterCardwrightTemplates() {
    static std::once_flag once;
    std::call_once(once, [] {
        HINSTANCE module = CardwrightModule();
        winapi::DialogTemplate prop{"PROP_DIALOG", AppTitle, 304, 176, {}, false};
        prop.controls = {
            {"Edit", "", IdReport, WS_BORDER, 8, 8, 288, 126},
            Button(IdStart, "Start", 8, 144, 80, BS_DEFPUSHBUTTON),
            Button(IdOptions, "Options", 112, 144),
            Button(IdCancel, "Cancel", 216, 144),
        };
        winapi::RegisterDialogTemplate(module, prop);

        winapi::DialogTemplate options{"OPTIONS_DIALOG", "Cardwright Options", 247, 210, {}, false};
        options.controls = {
            Radio(IdCardMode, "Write to P2 Card", 8, 8, true),
            Radio(IdFolderMode, "Write to Quenlith Folder", 8, 30),
            {"Static", "Drive Letter", -1, 0, 170, 8, 70, 16},
            {"Edit", "", IdDriveLetter, WS_BORDER | WS_TABSTOP, 170, 26, 30, 20},
            Button(IdConfigureQuenlith, "Config Quenlith", 8, 56, 110),
            {"Button", "Virtual P2 Card Size", -1, BS_GROUPBOX | WS_GROUP, 8, 86, 231, 50},
            Radio(IdCard4GB, "4 GB", 16, 106, true),
            Radio(IdCard8GB, "8 GB", 70, 106),
            Radio(IdCard16GB, "16 GB", 124, 106),
            Radio(IdCard32GB, "32 GB", 178, 106),
            {"Static", "Now creating", -1, 0, 8, 144, 80, 16},
            {"Edit", "", IdNowCreating, WS_BORDER, 90, 142, 80, 20},
            {"Static", "Used so far", -1, 0, 8, 166, 80, 16},
            {"Edit", "", IdUsedSoFar, WS_BORDER, 90, 164, 80, 20},
            Button(IdReset, "Reset", 178, 152, 60),
            Button(IdOk, "OK", 60, 186, 80, BS_DEFPUSHBUTTON),
            Button(IdCancel, "Cancel", 150, 186),
        };
        winapi::RegisterDialogTemplate(module, options);

        winapi::DialogTemplate progress{
            "PROGRESS_DIALOG", "Visit the Orvane web site for news of Quenlith", 202, 66, {}, false};
        progress.controls = {
            {"Edit", "", IdProgressText, WS_BORDER, 8, 4, 186, 20},
            {"msctls_progress32", "", IdProgressBar, 0, 8, 28, 186, 12},
            Button(IdStop, "Stop", 61, 44),
        };
        winapi::RegisterDialogTemplate(module, progress);

        // The About template is named "100", the name OnCommand passes to DialogBoxParamA.
        winapi::DialogTemplate about{"100", "About Cardwright", 193, 84, {}, false};
        about.controls = {
            {"Static", "P2THUMB", -1, SS_BITMAP, 8, 8, 40, 40},
            {"Static", AppTitle, -1, 0, 56, 8, 130, 16},
            {"Static", "", IdVersion, 0, 56, 28, 130, 16},
            Button(IdOk, "OK", 56, 56, 80, BS_DEFPUSHBUTTON),
        };
        winapi::RegisterDialogTemplate(module, about);
    });
}

bool OpenQuenlithConfiguration() {
    // The check warns by itself; the configuration goes on regardless.
    CheckProcessor();
    // The driver is opened by its file name; if that fails, the user is sent to setup and false
    // comes back.
    HDRVR driver = OpenDriver(ConfigureDriverName, nullptr, 0);
    if (!driver) {
        MessageBoxA(nullptr, "Cannot find Quenlith Codec, Run Setup.exe in the Install folder", nullptr,
                    MB_OK | MB_SYSTEMMODAL);
        return false;
    }
    SendDriverMessage(driver, ICM_CONFIGURE_MESSAGE, 0, 0);
    // The driver is closed right after the message, so each press opens it afresh.
    CloseDriver(driver, 0, 0);
    return true;
}

// Teardown order: stop any job and wait, so the worker can no longer report into this object, then
// clear the sink, then destroy the dialogs before the frame.
CardwrightApp::~CardwrightApp() {
    // A window closed during a job: the worker is told to stop and ends at its next frame.
    if (CardWriterBusy())
        RequestCardStop();
    // The wait also runs when no job is busy, collecting a worker that has already finished.
    WaitForCardJob();
    // Cleared only after the wait, because the sink's lambda captures this.
    SetCardProgressSink({});
    for (HWND window : {m_progress, m_options, m_prop, m_frame})
        if (window)
            DestroyWindow(window);
    if (m_mutex)
        CloseHandle(m_mutex);
}

bool CardwrightApp::InitInstance() {
    RegisterCardwrightTemplates();
    m_frame = CreateWindowExA(0, "AfxFrameOrView", AppTitle, WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE,
                              CW_USEDEFAULT, CW_USEDEFAULT, 500, 340, nullptr, nullptr, nullptr, nullptr);
    if (!m_frame)
        return false;
    m_view.Create(m_frame, IdViewPane, WelcomeBitmap());
    // Made for other programs to find; several copies may run, so this one does not look at it.
    m_mutex = CreateMutexA(nullptr, FALSE, "QuenlithCardwright");
    const LPARAM self = reinterpret_cast<LPARAM>(this);
    HINSTANCE module = CardwrightModule();
    m_prop = CreateDialogParamA(module, "PROP_DIALOG", m_frame, PropDlgProc, self);
    m_options = CreateDialogParamA(module, "OPTIONS_DIALOG", m_frame, OptionsDlgProc, self);
    StartHDEngine();
    m_progress = CreateDialogParamA(module, "PROGRESS_DIALOG", m_frame, ProgressDlgProc, self);
    // Any missing window fails the start; the windows already made are destroyed later by the
    // destructor.
    if (!m_view.Window() || !m_prop || !m_options || !m_progress)
        return false;
    // Installed last, once every window exists, so a report never reaches a progress dialog that
    // was not made.
    SetCardProgressSink([this](const std::string& text, int percent) { ReportProgress(text, percent); });
    return true;
}

void CardwrightApp::OpenDocumentFile(const std::string& path) {
    ShowWindow(m_prop, SW_SHOW);
    // The new report replaces the edit box's whole text.
    const std::string report = AnalyseCardAvi(path);
    SetDlgItemTextA(m_prop, IdReport, report.c_str());
}

// Each path is analysed fully in turn and each report overwrites the last, so with a.avi then
// b.avi only b.avi's report remains.
void CardwrightApp::OnDropFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        OpenDocumentFile(path);
}

bool CardwrightApp::OnFileOpen() {
    // Description and pattern pairs, each NUL-terminated; the literal's own terminator supplies
    // the closing double NUL.
    static const char Filter[] = "Movie File (*.avi)\0*.avi\0All Files (*.*)\0*.*\0";
    const std::optional<std::string> path = ChooseFileToOpen(m_frame, Filter, 4096);
    if (!path)
        return false;
    OpenDocumentFile(*path);
    return true;
}

// Answers true for every known id whatever the action's outcome, so a cancelled Open still gives
// true.
bool CardwrightApp::OnCommand(int id) {
    switch (id) {
    case IdFileOpen:
        OnFileOpen();
        return true;
    case IdExit:
        // Exit only sets a flag; the caller's loop reads ExitRequested.
        m_exit = true;
        return true;
    case IdOptions:
        OnOptions();
        return true;
    case IdAbout:
        DialogBoxParamA(CardwrightModule(), "100", m_frame, AboutDlgProc, 0);
        return true;
    default:
        return false;
    }
}

// The first report after the dialog was hidden clears the old text and bar, so a new job starts
// from empty.
void CardwrightApp::ReportProgress(const std::string& text, int percent) {
    if (!IsWindowVisible(m_progress)) {
        SetDlgItemTextA(m_progress, IdProgressText, "");
        SendDlgItemMessageA(m_progress, IdProgressBar, PBM_SETPOS, 0, 0);
        ShowWindow(m_progress, SW_SHOW);
    }
    SetDlgItemTextA(m_progress, IdProgressText, text.c_str());
    // Clamped to the bar's range: 130 shows as 100 and -5 as 0.
    SendDlgItemMessageA(m_progress, IdProgressBar, PBM_SETPOS, WPARAM(std::clamp(percent, 0, 100)), 0);
}

// Polled by the caller's loop; it changes nothing while busy, and it answers false when no job was
// ever started.
bool CardwrightApp::PollJob() {
    if (CardWriterBusy())
        return true;
    WaitForCardJob();
    ShowWindow(m_progress, SW_HIDE);
    return false;
}

INT_PTR CardwrightApp::PropProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message != WM_COMMAND)
        return FALSE;
    switch (LOWORD(wParam)) {
    case IdStart:
        StartJob();
        return TRUE;
    case IdCancel:
        // Cancel only hides the dialog; the next OpenDocumentFile shows it again.
        ShowWindow(dialog, SW_HIDE);
        return TRUE;
    case IdOptions:
        OnOptions();
        return TRUE;
    default:
        return FALSE;
    }
}

// Stored state is reloaded on each open; m_choice copies the stored mode, so the radios change
// only the copy until OK. A Reset from an earlier cancelled visit is dropped here.
void CardwrightApp::OnOptions() {
    LoadCardState();
    m_choice = CardClipState().P2option;
    m_reset = false;
    ShowWindow(m_options, SW_SHOW);
    FillOptions();
}

void CardwrightApp::ShowUsedSoFar() {
    const ClipState& s = CardClipState();
    // A pending Reset shows as nothing used before OK applies it.
    const int used = m_reset ? 0 : s.spaceUsed;
    char text[64];
    // For example, 1024 used of 4096 shows "25%"; a maxSpace of 0 shows "0%" instead of dividing.
    std::snprintf(text, sizeof text, "%1.0f%%", s.maxSpace > 0 ? double(used) / s.maxSpace * 100 : 0.0);
    SetDlgItemTextA(m_options, IdUsedSoFar, text);
}

// Redraws every control from m_choice and the stored ClipState; it runs on open and on each mode
// change.
void CardwrightApp::FillOptions() {
    ClipState& s = CardClipState();
    // A choice of 1 is card mode, 0 is folder mode.
    const bool card = m_choice == 1;
    CheckDlgButton(m_options, IdCardMode, card ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(m_options, IdFolderMode, card ? BST_UNCHECKED : BST_CHECKED);
    SetDlgItemTextA(m_options, IdDriveLetter, Upper(s.DriveLetter).c_str());
    char text[64];
    if (card)
        std::snprintf(text, sizeof text, "Drive %s:", Upper(s.DriveLetter).c_str());
    else
        std::snprintf(text, sizeof text, "Card%04d", s.cardNumber);
    // Card mode shows the drive, for example "Drive E:"; folder mode shows the card number in four
    // digits, so 7 becomes "Card0007".
    SetDlgItemTextA(m_options, IdNowCreating, text);
    int used = 0, total = 0;
    // Because of the short-circuit, the drive's space is queried only in card mode.
    const bool present = card && CardDriveSpace(s.DriveLetter, used, total);
    // In card mode the card itself says what is used of how much; with no card nothing is used of
    // the smallest size. The worker's state is left alone while it runs; OK is refused then anyway.
    if (card && !CardWriterBusy()) {
        s.spaceUsed = present ? used : 0;
        s.maxSpace = present ? total : 4096;
    }
    if (card && !present)
        SetDlgItemTextA(m_options, IdUsedSoFar, "No card");
    else
        ShowUsedSoFar();
    // Rounds maxSpace to the nearest 1024: 8000 gives (8000+512)/1024 = 8, selecting 8 GB. Any
    // value that rounds to something other than 8, 16 or 32, including 4096 and 0, selects 4 GB.
    const int gb = (s.maxSpace + 512) / 1024;
    // All size radios are cleared first, so exactly one ends up checked.
    for (int id : {IdCard4GB, IdCard8GB, IdCard16GB, IdCard32GB})
        CheckDlgButton(m_options, id, BST_UNCHECKED);
    CheckDlgButton(m_options,
                   gb == 8    ? IdCard8GB
                   : gb == 16 ? IdCard16GB
                   : gb == 32 ? IdCard32GB
                              : IdCard4GB,
                   BST_CHECKED);
}

// Collects the dialog into a CardOptionsChoice and applies it. When the options are taken, the
// dialog hides and the last analysed AVI, if any, is analysed again.
void CardwrightApp::OnOptionsOk() {
    CardOptionsChoice choice;
    choice.P2option = m_choice;
    char letter[16] = {};
    // At most 15 characters plus the NUL are read.
    GetDlgItemTextA(m_options, IdDriveLetter, letter, sizeof letter);
    char read = 0;
    // A letter typed with blanks before it is taken; nothing typed keeps the letter there was.
    if (std::sscanf(letter, " %c", &read) == 1 && std::isalpha(static_cast<unsigned char>(read)))
        choice.driveLetter = char(std::tolower(static_cast<unsigned char>(read)));
    else
        choice.driveLetter = CardClipState().DriveLetter;
    // Sizes are tested from largest down; with none checked the size falls back to 4.
    choice.cardSizeGB = IsDlgButtonChecked(m_options, IdCard32GB)   ? 32
                        : IsDlgButtonChecked(m_options, IdCard16GB) ? 16
                        : IsDlgButtonChecked(m_options, IdCard8GB)  ? 8
                                                                    : 4;
    choice.reset = m_reset;
    // Refused, after its message, while a job runs: the dialog stays.
    if (!ApplyCardOptions(choice) && CardWriterBusy())
        return;
    // Past the busy check, the Reset is used up whether the options were applied or refused for
    // another reason.
    m_reset = false;
    ShowWindow(m_options, SW_HIDE);
    // Taken as a copy, so the path stays intact while OpenDocumentFile runs the analysis again.
    const std::string kept = CardAnalysisResult().aviPath;
    if (!kept.empty())
        OpenDocumentFile(kept);
}

INT_PTR CardwrightApp::OptionsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message != WM_COMMAND)
        return FALSE;
    const int id = LOWORD(wParam);
    switch (id) {
    case IdCardMode:
    case IdFolderMode:
        // Only the copy changes; FillOptions then redraws, and in card mode it rereads the drive's
        // space.
        m_choice = id == IdCardMode ? 1 : 0;
        FillOptions();
        return TRUE;
    case IdCard4GB:
    case IdCard8GB:
    case IdCard16GB:
    case IdCard32GB:
        // Checked by hand so that only the pressed size stays checked.
        for (int other : {IdCard4GB, IdCard8GB, IdCard16GB, IdCard32GB})
            CheckDlgButton(dialog, other, other == id ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    case IdReset:
        // Space and clip numbers start again when OK takes the options; Cancel forgets the Reset.
        m_reset = true;
        // Only the display shows the reset for now.
        ShowUsedSoFar();
        return TRUE;
    case IdConfigureQuenlith:
        OpenQuenlithConfiguration();
        return TRUE;
    case IdOk:
        OnOptionsOk();
        return TRUE;
    case IdCancel:
        // Cancel hides without applying; the next OnOptions sets m_choice and m_reset afresh.
        ShowWindow(dialog, SW_HIDE);
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR CardwrightApp::ProgressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message != WM_COMMAND)
        return FALSE;
    switch (LOWORD(wParam)) {
    case IdStop:
        // The worker ends at its next frame; hiding now does not wait for it, and PollJob collects
        // it later.
        RequestCardStop();
        ShowWindow(dialog, SW_HIDE);
        return TRUE;
    case IdCancel: // closing the dialog only hides it
        ShowWindow(dialog, SW_HIDE);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace cardwright

// Cardwright's windows as records of the headless window model: the main frame and its view, the
// three modeless dialogs made from registered templates (the main dialog with the analysis report,
// the options and the progress dialog) and the modal About box. The dialogs' procedures do what the
// program's buttons do; tests and the command line press the buttons through the model.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>
#include <utility>

#include "WelcomeView.h"
#include "winapi/dialog.h"
#include "winapi/window.h"

namespace cardwright {

// Control and command ids of the program's resources (a dialog's ids are its own).
enum ControlId : int {
    IdOk = 1,
    IdCancel = 2,
    // PROP_DIALOG
    IdStart = 1,
    IdReport = 1010,
    // OPTIONS_DIALOG
    IdNowCreating = 1003,
    IdUsedSoFar = 1004,
    IdReset = 1005,
    IdDriveLetter = 1009,
    IdCardMode = 1010,
    IdFolderMode = 1011,
    IdConfigureQuenlith = 1012,
    IdCard4GB = 1028,
    IdCard8GB = 1030,
    IdCard16GB = 1031,
    IdCard32GB = 1032,
    // PROGRESS_DIALOG
    IdProgressBar = 1006,
    IdProgressText = 1007,
    IdStop = 1009,
    // About box
    IdVersion = 1013,
    // Menu 128 and the main dialog's Options button
    IdOptions = 32771,
    IdFileOpen = 57601,
    IdAbout = 57664,
    IdExit = 57665,
    // The frame's view
    IdViewPane = 0xE900,
};

// Menu 128: each top-level entry with its items (id, text).
struct MenuEntry {
    const char* title;
    std::initializer_list<std::pair<int, const char*>> items;
};
extern const MenuEntry MainMenu[3];

constexpr const char* AppTitle = "Quenlith Cardwright";
constexpr const char* AboutVersion = "Version 3.2";
constexpr const char* ConfigureDriverName = "quenlithApex.dll";

// The picture "WELCOME" the view shows: made once, kept for the life of the process.
HBITMAP WelcomeBitmap();

// The module the program's dialog templates are registered for; RegisterCardwrightTemplates
// registers "PROP_DIALOG", "OPTIONS_DIALOG", "PROGRESS_DIALOG" and the About box "100" (once).
HINSTANCE CardwrightModule();
void RegisterCardwrightTemplates();

// The options dialog's "Config Quenlith": the processor check, then the codec driver opened by its
// file name and asked to show its configuration. False when the driver cannot be opened (after the
// message).
bool OpenQuenlithConfiguration();

// The application: one per process, as the worker it drives.
class CardwrightApp {
public:
    CardwrightApp() = default;
    ~CardwrightApp();
    CardwrightApp(const CardwrightApp&) = delete;
    CardwrightApp& operator=(const CardwrightApp&) = delete;

    // Makes the frame and its view, the named mutex, the main and options dialogs (hidden), starts
    // the engine's DVCPRO HD half and makes the progress dialog (hidden); the progress and the log
    // of the worker go to the progress dialog from then on.
    bool InitInstance();

    // The analysis of a chosen or dropped AVI: the main dialog is shown with the report.
    void OpenDocumentFile(const std::string& path);
    // Files dropped on the main window, analysed in turn as if opened (the last one's report stays).
    void OnDropFiles(const std::vector<std::string>& paths);
    // "Open": the file-open dialog for AVIs; the chosen file is analysed. False when it was cancelled.
    bool OnFileOpen();
    // Menu commands and the main dialog's buttons by id; false for an id the program does not know.
    bool OnCommand(int id);

    // The worker's progress, as the progress dialog shows it (shown on its first report).
    void ReportProgress(const std::string& text, int percent);
    // Hides the progress dialog once the worker has ended; answers whether one still runs.
    bool PollJob();

    HWND Frame() const { return m_frame; }
    HWND View() const { return m_view.Window(); }
    HWND PropDialog() const { return m_prop; }
    HWND OptionsDialog() const { return m_options; }
    HWND ProgressDialog() const { return m_progress; }
    int ProgressPosition() const {
        return int(SendDlgItemMessageA(m_progress, IdProgressBar, PBM_GETPOS, 0, 0));
    }
    bool ExitRequested() const { return m_exit; }
    // The card mode the options dialog shows (1 card, 0 folder), a copy of the stored one until OK.
    int OptionsChoice() const { return m_choice; }

    // The dialogs' procedures.
    INT_PTR PropProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OptionsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR ProgressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

private:
    void OnOptions();
    void FillOptions();
    void ShowUsedSoFar();
    void OnOptionsOk();

    HWND m_frame = nullptr;
    WelcomeView m_view;
    HWND m_prop = nullptr;
    HWND m_options = nullptr;
    HWND m_progress = nullptr;
    HANDLE m_mutex = nullptr;
    int m_choice = 0;
    bool m_reset = false;
    bool m_exit = false;
};

} // namespace cardwright

// The converter's windows as records of the headless window model: the main frame and its view, the
// modeless main panel, options panel and progress window, and the About box. Texts, ids, captions
// and visibility live in the model; the states the model does not keep (check marks, the progress
// bar's position) live in the panel's record.
#pragma once

#include <initializer_list>
#include <map>
#include <mutex>
#include <string>

#include "ConvertOptions.h"
#include "WelcomeView.h"
#include "winapi/dialog.h"
#include "winapi/sync.h"
#include "winapi/window.h"

namespace clipforge {

// Control ids of the program's resources.
enum ControlId : int {
    IdOk = 1,
    IdCancel = 2,
    IdStart = 1,
    IdClose = 2,
    IdProgressBar = 1006,
    IdProgressText = 1007,
    IdStop = 1009,
    IdLog = 1010,
    IdConfigureQuenlith = 1012,
    IdAlwaysRemove = 1013,
    IdNeverRemove = 1014,
    IdAskRemove = 1015,
    IdOutputFolder = 1016,
    IdBrowse = 1017,
    IdSetFrameRate = 1019,
    IdDesiredFrameRate = 1022,
    IdVersion = 1023,
    IdUseQuenlithForSD = 1026,
    IdHalfSizeProxy = 1027,
    IdQuarterSizeProxy = 1028,
    IdOptions = 32771,
    IdClear = 32772,
    IdFileOpen = 57601,
    IdAbout = 57664,
    IdExit = 57665,
    IdViewPane = 0xE900,
};

struct ControlSpec {
    int id;
    const char* className;
    const char* text;
};

// A dialog made from a table of controls, shown and hidden as a whole.
class DialogPanel {
public:
    DialogPanel() = default;
    ~DialogPanel();
    DialogPanel(const DialogPanel&) = delete;
    DialogPanel& operator=(const DialogPanel&) = delete;

    bool Create(const char* caption, std::initializer_list<ControlSpec> controls);
    HWND Window() const { return m_window; }
    HWND Item(int id) const { return GetDlgItem(m_window, id); }
    void Show(bool show);
    bool IsShown() const { return m_window && IsWindowVisible(m_window); }
    void BringToTop();

    void SetItemText(int id, const std::string& text);
    std::string ItemText(int id) const;
    void SetCaption(const std::string& text);
    std::string Caption() const;
    void SetCheck(int id, bool checked);
    bool IsChecked(int id) const;

private:
    HWND m_window = nullptr;
    mutable std::mutex m_lock;
    std::map<int, bool> m_checks;
};

// "PROP_DIALOG": the log and the Start, Options, Clear and Close buttons.
class CPropDlg : public DialogPanel {
public:
    bool Create();
};

// "PROP_DIALOG" keeps its log box scrolled so that the last line shows.
void ScrollToLastLine(HWND edit);

// "OPTIONS_DIALOG".
class COptionsDlg : public DialogPanel {
public:
    bool Create();
    // OK: refused with its message while a conversion runs (false, the options unchanged); else the
    // controls go into options, are stored (SaveConverterOptions) and the panel hides.
    bool OnOK(bool busy, PanelOptions& options);
    void OnCancel();
    void Fill(const PanelOptions& options);
    // The options the controls show; what the panel has no control for comes from base.
    PanelOptions Take(const PanelOptions& base) const;

private:
    // The drop-down 1022's rates; any typed text stays besides them.
    bool FillFrameRates();
};

// "PROGRESS_DIALOG": text 1007, bar 1006 (0-100), Stop.
class CProgressDlg : public DialogPanel {
public:
    static constexpr const char* InitialCaption = "Clipforge Progress";
    bool Create();
    void SetPosition(int percent);
    int Position() const;

private:
    mutable std::mutex m_positionLock;
    int m_position = 0;
};

// The picture "WELCOME" the view shows: made once, kept for the life of the process.
HBITMAP WelcomeBitmap();

// The main window (menu and title 128) and its view (bitmap "WELCOME").
class CMainFrame {
public:
    static constexpr int Width = 500;
    static constexpr int Height = 340;
    static constexpr const char* Title = "Quenlith Clipforge";
    CMainFrame() = default;
    ~CMainFrame();
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;
    // The frame, then OnCreate.
    bool Create(CPropDlg& panel, COptionsDlg& options);
    // The view, the named mutex, and the main and options panels as hidden top-level windows.
    bool OnCreate(CPropDlg& panel, COptionsDlg& options);
    // E&xit: the frame and its view go.
    void Close();
    HWND Window() const { return m_frame; }
    HWND View() const { return m_view.Window(); }
    WelcomeView& ChildView() { return m_view; }

private:
    HWND m_frame = nullptr;
    WelcomeView m_view;
    // The named mutex "QuenlithClipforge", held while the window lives.
    HANDLE m_mutex = nullptr;
};

// Menu 128: each top-level entry with its items (id, text).
struct MenuEntry {
    const char* title;
    std::initializer_list<std::pair<int, const char*>> items;
};
extern const MenuEntry MainMenu[3];

// The About box's texts.
struct CAboutDlg {
    static constexpr const char* Caption = "About Clipforge";
    static constexpr const char* Version = "Version 3.8.0";
    static constexpr const char* HelpLine = "Help: see the README that comes with the suite";
    static constexpr const char* MakerLine = "Orvane Clipforge - P2 MXF to Quenlith AVI";
    // Shows the box (modal: it is created, filled and closed again here, as nobody clicks).
    static int DoModal(HWND owner);
};

} // namespace clipforge

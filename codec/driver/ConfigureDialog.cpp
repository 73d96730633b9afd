/*
 * Builds and runs the codec's configuration dialog and its About box, with dialog templates
 * registered in memory rather than loaded from resources. ConfigureDialog loads the driver
 * settings and opens the "Configure" dialog, passing the settings object's address as the init
 * parameter. On WM_INITDIALOG, ConfigureDlgProc keeps that address in the window's user data, and
 * SetupOptionPages places the General and Advanced pages inside a tab holder. All objects of one
 * run live in a single static ConfigureRun; an existing holder marks a run in progress, and
 * ConfigureDialog releases everything once the dialog box returns. OK validates the output folder,
 * copies both pages into the settings and then saves them; Cancel is refused without a folder and
 * saves only when no folder is stored yet.
 */
#include "ConfigureDialog.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "CodecMessage.h"
#include "DriverState.h"
#include "QuenlithSettings.h"
#include "RegistryValues.h"
#include "Tabs.h"
#include "WindowHelpers.h"

namespace {

// Control ids shared by the templates below and the handlers. The General and Advanced pages reuse
// the same Browse id, and each page's OnCommand handles it for its own window.
constexpr int TabsControl = 1093;
constexpr int VersionStatic = 1020;
constexpr int BitmapControl = 1056;
constexpr int OutputFolderEdit = 1074;
constexpr int BrowseButton = 1075;
constexpr int ProxyFolderEdit = 1099;
// Folder text equal to this counts as unconfigured in Validate, the same as empty text.
const char* const MustConfigure = "Must Configure";

using IntGetter = int (QuenlithSettings::*)();
using IntSetter = void (QuenlithSettings::*)(int);

// The GENERAL page's check boxes and the settings they show.
struct CheckSetting {
    // One row links a check box id to a getter and setter member pointer, so LoadControls and
    // SaveControls walk the same table and cannot disagree about which box holds which setting.
    int id;
    IntGetter get;
    IntSetter set;
};
// clang-format off
const CheckSetting GeneralChecks[] = {
    {1078, &QuenlithSettings::GetSelfContainedAvi, &QuenlithSettings::SetSelfContainedAvi},
    {1079, &QuenlithSettings::GetNative,           &QuenlithSettings::SetNative},
    {1084, &QuenlithSettings::GetNoRecompress,     &QuenlithSettings::SetNoRecompress},
    {1080, &QuenlithSettings::GetMarkFrame,        &QuenlithSettings::SetMarkFrame},
    {1081, &QuenlithSettings::GetRotate,           &QuenlithSettings::SetRotate},
    {1085, &QuenlithSettings::GetYuv10BitMode,     &QuenlithSettings::SetYuv10BitMode},
    {1082, &QuenlithSettings::GetBurnTimecode,     &QuenlithSettings::SetBurnTimecode},
    {1083, &QuenlithSettings::GetBurnFilename,     &QuenlithSettings::SetBurnFilename},
    {1086, &QuenlithSettings::GetYuvMarkMode,      &QuenlithSettings::SetYuvMarkMode},
};
// clang-format on
constexpr int AudioFirst = 1087;
// AudioFirst and SlateFirst are the first ids of three consecutive radios whose position 0-2 is
// the stored value; for example, audio tracks 2 checks 1089.
constexpr int SlateFirst = 1090;

struct Tip {
    int id;
    bool asked; // supplied through the tooltip notification
    const char* text;
};
// clang-format off
const Tip GeneralTips[] = {
    {1067, false, "Playback video at maximum quality"},
    {1068, true, "Playback video using a lower quality, or proxy. This mode must be used on lower-end systems like single CPU’s with slower disk drives, especially when editing 1080-line formats"},
    {1074, true, "Select a folder to be used for P2 Cards created by Cardwright, or .qnlt (Quenlith output) files, read documentation for more info."},
    {1075, false, "Click this button to create and/or select the folder for Quenlith output files"},
    {1076, false, "Output to 60i or 60p format when exporting AVI files"},
    {1077, false, "Output to 50i or 50p format when exporting AVI files"},
    {1087, false, "Plug-in will import audio tracks 1 && 2"},
    {1088, false, "Plug-in will import audio tracks 3 && 4"},
    {1089, false, "Plug-in will import four audio tracks"},
    {1090, false, "Plug-in will not create metadata slate frames"},
    {1091, false, "Plug-in will create a metadata slate on frame 1 of each shot"},
    {1092, false, "Plug-in will create a metadata slate on frame 2 of each shot"},
    {1078, true, "Create a self-contained AVI. No lo-res proxy will be used, and you cannot use Quenlith Red. All video data from the MXF file, minus the pulldown or duplicate frames, are copied to the AVI file, and you can then delete the MXF file if desired. The advantages of this method are that the AVI’s are portable from one system to another without copying the MXF files"},
    {1080, true, "Draw a red border when using Quenlith Red but no border in Quenlith Violet. The option serves to mark rendered material that was not done at best resolution, therefore any output which has the the borders present is flagged as ad hoc or preliminary material."},
    {1082, true, "Burn the timecode into the screen for offline editing. Do not use it for a final render unless you are rendering a low-res copy for offline editing. The timecode displayed is always the original timecode from the source file, so the count will jump on cuts or zero out on recompressed frames (such as dissolves). Note that burn-in timecode does not work in Quenlith Red."},
    {1079, true, "Native frame size means the DVCPROHD frames are stored 960 x 720 with the 720-line format, 1280 x 1080 for the 60Hz 1080 line format, and 1440 x 1080 for the 1080- 50Hz line format. This frame size is pixel for pixel the same as the internal DV format encoding. AVC-Intra files are always at native frame size."},
    {1081, true, "Rotates the image 180 degrees (flips it around) for material shot with a 35mm lens adaptor."},
    {1083, true, "Burn in the pathname of the source file on each frame. Use it to show you where the source material is located for the original MXF files.  Note that burn-in source file does not work in Quenlith Red, or with self-contained Quenlith AVI’s."},
    {1084, true, "Create non-recompressed P2 MXF files from MXF source files. Exporting is sped up and image quality is improved because unnecessary recompression is eliminated. See user manual for more details before using this option."},
    {1085, true, "Use 10-bit YUV mode in the plug-in to render higher quality images with fewer banding artifacts. You must restart Vegas for this mode to take effect."},
    {1086, true, "Use YUV mark mode, mark the frames with 'YUV-10' in the corner to show that the 10-bit YUV mode is working"},
};
// Id 1075 appears again here because both pages' Browse buttons share it; each table is added to
// its own page window only.
const Tip ProxyTips[] = {
    {1094, true, "Create a proxy file when importing AVC-Intra with the plug-in. Use the proxy to get faster playback but with lower-quality video."},
    {1096, true, "Put the word 'PROXY' in the corner of the frame when the proxy is used."},
    {1099, true, "This is the folder where proxy files are stored. If this selection is blank, by default the proxy files are stored in the PROXY folder of the source P2 file structure."},
    {1075, true, "Select a folder to store the proxy files are stored. By default the proxy files are stored in the PROXY folder of the source P2 file structure."},
    {1095, true, "Create proxy frames at 1/2 the original frame size."},
    {1097, true, "Check to use BT.709 color for best results exporting P2 MXF files or switching between YUV and RGB mode"},
    {1098, true, "Check to Hide Quenlith Apex Config Dialog when starting Vegas"},
};
// clang-format on

// What one run of the dialog owns; everything goes when the run ends.
struct ConfigureRun {
    // Created by ConfigureDialog before the dialog box opens, so SetupOptionPages can rely on it;
    // while it exists, a second ConfigureDialog call returns at once.
    std::unique_ptr<ORVTabCtrl> holder;
    std::unique_ptr<DlgOptionsGeneral> general;
    std::unique_ptr<DlgOptionsProxy> proxy;
    // Created by the first colour message and deleted by ConfigureDialog after the dialog returns,
    // so every control of one run shares a single brush.
    HBRUSH brush = nullptr;
};

// Function-local static, so both dialog procedures, SetupOptionPages and ConfigureDialog all work
// on the same run.
ConfigureRun& Run() {
    static ConfigureRun run;
    return run;
}

void Check(HWND page, int id, bool on) {
    CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED);
}

bool Checked(HWND page, int id) {
    return IsDlgButtonChecked(page, id) == BST_CHECKED;
}

// The buffer holds capacity characters plus the terminator, and the result is cut to the count
// GetDlgItemTextA returns. With capacity 255, longer text is truncated, and a failed read (count
// 0) gives an empty string.
std::string ItemText(HWND page, int id, int capacity) {
    std::string text(static_cast<size_t>(capacity) + 1, '\0');
    const UINT n = GetDlgItemTextA(page, id, text.data(), capacity + 1);
    text.resize(n);
    return text;
}

// The position of the checked radio among three, or -1.
int CheckedOfThree(HWND page, int first) {
    // The first checked radio in id order wins, so a group with two checked radios reports the
    // lower one.
    for (int i = 0; i < 3; ++i)
        if (Checked(page, first + i))
            return i;
    return -1;
}

void AddTips(ORVTools& tools, HWND page, const Tip* tips, size_t count) {
    // Each call sets the width before adding the tips, so every page that calls this gets the same
    // 300-pixel limit.
    tools.SetMaxTipWidth(300);
    for (size_t i = 0; i < count; ++i)
        tools.Add(page, tips[i].id, tips[i].text, tips[i].asked);
}

winapi::DialogControl Radio(int id, const char* text, int x, int y, int width, bool first = false) {
    // With first set, WS_GROUP starts a new group, so auto radio buttons clear each other only
    // within their own three; each group's first radio must pass true.
    return {"Button", text, id, BS_AUTORADIOBUTTON | WS_TABSTOP | (first ? WS_GROUP : 0), x, y, width, 18};
}
winapi::DialogControl CheckBox(int id, const char* text, int x, int y, bool hidden = false) {
    // Every check box starts its own group. A hidden box is still created, so the proxy page can
    // check and read 1095 even though it is never shown.
    return {"Button", text, id, BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, x, y, 220, 18, hidden};
}
winapi::DialogControl Group(const char* text, int x, int y, int width, int height, bool hidden = false) {
    // Group boxes get id 0, since no handler looks them up.
    return {"Button", text, 0, BS_GROUPBOX | WS_GROUP, x, y, width, height, hidden};
}

} // namespace

HINSTANCE DriverModule() {
    // The address of a function-local static is the same on every call, so templates registered
    // under this handle are found again by DialogBoxParamA calls made with it.
    static int anchor;
    return reinterpret_cast<HINSTANCE>(&anchor);
}

void RegisterConfigureTemplates() {
    static std::once_flag once;
    // call_once means the Configure dialog and the About box can both ask for registration, from
    // any thread, and the templates are added only once.
    std::call_once(once, [] {
        HINSTANCE module = DriverModule();
        winapi::DialogTemplate configure{"Configure", "Orvane Quenlith Apex Settings", 520, 560, {}, false};
        configure.controls = {
            {"Static", "", BitmapControl, SS_BITMAP, 10, 10, 500, 50},
            {"Static", "", VersionStatic, SS_CENTER, 10, 66, 500, 20},
            {"TABS", "", TabsControl, WS_TABSTOP, 10, 92, 500, 418},
            {"Button", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 330, 522, 80, 26},
            {"Button", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 420, 522, 80, 26},
        };
        winapi::RegisterDialogTemplate(module, configure);

        winapi::DialogTemplate general{"GENERAL", "General Options", 480, 372, {}, true};
        general.controls = {
            Group("Default System", 10, 4, 225, 72),
            Radio(1067, "Quenlith Apexviolet (Max Quality)", 20, 24, 210, true),
            Radio(1068, "Quenlith Red (Low Res Proxy)", 20, 48, 210),
            Group("Output Folder", 245, 4, 225, 72),
            {"Edit", "", OutputFolderEdit, WS_TABSTOP | WS_BORDER, 255, 22, 205, 22},
            {"Button", "Browse", BrowseButton, BS_PUSHBUTTON | WS_TABSTOP, 380, 48, 80, 22},
            Radio(1076, "60i/60p", 20, 86, 100, true),
            Radio(1077, "50i/50p", 130, 86, 100),
            Group("Audio", 10, 112, 225, 92),
            Radio(1087, "Import tracks  1 && 2", 20, 130, 210, true),
            Radio(1088, "Import tracks  3 && 4", 20, 154, 210),
            Radio(1089, "Import all 4 tracks", 20, 178, 210),
            Group("Slate", 245, 112, 225, 92),
            Radio(1090, "None", 255, 130, 210, true),
            Radio(1091, "On Frame 1", 255, 154, 210),
            Radio(1092, "On Frame 2", 255, 178, 210),
            CheckBox(1078, "Make self-contained AVI", 20, 216),
            CheckBox(1079, "Native Frame Size", 20, 244),
            CheckBox(1084, "Suppress Recomp", 20, 272),
            CheckBox(1080, "Mark Red/Yellow/Green", 20, 300),
            CheckBox(1081, "Rotate Image 180", 20, 328),
            CheckBox(1085, "10-bit YUV mode", 255, 216),
            CheckBox(1082, "Burn in Timecode", 255, 244),
            CheckBox(1083, "Burn in Source File", 255, 272),
            CheckBox(1086, "Mark YUV mode", 255, 300),
        };
        winapi::RegisterDialogTemplate(module, general);

        winapi::DialogTemplate proxy{"PROXY", "Advanced Options", 480, 372, {}, true};
        proxy.controls = {
            Group("Output Folder", 10, 4, 460, 72),
            {"Edit", "", ProxyFolderEdit, WS_TABSTOP | WS_BORDER, 20, 22, 440, 22},
            {"Button", "Browse", BrowseButton, BS_PUSHBUTTON | WS_TABSTOP, 380, 48, 80, 22},
            CheckBox(1094, "Use MXF Proxies in Plug-in", 20, 92),
            CheckBox(1096, "Mark Proxy Frames", 20, 120),
            CheckBox(1097, "Use BT.709 Color", 20, 148),
            CheckBox(1098, "Hide This Dialog at Startup", 20, 176),
            Group("Encoded Frame Size", 245, 86, 225, 52, true),
            CheckBox(1095, "Use 1/2 size proxy frames", 255, 106, true),
        };
        winapi::RegisterDialogTemplate(module, proxy);

        winapi::DialogTemplate about{"About", "Orvane Quenlith Settings", 360, 220, {}, false};
        about.controls = {
            {"Static", "", 163, SS_BITMAP, 10, 10, 340, 50},
            {"Static",
             "Orvane Quenlith Apex\nDVCPRO, DVCPRO50, DVCPRO HD and AVC-Intra codec, version 1.0\n"
             "See the Quenlith documentation for help.",
             -1, SS_CENTER, 10, 70, 340, 90},
            {"Button", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 140, 176, 80, 26},
        };
        winapi::RegisterDialogTemplate(module, about);
    });
}

// Page number 1 with no parameter: this page always reads and writes DriverSettings() itself,
// never the pointer given to the dialog.
DlgOptionsGeneral::DlgOptionsGeneral(HINSTANCE instance, HWND parent)
    : ORVDialog(instance, "GENERAL", parent, 1, 0) {}

LRESULT DlgOptionsGeneral::OnInitDialog() {
    // ConfigureDialog passes DriverSettings() to the dialog, so this reads the same object the OK
    // handler saves into.
    LoadControls(DriverSettings());
    SetFocus(GetDlgItem(m_window, OutputFolderEdit));
    return 0;
}

void DlgOptionsGeneral::OnCommand(int id) {
    if (id != BrowseButton)
        return;
    ORVString path;
    // The chosen folder goes into the settings and the edit box right away; SaveControls writes
    // the edit box text again on OK, so a later manual edit wins.
    if (BrowseForFolder(path, "Select Output Folder", 0, 0)) {
        DriverSettings().SetOutputFolder(path.GetText());
        SetDlgItemTextA(m_window, OutputFolderEdit, path.GetText());
    }
}

// The button argument is ignored, so OK and Cancel are checked alike. Returns 1 for usable folder
// text; otherwise it shows the box, puts focus back on the folder edit and returns 0.
int DlgOptionsGeneral::Validate(int) {
    const std::string folder = ItemText(m_window, OutputFolderEdit, 255);
    if (!folder.empty() && folder != MustConfigure)
        return 1;
    MessageBoxA(m_window, "Must Configure Output Folder to use Quenlith", "Quenlith Apex",
                MB_OK | MB_SYSTEMMODAL);
    SetFocus(GetDlgItem(m_window, OutputFolderEdit));
    return 0;
}

void DlgOptionsGeneral::LoadControls(QuenlithSettings& s) {
    Check(m_window, 1067, s.GetMaxQuality() != 0);
    Check(m_window, 1068, s.GetBlocky() != 0);
    SetDlgItemTextA(m_window, OutputFolderEdit, s.GetOutputFolder().GetText());
    // Both are read separately, so stored values can leave both radios or neither checked;
    // SaveControls then stores 50i whenever 60i is unchecked.
    Check(m_window, 1076, s.GetOutput60i() != 0);
    Check(m_window, 1077, s.GetOutput50i() != 0);
    const int tracks = s.GetAudioTracks();
    const int slate = s.GetSlateFlag();
    // A stored value outside 0-2 leaves all three radios of that group unchecked, which
    // SaveControls takes as a sign to keep the stored value.
    for (int i = 0; i < 3; ++i) {
        Check(m_window, AudioFirst + i, tracks == i);
        Check(m_window, SlateFirst + i, slate == i);
    }
    for (const CheckSetting& c : GeneralChecks)
        Check(m_window, c.id, (s.*c.get)() != 0);
    // Tooltips are added each time the controls are loaded, after their values are set.
    AddTips(m_tools, m_window, GeneralTips, std::size(GeneralTips));
}

void DlgOptionsGeneral::SaveControls(QuenlithSettings& s) {
    // Either choice turns the first-AC and Green modes off; only the registry sets them.
    const bool maxQuality = Checked(m_window, 1067);
    s.SetMaxQuality(maxQuality ? 1 : 0);
    s.SetGreen(0);
    s.SetFirstAC(0);
    // Blocky is always the inverse of max quality, so with neither radio checked the proxy mode is
    // stored as on.
    s.SetBlocky(maxQuality ? 0 : 1);
    const bool sixty = Checked(m_window, 1076);
    s.SetOutput60i(sixty ? 1 : 0);
    // With neither radio checked, sixty is false and 50i is stored as 1.
    s.SetOutput50i(sixty ? 0 : 1);
    // A group with no radio checked (a stored number outside 0-2) keeps its stored value.
    if (const int tracks = CheckedOfThree(m_window, AudioFirst); tracks >= 0)
        s.SetAudioTracks(tracks);
    if (const int slate = CheckedOfThree(m_window, SlateFirst); slate >= 0)
        s.SetSlateFlag(slate);
    for (const CheckSetting& c : GeneralChecks)
        (s.*c.set)(Checked(m_window, c.id) ? 1 : 0);
    // Written last and read with the same 255-character limit as Validate, so the stored folder is
    // the text that passed validation.
    s.SetOutputFolder(ItemText(m_window, OutputFolderEdit, 255).c_str());
}

DlgOptionsProxy::DlgOptionsProxy(HINSTANCE instance, HWND parent, QuenlithSettings* settings)
    : ORVDialog(instance, "PROXY", parent, 2, reinterpret_cast<LONG_PTR>(settings)) {}

QuenlithSettings& DlgOptionsProxy::Settings() const {
    // A null parameter falls back to the driver's own settings object.
    return m_param ? *reinterpret_cast<QuenlithSettings*>(m_param) : DriverSettings();
}

LRESULT DlgOptionsProxy::OnInitDialog() {
    QuenlithSettings& s = Settings();
    Check(m_window, 1094, s.GetUseProxy() != 0);
    Check(m_window, 1096, s.GetProxyMarkFrame() != 0);
    SetDlgItemTextA(m_window, ProxyFolderEdit, s.GetProxyOutputFolder().GetText());
    // Checked whenever ProxyFrameSize is anything other than "1". Apply writes "1/2" when it is
    // checked and "1" when it is not, so any other stored text shows as half size and becomes
    // "1/2" on OK.
    Check(m_window, 1095, !s.IsValue("ProxyFrameSize", "1"));
    Check(m_window, 1097, s.IsValue("Use709Color", "1"));
    Check(m_window, 1098, s.IsValue("HideConfigDialog", "1"));
    AddTips(m_tools, m_window, ProxyTips, std::size(ProxyTips));
    return 0;
}

void DlgOptionsProxy::OnCommand(int id) {
    if (id != BrowseButton)
        return;
    ORVString path;
    if (BrowseForFolder(path, "Select Output Folder for Proxy files", 0, 0)) {
        Settings().SetProxyOutputFolder(path.GetText());
        // The edit box is filled from the settings rather than the chosen path, so it shows
        // exactly what the setter kept.
        SetDlgItemTextA(m_window, ProxyFolderEdit, Settings().GetProxyOutputFolder().GetText());
    }
}

// Only writes into the settings object; storing happens in ConfigureDialog after the dialog ends
// with IDOK. The proxy folder is read with a 254-character limit, while the General page's folder
// uses 255.
void DlgOptionsProxy::Apply() {
    QuenlithSettings& s = Settings();
    s.SetUseProxy(Checked(m_window, 1094) ? 1 : 0);
    s.SetProxyMarkFrame(Checked(m_window, 1096) ? 1 : 0);
    s.SetProxyFrameSize(Checked(m_window, 1095) ? "1/2" : "1");
    s.SetProxyOutputFolder(ItemText(m_window, ProxyFolderEdit, 254).c_str());
    // Stored under the same keys OnInitDialog tests with IsValue, as 1 or 0.
    s.SetInt("Use709Color", Checked(m_window, 1097) ? 1 : 0);
    s.SetInt("HideConfigDialog", Checked(m_window, 1098) ? 1 : 0);
}

// Needs run.holder already made. The holder takes the placeholder TabsControl's rectangle, the
// pages are created as children of the dialog, and the holder is initialised and coloured before
// the pages are added; page numbers start at 1, so SelectPage(1) shows the General page.
void SetupOptionPages(HWND dialog, QuenlithSettings* settings) {
    ConfigureRun& run = Run();
    HINSTANCE module = DriverModule();
    RECT bounds{};
    GetWindowRectInParent(GetDlgItem(dialog, TabsControl), &bounds);
    run.holder->SetParentWindow(dialog);
    run.holder->SetBounds(bounds);
    run.general = std::make_unique<DlgOptionsGeneral>(module, dialog);
    run.general->Create();
    run.general->SetColors(ConfigureBackground, ConfigureText);
    run.proxy = std::make_unique<DlgOptionsProxy>(module, dialog, settings);
    run.proxy->Create();
    run.proxy->SetColors(ConfigureBackground, ConfigureText);
    run.holder->Init();
    run.holder->SetBkColor(ConfigureBackground);
    run.holder->SetBorderColor(ConfigureText);
    run.holder->SetTextColor(ConfigureText);
    run.holder->AddPage("General Options", run.general.get());
    run.holder->AddPage("Advanced Options", run.proxy.get());
    run.holder->SelectPage(1);
}

INT_PTR ConfigureDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ConfigureRun& run = Run();
    switch (message) {
    case WM_INITDIALOG:
        // The settings address from DialogBoxParamA is kept so WM_COMMAND can find it later;
        // WM_INITDIALOG itself returns 0.
        SetWindowLongPtrA(window, GWLP_USERDATA, lParam);
        SetDlgItemTextA(window, VersionStatic, "Orvane Quenlith Apex 1.0");
        SetupOptionPages(window, reinterpret_cast<QuenlithSettings*>(lParam));
        CenterWindow(window);
        return 0;
    case WM_CLOSE:
        // Closing the window becomes a posted Cancel, so it goes through the same folder check as
        // the Cancel button.
        PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
        return 1;
    case WM_COMMAND: {
        auto* settings = reinterpret_cast<QuenlithSettings*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (!settings)
            settings = &DriverSettings();
        if (LOWORD(wParam) == IDOK) {
            // A failed check leaves the dialog open, and the message still counts as handled.
            if (run.general && run.general->Validate(IDOK)) {
                run.general->SaveControls(*settings);
                if (run.proxy)
                    run.proxy->Apply();
                // ConfigureDialog saves the settings after this returns IDOK.
                EndDialog(window, IDOK);
            }
            return 1;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            // The codec cannot work without an output folder, so Cancel is refused like OK until one
            // is given. Closing the window posts Cancel too; a run without a user (the window model
            // ends a dialog that refuses to close) still gets out, storing nothing.
            if (run.general && !run.general->Validate(IDCANCEL))
                return 1;
            // A first run stores the settings as they are, folder included.
            ORVString stored;
            if (run.general && !*RegReadString("OutputFolder", stored))
                settings->Save();
            EndDialog(window, IDCANCEL);
            return 1;
        }
        if (LOWORD(wParam) == TabsControl && run.holder) {
            // The code takes the low word of lParam as a zero-based tab index and adds 1 for the
            // holder's numbering; for example, index 1 selects page 2, the Advanced page.
            run.holder->SelectPage(LOWORD(static_cast<uintptr_t>(lParam)) + 1);
            return 1;
        }
        return 0;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG:
        // The dialog background only gets the brush, while controls also get the light text
        // colour; all four messages draw text transparently over the same brush.
        if (message != WM_CTLCOLORDLG)
            SetTextColor(reinterpret_cast<HDC>(wParam), ConfigureText);
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        if (!run.brush)
            run.brush = CreateSolidBrush(ConfigureBackground);
        // The brush belongs to the run and is returned on every message, never deleted here.
        return reinterpret_cast<INT_PTR>(run.brush);
    default:
        return 0;
    }
}

INT_PTR AboutDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return 1;
    // Unlike the Configure dialog, this answers 0 to WM_CLOSE; the posted Cancel then ends the
    // box.
    case WM_CLOSE:
        PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            // OK and Cancel both end the box, with their own id as the result.
            EndDialog(window, LOWORD(wParam));
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

LRESULT ConfigureDialog(HWND parent) {
    RegisterConfigureTemplates();
    RegisterTabsClass(DriverModule());
    ConfigureRun& run = Run();
    if (run.holder)
        return IDCANCEL; // one dialog at a time per process
    // Made before the dialog so SetupOptionPages finds it during WM_INITDIALOG; its existence also
    // blocks a second run until the reset below.
    run.holder = std::make_unique<ORVTabCtrl>(TabsControl);
    QuenlithSettings& settings = DriverSettings();
    // Loaded first, so both pages show the stored values when they initialise.
    settings.Load();
    // Blocks until EndDialog. The result is IDOK, IDCANCEL or a failure value from
    // DialogBoxParamA.
    const INT_PTR result = DialogBoxParamA(DriverModule(), "Configure", parent, ConfigureDlgProc,
                                           reinterpret_cast<LPARAM>(&settings));
    // The dialog's windows are gone; its pages, holder and brush go with them.
    run.general.reset();
    run.proxy.reset();
    run.holder.reset();
    // Cleared so the next run's first colour message creates a fresh brush.
    if (run.brush) {
        DeleteObject(run.brush);
        run.brush = nullptr;
    }
    if (result == IDOK)
        return settings.Save() ? TRUE : FALSE;
    return result;
}

LRESULT ShowAboutBox(HWND owner) {
    // Only the templates are needed here; the About box has no tab strip, so the tabs class is not
    // registered.
    RegisterConfigureTemplates();
    return DialogBoxParamA(DriverModule(), "About", owner, AboutDlgProc, 0);
}

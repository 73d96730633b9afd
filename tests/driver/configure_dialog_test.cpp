// The codec's configuration dialog, run as a user would through the dialog script hook: what each
// control stores, OK and Cancel, the output-folder check, the tab strip switching pages, the tooltip
// hand-over, pictures of both pages, and nothing left behind after a run. The stored values are
// read back by the settings tool, another process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CodecMessage.h"
#include "DialogPages.h"
#include "ConfigureDialog.h"
#include "DriverState.h"
#include "QuenlithSettings.h"
#include "RegistryValues.h"
#include "Tabs.h"
#include "driver_test_support.h"
#include "temp_folder.h"
#include "winapi/drives.h"
#include "winapi/debugout.h"
#include "winapi/dialog.h"
#include "winapi/msgbox.h"
#include "winapi/png.h"
#include "winapi/registry.h"

namespace {

// Registering at static-initialization time lets gtest set the registry environment up before the
// first test and tear it down after the last; the returned pointer is not used again.
testing::Environment* const registryEnvironment =
    testing::AddGlobalTestEnvironment(new drivertest::RegistryEnvironment);

using Values = std::map<std::string, std::string>;

// Every stored setting, as another process reads it.
Values StoredSettings() {
    int status = -1;
    // stderr is thrown away, so only the tool's printed settings are parsed, never its warnings.
    const std::string text =
        testtools::RunCommand(std::string(QUENLITH_SETTINGS_TOOL) + " 2>/dev/null", &status);
    Values values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A line is kept only if it holds " = " and has no colon anywhere, so any line with a
        // colon is skipped, even one whose value contains a colon. The value is everything after
        // the three-character separator: "Rotate = 1" gives values["Rotate"] = "1". A repeated
        // name keeps its last value.
        const size_t eq = line.find(" = ");
        if (eq != std::string::npos && line.find(':') == std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return values;
}

// A known state of every setting in the registry, different from what each control sets.
Values StoreBaseline() {
    QuenlithSettings s;
    // Defaults come first so that any setting not named below still has a known value before Save.
    s.SetDefaults();
    s.SetOutputFolder("/work/out");
    s.SetMaxQuality(1);
    s.SetBlocky(0);
    s.SetGreen(1);
    s.SetFirstAC(1);
    s.SetOutput60i(1);
    s.SetOutput50i(0);
    s.SetAudioTracks(0);
    s.SetSlateFlag(0);
    // Thirteen flags are cleared here. With OutputFolder, MaxQuality, Blocky, Green, FirstAC,
    // Output60i, Output50i, AudioTracks and SlateFlag above and the two proxy strings below, that
    // makes the 24 settings the OK test asserts.
    for (const char* name :
         {"Native", "SelfContainedAvi", "MarkFrame", "Rotate", "BurnTimecode", "BurnFilename", "NoRecompress",
          "Yuv10BitMode", "YuvMarkMode", "UseProxy", "ProxyMarkFrame", "Use709Color", "HideConfigDialog"})
        s.SetInt(name, 0);
    s.SetProxyFrameSize("1");
    s.SetProxyOutputFolder("");
    // The baseline returned is what the other process reads back after Save, not what this object
    // holds, so comparisons later are made between like and like.
    s.Save();
    return StoredSettings();
}

// While alive, this makes the given script act on each dialog that opens. The destructor puts the
// previous script back even when a test leaves its scope early.
struct ScriptGuard {
    explicit ScriptGuard(winapi::DialogScript s) { m_previous = winapi::SetDialogScript(std::move(s)); }
    ~ScriptGuard() { winapi::SetDialogScript(m_previous); }
    winapi::DialogScript m_previous;
};

// Every message box is recorded here instead of being shown, and is answered with IDOK. The lambda
// captures this, so a BoxGuard must stay where it was built; a copy or move would leave the sink
// writing into the old object.
struct BoxGuard {
    BoxGuard() {
        m_previous = winapi::SetMessageBoxSink([this](const winapi::MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
    }
    ~BoxGuard() { winapi::SetMessageBoxSink(m_previous); }
    std::vector<winapi::MessageBoxRequest> boxes;
    winapi::MessageBoxSink m_previous;
};

// The control of the dialog's pages with the id (the visible one first).
HWND Control(HWND dialog, int id) {
    // The pages come from GetRelatedWindows. A visible match returns at once, otherwise the first
    // hidden match found is used. If no page has the id, the dialog's own child is looked up,
    // which is nullptr when that is missing too.
    HWND hidden = nullptr;
    for (HWND page : winapi::GetRelatedWindows(dialog))
        if (HWND c = GetDlgItem(page, id)) {
            if (IsWindowVisible(c))
                return c;
            hidden = hidden ? hidden : c;
        }
    return hidden ? hidden : GetDlgItem(dialog, id);
}

void Pump() {
    MSG m;
    // Queued messages are drained without blocking, so whatever a click posted has been handled
    // before the next check runs.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);
}

void ClickTab(HWND dialog, int index) {
    // 1093 is the tab strip, the same id the shell script clicks in.
    HWND strip = GetDlgItem(dialog, 1093);
    RECT r{};
    // The strip hands back the tab's rectangle in screen coordinates, and ScreenToClient turns it
    // into dialog coordinates. The click lands 4 pixels inside the top-left corner, so it hits the
    // tab and not its edge.
    SendMessageA(strip, TABS_GETRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    POINT p{r.left + 4, r.top + 4};
    ScreenToClient(dialog, &p);
    winapi::ClickAt(dialog, p);
    Pump();
}

struct Edit {
    // A Click edit clicks the control and ignores text. A Text edit sets the control's window text
    // to it.
    enum Kind { Click, Text } kind;
    int id;
    std::string text;
};

} // namespace

// Each case starts from the baseline, makes one edit and presses OK. The expected store is the
// baseline plus Green and FirstAC at 0 plus the case's changes. Clicking 1068 sets Blocky 1 and
// MaxQuality 0 together. Clicking 1067, which is already checked with the baseline's MaxQuality 1,
// changes nothing more.
TEST(ConfigureDialog, OkStoresExactlyWhatEachControlEdits) {
    struct Case {
        Edit edit;
        Values changed; // besides Green and FirstAC, which OK always clears
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{Edit::Click, 1068, ""}, {{"Blocky", "1"}, {"MaxQuality", "0"}}},
        {{Edit::Click, 1077, ""}, {{"Output50i", "1"}, {"Output60i", "0"}}},
        {{Edit::Click, 1088, ""}, {{"AudioTracks", "1"}}},
        {{Edit::Click, 1089, ""}, {{"AudioTracks", "2"}}},
        {{Edit::Click, 1091, ""}, {{"SlateFlag", "1"}}},
        {{Edit::Click, 1092, ""}, {{"SlateFlag", "2"}}},
        {{Edit::Click, 1078, ""}, {{"SelfContainedAvi", "1"}}},
        {{Edit::Click, 1079, ""}, {{"Native", "1"}}},
        {{Edit::Click, 1084, ""}, {{"NoRecompress", "1"}}},
        {{Edit::Click, 1080, ""}, {{"MarkFrame", "1"}}},
        {{Edit::Click, 1081, ""}, {{"Rotate", "1"}}},
        {{Edit::Click, 1085, ""}, {{"Yuv10BitMode", "1"}}},
        {{Edit::Click, 1082, ""}, {{"BurnTimecode", "1"}}},
        {{Edit::Click, 1083, ""}, {{"BurnFilename", "1"}}},
        {{Edit::Click, 1086, ""}, {{"YuvMarkMode", "1"}}},
        {{Edit::Click, 1094, ""}, {{"UseProxy", "1"}}},
        {{Edit::Click, 1096, ""}, {{"ProxyMarkFrame", "1"}}},
        {{Edit::Click, 1095, ""}, {{"ProxyFrameSize", "1/2"}}},
        {{Edit::Click, 1097, ""}, {{"Use709Color", "1"}}},
        {{Edit::Click, 1098, ""}, {{"HideConfigDialog", "1"}}},
        {{Edit::Text, 1074, "/media/p2 out"}, {{"OutputFolder", "/media/p2 out"}}},
        {{Edit::Text, 1099, "/media/proxies"}, {{"ProxyOutputFolder", "/media/proxies"}}},
        {{Edit::Click, 1067, ""}, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Failures are tagged with the control id, because every case runs inside this one test.
        SCOPED_TRACE(c.edit.id);
        const Values before = StoreBaseline();
        ASSERT_EQ(before.size(), 24u);
        // The script runs once the dialog is up. It captures c by reference, which stays valid
        // because ConfigureDialog returns before the loop moves on.
        ScriptGuard script([&](HWND dialog) {
            HWND control = Control(dialog, c.edit.id);
            ASSERT_NE(control, nullptr);
            if (c.edit.kind == Edit::Click)
                winapi::ClickControl(control);
            else
                SetWindowTextA(control, c.edit.text.c_str());
            winapi::ClickControl(GetDlgItem(dialog, IDOK));
        });
        // OK ends the run with TRUE, the same value as IDOK, while Cancel ends it with IDCANCEL.
        EXPECT_EQ(ConfigureDialog(nullptr), TRUE);
        Values expected = before;
        expected["Green"] = "0";
        expected["FirstAC"] = "0";
        for (const auto& [name, value] : c.changed)
            expected[name] = value;
        EXPECT_EQ(StoredSettings(), expected);
    }
}

TEST(ConfigureDialog, CancelStoresNothing) {
    const Values before = StoreBaseline();
    ScriptGuard script([](HWND dialog) {
        // A radio choice, a checkbox and the folder text are all edited before Cancel, so each
        // kind of control is shown to be discarded.
        winapi::ClickControl(Control(dialog, 1068));
        winapi::ClickControl(Control(dialog, 1081));
        SetWindowTextA(Control(dialog, 1074), "/elsewhere");
        winapi::ClickControl(GetDlgItem(dialog, IDCANCEL));
    });
    EXPECT_EQ(ConfigureDialog(nullptr), IDCANCEL);
    EXPECT_EQ(StoredSettings(), before);
}

TEST(ConfigureDialog, OkAndCancelAreRefusedWithoutAnOutputFolder) {
    // Four runs: OK and Cancel, each with an empty folder and with the literal text "Must
    // Configure". Each is refused with one box, and focus goes back to the folder field (1074).
    for (int button : {IDOK, IDCANCEL}) {
        for (const char* folder : {"", "Must Configure"}) {
            SCOPED_TRACE(std::string(folder) + (button == IDOK ? " OK" : " Cancel"));
            const Values before = StoreBaseline();
            BoxGuard boxes;
            bool stayedOpen = false;
            size_t boxesWhileOpen = 0;
            ScriptGuard script([&](HWND dialog) {
                SetWindowTextA(Control(dialog, 1074), folder);
                winapi::ClickControl(GetDlgItem(dialog, button));
                // Pumping lets the refusal and its box happen before visibility and the box count
                // are checked.
                Pump();
                stayedOpen = IsWindowVisible(dialog) != FALSE;
                boxesWhileOpen = boxes.boxes.size();
                EXPECT_EQ(GetFocus(), Control(dialog, 1074));
            });
            // Nobody fills the folder in: the window is closed, which is refused the same way, and the
            // run still ends, storing nothing.
            EXPECT_EQ(ConfigureDialog(nullptr), IDCANCEL);
            EXPECT_TRUE(stayedOpen);
            EXPECT_EQ(boxesWhileOpen, 1u);
            // Two boxes in all: one for the button press, one when the window is closed at the end
            // of the script.
            ASSERT_EQ(boxes.boxes.size(), 2u);
            for (const winapi::MessageBoxRequest& box : boxes.boxes) {
                EXPECT_EQ(box.text, "Must Configure Output Folder to use Quenlith");
                EXPECT_EQ(box.caption, "Quenlith Apex");
                // MB_SYSTEMMODAL is a flag, so it is tested with a bitwise AND and not compared
                // whole.
                EXPECT_TRUE(box.type & MB_SYSTEMMODAL);
            }
            EXPECT_EQ(StoredSettings(), before);
        }
    }
}

TEST(ConfigureDialog, CancelLeavesOnceAFolderIsGiven) {
    const Values before = StoreBaseline();
    BoxGuard boxes;
    bool closedByCancel = false;
    ScriptGuard script([&](HWND dialog) {
        // The first Cancel, with an empty folder, is refused. The second, with a folder filled in,
        // closes the dialog. So exactly one box is expected.
        SetWindowTextA(Control(dialog, 1074), "");
        winapi::ClickControl(GetDlgItem(dialog, IDCANCEL));
        Pump();
        SetWindowTextA(Control(dialog, 1074), "/elsewhere");
        winapi::ClickControl(GetDlgItem(dialog, IDCANCEL));
        Pump();
        closedByCancel = IsWindowVisible(dialog) == FALSE;
    });
    EXPECT_EQ(ConfigureDialog(nullptr), IDCANCEL);
    EXPECT_TRUE(closedByCancel);
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(StoredSettings(), before);
}

TEST(ConfigureDialog, FirstRunCancelWithAFolderStoresEverySetting) {
    // Nothing stored yet; the user fills in the folder and cancels.
    drivertest::TempFolder empty;
    // The registry is pointed at an empty folder so the run looks like a first one. The old value,
    // or an empty string if none was set, is kept for the end of the test.
    const char* previous = getenv("QUENLITH_REGISTRY");
    const std::string kept = previous ? previous : "";
    setenv("QUENLITH_REGISTRY", empty.Path().c_str(), 1);
    winapi::SetRegistryFolder(empty.Path().string());
    ORVString value;
    // An empty OutputFolder before the run shows nothing was stored yet.
    EXPECT_STREQ(RegReadString("OutputFolder", value), "");
    std::string chooserTitle;
    winapi::FolderChooserSink previousChooser =
        winapi::SetFolderChooserSink([&](const winapi::FolderChooserRequest& request) {
            chooserTitle = request.title;
            return std::optional<std::string>("/first/folder");
        });
    ScriptGuard script([](HWND dialog) {
        // Browse sets the folder at once, in the field and in the settings object.
        winapi::ClickControl(Control(dialog, 1075));
        char text[64];
        GetWindowTextA(Control(dialog, 1074), text, sizeof text);
        EXPECT_STREQ(text, "/first/folder");
        winapi::ClickControl(GetDlgItem(dialog, IDCANCEL));
    });
    EXPECT_EQ(ConfigureDialog(nullptr), IDCANCEL);
    // The real chooser is put back before the checks, so a failed check cannot leave the sink
    // installed.
    winapi::SetFolderChooserSink(previousChooser);
    EXPECT_EQ(chooserTitle, "Select Output Folder");
    // Unlike CancelStoresNothing, a cancel on a first run with a folder given stores the folder
    // and every other setting with its default. Four of them are spot-checked for being non-empty.
    EXPECT_STREQ(RegReadString("OutputFolder", value), "/first/folder");
    // Every other setting went to the registry too, with its default.
    for (const char* name : {"MaxQuality", "ProxyFrameSize", "SlateFlag", "HideConfigDialog"})
        EXPECT_STRNE(RegReadString(name, value), "") << name;
    setenv("QUENLITH_REGISTRY", kept.c_str(), 1);
    winapi::SetRegistryFolder(kept);
}

TEST(ConfigureDialog, TabsSwitchPagesAndBothPagesArePainted) {
    StoreBaseline();
    ScriptGuard script([](HWND dialog) {
        // 1067 sits on the general page and 1094 (UseProxy) on the proxy page, so their visibility
        // shows which page is current.
        HWND general = Control(dialog, 1067), proxy = Control(dialog, 1094);
        ASSERT_TRUE(general && proxy);
        EXPECT_EQ(winapi::GetWindowRecord(dialog)->text, "Orvane Quenlith Apex Settings");
        EXPECT_TRUE(IsWindowVisible(general));
        EXPECT_FALSE(IsWindowVisible(proxy));
        // The check state is read through the control's parent, because the button belongs to the
        // page window and not to the dialog.
        EXPECT_EQ(IsDlgButtonChecked(GetParent(general), 1067), BST_CHECKED);
        HBITMAP first = winapi::PaintWindow(dialog);
        ASSERT_NE(first, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        // The bitmap is selected into a memory DC so GetPixel can read it. The DC is deleted
        // before the bitmap, so the bitmap is no longer selected when DeleteObject runs.
        SelectObject(dc, first);
        EXPECT_EQ(GetPixel(dc, 5, 540), COLORREF{ConfigureBackground});
        DeleteDC(dc);
        EXPECT_TRUE(winapi::WritePng(std::string(ORV_FIXTURE_DIR) + "/configure-general.png", first));
        DeleteObject(first);

        // Index 1 is the second tab, which brings up the proxy page.
        ClickTab(dialog, 1);
        EXPECT_FALSE(IsWindowVisible(general));
        EXPECT_TRUE(IsWindowVisible(proxy));
        // The hidden frame-size choice stays hidden.
        EXPECT_FALSE(IsWindowVisible(Control(dialog, 1095)));
        HBITMAP second = winapi::PaintWindow(dialog);
        EXPECT_TRUE(winapi::WritePng(std::string(ORV_FIXTURE_DIR) + "/configure-advanced.png", second));
        DeleteObject(second);

        ClickTab(dialog, 0);
        EXPECT_TRUE(IsWindowVisible(general));
        EXPECT_FALSE(IsWindowVisible(proxy));
        winapi::ClickControl(GetDlgItem(dialog, IDCANCEL));
    });
    EXPECT_EQ(ConfigureDialog(nullptr), IDCANCEL);
}

TEST(ConfigureDialog, TooltipsAreAskedForAndHandedOverByLength) {
    StoreBaseline();
    ScriptGuard script([](HWND dialog) {
        HWND general = GetParent(Control(dialog, 1067));
        EXPECT_EQ(winapi::ToolTipText(general, 1067), "Playback video at maximum quality");
        EXPECT_EQ(
            winapi::ToolTipText(general, 1081),
            "Rotates the image 180 degrees (flips it around) for material shot with a 35mm lens adaptor.");
        // The page object is found through the window property "OrvaneObjPtr" on the page window.
        auto* page = static_cast<ORVDialog*>(GetPropA(general, "OrvaneObjPtr"));
        ASSERT_NE(page, nullptr);
        // NMTTDISPINFOA's inline szText holds 80 chars. A 79-char tip plus its terminator fits and
        // is copied there. An 80-char tip does not fit, so lpszText is pointed at text kept
        // elsewhere. Both must read back whole.
        for (size_t length : {79u, 80u}) {
            const std::string text(length, 'x');
            page->GetTools().Add(general, 1079, text.c_str(), true);
            NMTTDISPINFOA info{};
            info.hdr.code = TTN_GETDISPINFO;
            // lParam carries the control id the tool was added for, which is how the handler finds
            // the text.
            info.lParam = 1079;
            EXPECT_EQ(page->OnNotify(&info.hdr), 1);
            EXPECT_EQ(std::string(info.lpszText), text);
            EXPECT_EQ(info.lpszText == info.szText, length < 80) << length;
        }
        winapi::ClickControl(GetDlgItem(dialog, IDCANCEL));
    });
    ConfigureDialog(nullptr);
}

TEST(ConfigureDialog, ARunLeavesNoPagesBrushesOrFontsBehind) {
    StoreBaseline();
    ScriptGuard script([](HWND dialog) {
        // Painting asks for every brush the dialog has.
        DeleteObject(winapi::PaintWindow(dialog));
        winapi::ClickControl(GetDlgItem(dialog, IDCANCEL));
    });
    // The first run is not measured, because caches that live as long as the process stay filled
    // afterwards.
    ConfigureDialog(nullptr); // fills the process-wide brush and pen caches
    const size_t objects = winapi::CountGdiObjects();
    ConfigureDialog(nullptr);
    // A second run must leave the count of GDI objects unchanged. LiveCount 0 means every
    // ORVDialog object was destroyed.
    EXPECT_EQ(winapi::CountGdiObjects(), objects);
    EXPECT_EQ(ORVDialog::LiveCount(), 0);
}

TEST(ConfigureDialog, SelectingAPageNoPageHasKeepsTheCurrentOne) {
    StoreBaseline();
    ScriptGuard script([](HWND dialog) {
        // The command is sent straight to the dialog as if from the tab strip (1093), naming a tab
        // with no page. The general page must stay current.
        SendMessageA(dialog, WM_COMMAND, 1093, 0x040A0000 | 5); // a tab with no page
        EXPECT_TRUE(IsWindowVisible(Control(dialog, 1067)));
        winapi::ClickControl(GetDlgItem(dialog, IDCANCEL));
    });
    ConfigureDialog(nullptr);
}

// A page added to a holder that was given no bounds: the log says so (an error line, no box) and the
// page is still added.
TEST(ConfigureDialog, APageAddedWithoutBoundsIsLogged) {
    // A log file of its own: the default one grows with every run on this machine and, once large,
    // adds a warning line of its own.
    testtools::TempFolder logDrive;
    // The C drive is mapped to a fresh folder so the log starts empty, and the old mapping is kept
    // to be restored.
    const std::string previousC = winapi::DriveFolder('C');
    winapi::SetDriveFolder('C', logDrive.Path().string());
    std::vector<std::string> lines;
    winapi::DebugOutputHook previous =
        winapi::SetDebugOutputHook([&](const std::string& text) { lines.push_back(text); });
    BoxGuard boxes;
    // The templates are registered by hand, because this page is built outside ConfigureDialog.
    RegisterConfigureTemplates();
    // "#32770" is the standard dialog window class, used here as a bare holder window.
    HWND parent =
        CreateWindowExA(0, "#32770", "Holder", WS_POPUP, 0, 0, 600, 500, nullptr, nullptr, nullptr, nullptr);
    {
        DlgOptionsGeneral page(DriverModule(), parent);
        ASSERT_TRUE(page.Create());
        ORVTabCtrl holder(1093);
        // The holder gets a parent but never any bounds, which is what AddPage must report.
        holder.SetParentWindow(parent);
        holder.AddPage("General Options", &page);
        // The first page added is found at index 1.
        EXPECT_EQ(holder.GetPage(1), &page);
    }
    DestroyWindow(parent);
    // Hooks and the drive mapping are restored before the checks, so a failed check leaves nothing
    // redirected.
    winapi::SetDebugOutputHook(previous);
    winapi::SetDriveFolder('C', previousC);
    EXPECT_TRUE(boxes.boxes.empty());
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    // The line must begin with "ERROR "; rfind from position 0 tests only the start.
    EXPECT_EQ(lines[0].rfind("ERROR ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("No Bounds for tab"), std::string::npos) << lines[0];
}

TEST(ConfigureDialog, AboutBoxShowsItsTextAndEndsWithItsButton) {
    std::string caption;
    ScriptGuard script([&](HWND dialog) {
        caption = winapi::GetWindowRecord(dialog)->text;
        winapi::ClickControl(GetDlgItem(dialog, IDOK));
    });
    EXPECT_EQ(ShowAboutBox(nullptr), IDOK);
    EXPECT_EQ(caption, "Orvane Quenlith Settings");
}

// From a shell: the tool loads the library, calls its ConfigureQuenlith export, and the script file
// acts on the dialog; the choice is stored and the picture written.
TEST(ConfigureDialog, TheExportRunsFromAShellWithAScriptFile) {
    StoreBaseline();
    drivertest::TempFolder folder;
    const std::string script = folder.File("script.txt"), png = folder.File("dialog.png");
    {
        std::ofstream out(script);
        // The script grammar shown: # starts a comment, click takes an id, clickat takes an id and
        // x y, png takes a path, and ok ends the dialog.
        out << "# tick Rotate, look at the second page, confirm\nclick 1081\nclickat 1093 160 8\npng " << png
            << "\nok\n";
    }
    int status = -1;
    const std::string printed =
        testtools::RunCommand(std::string(QUENLITH_CONFIGURE_TOOL) + " " + QUENLITH_APEX_PATH + " --script " +
                                  testtools::Quote(script),
                              &status);
    EXPECT_EQ(status, 0);
    // The tool prints the dialog's result: 1 for OK here and 2, IDCANCEL, for the cancel run
    // below.
    EXPECT_EQ(printed, "1\n");
    EXPECT_EQ(StoredSettings().at("Rotate"), "1");
    EXPECT_TRUE(std::filesystem::exists(png));
    // Cancel through the same door stores nothing.
    {
        std::ofstream out(script);
        out << "click 1078\ncancel\n";
    }
    EXPECT_EQ(testtools::RunCommand(std::string(QUENLITH_CONFIGURE_TOOL) + " " + QUENLITH_APEX_PATH +
                                    " --script " + testtools::Quote(script)),
              "2\n");
    // SelfContainedAvi keeps its baseline 0, because the cancelled click was not stored.
    EXPECT_EQ(StoredSettings().at("SelfContainedAvi"), "0");
}

// A script that cannot be read, or holds a line that is not a command, stops the run before the
// dialog opens, naming the file and the line; a step that fails ends the dialog as closed and says
// which. Nothing is stored in any of these, and the status says the run failed.
TEST(ConfigureDialog, AScriptThatCannotDoWhatItSaysFailsTheRun) {
    const Values baseline = StoreBaseline();
    drivertest::TempFolder folder;
    const std::string script = folder.File("script.txt"), missing = folder.File("missing.txt");
    struct Case {
        // For this case the missing path is passed and the script file is not written.
        std::string text; // empty: the script file is not there
        std::string said;
    };
    // The expected messages are matched as substrings, so the entries that end early (after "check
    // takes" or after the colon past the png path) only fix how the message begins.
    const Case cases[] = {
        {"", "dialog script " + missing + " cannot be read: No such file or directory"},
        {"click 1081\nclik 1078\nok\n",
         "dialog script " + script + " line 2: 'clik 1078': clik is not a command"},
        {"click 1081\ncheck 1078 yes\nok\n",
         "dialog script " + script + " line 2: 'check 1078 yes': check takes"},
        {"click 1081\n\n# a picture where none can be made\npng /proc/x.png\nok\n",
         "dialog script " + script + " line 4: png /proc/x.png: cannot write /proc/x.png: "},
        {"click 1081\nclick 4242\nok\n",
         "dialog script " + script +
             " line 2: click 4242: the dialog \"Orvane Quenlith Apex Settings\" has no "
             "control 4242"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (!c.text.empty())
            testtools::WriteBytes(script, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        int status = -1;
        const std::string said = testtools::RunCommand(
            std::string(QUENLITH_CONFIGURE_TOOL) + " " + QUENLITH_APEX_PATH + " --script " +
                testtools::Quote(c.text.empty() ? missing : script) + " 2>&1",
            &status);
        EXPECT_EQ(status, 1) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        // The OK result must not show up as a line after other output.
        EXPECT_EQ(said.find("\n1\n"), std::string::npos) << said;
        // The baseline is taken once, and each case's "click 1081" must leave it unchanged.
        EXPECT_EQ(StoredSettings(), baseline);
    }
}

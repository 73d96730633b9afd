// The program shell: what dropping paths queues and logs, the bounded queue, the options in the
// registry and on the options panel, Start, Stop and Clear around the worker thread, and the codec's
// configuration through the driver interface.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ClipforgeApp.h"
#include "ConvertOptions.h"
#include "RegistryValues.h"
#include "shell_support.h"
#include "painted_view.h"
#include "winapi/commdlg.h"
#include "winapi/png.h"
#include "winapi/registry.h"
#include "winapi/vfw.h"

using namespace clipforge;
using namespace shelltest;

namespace {

const std::string StartHint = "\r\n\r\nClick Start to make Quenlith AVI files\r\n";
const std::string DragHint = "Drag CONTENTS folder, VIDEO folder or MXF files here\r\n";

struct Shell : testing::Test {
    ShellEnvironment environment;
    TempFolder files;
    GatedRunner runner;
    std::unique_ptr<CCardwrightApp> app;

    void SetUp() override {
        app = std::make_unique<CCardwrightApp>(Forward(runner));
        ASSERT_TRUE(app->InitInstance());
        app->SetPauseAfterRun(std::chrono::milliseconds(0));
    }
    void TearDown() override {
        runner.Release();
        app.reset();
    }
    std::string Joined(const std::vector<std::string>& paths) {
        std::string text;
        for (const std::string& p : paths)
            text += p + "\r\n";
        return text;
    }
    void RunToEnd() {
        app->OnStart();
        ASSERT_TRUE(runner.WaitStarted());
        runner.Release();
        app->WaitForConversion();
        EXPECT_FALSE(app->IsBusy());
    }
};

std::string RegistryText(const char* name, DWORD* type) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, ConverterOptionsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    char data[256] = {};
    DWORD size = sizeof data;
    LONG result = RegQueryValueExA(key, name, type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? std::string(data, size) : "<missing>";
}

} // namespace

// A card folder queues every .MXF of CONTENTS\VIDEO in any letter case, and nothing else; the log
// names the folder, the queued paths and the start hint.
TEST_F(Shell, CardFolderQueuesTheMxfFilesOfItsVideoFolder) {
    const std::string card = files.MakeFolder("CARD");
    const std::string a = files.Touch("CARD/CONTENTS/VIDEO/0001AB.MXF");
    const std::string b = files.Touch("CARD/CONTENTS/VIDEO/0002xy.mxf");
    files.Touch("CARD/CONTENTS/VIDEO/X.MXF.BAK");
    files.Touch("CARD/CONTENTS/VIDEO/.MXF");
    files.Touch("CARD/CONTENTS/AUDIO/0001AB00.MXF");
    files.Touch("CARD/CONTENTS/CLIP/0001AB.XML");
    app->OpenDocumentFile(card.c_str());
    EXPECT_EQ(app->QueuedPaths(), (std::vector<std::string>{a, b}));
    EXPECT_EQ(app->LogText(), "Add Folder " + card + "\r\n" + Joined({a, b}) + StartHint);
    EXPECT_EQ(app->PropDlg().ItemText(IdLog), app->LogText());
    EXPECT_TRUE(app->PropDlg().IsShown());
}

// Which folders a dropped path is scanned in: the folder itself, its VIDEO folder and its
// CONTENTS\VIDEO folder, in that order and in any letter case; a file is queued as it is.
TEST_F(Shell, DroppedPathsAreScannedInTheirClipFolders) {
    struct Case {
        std::vector<std::string> made;   // files under the drop folder
        std::vector<std::string> queued; // expected, in order
    };
    const Case cases[] = {
        {{"A.MXF", "VIDEO/B.MXF", "CONTENTS/VIDEO/C.MXF"}, {"A.MXF", "VIDEO/B.MXF", "CONTENTS/VIDEO/C.MXF"}},
        {{"video/B.mxf", "contents/Video/C.Mxf"}, {"video/B.mxf", "contents/Video/C.Mxf"}},
        {{"CONTENTS/AUDIO/A00.MXF", "CONTENTS/VIDEO/notes.txt"}, {}},
        {{"B.MXF", "A.MXF"}, {"A.MXF", "B.MXF"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const std::string drop = files.MakeFolder("drop" + std::to_string(n++));
        for (const std::string& name : c.made)
            files.Touch(std::filesystem::path(drop).filename().string() + "/" + name);
        app->OnClear();
        app->OpenDocumentFile(drop.c_str());
        std::vector<std::string> expected;
        for (const std::string& name : c.queued)
            expected.push_back(drop + "/" + name);
        EXPECT_EQ(app->QueuedPaths(), expected);
    }
    // A path that is not a folder goes to the queue whatever it is; the worker judges it.
    app->OnClear();
    const std::string file = files.Touch("loose/clip.mov");
    app->OpenDocumentFile(file.c_str());
    app->OpenDocumentFile(files.File("missing.MXF").c_str());
    EXPECT_EQ(app->QueuedPaths(), (std::vector<std::string>{file, files.File("missing.MXF")}));
    EXPECT_EQ(app->LogText(), Joined({file, files.File("missing.MXF")}) + StartHint);
}

TEST_F(Shell, NoPathAndClearShowTheHints) {
    app->OpenDocumentFile(files.Touch("a.MXF").c_str());
    app->OnClear();
    EXPECT_TRUE(app->QueuedPaths().empty());
    EXPECT_EQ(app->LogText(), DragHint + StartHint);
    app->OpenDocumentFile(nullptr);
    EXPECT_EQ(app->LogText(), DragHint + StartHint);
}

// The queue holds 1024 paths of up to 4095 characters (a 4096-character buffer with its NUL); more
// are refused with a log line, never cut.
TEST_F(Shell, TheQueueIsBounded) {
    for (size_t i = 0; i < ClipQueue::MaxPaths; ++i)
        app->OpenDocumentFile(files.File("clip" + std::to_string(i) + ".MXF").c_str());
    EXPECT_EQ(app->QueuedPaths().size(), ClipQueue::MaxPaths);
    const std::string extra = files.File("one-too-many.MXF");
    app->OpenDocumentFile(extra.c_str());
    EXPECT_EQ(app->QueuedPaths().size(), ClipQueue::MaxPaths);
    EXPECT_NE(app->LogText().find("Queue is full (1024 files), not added: " + extra + "\r\n"),
              std::string::npos);
    EXPECT_EQ(app->RefusedPaths(), 1);

    app->OnClear();
    const std::string longest = "/" + std::string(ClipQueue::PathBufferChars - 2, 'a');
    app->OpenDocumentFile(longest.c_str());
    EXPECT_EQ(app->QueuedPaths(), std::vector<std::string>{longest});
    const std::string tooLong = longest + "b";
    app->OpenDocumentFile(tooLong.c_str());
    EXPECT_EQ(app->QueuedPaths(), std::vector<std::string>{longest});
    EXPECT_NE(app->LogText().find("Path longer than 4095 characters, not added: "), std::string::npos);
}

TEST(ListFolderFiles, ListsEveryEntrySortedAndFailsForAMissingFolder) {
    TempFolder folder;
    folder.Touch("b.MXF");
    folder.Touch("a.MXF");
    folder.MakeFolder("sub");
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolderFiles(folder.Path().string(), names));
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.MXF", "b.MXF", "sub"}));
    EXPECT_FALSE(ListFolderFiles(folder.File("none"), names));
    EXPECT_TRUE(names.empty());
}

TEST(HasMxfExtension, NeedsMoreThanTheExtension) {
    struct Case {
        const char* name;
        bool mxf;
    };
    for (const Case& c :
         {Case{"A.MXF", true}, Case{"a.mXf", true}, Case{".MXF", false}, Case{"A.MXF.BAK", false},
          Case{"AMXF", false}, Case{"A_MXF", false}, Case{"", false}})
        EXPECT_EQ(HasMxfExtension(c.name), c.mxf) << c.name;
}

// Missing values keep the defaults; stored values are REG_SZ texts, numbers as "%d".
TEST_F(Shell, OptionsLiveInTheRegistryAsTexts) {
    PanelOptions defaults;
    LoadPanelOptions(defaults);
    EXPECT_EQ(defaults, PanelOptions{});
    EXPECT_EQ(defaults.useQuenlithForSD, 1);
    EXPECT_EQ(defaults.removeOption, 0);

    PanelOptions o;
    o.removeOption = 2;
    o.setFrameRate = 1;
    o.desiredFrameRate = "23.976";
    o.outputFolder = "/out/avi";
    o.useQuenlithForSD = 0;
    o.useHalfSizeProxy = 1;
    ASSERT_TRUE(SaveConverterOptions(o));
    DWORD type = 0;
    EXPECT_EQ(RegistryText("RemoveOption", &type), "2");
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(RegistryText("DesiredFrameRate", &type), "23.976");
    EXPECT_EQ(RegistryText("OutputFolder", &type), "/out/avi");
    EXPECT_EQ(RegistryText("UseQuenlithForSD", &type), "0");
    PanelOptions back;
    LoadPanelOptions(back);
    EXPECT_EQ(back, o);

    // One value alone: the others keep their defaults.
    RegDeleteTreeA(HKEY_CURRENT_USER, ConverterOptionsKey);
    const char text[] = "1";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, ConverterOptionsKey, 0, KEY_ALL_ACCESS, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "UseHalfSizeProxy", REG_SZ, reinterpret_cast<const BYTE*>(text), 1);
    RegCloseKey(key);
    PanelOptions one;
    LoadPanelOptions(one);
    PanelOptions expected;
    expected.useHalfSizeProxy = 1;
    EXPECT_EQ(one, expected);
}

// The panel shows the stored options and OK writes what it shows.
TEST_F(Shell, OptionsPanelFillsAndTakesItsControls) {
    PanelOptions o;
    o.removeOption = 1;
    o.setFrameRate = 1;
    o.desiredFrameRate = "29.97";
    o.outputFolder = "/avi";
    o.useHalfSizeProxy = 1;
    ASSERT_TRUE(SaveConverterOptions(o));
    app->OnOptions();
    COptionsDlg& panel = app->OptionsDlg();
    EXPECT_TRUE(panel.IsShown());
    EXPECT_FALSE(panel.IsChecked(IdAlwaysRemove));
    EXPECT_TRUE(panel.IsChecked(IdNeverRemove));
    EXPECT_FALSE(panel.IsChecked(IdAskRemove));
    EXPECT_TRUE(panel.IsChecked(IdSetFrameRate));
    EXPECT_EQ(panel.ItemText(IdDesiredFrameRate), "29.97");
    EXPECT_EQ(panel.ItemText(IdOutputFolder), "/avi");
    EXPECT_TRUE(panel.IsChecked(IdUseQuenlithForSD));
    EXPECT_TRUE(panel.IsChecked(IdHalfSizeProxy));
    EXPECT_FALSE(panel.IsChecked(IdQuarterSizeProxy));
    EXPECT_EQ(panel.Caption(), "Clipforge Options");

    panel.SetCheck(IdNeverRemove, false);
    panel.SetCheck(IdAskRemove, true);
    panel.SetItemText(IdDesiredFrameRate, "any text 24");
    panel.SetCheck(IdHalfSizeProxy, false);
    panel.SetCheck(IdQuarterSizeProxy, true);
    panel.SetCheck(IdUseQuenlithForSD, false);
    app->OnOptionsOK();
    EXPECT_FALSE(panel.IsShown());
    PanelOptions stored;
    LoadPanelOptions(stored);
    EXPECT_EQ(stored.removeOption, 2);
    EXPECT_EQ(stored.desiredFrameRate, "any text 24");
    EXPECT_EQ(stored.useHalfSizeProxy, 0);
    EXPECT_EQ(stored.useQuenlithForSD, 0);
    EXPECT_EQ(stored.outputFolder, "/avi");
}

// Start runs the worker over the queue on its own thread; the progress window shows the next tip;
// the queue is empty afterwards; the worker's log lines reach the log box.
TEST_F(Shell, StartRunsTheWorkerOverTheQueue) {
    const std::string a = files.Touch("a.MXF"), b = files.Touch("b.MXF");
    app->OpenDocumentFile(a.c_str());
    app->OpenDocumentFile(b.c_str());
    app->OnStart();
    ASSERT_TRUE(runner.WaitStarted());
    EXPECT_TRUE(app->IsBusy());
    EXPECT_TRUE(app->ProgressDlg().IsShown());
    EXPECT_EQ(app->ProgressDlg().Caption(), ProgressTips[0]);
    EXPECT_EQ(runner.Paths(), (std::vector<std::string>{a, b}));
    runner.Release();
    app->WaitForConversion();
    EXPECT_FALSE(app->IsBusy());
    EXPECT_FALSE(app->ProgressDlg().IsShown());
    EXPECT_TRUE(app->QueuedPaths().empty());
    EXPECT_NE(app->LogText().find("runner started\r\n"), std::string::npos);
    EXPECT_EQ(app->PropDlg().ItemText(IdLog), app->LogText());
    EXPECT_EQ(app->ProgressDlg().ItemText(IdProgressText), "runner");
    EXPECT_EQ(app->ProgressDlg().Position(), 50);
    EXPECT_TRUE(app->LastSummary().AllConverted());
}

// Each Start takes the next of the six tips and wraps around after the sixth.
TEST(ShellTips, ProgressCaptionCyclesThroughTheTips) {
    ShellEnvironment environment;
    CCardwrightApp shell([](int, const char* const*, ConverterHost&) { return ConvertSummary{}; });
    ASSERT_TRUE(shell.InitInstance());
    shell.SetPauseAfterRun(std::chrono::milliseconds(0));
    std::vector<std::string> captions;
    for (int i = 0; i < 7; ++i) {
        shell.OnStart();
        shell.WaitForConversion();
        captions.push_back(shell.ProgressDlg().Caption());
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(captions[size_t(i)], ProgressTips[i]);
    EXPECT_EQ(captions[6], ProgressTips[0]);
}

// While busy: a second Start only shows the progress window; drops, Clear and OK in the options are
// refused and change nothing.
TEST_F(Shell, NothingChangesWhileBusy) {
    const std::string a = files.Touch("a.MXF");
    app->OpenDocumentFile(a.c_str());
    PanelOptions before;
    before.removeOption = 1;
    ASSERT_TRUE(SaveConverterOptions(before));
    app->OnOptions();
    app->OnStart();
    ASSERT_TRUE(runner.WaitStarted());
    app->ProgressDlg().Show(false);
    app->OnStart();
    EXPECT_TRUE(app->ProgressDlg().IsShown());

    app->OpenDocumentFile(files.Touch("b.MXF").c_str());
    app->OnDropFiles({files.MakeFolder("card")});
    app->OnClear();
    EXPECT_EQ(app->QueuedPaths(), std::vector<std::string>{a});
    EXPECT_NE(app->LogText().find("Conversion running, not added: " + files.File("b.MXF") + "\r\n"),
              std::string::npos);
    EXPECT_NE(app->LogText().find("Conversion running, the queue is kept\r\n"), std::string::npos);

    app->OptionsDlg().SetCheck(IdNeverRemove, false);
    app->OptionsDlg().SetCheck(IdAskRemove, true);
    app->OnOptionsOK();
    ASSERT_EQ(environment.Boxes().size(), 1u);
    EXPECT_EQ(environment.Boxes()[0].text, "Stop current process before changing options");
    EXPECT_EQ(environment.Boxes()[0].type & 0xF, MB_OK);
    EXPECT_TRUE(app->OptionsDlg().IsShown());
    PanelOptions stored;
    LoadPanelOptions(stored);
    EXPECT_EQ(stored, before);

    runner.Release();
    app->WaitForConversion();
    EXPECT_EQ(runner.Calls(), 1);
    EXPECT_TRUE(app->QueuedPaths().empty());
    // Idle again: the same OK goes through.
    app->OnOptionsOK();
    LoadPanelOptions(stored);
    EXPECT_EQ(stored.removeOption, 2);
}

// Stop sets the flag the worker polls; the run ends as stopped.
TEST_F(Shell, StopEndsTheRun) {
    app->OpenDocumentFile(files.Touch("a.MXF").c_str());
    runner.waitForStop = true;
    app->OnStart();
    ASSERT_TRUE(runner.WaitStarted());
    EXPECT_TRUE(app->OnCommand(IdStop));
    app->WaitForConversion();
    EXPECT_TRUE(runner.SawStop());
    EXPECT_TRUE(app->LastSummary().stopped);
    EXPECT_FALSE(app->LastSummary().AllConverted());
}

// The shell closing during a run stops the worker and waits for it.
TEST_F(Shell, ClosingDuringARunStopsTheWorker) {
    app->OpenDocumentFile(files.Touch("a.MXF").c_str());
    runner.waitForStop = true;
    app->OnStart();
    ASSERT_TRUE(runner.WaitStarted());
    app.reset();
    EXPECT_TRUE(runner.SawStop());
}

TEST_F(Shell, WindowsCarryTheirTitlesAndSizes) {
    auto frame = winapi::GetWindowRecord(app->MainFrame().Window());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->text, "Quenlith Clipforge");
    EXPECT_EQ(frame->rect.right - frame->rect.left, 500);
    EXPECT_EQ(frame->rect.bottom - frame->rect.top, 340);
    EXPECT_EQ(GetDlgCtrlID(app->MainFrame().View()), 0xE900);
    EXPECT_EQ(app->PropDlg().Caption(), "Clipforge MXF to AVI");
    EXPECT_EQ(app->PropDlg().ItemText(IdStart), "Start");
    EXPECT_FALSE(app->PropDlg().IsShown());
    EXPECT_FALSE(app->ProgressDlg().IsShown());
    EXPECT_EQ(app->ProgressDlg().ItemText(IdStop), "Stop");
    app->OpenDocumentFile(nullptr);
    EXPECT_TRUE(app->PropDlg().IsShown());
    app->OnPanelClose();
    EXPECT_FALSE(app->PropDlg().IsShown());
    app->ProgressDlg().Show(true);
    app->OnProgressCancel();
    EXPECT_FALSE(app->ProgressDlg().IsShown());
}

namespace {

// A driver library named like the codec's that records the messages it is sent.
std::vector<std::string>* RecordedDriverMessages() {
    void* library = dlopen(CLIPFORGE_RECORDING_DRIVER, RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return nullptr;
    using Getter = std::vector<std::string>* (*)();
    auto get = reinterpret_cast<Getter>(dlsym(library, "RecordedMessages"));
    dlclose(library);
    return get ? get() : nullptr;
}

} // namespace

TEST_F(Shell, ConfigureWithoutTheCodecShowsTheSetupMessage) {
    EXPECT_FALSE(OpenCodecConfigure());
    ASSERT_EQ(environment.Boxes().size(), 1u);
    EXPECT_EQ(environment.Boxes()[0].text, "Cannot find Quenlith Codec, Run Setup.exe in the Install folder");
    EXPECT_NE(environment.Boxes()[0].type & MB_SYSTEMMODAL, 0u);
}

// The driver is found by its file name through the installable-driver table, sent ICM_CONFIGURE
// (0x500A) with both parameters 0, and closed again.
TEST_F(Shell, ConfigureOpensTheDriverSendsConfigureAndClosesIt) {
    ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", CLIPFORGE_RECORDING_DRIVER));
    EXPECT_TRUE(app->OnCommand(IdConfigureQuenlith));
    EXPECT_TRUE(environment.Boxes().empty());
    std::vector<std::string>* messages = RecordedDriverMessages();
    ASSERT_NE(messages, nullptr);
    std::vector<std::string> names;
    for (const std::string& m : *messages)
        names.push_back(m.substr(0, m.find(' ')));
    const std::vector<std::string> expected = {"1", "2", "3", std::to_string(0x500A) + ":0:0", "4", "5", "6"};
    EXPECT_EQ(names, expected);
}

// With the codec itself installed, the button opens its configuration dialog, here acted on through
// a dialog script file as a user would: the dialog shows, Rotate is ticked, OK stores it.
TEST_F(Shell, ConfigureOpensTheCodecsOwnDialog) {
    ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH));
    const std::string folder = files.File("out");
    RegWriteValue(HKEY_CURRENT_USER, folder.c_str(), RegKindText, DWORD(folder.size()), _T("OutputFolder"));
    const std::string script = files.File("script.txt"), dump = files.File("dump.txt");
    {
        std::ofstream out(script);
        out << "dump " << dump << "\nclick 1081\npng " << files.File("configure.png") << "\nok\n";
    }
    setenv("QUENLITH_DIALOG_SCRIPT", script.c_str(), 1);
    EXPECT_TRUE(app->OnCommand(IdConfigureQuenlith));
    unsetenv("QUENLITH_DIALOG_SCRIPT");
    std::ifstream in(dump);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("dialog Orvane Quenlith Apex Settings\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n1081 Button 0 Rotate Image 180\n"), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(files.File("configure.png")));
    EXPECT_EQ(RegReadInt(_T("Rotate")), 1);
    EXPECT_TRUE(environment.Boxes().empty());
    // The codec keeps its settings in memory while it stays loaded: untick Rotate again so that later
    // tests of this process decode their frames the right way up.
    {
        std::ofstream out(script);
        out << "click 1081\nok\n";
    }
    setenv("QUENLITH_DIALOG_SCRIPT", script.c_str(), 1);
    EXPECT_TRUE(app->OnCommand(IdConfigureQuenlith));
    unsetenv("QUENLITH_DIALOG_SCRIPT");
    EXPECT_EQ(RegReadInt(_T("Rotate")), 0);
}

// The frame-rate drop-down offers its five rates; the main window holds the named mutex, which a
// second start finds.
TEST_F(Shell, FrameRateListAndTheNamedMutex) {
    HWND list = GetDlgItem(app->OptionsDlg().Window(), IdDesiredFrameRate);
    ASSERT_EQ(SendMessageA(list, CB_GETCOUNT, 0, 0), 5);
    std::vector<std::string> rates;
    for (int i = 0; i < 5; ++i) {
        char text[16] = {};
        SendMessageA(list, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
        rates.push_back(text);
    }
    EXPECT_EQ(rates, (std::vector<std::string>{"23.976", "25", "29.97", "50", "59.94"}));
    HANDLE second = CreateMutexA(nullptr, FALSE, "QuenlithClipforge");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(second);
}

// File > Open asks the file dialog with the MXF and All Files filters; the chosen path is queued as
// a dropped one, and a cancelled dialog changes nothing.
TEST_F(Shell, FileOpenQueuesWhatTheFileDialogAnswers) {
    const std::string clip = files.Touch("loose/0001AA.MXF");
    std::optional<std::string> answer = clip;
    winapi::OpenFileRequest seen;
    winapi::SetOpenFileSink([&](const winapi::OpenFileRequest& request) {
        seen = request;
        return answer;
    });
    EXPECT_TRUE(app->OnCommand(IdFileOpen));
    const std::vector<std::pair<std::string, std::string>> filters = {{"MXF Movie File (*.mxf)", "*.mxf"},
                                                                      {"All Files (*.*)", "*.*"}};
    EXPECT_EQ(seen.filters, filters);
    EXPECT_EQ(seen.owner, app->MainFrame().Window());
    EXPECT_EQ(app->QueuedPaths(), (std::vector<std::string>{clip}));
    EXPECT_TRUE(app->PropDlg().IsShown());
    answer.reset();
    EXPECT_FALSE(app->OnFileOpen());
    EXPECT_EQ(app->QueuedPaths(), (std::vector<std::string>{clip}));
    winapi::SetOpenFileSink({});
}

// E&xit closes the main window with its view and tells a running conversion to stop.
TEST_F(Shell, ExitClosesTheMainWindowAndStopsARun) {
    app->OpenDocumentFile(files.Touch("a.MXF").c_str());
    runner.waitForStop = true;
    app->OnStart();
    ASSERT_TRUE(runner.WaitStarted());
    HWND frame = app->MainFrame().Window(), view = app->MainFrame().View();
    EXPECT_TRUE(app->OnCommand(IdExit));
    EXPECT_TRUE(app->ExitRequested());
    EXPECT_FALSE(IsWindow(frame));
    EXPECT_FALSE(IsWindow(view));
    app->WaitForConversion();
    EXPECT_TRUE(runner.SawStop());
}

// The view paints the picture "WELCOME" from its top-left corner; the picture goes to the fixture
// folder for a person to look at.
TEST_F(Shell, TheViewPaintsTheWelcomePicture) {
    const testtools::PaintedView view =
        testtools::ComparePaintedView(app->MainFrame().View(), WelcomeBitmap(), 480, 280,
                                      std::string(ORV_FIXTURE_DIR) + "/clipforge-welcome.png");
    EXPECT_TRUE(view.written);
    EXPECT_GT(view.compared, 1000);
    EXPECT_EQ(view.differ, 0);
    EXPECT_TRUE(view.varied);
}

// Each log line shows as it comes: the log box is scrolled to its last line.
TEST_F(Shell, TheLogShowsItsLastLine) {
    for (int i = 0; i < 30; ++i)
        files.Touch("card/CONTENTS/VIDEO/00" + std::to_string(10 + i) + "AA.MXF");
    app->OpenDocumentFile(files.File("card").c_str());
    HWND log = app->PropDlg().Item(IdLog);
    const LRESULT lines = SendMessageA(log, EM_GETLINECOUNT, 0, 0);
    EXPECT_GT(lines, 30);
    EXPECT_EQ(SendMessageA(log, EM_GETFIRSTVISIBLELINE, 0, 0), lines - 1);
    app->AppendLog("one more\r\nand another\r\n");
    EXPECT_EQ(SendMessageA(log, EM_GETFIRSTVISIBLELINE, 0, 0), lines + 1);
}

// The options panel's own OK and Cancel: OK stores what the controls show, refused while busy.
TEST_F(Shell, OptionsPanelOkStoresAndIsRefusedWhileBusy) {
    PanelOptions options;
    app->OptionsDlg().Show(true);
    app->OptionsDlg().SetCheck(IdHalfSizeProxy, true);
    EXPECT_FALSE(app->OptionsDlg().OnOK(true, options));
    EXPECT_EQ(options.useHalfSizeProxy, 0);
    EXPECT_TRUE(app->OptionsDlg().IsShown());
    ASSERT_EQ(environment.Boxes().size(), 1u);
    EXPECT_EQ(environment.Boxes()[0].text, "Stop current process before changing options");
    EXPECT_TRUE(app->OptionsDlg().OnOK(false, options));
    EXPECT_EQ(options.useHalfSizeProxy, 1);
    EXPECT_FALSE(app->OptionsDlg().IsShown());
    PanelOptions stored;
    LoadPanelOptions(stored);
    EXPECT_EQ(stored.useHalfSizeProxy, 1);
    app->OptionsDlg().Show(true);
    app->OptionsDlg().OnCancel();
    EXPECT_FALSE(app->OptionsDlg().IsShown());
}

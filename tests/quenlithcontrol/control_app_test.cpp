// The tray program's windows in one process: start-up, timers, quality toggle, configuration thread,
// tray icon and menu, About box and the progress window's close box. The configuration dialog is a
// recording driver with the codec's file name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "Engine.h"
#include "ProxyProtocol.h"
#include "QuenlithControlApp.h"
#include "RegistryValues.h"
#include "temp_folder.h"
#include "winapi/dialog.h"
#include "winapi/gdi.h"
#include "winapi/menu.h"
#include "winapi/msgbox.h"
#include "winapi/registry.h"
#include "winapi/sync.h"
#include "winapi/system.h"
#include "winapi/vfw.h"

using namespace quenlithcontrol;
using namespace std::chrono_literals;

namespace {

// The limit only bounds a hang: on a loaded machine of two processors a configuration round (a driver
// loaded, settings written, icons drawn) has taken several seconds.
template <class Done> bool PumpUntil(Done done, std::chrono::milliseconds limit = 30000ms) {
    // The deadline is taken once from steady_clock, so a change to the wall clock during a slow
    // configuration round neither shortens nor stretches the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is checked before any pumping, so one that already holds returns true at once
    // without dispatching anything.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MSG msg;
        // The test thread created the window, so its timer and posted messages run only when they
        // are dispatched here; a null window drains every message queued for this thread.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        // A short sleep between rounds keeps the loop from spinning while a configuration thread
        // does its work.
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The control's own state: the quality window itself stays hidden.
bool Shown(const QualityWindow& app, int control) {
    // IsWindowVisible would report false for every child of the hidden quality window, so the
    // record's own flag is read instead.
    return winapi::GetWindowRecord(GetDlgItem(app.Window(), control))->visible;
}

// Each test gets a fresh temp folder for the registry file and the driver log, and sinks that
// record message boxes and tray menus instead of waiting for a user.
class ControlAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry path points into this test's own folder, so values written by one test are
        // not seen by the next.
        setenv("QUENLITH_REGISTRY", m_folder.File("registry").c_str(), 1);
        // The bus keeps the first runtime folder it is given for the whole process: one that lives as
        // long, not the first test's, which goes when that test ends.
        static const testtools::TempFolder runtimeFolder;
        static const std::string runtime = runtimeFolder.File("run");
        setenv("QUENLITH_RUNTIME", runtime.c_str(), 1);
        // The recording driver's log is what Configures counts: the tests treat each line as one
        // configuration round.
        setenv("QUENLITH_TEST_DRIVER_LOG", m_folder.File("driver.log").c_str(), 1);
        // Both driver switches are cleared here, so a block file or forced MaxQuality set by one
        // test does not reach the next; a test that wants them sets them after SetUp.
        unsetenv("QUENLITH_TEST_DRIVER_BLOCK");
        unsetenv("QUENLITH_TEST_DRIVER_MAXQUALITY");
        // The recording driver is installed under the codec's name, so the configuration dialog
        // has a driver to open.
        ASSERT_TRUE(winapi::InstallDriver("vidc", "qnlt", QUENLITHCONTROL_RECORDING_DRIVER));
        // Hidden by default, so the start-up configuration timer writes no log line; the test of
        // that timer sets this back to 0 before creating the window.
        RegWriteInt(_T("HideConfigDialog"), 1);
        // Every box request is recorded and answered with m_answer; the lock lets Boxes() copy the
        // list while a box may be recorded from another thread. The earlier sink is kept for
        // TearDown.
        m_previousBox = winapi::SetMessageBoxSink([this](const winapi::MessageBoxRequest& r) {
            std::lock_guard guard(m_lock);
            m_boxes.push_back(r);
            return m_answer;
        });
        // The menu sink records what would be shown and returns m_pick as the chosen item; 0 picks
        // nothing.
        m_previousMenu = winapi::SetMenuTrackSink([this](const winapi::MenuTrackRequest& r) {
            m_menus.push_back(r);
            return m_pick;
        });
    }
    // Sinks and forced failures are restored even when a test ends early on a failed ASSERT, so
    // later tests see normal behaviour.
    void TearDown() override {
        winapi::SetMessageBoxSink(m_previousBox);
        winapi::SetMenuTrackSink(m_previousMenu);
        CVelThread::SetStartFailureForTests(false);
        SetProcessorFeatureFailureForTests(false);
    }
    // The log counts one line per configuration; a missing file opens as a failed stream and gives
    // 0.
    int Configures() {
        std::ifstream in(m_folder.File("driver.log"));
        int lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }
    // A copy is returned under the lock, so callers can index it without racing the sink.
    std::vector<winapi::MessageBoxRequest> Boxes() {
        std::lock_guard guard(m_lock);
        return m_boxes;
    }
    // A 40 ms timer makes the poll and configuration timers fire soon, so the PumpUntil waits end
    // quickly.
    static QualityWindow::Options Fast() {
        QualityWindow::Options o;
        o.timerMilliseconds = 40;
        return o;
    }

    testtools::TempFolder m_folder;
    std::mutex m_lock;
    std::vector<winapi::MessageBoxRequest> m_boxes;
    // IDOK is the answer when a test does not set another.
    int m_answer = IDOK;
    std::vector<winapi::MenuTrackRequest> m_menus;
    UINT_PTR m_pick = 0;
    winapi::MessageBoxSink m_previousBox;
    winapi::MenuTrackSink m_previousMenu;
};

TEST_F(ControlAppTest, StartUpMakesTheHiddenWindowsTrayIconAndFilter) {
    QualityWindow app(Fast());
    ASSERT_TRUE(app.Create());
    EXPECT_FALSE(IsWindowVisible(app.Window()));
    EXPECT_FALSE(IsWindowVisible(app.ProgressWindow()));
    EXPECT_EQ(winapi::GetWindowRecord(app.Window())->text, "Qen");
    EXPECT_EQ(winapi::GetWindowRecord(app.ProgressWindow())->text, "0001AA.MXF");
    const auto icons = winapi::GetTrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].icon, MaxQualityIcon);
    EXPECT_EQ(icons[0].tip, "RtClick for Apex options, DBLClick to configure");
    EXPECT_EQ(icons[0].balloon, icons[0].tip);
    EXPECT_EQ(icons[0].balloonTitle, "Orvane Quenlith Apex");
    EXPECT_EQ(icons[0].balloonTimeout, 20u);
    // 0x8000 is WM_APP, the first value free for a program's own messages.
    EXPECT_EQ(icons[0].callbackMessage, 0x8000u);
    const auto items = winapi::GetMenuItems(app.Tray().Menu().GetHandle());
    ASSERT_TRUE(items);
    std::vector<std::pair<UINT_PTR, std::string>> got;
    // Separators are compared as "-", so their text plays no part.
    for (const auto& i : *items)
        got.emplace_back(i.id, i.separator ? "-" : i.text);
    EXPECT_EQ(got,
              (std::vector<std::pair<UINT_PTR, std::string>>{{91, "Configure Quenlith Apex..."},
                                                             {92, "Show Quality Window"},
                                                             {0, "-"},
                                                             {90, "About Quenlith Apex..."},
                                                             {0, "-"},
                                                             {93, "Exit Quenlith Apex Quality Control"}}));
    // Only the second and fourth system-menu entries are checked by id and text.
    const auto system = winapi::GetMenuItems(app.SystemMenu());
    ASSERT_TRUE(system);
    ASSERT_EQ(system->size(), 4u);
    EXPECT_EQ((*system)[1].id, 16u);
    EXPECT_EQ((*system)[1].text, "&About Orvane Quenlith Apex");
    EXPECT_EQ((*system)[3].id, 103u);
    EXPECT_EQ((*system)[3].text, "&Configure Orvane Quenlith Apex");
    const auto allowed = winapi::GetAllowedMessages();
    // Each of the five proxy messages must be in the allowed list, so senders in other processes
    // get through the message filter.
    for (const char* name : {p2::NewPathMessage, p2::AddToPathMessage, p2::StartMakingProxyMessage,
                             p2::NewFileNameMessage, p2::AddToFileNameMessage})
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), RegisterWindowMessageA(name)), allowed.end())
            << name;
}

// SetUp leaves HideConfigDialog at 1: the poll runs at least twice, yet the driver log stays
// empty.
TEST_F(ControlAppTest, HiddenConfigDialogStillStartsThePoll) {
    QualityWindow app(Fast());
    ASSERT_TRUE(app.Create());
    ASSERT_TRUE(PumpUntil([&] { return app.PollCount() >= 2; }));
    EXPECT_EQ(Configures(), 0);
}

// With the dialog not hidden, waiting for three polls and an idle configuration shows the timer
// opened it exactly once, not once per poll.
TEST_F(ControlAppTest, TimerOneHundredOpensTheConfigurationOnce) {
    RegWriteInt(_T("HideConfigDialog"), 0);
    QualityWindow app(Fast());
    ASSERT_TRUE(app.Create());
    ASSERT_TRUE(PumpUntil([&] { return app.PollCount() >= 3 && !app.ConfigurationRunning(); }));
    EXPECT_EQ(Configures(), 1);
}

// With MaxQuality, Green and FirstAC all 1, the level starts at 0; a click moves to level 1,
// clearing those three and setting Blocky, and a second click sets them back.
TEST_F(ControlAppTest, ClickTogglesTheFourSettingsIconAndBitmap) {
    RegWriteInt(_T("MaxQuality"), 1);
    RegWriteInt(_T("Green"), 1);
    RegWriteInt(_T("FirstAC"), 1);
    QualityWindow app(Fast());
    ASSERT_TRUE(app.Create());
    EXPECT_EQ(app.Level(), 0);
    SendMessageA(app.Window(), WM_LBUTTONDOWN, 0, 0);
    EXPECT_EQ(app.Level(), 1);
    EXPECT_EQ(RegReadInt(_T("MaxQuality")), 0);
    EXPECT_EQ(RegReadInt(_T("Green")), 0);
    EXPECT_EQ(RegReadInt(_T("FirstAC")), 0);
    EXPECT_EQ(RegReadInt(_T("Blocky")), 1);
    EXPECT_EQ(winapi::GetTrayIcons()[0].icon, FastPlaybackIcon);
    EXPECT_FALSE(Shown(app, MaxQualityBitmap));
    EXPECT_TRUE(Shown(app, FastPlaybackBitmap));
    SendMessageA(app.Window(), WM_LBUTTONDOWN, 0, 0);
    EXPECT_EQ(RegReadInt(_T("MaxQuality")), 1);
    EXPECT_EQ(RegReadInt(_T("Blocky")), 0);
    EXPECT_EQ(winapi::GetTrayIcons()[0].icon, MaxQualityIcon);
    EXPECT_TRUE(Shown(app, MaxQualityBitmap));
    EXPECT_FALSE(Shown(app, FastPlaybackBitmap));
}

// The codec driver opened for the dialog is closed with the window, not left open at exit.
TEST_F(ControlAppTest, TheDriverOpenedForTheDialogClosesWithTheWindow) {
    {
        // The window lives only in this block, so its destructor runs before the check after the
        // block.
        QualityWindow app(Fast());
        ASSERT_TRUE(app.Create());
        app.OpenConfigureDialog();
        ASSERT_TRUE(PumpUntil([&] { return Configures() == 1 && !app.ConfigurationRunning(); }));
        EXPECT_NE(ConfigurationDriver(), nullptr);
    }
    EXPECT_EQ(ConfigurationDriver(), nullptr);
}

// The block file keeps the recording driver's dialog open until it is removed, and the MaxQuality
// switch makes that dialog turn MaxQuality off.
TEST_F(ControlAppTest, ConfigurationRunsOnceAtATimeAndAppliesTheLevelAfter) {
    const std::string block = m_folder.File("dialog-open");
    std::ofstream(block).put('x');
    setenv("QUENLITH_TEST_DRIVER_BLOCK", block.c_str(), 1);
    setenv("QUENLITH_TEST_DRIVER_MAXQUALITY", "0", 1);
    RegWriteInt(_T("MaxQuality"), 1);
    QualityWindow app(Fast());
    ASSERT_TRUE(app.Create());
    // The registered "QuenlithControl" message with request word 100 asks for the configuration;
    // word 7 is ignored.
    const UINT instance = RegisterWindowMessageA("QuenlithControl");
    // Another request word has no effect: the message is handled before SendMessage returns, and no
    // dialog thread was started by it (the count of dialogs at the end says none came later).
    SendMessageA(app.Window(), instance, 7, 0);
    EXPECT_FALSE(app.ConfigurationRunning());
    SendMessageA(app.Window(), instance, 100, 0);
    // The log line appears while the block file still exists, so the dialog is open during the
    // requests that follow.
    ASSERT_TRUE(PumpUntil([&] { return Configures() == 1; }));
    // A double click on the tray icon while the dialog is open does nothing.
    EXPECT_EQ(SendMessageA(app.Window(), TrayCallbackMessage, 0, WM_LBUTTONDBLCLK), 1);
    // The system menu's Configure command is also ignored while the dialog is open.
    SendMessageA(app.Window(), WM_SYSCOMMAND, ConfigureCommand, 0);
    // Removing the file lets the blocked dialog return, so the configuration thread can finish.
    std::filesystem::remove(block);
    ASSERT_TRUE(PumpUntil([&] { return !app.ConfigurationRunning(); }));
    // Both requests came while the dialog was open: neither made a second one, then or later.
    EXPECT_EQ(Configures(), 1);
    // The dialog switched MaxQuality off: the level is read again and applied.
    EXPECT_EQ(app.Level(), 1);
    EXPECT_EQ(RegReadInt(_T("Blocky")), 1);
    EXPECT_EQ(winapi::GetTrayIcons()[0].icon, FastPlaybackIcon);
    // Once the first dialog has closed, the same double click opens a second, and the log reaches
    // two lines.
    EXPECT_EQ(SendMessageA(app.Window(), TrayCallbackMessage, 0, WM_LBUTTONDBLCLK), 1);
    ASSERT_TRUE(PumpUntil([&] { return Configures() == 2 && !app.ConfigurationRunning(); }));
    // A tray callback for icon id 5 is not this window's icon, so it is not handled and returns 0.
    EXPECT_EQ(SendMessageA(app.Window(), TrayCallbackMessage, 5, WM_LBUTTONDBLCLK), 0) << "another icon's id";
}

// A configuration thread that could not start leaves the next request free to open the dialog.
TEST_F(ControlAppTest, AThreadThatCannotStartDoesNotBlockTheNextRequest) {
    QualityWindow app(Fast());
    ASSERT_TRUE(app.Create());
    // The forced start failure must still clear the running flag; otherwise the second request
    // would be refused.
    CVelThread::SetStartFailureForTests(true);
    app.OpenConfigureDialog();
    EXPECT_FALSE(app.ConfigurationRunning());
    CVelThread::SetStartFailureForTests(false);
    app.OpenConfigureDialog();
    ASSERT_TRUE(PumpUntil([&] { return Configures() == 1 && !app.ConfigurationRunning(); }));
}

TEST_F(ControlAppTest, EscHidesAndMenuItemNinetyTwoShowsWithACheckNextTime) {
    QualityWindow app(Fast());
    ASSERT_TRUE(app.Create());
    ShowWindow(app.Window(), SW_SHOW);
    // Escape hides the window without ending it.
    SendMessageA(app.Window(), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_FALSE(IsWindowVisible(app.Window()));
    m_pick = MenuShowWindow;
    // A right-button release on the tray icon shows the menu through the sink, which picks Show
    // Quality Window.
    EXPECT_EQ(SendMessageA(app.Window(), TrayCallbackMessage, 0, WM_RBUTTONUP), 1);
    ASSERT_EQ(m_menus.size(), 1u);
    // The menu was captured while the window was hidden, so the item was unchecked; the next menu,
    // shown with the window visible, carries the check.
    EXPECT_FALSE(m_menus[0].items[1].checked);
    EXPECT_TRUE(IsWindowVisible(app.Window()));
    m_pick = 0;
    SendMessageA(app.Window(), TrayCallbackMessage, 0, WM_RBUTTONUP);
    ASSERT_EQ(m_menus.size(), 2u);
    EXPECT_EQ(m_menus[1].items[1].id, MenuShowWindow);
    EXPECT_TRUE(m_menus[1].items[1].checked);
}

TEST_F(ControlAppTest, AboutBoxAndExitFromTheMenu) {
    QualityWindow app(Fast());
    ASSERT_TRUE(app.Create());
    m_pick = MenuAbout;
    SendMessageA(app.Window(), TrayCallbackMessage, 0, WM_RBUTTONUP);
    // One box comes from the tray menu's About item and one from the system menu's About command.
    SendMessageA(app.Window(), WM_SYSCOMMAND, AboutCommand, 0);
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "About Orvane Quenlith  Apex");
    EXPECT_EQ(boxes[0].text.rfind("Orvane Quenlith Apex 1.3\n", 0), 0u);
    m_pick = MenuExit;
    SendMessageA(app.Window(), TrayCallbackMessage, 0, WM_RBUTTONUP);
    // Exit was picked before Run began, yet Run still returns IDCANCEL and the window is
    // destroyed.
    EXPECT_EQ(app.Run(), IDCANCEL);
    EXPECT_FALSE(IsWindow(app.Window()));
}

TEST_F(ControlAppTest, EnterEndsTheLoop) {
    QualityWindow app(Fast());
    ASSERT_TRUE(app.Create());
    // Posted rather than sent, so the key is handled inside Run's loop, where Enter ends it with
    // IDOK.
    PostMessageA(app.Window(), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(app.Run(), IDOK);
}

TEST_F(ControlAppTest, ClosingTheProgressWindowAsksToClearTheQueue) {
    QualityWindow app(Fast());
    ASSERT_TRUE(app.Create());
    app.Proxy().Queue().Add("/cards/A/CONTENTS/VIDEO/0001AB.MXF");
    app.ShowProgress("0001AB.MXF", 40);
    EXPECT_EQ(winapi::GetWindowRecord(app.ProgressWindow())->text, "0001AB.MXF");
    // The progress bar is set to the percentage passed to ShowProgress.
    EXPECT_EQ(SendMessageA(GetDlgItem(app.ProgressWindow(), ProgressBar), PBM_GETPOS, 0, 0), 40);
    m_answer = IDNO;
    SendMessageA(app.ProgressWindow(), WM_CLOSE, 0, 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Clear proxy queue?");
    // The low four bits of a message box type select its buttons; 0xF masks them out.
    EXPECT_EQ(Boxes()[0].type & 0xF, UINT(MB_YESNO));
    // Answering No keeps the one queued file, but the window is hidden all the same.
    EXPECT_EQ(app.Proxy().Queue().Count(), 1);
    EXPECT_FALSE(IsWindowVisible(app.ProgressWindow()));
    m_answer = IDYES;
    SendMessageA(app.ProgressWindow(), WM_CLOSE, 0, 0);
    EXPECT_EQ(app.Proxy().Queue().Count(), 0);
}

TEST_F(ControlAppTest, AProcessorWithoutTheFeaturesEndsTheProgram) {
    SetProcessorFeatureFailureForTests(true);
    QualityWindow app(Fast());
    EXPECT_FALSE(app.Create());
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes()[0].text,
              "Your processor is not Pentium 4/Athlon 64 compatible\nQuenlith will not function properly");
    // No timer was set, so no configuration and no poll can follow.
    EXPECT_FALSE(KillTimer(app.Window(), TimerConfigure))
        << "the timers started after a failed processor test";
    EXPECT_FALSE(KillTimer(app.Window(), TimerPoll));
    EXPECT_EQ(app.PollCount(), 0);
}

TEST_F(ControlAppTest, WithoutATrayTheProgramGoesOn) {
    // The tray is unavailable only during Create; the click afterwards must not add an icon late,
    // and the poll must still run.
    winapi::SetTrayUnavailable(true);
    QualityWindow app(Fast());
    const bool created = app.Create();
    winapi::SetTrayUnavailable(false);
    ASSERT_TRUE(created);
    SendMessageA(app.Window(), WM_LBUTTONDOWN, 0, 0);
    EXPECT_TRUE(winapi::GetTrayIcons().empty());
    ASSERT_TRUE(PumpUntil([&] { return app.PollCount() >= 1; }));
}

// The window carries icon 130, big and small; minimised it paints that icon centred, and the
// system drags the same icon.
TEST_F(ControlAppTest, TheWindowIconIsPaintedWhileMinimisedAndDragged) {
    QualityWindow app(Fast());
    ASSERT_TRUE(app.Create());
    for (WPARAM which : {ICON_BIG, ICON_SMALL})
        EXPECT_EQ(
            winapi::IconResource(reinterpret_cast<HICON>(SendMessageA(app.Window(), WM_GETICON, which, 0))),
            WindowIcon);
    EXPECT_EQ(
        winapi::IconResource(reinterpret_cast<HICON>(SendMessageA(app.Window(), WM_QUERYDRAGICON, 0, 0))),
        WindowIcon);
    // The colour drawn by the window's icon resource is the reference for every pixel check below.
    const COLORREF icon = IconColour(LoadIconA(nullptr, MAKEINTRESOURCEA(WindowIcon)));
    RECT client{};
    GetClientRect(app.Window(), &client);
    // A 32-pixel icon is centred with rounding up: in a client area 101 wide, x = (101 - 32 + 1) /
    // 2 = 35.
    const int x = (client.right - 32 + 1) / 2, y = (client.bottom - 32 + 1) / 2;
    auto paintedAt = [&](int px, int py) {
        HBITMAP painted = winapi::PaintWindow(app.Window());
        // The painted bitmap is put into a memory DC only to read one pixel; the old object is
        // selected back first, since a bitmap still selected in a DC cannot be deleted.
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, painted);
        const COLORREF colour = GetPixel(dc, px, py);
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(painted);
        return colour;
    };
    EXPECT_NE(paintedAt(x + 16, y + 16), icon) << "drawn while the window is not minimised";
    ShowWindow(app.Window(), SW_MINIMIZE);
    EXPECT_EQ(paintedAt(x + 16, y + 16), icon);
    EXPECT_EQ(paintedAt(x + 1, y + 1), icon);
    EXPECT_EQ(paintedAt(x + 30, y + 30), icon);
    EXPECT_EQ(paintedAt(x, y + 16), RGB(0, 0, 0)); // the icon's frame
    ShowWindow(app.Window(), SW_RESTORE);
    EXPECT_NE(paintedAt(x + 16, y + 16), icon);
}

// The message filter is used from Windows 6.0 on; when its library or its function cannot be found,
// the system's error text shows under the two captions and the program goes on. Before 6.0 (or with
// no version) the filter is not looked for at all: a missing library then shows nothing.
TEST_F(ControlAppTest, MessageFilterByVersionAndItsErrorBoxes) {
    struct Case {
        const char* name;
        DWORD major, minor;
        const char* missingFunction; // of user32.dll; "" for the whole library
        const char* caption;         // of the five boxes, one a proxy message (null: no box)
        const char* text;
    } cases[] = {
        {"Windows XP", 5, 1, "", nullptr, nullptr},
        {"no version", 0, 0, "", nullptr, nullptr},
        {"no user32", 6, 0, "", "CallChangeWindowMessageFilterClass: Can't locate user32.dll",
         "The specified module could not be found.\r\n"},
        {"no filter function", 10, 0, "ChangeWindowMessageFilter", "ChangeWindowMessagFilter",
         "The specified procedure could not be found.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(m_lock);
            m_boxes.clear();
        }
        winapi::SetReportedVersion(c.major, c.minor);
        winapi::SetSystemExportMissing("user32.dll", c.missingFunction, true);
        // GetOsVersion folds the version into one number, major times ten plus minor: 5.1 gives 51
        // and 10.0 gives 100.
        EXPECT_EQ(GetOsVersion(), int(c.major * 10 + c.minor));
        QualityWindow app(Fast());
        const bool created = app.Create();
        // Version and export are restored before the ASSERT, so a failed case leaves neither set
        // for later cases or tests.
        winapi::SetReportedVersion(6, 1);
        winapi::SetSystemExportMissing("user32.dll", c.missingFunction, false);
        ASSERT_TRUE(created);
        const auto boxes = Boxes();
        // There is one box for each of the five messages the filter is asked to allow, or none
        // when the filter is never looked for.
        ASSERT_EQ(boxes.size(), c.caption ? 5u : 0u);
        for (const winapi::MessageBoxRequest& box : boxes) {
            EXPECT_EQ(box.caption, c.caption);
            EXPECT_EQ(box.text, c.text);
            EXPECT_TRUE(box.type & MB_SYSTEMMODAL);
        }
    }
    // Found again, the filter lets a message through.
    const UINT message = RegisterWindowMessageA("QuenlithFilterCheck");
    // After the loop both user32.dll and its function are found again, so the message is added to
    // the allowed list.
    AllowRegisteredMessages(message);
    const auto allowed = winapi::GetAllowedMessages();
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), message), allowed.end());
}

TEST_F(ControlAppTest, SystemErrorAndMessageBoxes) {
    // With a code of 0, ShowSystemError takes the thread's last error; a nonzero code is used as
    // given. Each text is the system's message, ending in "\r\n".
    SetLastError(ERROR_PROC_NOT_FOUND);
    ShowSystemError("From the last error", 0);
    ShowSystemError("From the code", ERROR_MOD_NOT_FOUND);
    ShowSystemMessage("Shown", "Plain", false);
    // Passing true shows a box only once: the second call under "Once" shows nothing, while the
    // false calls show every time.
    ShowSystemMessage("First", "Once", true);
    ShowSystemMessage("Second", "Once", true);
    ShowSystemMessage("Shown again", "Plain", false);
    const auto boxes = Boxes();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& b : boxes) {
        got.emplace_back(b.caption, b.text);
        EXPECT_TRUE(b.type & MB_SYSTEMMODAL) << b.caption;
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"From the last error", "The specified procedure could not be found.\r\n"},
                       {"From the code", "The specified module could not be found.\r\n"},
                       {"Plain", "Shown"},
                       {"Once", "First"},
                       {"Plain", "Shown again"}}));
}

// The tray menu brings the quality window forward before it shows.
TEST_F(ControlAppTest, TheTrayMenuBringsTheWindowForward) {
    QualityWindow app(Fast());
    ASSERT_TRUE(app.Create());
    HWND other =
        CreateWindowExA(0, "#32770", "Other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(other);
    HWND foregroundWhenShown = nullptr;
    // The sink records which window is in front at the moment the menu is tracked; the window must
    // be in front, or a menu shown from the tray may not close when the user clicks elsewhere.
    winapi::SetMenuTrackSink([&](const winapi::MenuTrackRequest&) {
        foregroundWhenShown = GetForegroundWindow();
        return UINT_PTR(0);
    });
    EXPECT_EQ(SendMessageA(app.Window(), TrayCallbackMessage, 0, WM_RBUTTONUP), 1);
    EXPECT_EQ(foregroundWhenShown, app.Window());
    DestroyWindow(other);
}

} // namespace

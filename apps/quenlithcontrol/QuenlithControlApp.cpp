/*
 * Runs a tray program around a hidden quality window. Create builds the quality and progress
 * windows, registers the cross-process message ids, adds the tray icon and starts a one-shot
 * timer; Run then dispatches messages until an exit command. WindowProc sends the registered proxy
 * messages to the ProxyServer, tray callbacks to SysTrayHandler, and clicks, keys and commands to
 * the level toggle and menu commands. The level in m_level (0 maximum quality, 1 fast playback) is
 * written to the registry by ApplyQualityLevel. The codec's configuration dialog runs on
 * m_configThread through one driver handle shared process-wide under g_driverLock.
 */
#include "QuenlithControlApp.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "Engine.h"
#include "EnterCodecCommand.h"
#include "ProxyProtocol.h"
#include "RegistryValues.h"
#include "winapi/dialog.h"
#include "winapi/menu.h"
#include "winapi/msgbox.h"
#include "winapi/sync.h"
#include "winapi/system.h"

namespace quenlithcontrol {

// Used here as the registered message name that asks for the configuration, and as the caption of
// the progress window's box.
const char* const InstanceName = "QuenlithControl";
const char* const QualityWindowCaption = "Qen";
const char* const TrayTip = "RtClick for Apex options, DBLClick to configure";
const char* const TrayBalloonTitle = "Orvane Quenlith Apex";
const char* const AboutCaption = "About Orvane Quenlith  Apex";
const char* const AboutText =
    "Orvane Quenlith Apex 1.3\n"
    "Controls the playback quality level of the Quenlith Apex codec and creates proxy "
    "files as requested by the plug-in.";

namespace {

const char* const AboutMenuText = "&About Orvane Quenlith Apex";
const char* const ConfigureMenuText = "&Configure Orvane Quenlith Apex";

// Guards g_driver, which OpenCodecConfigure opens lazily on the configuration thread and the
// destructor closes on the window's thread.
std::mutex g_driverLock;
HDRVR g_driver = nullptr;

// strncpy leaves no terminator when the text fills the field, so the last byte is forced to '\0'.
// With N = 64 and an 80-character text, 63 characters are kept.
template <size_t N> void CopyText(CHAR (&field)[N], const char* text) {
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

} // namespace

// Null before the first configuration, when the driver could not be opened, or after the window's
// destructor closed it.
HDRVR ConfigurationDriver() {
    std::lock_guard guard(g_driverLock);
    return g_driver;
}

// Version 6.1 gives 61 and 10.0 gives 100, so one integer comparison orders versions.
int GetOsVersion() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExA(&info))
        return 0;
    return int(info.dwMajorVersion * 10 + info.dwMinorVersion);
}

// The zeroed buffer means that a failed FormatMessageA still shows a box, with empty text.
void ShowSystemError(const char* caption, DWORD code) {
    if (code == 0)
        code = GetLastError();
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                   sizeof text, nullptr);
    MessageBoxA(nullptr, text, caption, MB_OK | MB_SYSTEMMODAL);
}

namespace {
// exchange(false) returns true only to the first caller, so at most one "once" box appears, even
// across threads.
std::atomic<bool> g_showOnce{true};
} // namespace

void ShowSystemMessage(const char* text, const char* caption, bool once) {
    if (once && !g_showOnce.exchange(false))
        return;
    MessageBoxA(GetFocus(), text, caption, MB_OK | MB_SYSTEMMODAL);
}

void AllowRegisteredMessages(UINT message) {
    // Looked up by name: a system without the filter has no such function to link against.
    HMODULE user32 = LoadLibraryA("user32.dll");
    if (!user32) {
        ShowSystemError("CallChangeWindowMessageFilterClass: Can't locate user32.dll", 0);
        return;
    }
    using FilterFunction = BOOL (*)(UINT, DWORD);
    const FARPROC found = GetProcAddress(user32, "ChangeWindowMessageFilter");
    if (!found)
        ShowSystemError("ChangeWindowMessagFilter", 0);
    else
        reinterpret_cast<FilterFunction>(found)(message, MSGFLT_ADD);
    // Drops only the reference that LoadLibraryA added. The filter change made through the
    // function stays in effect.
    FreeLibrary(user32);
}

SysTrayHandler::~SysTrayHandler() {
    Remove();
}

// m_created makes a second call, from Run and then the destructor, delete nothing.
void SysTrayHandler::Remove() {
    if (m_created)
        Notify(NIM_DELETE, false);
    m_created = false;
}

// uID 0 is the id OnTrayNotification accepts. Modify and delete send only the icon. An add also
// sends the callback message, tip and balloon. The icon follows m_current: level 0 gives 135,
// level 1 gives 134.
bool SysTrayHandler::Notify(DWORD message, bool everything) {
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof(data);
    data.hWnd = m_window;
    data.uID = 0;
    data.uFlags = NIF_ICON;
    data.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(m_icons[m_current]));
    if (everything) {
        data.uFlags |= NIF_MESSAGE | NIF_TIP | NIF_INFO;
        data.uCallbackMessage = TrayCallbackMessage;
        CopyText(data.szTip, TrayTip);
        CopyText(data.szInfo, TrayTip);
        CopyText(data.szInfoTitle, TrayBalloonTitle);
        data.uTimeout = 20;
        data.dwInfoFlags = NIIF_NONE;
    }
    return Shell_NotifyIconA(message, &data) != FALSE;
}

// The menu is filled only after the icon was added. Its ids 90 to 93 come back through
// ShowTrayMenu into RunMenuCommand.
bool SysTrayHandler::Create(HWND window) {
    m_window = window;
    m_current = 0;
    m_created = Notify(NIM_ADD, true);
    if (!m_created)
        return false;
    m_menu.AppendItem(MenuConfigure, "Configure Quenlith Apex...");
    m_menu.AppendItem(MenuShowWindow, "Show Quality Window");
    m_menu.AppendSeparator();
    m_menu.AppendItem(MenuAbout, "About Quenlith Apex...");
    m_menu.AppendSeparator();
    m_menu.AppendItem(MenuExit, "Exit Quenlith Apex Quality Control");
    return true;
}

// A failed re-add keeps m_created true if an earlier add succeeded. Before Create there is no
// window to add to.
bool SysTrayHandler::Restore() {
    if (!m_window)
        return false;
    m_created = Notify(NIM_ADD, true) || m_created;
    return m_created;
}

// A posted TrayCallbackMessage with wParam 0 and lParam WM_LBUTTONDBLCLK acts as a real double
// click. Other mouse messages are ignored but still answered with 1.
LRESULT SysTrayHandler::OnTrayNotification(WPARAM id, LPARAM mouseMessage) {
    if (id != 0)
        return 0;
    if (UINT(mouseMessage) == WM_RBUTTONUP)
        ShowTrayMenu();
    else if (UINT(mouseMessage) == WM_LBUTTONDBLCLK)
        m_owner.OpenConfigureDialog();
    return 1;
}

void SysTrayHandler::ShowTrayMenu() {
    // The menu goes away when the user clicks elsewhere only when its window is in front.
    SetForegroundWindow(m_owner.Window());
    m_menu.CheckItem(MenuShowWindow, IsWindowVisible(m_owner.Window()) != FALSE);
    // 0 means the menu was dismissed without a choice.
    const int chosen = m_menu.TrackAtCursor(m_owner.Window(), false);
    if (chosen != 0)
        m_owner.RunMenuCommand(UINT(chosen));
}

// Only 0 and 1 index m_icons. Level 1 selects icon 134, and the tray is changed only once the icon
// exists.
void SysTrayHandler::SetQualityIcon(int level) {
    if (level < 0 || level >= 2)
        return;
    m_current = level;
    if (m_created)
        Notify(NIM_MODIFY, false);
}

QualityWindow::QualityWindow() : QualityWindow(Options{}) {}

// Both the tray and the proxy server keep a reference to this object, so neither may outlive it.
QualityWindow::QualityWindow(Options options)
    : m_options(std::move(options)), m_tray(*this), m_proxy(std::make_unique<ProxyServer>(*this)) {}

QualityWindow::~QualityWindow() {
    // The configuration thread works on this object: give an open dialog time to close.
    for (int waited = 0; m_configThread.IsRunning() && waited < 5000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The driver opened for the dialog goes with the window that opened it; a dialog still open
    // keeps it (its thread works on it).
    if (!m_configThread.IsRunning()) {
        std::lock_guard guard(g_driverLock);
        if (g_driver)
            CloseDriver(g_driver, 0, 0);
        g_driver = nullptr;
    }
    m_proxy.reset(); // stops and waits for a running job, which reports through the windows
    m_tray.Remove();
    // The timers go with the window, so none of them ticks for a later window of the same handle.
    KillTimer(m_window, TimerPoll);
    KillTimer(m_window, TimerConfigure);
    // After Run these handles are already destroyed. IsWindow then skips them.
    if (IsWindow(m_window))
        DestroyWindow(m_window);
    if (IsWindow(m_progress))
        DestroyWindow(m_progress);
    if (m_systemMenu)
        DestroyMenu(m_systemMenu);
}

bool QualityWindow::Create() {
    m_level = ReadQualityLevel();
    m_window = CreateWindowExA(0, "#32770", QualityWindowCaption, WS_POPUP | WS_CAPTION, 0, 0, 38, 38,
                               nullptr, nullptr, nullptr, nullptr);
    CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 0, 0, 38, 38, m_window,
                    reinterpret_cast<HMENU>(intptr_t(MaxQualityBitmap)), nullptr, nullptr);
    CreateWindowExA(0, "Static", "", WS_CHILD, 0, 0, 38, 38, m_window,
                    reinterpret_cast<HMENU>(intptr_t(FastPlaybackBitmap)), nullptr, nullptr);
    m_progress = CreateWindowExA(0, "#32770", "0001AA.MXF", WS_POPUP | WS_CAPTION, 0, 0, 378, 44, nullptr,
                                 nullptr, nullptr, nullptr);
    m_progressBar =
        CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 11, 11, 356, 24, m_progress,
                        reinterpret_cast<HMENU>(intptr_t(ProgressBar)), nullptr, nullptr);
    // The window procedures are attached only after both top-level windows exist.
    if (!m_window || !m_progress)
        return false;
    // The procedures capture this, so the object must outlive both windows. The destructor
    // destroys them.
    winapi::SetWindowProcedure(
        m_window, [this](HWND w, UINT m, WPARAM wp, LPARAM lp) { return WindowProc(w, m, wp, lp); });
    winapi::SetWindowProcedure(
        m_progress, [this](HWND w, UINT m, WPARAM wp, LPARAM lp) { return ProgressProc(w, m, wp, lp); });
    // Registered ids are known only at run time and are equal across processes for the same name.
    // That is why WindowProc tests them with if statements before its switch.
    m_instanceMessage = RegisterWindowMessageA(InstanceName);
    m_newPath = RegisterWindowMessageA(p2::NewPathMessage);
    m_addToPath = RegisterWindowMessageA(p2::AddToPathMessage);
    m_startMakingProxy = RegisterWindowMessageA(p2::StartMakingProxyMessage);
    m_newFileName = RegisterWindowMessageA(p2::NewFileNameMessage);
    m_addToFileName = RegisterWindowMessageA(p2::AddToFileNameMessage);
    m_taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    OnInitDialog();
    // The timers and the engine start only when the processor test passes.
    return CheckProcessor();
}

void QualityWindow::OnInitDialog() {
    m_systemMenu = CreatePopupMenu();
    if (*AboutMenuText) {
        AppendMenuA(m_systemMenu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(m_systemMenu, MF_STRING, AboutCommand, AboutMenuText);
    }
    if (*ConfigureMenuText) {
        AppendMenuA(m_systemMenu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(m_systemMenu, MF_STRING, ConfigureCommand, ConfigureMenuText);
    }
    m_icon = LoadIconA(nullptr, MAKEINTRESOURCEA(WindowIcon));
    SendMessageA(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageA(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
    // A missing tray is only logged. The quality window and its commands still work.
    if (!m_tray.Create(m_window))
        Log("The tray icon could not be created; going on without it");
    // Before Windows 6.0 every process may post to every window.
    if (GetOsVersion() >= 60)
        for (UINT message : {m_newPath, m_addToPath, m_startMakingProxy, m_newFileName, m_addToFileName})
            AllowRegisteredMessages(message);
}

void QualityWindow::OnPaint() {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(m_window, &paint);
    if (!dc)
        return;
    if (IsIconic(m_window)) {
        // Minimised: the window icon, centred in the client rectangle.
        RECT client{};
        GetClientRect(m_window, &client);
        // Halving the spare width centres the icon: a 38-pixel client with a 32-pixel icon gives
        // (38 - 32 + 1) / 2 = 3.
        const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
        const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
        DrawIcon(dc, x, y, m_icon);
    }
    EndPaint(m_window, &paint);
}

bool QualityWindow::CheckProcessor() {
    // The scope operator calls the global test, not this member.
    if (!::CheckProcessor()) // shows the processor message itself
        return false;
    // With the default 2000 ms, the configuration opens about two seconds after start.
    SetTimer(m_window, TimerConfigure, UINT(m_options.timerMilliseconds), nullptr);
    StartHDEngine();
    return true;
}

int QualityWindow::Run() {
    MSG msg;
    // m_ended is tested before each wait, so an exit command handled during dispatch ends the loop
    // without waiting for WM_QUIT.
    while (!m_ended && GetMessageA(&msg, nullptr, 0, 0))
        DispatchMessageA(&msg);
    // Timers go first so that no poll reaches the proxy after it is reset. The proxy goes before
    // the windows because its job reports through them.
    KillTimer(m_window, TimerPoll);
    KillTimer(m_window, TimerConfigure);
    m_proxy.reset();
    m_tray.Remove();
    DestroyWindow(m_window);
    DestroyWindow(m_progress);
    // IDOK or IDCANCEL from RunMenuCommand. It is 0 when a WM_QUIT from elsewhere ended the loop.
    return m_endCode;
}

LRESULT QualityWindow::WindowProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    // The sending process is read for every message, but only the proxy handlers use it.
    const DWORD sender = winapi::CurrentMessageSender();
    if (message == m_newPath) {
        m_proxy->OnNewPath(sender, wParam, lParam);
        return 0;
    }
    if (message == m_addToPath) {
        m_proxy->OnAddToPath(sender, wParam, lParam);
        return 0;
    }
    if (message == m_startMakingProxy) {
        m_proxy->OnStartMakingProxy(sender);
        return 0;
    }
    if (message == m_instanceMessage) {
        if (wParam == OpenConfigurationRequest)
            OpenConfigureDialog();
        return 0;
    }
    if (message == m_taskbarCreated) {
        m_tray.Restore();
        return 0;
    }
    switch (message) {
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_SETICON: {
        // Any wParam other than ICON_BIG selects the small slot.
        HICON& slot = wParam == ICON_BIG ? m_bigIcon : m_smallIcon;
        HICON previous = slot;
        slot = reinterpret_cast<HICON>(lParam);
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON:
        return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? m_bigIcon : m_smallIcon);
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_QUERYDRAGICON:
        // The picture the system drags for the minimised window.
        return reinterpret_cast<LRESULT>(m_icon);
    case WM_LBUTTONDOWN:
        ToggleQualityLevel();
        return 0;
    case WM_SYSCOMMAND:
        OnSysCommand(wParam);
        return 0;
    case TrayCallbackMessage:
        return m_tray.OnTrayNotification(wParam, lParam);
    case WM_KEYDOWN:
        // Escape only hides the window, while Return ends the loop with IDOK.
        if (wParam == VK_ESCAPE)
            OnCancel();
        else if (wParam == VK_RETURN)
            RunMenuCommand(IDOK);
        return 0;
    case WM_CLOSE:
        OnCancel();
        return 0;
    case WM_COMMAND:
        // The dialog's buttons, and the tray menu's items for a user without a tray (command line).
        if ((wParam & 0xFFFF) == WPARAM(IDCANCEL))
            OnCancel();
        else
            RunMenuCommand(UINT(wParam & 0xFFFF));
        return 0;
    default:
        return 0;
    }
}

// Closing the progress window only hides it. The answer to the box decides whether the queued
// proxy jobs are dropped.
LRESULT QualityWindow::ProgressProc(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_CLOSE) {
        if (MessageBoxA(window, "Clear proxy queue?", InstanceName, MB_YESNO) == IDYES)
            m_proxy->ClearQueue();
        ShowWindow(window, SW_HIDE);
    }
    return 0;
}

void QualityWindow::OnTimer(UINT_PTR id) {
    if (id == TimerConfigure) {
        // The configure timer fires once. It is replaced by the poll timer at the same period,
        // which calls Poll every 2000 ms by default.
        KillTimer(m_window, TimerConfigure);
        // A start made only to open the configuration has opened it already and ends with it.
        if (RegReadInt(_T("HideConfigDialog")) == 0 && !m_options.endAfterConfiguration)
            OpenConfigureDialog();
        SetTimer(m_window, TimerPoll, UINT(m_options.timerMilliseconds), nullptr);
    } else if (id == TimerPoll) {
        ++m_polls;
        m_proxy->Poll();
    }
}

void QualityWindow::OnSysCommand(WPARAM id) {
    // The low four bits of a system command are masked. Any id from 16 to 31 matches AboutCommand
    // (16) and shows the About box.
    if ((id & 0xFFF0) == 0x10)
        ShowAboutBox();
    else if (id == ConfigureCommand)
        OpenConfigureDialog();
}

void QualityWindow::OnCancel() {
    ShowWindow(m_window, SW_HIDE);
}

void QualityWindow::RunMenuCommand(UINT id) {
    switch (id) {
    case MenuAbout:
        ShowAboutBox();
        break;
    case MenuConfigure:
        OpenConfigureDialog();
        break;
    case MenuShowWindow:
        ToggleQualityWindow();
        break;
    case MenuExit:
        // Setting m_ended as well as posting WM_QUIT lets Run stop right after this dispatch.
        m_ended = true;
        m_endCode = IDCANCEL;
        PostQuitMessage(IDCANCEL);
        break;
    case IDOK:
        m_ended = true;
        m_endCode = IDOK;
        PostQuitMessage(IDOK);
        break;
    default:
        break;
    }
}

void QualityWindow::ShowAboutBox() {
    // The modal About box: its caption and text go to whoever answers boxes.
    MessageBoxA(m_window, AboutText, AboutCaption, MB_OK);
}

void QualityWindow::ToggleQualityWindow() {
    ShowWindow(m_window, IsWindowVisible(m_window) ? SW_HIDE : SW_SHOW);
}

int QualityWindow::ReadQualityLevel() {
    // A nonzero "MaxQuality" gives level 0, and zero or an absent value gives level 1.
    return RegReadInt(_T("MaxQuality")) != 0 ? 0 : 1;
}

void QualityWindow::ToggleQualityLevel() {
    // Flips 0 to 1 and 1 to 0.
    m_level = 1 - m_level;
    ApplyQualityLevel();
}

void QualityWindow::ApplyQualityLevel() {
    // The configuration thread also writes m_level, so one read is taken and used for both bitmaps
    // and every registry value.
    const int level = m_level;
    ShowWindow(GetDlgItem(m_window, MaxQualityBitmap), level == 0 ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(m_window, FastPlaybackBitmap), level == 0 ? SW_HIDE : SW_SHOW);
    // Level 0 writes MaxQuality 1 and Blocky 0. Level 1 writes MaxQuality 0 and Blocky 1. Green
    // and FirstAC are set to 0 either way.
    RegWriteInt(_T("MaxQuality"), level == 0 ? 1 : 0);
    RegWriteInt(_T("Green"), 0);
    RegWriteInt(_T("FirstAC"), 0);
    RegWriteInt(_T("Blocky"), level == 0 ? 0 : 1);
    m_tray.SetQualityIcon(level);
}

void QualityWindow::OpenConfigureDialog() {
    // Only one dialog at a time: a request while one is open is dropped.
    if (m_configThread.IsRunning())
        return;
    if (!m_configThread.Start(&QualityWindow::OpenCodecConfigure, this, 0, 0)) {
        Log("The configuration thread could not be started");
        // A start made only to configure would otherwise stay up with nothing to do.
        if (m_options.endAfterConfiguration)
            PostMessageA(m_window, WM_COMMAND, MenuExit, 0);
    }
}

// Runs on the configuration thread, with data being the QualityWindow. The window's state is
// reached only through atomics, the locked driver handle and posted messages.
void QualityWindow::OpenCodecConfigure(void* data, int) {
    auto* self = static_cast<QualityWindow*>(data);
    HDRVR driver = nullptr;
    {
        std::lock_guard guard(g_driverLock);
        // The driver is opened once per process and reused by later dialogs.
        if (!g_driver)
            g_driver = OpenDriver(self->m_options.driverName.c_str(), nullptr, 0);
        driver = g_driver;
    }
    if (!driver) {
        self->Log("The codec " + self->m_options.driverName +
                  " cannot be opened for its configuration: it is not in the registry's driver table, or "
                  "does not load (" +
                  programshell::EnterCodecCommand() + " enters it)");
    } else {
        // Blocks this thread until the codec's dialog ends. The level is then reread because the
        // dialog may have changed "MaxQuality".
        SendDriverMessage(driver, ICM_CONFIGURE, 0, 0);
        self->m_level = ReadQualityLevel();
        self->ApplyQualityLevel();
    }
    // PostMessageA hands the exit to the window's own thread, which runs RunMenuCommand.
    if (self->m_options.endAfterConfiguration)
        PostMessageA(self->m_window, WM_COMMAND, MenuExit, 0);
}

void QualityWindow::ShowProgress(const std::string& text, int percent) {
    SetWindowTextA(m_progress, text.c_str());
    // The progress bar's default range is 0 to 100, so percent is taken as the position directly.
    SendMessageA(m_progressBar, PBM_SETPOS, WPARAM(percent), 0);
    ShowWindow(m_progress, SW_SHOW);
}

void QualityWindow::HideProgress() {
    ShowWindow(m_progress, SW_HIDE);
}

void QualityWindow::Message(const std::string& text) {
    MessageBoxA(GetFocus(), text.c_str(), ProxyServerCaption, MB_OK | MB_SYSTEMMODAL);
}

// Lines go to stderr, prefixed with the program's name.
void QualityWindow::Log(const std::string& text) {
    std::fprintf(stderr, "QuenlithControl: %s\n", text.c_str());
}

} // namespace quenlithcontrol

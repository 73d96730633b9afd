// The tray program on the headless window model: the hidden quality window "Qen" with its two
// bitmap controls, the tray icon and its menu, the progress window of the proxy job, the codec's
// configuration dialog on a thread of its own, and the proxy server behind the registered messages.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "CVelPopupMenu.h"
#include "CVelThread.h"
#include "ProxyServer.h"
#include "winapi/messages.h"
#include "winapi/tray.h"
#include "winapi/vfw.h"

namespace quenlithcontrol {

extern const char* const InstanceName; // the mutex and the registered message "QuenlithControl"
extern const char* const QualityWindowCaption;
extern const char* const TrayTip;
extern const char* const TrayBalloonTitle;
extern const char* const AboutCaption;
extern const char* const AboutText;

// Control, resource and command ids.
constexpr int MaxQualityBitmap = 1005;
constexpr int FastPlaybackBitmap = 1007;
constexpr int ProgressBar = 1006;
constexpr int WindowIcon = 130;
constexpr int MaxQualityIcon = 135;
constexpr int FastPlaybackIcon = 134;
constexpr UINT TimerConfigure = 100;
constexpr UINT TimerPoll = 200;
constexpr UINT AboutCommand = 16; // system menu
constexpr UINT ConfigureCommand = 103;
constexpr UINT MenuAbout = 90;
constexpr UINT MenuConfigure = 91;
constexpr UINT MenuShowWindow = 92;
constexpr UINT MenuExit = 93;
constexpr WPARAM OpenConfigurationRequest = 100;
constexpr UINT TrayCallbackMessage = WM_APP;

class QualityWindow;

// The tray icon: two icons (135 first, 134 second), the current one, and the popup menu.
class SysTrayHandler {
public:
    explicit SysTrayHandler(QualityWindow& owner) : m_owner(owner) {}
    ~SysTrayHandler();
    bool Create(HWND window);
    void Remove();
    // Restores the icon after the shell came back ("TaskbarCreated").
    bool Restore();
    LRESULT OnTrayNotification(WPARAM id, LPARAM mouseMessage);
    void ShowTrayMenu();
    void SetQualityIcon(int level);
    int CurrentIcon() const { return m_icons[m_current]; }
    CVelPopupMenu& Menu() { return m_menu; }

private:
    bool Notify(DWORD message, bool everything);

    QualityWindow& m_owner;
    HWND m_window = nullptr;
    bool m_created = false;
    const int m_icons[2] = {MaxQualityIcon, FastPlaybackIcon};
    int m_current = 0;
    CVelPopupMenu m_menu;
};

class QualityWindow : public ProxyHost {
public:
    struct Options {
        int timerMilliseconds = 2000;                // timers 100 and 200
        std::string driverName = "QuenlithApex.dll"; // what OpenDriver is given
        // A start that only opens the configuration ends when the dialog has ended.
        bool endAfterConfiguration = false;
    };
    QualityWindow();
    explicit QualityWindow(Options options);
    ~QualityWindow() override;
    QualityWindow(const QualityWindow&) = delete;
    QualityWindow& operator=(const QualityWindow&) = delete;

    // Creates the quality and progress windows (both hidden) and runs OnInitDialog; false when the
    // processor test failed, after its message (the program then ends with 0).
    bool Create();
    // The quality window's loop on the calling thread (the one that called Create), until OnOK or
    // menu item 93; destroys both windows. Answers the loop's end code (IDOK or IDCANCEL).
    int Run();

    // What the user does.
    void ToggleQualityLevel();
    void OpenConfigureDialog();
    void ToggleQualityWindow();
    void RunMenuCommand(UINT id);
    void ShowAboutBox();

    HWND Window() const { return m_window; }
    HWND ProgressWindow() const { return m_progress; }
    int Level() const { return m_level; }
    bool ConfigurationRunning() const { return m_configThread.IsRunning(); }
    ProxyServer& Proxy() { return *m_proxy; }
    SysTrayHandler& Tray() { return m_tray; }
    HMENU SystemMenu() const { return m_systemMenu; }
    int PollCount() const { return m_polls; }
    UINT RegisteredInstanceMessage() const { return m_instanceMessage; }

    // ProxyHost: the progress window and the boxes of the job.
    void ShowProgress(const std::string& text, int percent) override;
    void HideProgress() override;
    void Message(const std::string& text) override;
    void Log(const std::string& text) override;

    // The level the settings ask for: 0 when "MaxQuality" is set, else 1.
    static int ReadQualityLevel();
    void ApplyQualityLevel();

private:
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnPaint();
    bool CheckProcessor();
    void OnTimer(UINT_PTR id);
    void OnSysCommand(WPARAM id);
    void OnCancel();
    static void OpenCodecConfigure(void* data, int value);

    Options m_options;
    HWND m_window = nullptr;
    HWND m_progress = nullptr;
    HWND m_progressBar = nullptr;
    HMENU m_systemMenu = nullptr;
    std::atomic<int> m_level{1};
    CVelThread m_configThread;
    SysTrayHandler m_tray;
    std::unique_ptr<ProxyServer> m_proxy;
    std::atomic<int> m_polls{0};
    UINT m_instanceMessage = 0;
    UINT m_newPath = 0, m_addToPath = 0, m_startMakingProxy = 0, m_newFileName = 0, m_addToFileName = 0;
    UINT m_taskbarCreated = 0;
    HICON m_icon = nullptr; // icon 130
    HICON m_bigIcon = nullptr, m_smallIcon = nullptr;
    bool m_ended = false;
    int m_endCode = 0;
};

// The driver handle of OpenCodecConfigure, kept for the life of the process.
HDRVR ConfigurationDriver();
// Lets the proxy message through the message filter, the filter's function looked up in
// "user32.dll"; when either cannot be found, the system's error text in a box (captions
// "CallChangeWindowMessageFilterClass: Can't locate user32.dll" and "ChangeWindowMessagFilter").
// The program goes on whatever happens.
void AllowRegisteredMessages(UINT message);
// The system's version as major x 10 + minor (61 for 6.1); 0 when it cannot be had.
int GetOsVersion();
// The system's text of the error code (of the last error when code is 0) in a system-modal box.
void ShowSystemError(const char* caption, DWORD code);
// A system-modal box on the focus window; with once, only the first such box of the process shows.
void ShowSystemMessage(const char* text, const char* caption, bool once);

} // namespace quenlithcontrol

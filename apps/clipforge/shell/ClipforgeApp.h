// The converter program's shell as plain logic: the clip queue, the log, the options, the worker
// thread with its busy and stop flags, and the windows it shows. The window program and the command
// line both drive it; the conversion itself is a runner (the clip conversion worker by default).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ClipQueue.h"
#include "ConverterHost.h"
#include "ConvertOptions.h"
#include "ShellWindows.h"

namespace clipforge {

using ConversionRunner =
    std::function<ConvertSummary(int count, const char* const* paths, ConverterHost& host)>;

// The six tips the progress window's caption cycles through, one per Start.
extern const char* const ProgressTips[6];

// The codec's configuration dialog through the driver interface: the processor check, then
// "QuenlithApex.dll" opened with OpenDriver, ICM_CONFIGURE, closed. False when the driver cannot be
// opened (after its message).
bool OpenCodecConfigure();

class WorkerThread;

// Named for the application object of the program's resources.
class CCardwrightApp {
public:
    explicit CCardwrightApp(ConversionRunner runner = ConvertClips);
    ~CCardwrightApp();
    CCardwrightApp(const CCardwrightApp&) = delete;
    CCardwrightApp& operator=(const CCardwrightApp&) = delete;

    // Creates the windows, starts the engine's DVCPRO HD half, empties the queue.
    bool InitInstance();

    // A dropped or opened path (null: none). Refused with a log line while a conversion runs.
    void OpenDocumentFile(const char* path);
    void OnDropFiles(const std::vector<std::string>& paths);
    // Menu and button commands by id; false for an id the shell does not know.
    bool OnCommand(int id);

    void OnOptions();
    void OnOptionsOK();
    void OnOptionsCancel();
    // File > Open: the file dialog with the MXF and All Files filters; the chosen path is opened as
    // a dropped one. False when the dialog was cancelled.
    bool OnFileOpen();
    // File > Exit: the main window closes and a run in progress is told to stop.
    void OnExit();
    bool ExitRequested() const { return m_exitRequested.load(); }
    void OnBrowse();
    void OnStart();
    void OnClear();
    void OnStop();
    // Close on the main panel and cancel on the progress window only hide them.
    void OnPanelClose();
    void OnProgressCancel();

    // The worker's sinks.
    void AppendLog(const char* text);
    void ReportProgress(const char* text, int percent);

    // Waits until the current conversion (if any) has ended.
    void WaitForConversion();

    bool IsBusy() const { return m_busy.load(); }
    bool StopRequested() const { return m_stop.load(); }
    std::string LogText() const;
    std::vector<std::string> QueuedPaths() const;
    const PanelOptions& Options() const { return m_options; }
    ConvertSummary LastSummary() const;
    int NextTipIndex() const { return m_tipIndex; }
    // Paths refused so far (queue full, path too long, conversion running).
    int RefusedPaths() const { return m_refused.load(); }

    CMainFrame& MainFrame() { return m_mainFrame; }
    CPropDlg& PropDlg() { return m_propDlg; }
    COptionsDlg& OptionsDlg() { return m_optionsDlg; }
    CProgressDlg& ProgressDlg() { return m_progressDlg; }

    // Observers of what the windows show, for the command line (called on the thread that logs).
    void SetLogObserver(std::function<void(const std::string&)> observer);
    void SetProgressObserver(std::function<void(const std::string&, int)> observer);
    // How long the progress window stays up after a run.
    void SetPauseAfterRun(std::chrono::milliseconds pause) { m_pauseAfterRun = pause; }

private:
    class Host;
    void ConversionThreadProc();
    void ResetLog();
    void ShowLog();
    void LogQueue();
    void QueuePath(const std::string& path);
    void LogRefusal(const std::string& text);

    ConversionRunner m_runner;
    CMainFrame m_mainFrame;
    CPropDlg m_propDlg;
    COptionsDlg m_optionsDlg;
    CProgressDlg m_progressDlg;

    ClipQueue m_queue;
    PanelOptions m_options;
    std::vector<std::string> m_folderListing;

    mutable std::mutex m_logLock;
    std::string m_log;
    std::function<void(const std::string&)> m_logObserver;
    std::function<void(const std::string&, int)> m_progressObserver;

    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_refused{0};
    std::atomic<bool> m_exitRequested{false};
    mutable std::mutex m_summaryLock;
    ConvertSummary m_summary;
    int m_tipIndex = 0;
    std::chrono::milliseconds m_pauseAfterRun{1000};
    std::unique_ptr<WorkerThread> m_worker;
};

} // namespace clipforge

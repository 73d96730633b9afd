/*
 * Runs the window shell around clip conversion. It gathers paths from drops, the open dialog and
 * folder scans into a ClipQueue, keeps a log the panel shows, and on Start runs the converter on
 * one worker thread with an 8 MiB stack. The UI and the worker share m_busy, m_stop and the queue.
 * Apart from the worker, only paths taken while m_busy is clear change the queue. OnStart sets
 * m_busy and clears m_stop before the thread starts, and the worker empties the queue before
 * clearing m_busy. Host forwards the worker's log, progress and stop calls to the app, whose log
 * text, observers and summary sit behind locks.
 */
#include "ClipforgeApp.h"

#include <pthread.h>

#include <thread>
#include <utility>

#include "Engine.h"
#include "ORVString.h"
#include "OpenFileChoice.h"
#include "WindowHelpers.h"
#include "winapi/file.h"
#include "winapi/msgbox.h"
#include "winapi/vfw.h"

namespace clipforge {

// OnStart cycles m_tipIndex modulo 6, so the six entries and that 6 must change together.
const char* const ProgressTips[6] = {
    "Tip: drop a card's CONTENTS folder to queue every clip on it",
    "Tip: reference AVIs stay small; keep the MXF files where they are",
    "Tip: Options, Configure Quenlith chooses self-contained AVIs",
    "Tip: half-size proxies give smoother scrubbing in the editor",
    "Tip: set an output folder to keep the AVIs off the card",
    "Tip: Stop ends the current clip; its AVI stays playable",
};

namespace {
constexpr const char* DragHint = "Drag CONTENTS folder, VIDEO folder or MXF files here\r\n";
constexpr const char* StartHint = "\r\n\r\nClick Start to make Quenlith AVI files";
// 8u << 20 is 8,388,608 bytes.
constexpr size_t WorkerStackBytes = 8u << 20;
} // namespace

// One conversion thread, started with the stack the worker was written for and joined before it goes.
class WorkerThread {
public:
    // The thread receives this, so the object must stay put while it runs; copying is deleted and
    // OnStart holds it through a unique_ptr. If pthread_create fails, Started is false and Join
    // does nothing.
    explicit WorkerThread(std::function<void()> body) : m_body(std::move(body)) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, WorkerStackBytes);
        m_started = pthread_create(&m_thread, &attributes, &WorkerThread::Run, this) == 0;
        pthread_attr_destroy(&attributes);
    }
    ~WorkerThread() { Join(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    bool Started() const { return m_started; }
    // Clearing m_started makes a second Join, or the destructor after a Join, a no-op instead of
    // joining the same thread twice.
    void Join() {
        if (m_started) {
            pthread_join(m_thread, nullptr);
            m_started = false;
        }
    }

private:
    static void* Run(void* self) {
        static_cast<WorkerThread*>(self)->m_body();
        return nullptr;
    }
    std::function<void()> m_body;
    pthread_t m_thread{};
    bool m_started = false;
};

// Host is built on the worker's stack for one run and refers back to the app for every call.
class CCardwrightApp::Host : public ConverterHost {
public:
    explicit Host(CCardwrightApp& app) : m_app(app) {}
    void AppendLog(const char* text) override { m_app.AppendLog(text); }
    void ReportProgress(const char* text, int percent) override { m_app.ReportProgress(text, percent); }
    bool StopRequested() override { return m_app.StopRequested(); }

private:
    CCardwrightApp& m_app;
};

// Answers false only when the driver cannot be opened. The driver is closed once the configure
// message returns.
bool OpenCodecConfigure() {
    // The check warns by itself and the configuration goes on regardless.
    CheckProcessor();
    HDRVR driver = OpenDriver("QuenlithApex.dll", nullptr, 0);
    if (!driver) {
        MessageBoxA(nullptr, "Cannot find Quenlith Codec, Run Setup.exe in the Install folder", nullptr,
                    MB_OK | MB_SYSTEMMODAL);
        return false;
    }
    SendDriverMessage(driver, ICM_CONFIGURE, 0, 0);
    CloseDriver(driver, 0, 0);
    return true;
}

CCardwrightApp::CCardwrightApp(ConversionRunner runner) : m_runner(std::move(runner)) {}

// The flag is set before the join so the worker sees it at its next poll rather than converting
// the rest of the queue.
CCardwrightApp::~CCardwrightApp() {
    // A window closed during a run: the worker is told to stop and finishes its clip first.
    m_stop = true;
    WaitForConversion();
}

bool CCardwrightApp::InitInstance() {
    // If either window fails, the engine is never started.
    if (!m_mainFrame.Create(m_propDlg, m_optionsDlg) || !m_progressDlg.Create())
        return false;
    StartHDEngine();
    m_queue.Clear();
    m_progressDlg.Show(false);
    return true;
}

void CCardwrightApp::SetLogObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard guard(m_logLock);
    m_logObserver = std::move(observer);
}

void CCardwrightApp::SetProgressObserver(std::function<void(const std::string&, int)> observer) {
    std::lock_guard guard(m_logLock);
    m_progressObserver = std::move(observer);
}

std::string CCardwrightApp::LogText() const {
    std::lock_guard guard(m_logLock);
    return m_log;
}

std::vector<std::string> CCardwrightApp::QueuedPaths() const {
    return m_queue.Paths();
}

ConvertSummary CCardwrightApp::LastSummary() const {
    std::lock_guard guard(m_summaryLock);
    return m_summary;
}

void CCardwrightApp::ResetLog() {
    std::lock_guard guard(m_logLock);
    m_log.clear();
}

void CCardwrightApp::ShowLog() {
    std::string text = LogText();
    m_propDlg.SetItemText(IdLog, text);
    ScrollToLastLine(m_propDlg.Item(IdLog));
}

// The observer is copied under m_logLock and called after the lock is released, so it does not run
// while holding the log's lock. ShowLog re-reads the whole text through LogText.
void CCardwrightApp::AppendLog(const char* text) {
    if (!text)
        return;
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard guard(m_logLock);
        m_log += text;
        observer = m_logObserver;
    }
    ShowLog();
    if (observer)
        observer(text);
}

void CCardwrightApp::ReportProgress(const char* text, int percent) {
    // A null text reaches both the dialog and the observer as an empty string.
    m_progressDlg.SetItemText(IdProgressText, text ? text : "");
    m_progressDlg.SetPosition(percent);
    std::function<void(const std::string&, int)> observer;
    {
        std::lock_guard guard(m_logLock);
        observer = m_progressObserver;
    }
    if (observer)
        observer(text ? text : "", percent);
}

void CCardwrightApp::LogQueue() {
    // One piece for the whole queue: the log box is refreshed once, not once per path.
    std::string text;
    for (const std::string& path : m_queue.Paths())
        text += path + "\r\n";
    AppendLog(text.c_str());
}

void CCardwrightApp::LogRefusal(const std::string& text) {
    AppendLog((text + "\r\n").c_str());
}

// An empty path is dropped silently. The other refusals each add to m_refused and write one log
// line.
void CCardwrightApp::QueuePath(const std::string& path) {
    switch (m_queue.Add(path)) {
    case ClipQueue::AddResult::Added:
    case ClipQueue::AddResult::EmptyPath:
        break;
    case ClipQueue::AddResult::QueueFull:
        ++m_refused;
        LogRefusal("Queue is full (" + std::to_string(ClipQueue::MaxPaths) + " files), not added: " + path);
        break;
    case ClipQueue::AddResult::PathTooLong:
        ++m_refused;
        // The limit shown is 4095, one less than PathBufferChars because of the NUL. Only the
        // path's first 200 characters are quoted.
        LogRefusal("Path longer than " + std::to_string(ClipQueue::PathBufferChars - 1) +
                   " characters, not added: " + path.substr(0, 200) + "...");
        break;
    }
}

void CCardwrightApp::OpenDocumentFile(const char* path) {
    m_propDlg.Show(true);
    // The worker reads the queue without a lock, so nothing changes it during a run.
    if (IsBusy()) {
        ++m_refused;
        LogRefusal(std::string("Conversion running, not added: ") + (path ? path : ""));
        return;
    }
    // Each accepted call reloads the options and clears the log. LogQueue then re-lists the whole
    // queue, so after a drop of three files the log shows all three paths.
    m_options = PanelOptions{};
    LoadPanelOptions(m_options);
    ResetLog();
    if (!path) {
        AppendLog(DragHint);
    } else if (!IsFolder(path)) {
        // A single file is queued without the MXF-name or unfinished check that folder scans
        // apply.
        QueuePath(path);
        LogQueue();
    } else {
        AppendLog("Add Folder ");
        AppendLog(path);
        AppendLog("\r\n");
        auto logLine = [this](const char* line) { AppendLog(line); };
        // Folders come in ClipFoldersOf order, and each folder's names come in sorted order.
        for (const std::string& folder : ClipFoldersOf(path)) {
            // A listing that did not run to its end has no valid count: nothing of it is taken.
            if (!ListFolderFiles(folder, m_folderListing, logLine))
                continue;
            for (const std::string& name : m_folderListing) {
                if (!HasMxfExtension(name))
                    continue;
                // A clip whose writing never ended is passed over, said, rather than failed: a
                // folder's whole clips convert as they would without it.
                const std::string file = winapi::JoinPath(folder, name);
                if (IsUnfinishedMxf(file)) {
                    AppendLog(("Leaving out " + file + ": its writing did not end\r\n").c_str());
                    continue;
                }
                QueuePath(file);
            }
        }
        // A scan that queued nothing adds no list, only the hints.
        if (!m_queue.Empty())
            LogQueue();
    }
    AppendLog(StartHint);
    AppendLog("\r\n");
    ShowLog();
}

void CCardwrightApp::OnDropFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        OpenDocumentFile(path.c_str());
}

bool CCardwrightApp::OnCommand(int id) {
    switch (id) {
    case IdOptions:
        OnOptions();
        return true;
    case IdClear:
        OnClear();
        return true;
    case IdStop:
        OnStop();
        return true;
    case IdConfigureQuenlith:
        OpenCodecConfigure();
        return true;
    case IdBrowse:
        OnBrowse();
        return true;
    case IdFileOpen:
        OnFileOpen();
        return true;
    case IdExit:
        OnExit();
        return true;
    case IdAbout:
        CAboutDlg::DoModal(m_mainFrame.Window());
        return true;
    default:
        return false;
    }
}

void CCardwrightApp::OnOptions() {
    m_options = PanelOptions{};
    LoadPanelOptions(m_options);
    m_optionsDlg.Show(true);
    m_optionsDlg.Fill(m_options);
}

void CCardwrightApp::OnOptionsOK() {
    m_optionsDlg.OnOK(IsBusy(), m_options);
}

void CCardwrightApp::OnOptionsCancel() {
    m_optionsDlg.OnCancel();
}

bool CCardwrightApp::OnFileOpen() {
    // Each filter pair is NUL-separated; the array's own trailing NUL ends the list.
    static const char Filter[] = "MXF Movie File (*.mxf)\0*.mxf\0All Files (*.*)\0*.*\0";
    const std::optional<std::string> path =
        ChooseFileToOpen(m_mainFrame.Window(), Filter, ClipQueue::PathBufferChars);
    if (!path)
        return false;
    OpenDocumentFile(path->c_str());
    return true;
}

void CCardwrightApp::OnExit() {
    // A run in progress is told to stop; the worker is collected when the program object goes.
    m_stop = true;
    m_mainFrame.Close();
    m_exitRequested = true;
}

void CCardwrightApp::OnBrowse() {
    ORVString folder;
    // On cancel the output folder is unchanged; the options dialog is raised either way.
    if (BrowseForFolder(folder, "Select Output Folder", 0, 0)) {
        m_optionsDlg.SetItemText(IdOutputFolder, folder.GetText());
        m_options.outputFolder = folder.GetText();
    }
    m_optionsDlg.BringToTop();
}

// The progress window is reset, given the next tip and shown even during a run; a Start click
// while busy only shows it again.
void CCardwrightApp::OnStart() {
    m_progressDlg.SetItemText(IdProgressText, "");
    m_progressDlg.SetPosition(0);
    m_progressDlg.SetCaption(ProgressTips[m_tipIndex]);
    m_tipIndex = (m_tipIndex + 1) % 6;
    m_progressDlg.Show(true);
    if (IsBusy())
        return;
    // The previous run has ended (busy is clear); its thread is collected before the next starts.
    if (m_worker)
        m_worker->Join();
    m_busy = true;
    // Cleared here rather than on the worker, so a Stop right after Start is not lost.
    m_stop = false;
    m_worker = std::make_unique<WorkerThread>([this] { ConversionThreadProc(); });
    // On failure busy is cleared again, so Start can be tried once more.
    if (!m_worker->Started()) {
        m_busy = false;
        LogRefusal("Could not start the conversion thread");
    }
}

void CCardwrightApp::ConversionThreadProc() {
    ReportProgress("Creating Quenlith AVI...", 0);
    // These pointers point into the queue's strings. They stay valid because the queue is cleared
    // only after the runner returns.
    const std::vector<std::string>& paths = m_queue.Paths();
    std::vector<const char*> list;
    list.reserve(paths.size());
    for (const std::string& p : paths)
        list.push_back(p.c_str());
    Host host(*this);
    // Without a runner the summary stays at its zero defaults.
    ConvertSummary summary = m_runner ? m_runner(int(list.size()), list.data(), host) : ConvertSummary{};
    {
        std::lock_guard guard(m_summaryLock);
        m_summary = summary;
    }
    // The pause keeps the finished progress window on screen before it is hidden.
    if (m_pauseAfterRun.count() > 0)
        std::this_thread::sleep_for(m_pauseAfterRun);
    if (m_progressDlg.IsShown())
        m_progressDlg.Show(false);
    // The queue is emptied before busy clears, so a drop that arrives as the run ends is kept.
    m_queue.Clear();
    m_busy = false;
}

void CCardwrightApp::OnClear() {
    if (IsBusy()) {
        LogRefusal("Conversion running, the queue is kept");
        return;
    }
    m_queue.Clear();
    // Resets the log to the drag hint and the Start hint.
    OpenDocumentFile(nullptr);
}

void CCardwrightApp::OnStop() {
    // The worker sees this only at its next StopRequested poll.
    m_stop = true;
}

void CCardwrightApp::OnPanelClose() {
    m_propDlg.Show(false);
}

void CCardwrightApp::OnProgressCancel() {
    m_progressDlg.Show(false);
}

void CCardwrightApp::WaitForConversion() {
    // With no worker ever started, there is nothing to wait for.
    if (m_worker)
        m_worker->Join();
}

} // namespace clipforge

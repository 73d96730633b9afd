/*
 * Builds the converter's panels and main frame from control tables in the headless window model,
 * and moves option values between the options panel and a PanelOptions record. DialogPanel::Create
 * makes one hidden popup with a child for each ControlSpec, and Item later finds each child by its
 * id. Texts are read from the model's window records, while check marks live in a per-panel map
 * guarded by a mutex. CMainFrame::Create makes the frame, then OnCreate makes the view, the named
 * mutex and both panels, so the panels exist before Fill or Take touch their controls. Fill writes
 * options into the controls, and Take reads them back when OK is pressed.
 */
#include "ShellWindows.h"

#include <cstring>
#include <vector>

#include "winapi/gdi.h"
#include "winapi/msgbox.h"

namespace clipforge {

// Three top-level entries, matching the array's declared size; each item pairs a command id with
// its menu text, where & marks the access key.
const MenuEntry MainMenu[3] = {
    {"&File", {{IdFileOpen, "Open"}, {IdExit, "E&xit"}}},
    {"&Process", {{IdOptions, "Options"}}},
    {"&Help", {{IdAbout, "&About Quenlith Clipforge..."}}},
};

// m_window stays null when Create never made a window, so there is nothing to destroy then.
DialogPanel::~DialogPanel() {
    if (m_window)
        DestroyWindow(m_window);
}

// The popup is created without WS_VISIBLE, so the panel stays hidden until Show. Each control's id
// goes in the menu-handle slot, which is how Item finds it by id. The first control that fails
// ends the loop with false; the popup and the controls made so far remain and go with the
// destructor.
bool DialogPanel::Create(const char* caption, std::initializer_list<ControlSpec> controls) {
    m_window = CreateWindowExA(0, "#32770", caption, WS_POPUP | WS_CAPTION, CW_USEDEFAULT, CW_USEDEFAULT, 400,
                               300, nullptr, nullptr, nullptr, nullptr);
    if (!m_window)
        return false;
    for (const ControlSpec& c : controls)
        if (!CreateWindowExA(0, c.className, c.text, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, m_window,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), nullptr, nullptr))
            return false;
    return true;
}

// Does nothing before Create, while m_window is still null.
void DialogPanel::Show(bool show) {
    if (m_window)
        ShowWindow(m_window, show ? SW_SHOW : SW_HIDE);
}

// Raises and shows the panel; SWP_NOMOVE and SWP_NOSIZE keep its place and size, so the zero
// coordinates are ignored.
void DialogPanel::BringToTop() {
    if (m_window)
        SetWindowPos(m_window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
}

void DialogPanel::SetItemText(int id, const std::string& text) {
    SetWindowTextA(Item(id), text.c_str());
}

namespace {
// Reads a window's text from the model's record rather than asking the window; a window without a
// record gives an empty string.
std::string WindowText(HWND window) {
    auto record = winapi::GetWindowRecord(window);
    return record ? record->text : std::string();
}
} // namespace

std::string DialogPanel::ItemText(int id) const {
    return WindowText(Item(id));
}

void DialogPanel::SetCaption(const std::string& text) {
    SetWindowTextA(m_window, text.c_str());
}

std::string DialogPanel::Caption() const {
    return WindowText(m_window);
}

// Check marks are kept here, not in the model, so a control id that was never set reads as
// unchecked. The lock lets these calls come from several threads.
void DialogPanel::SetCheck(int id, bool checked) {
    std::lock_guard guard(m_lock);
    m_checks[id] = checked;
}

bool DialogPanel::IsChecked(int id) const {
    std::lock_guard guard(m_lock);
    auto it = m_checks.find(id);
    return it != m_checks.end() && it->second;
}

// Scrolls down by the edit's whole line count, which brings the last line into view.
void ScrollToLastLine(HWND edit) {
    SendMessageA(edit, EM_LINESCROLL, 0, SendMessageA(edit, EM_GETLINECOUNT, 0, 0));
}

bool CPropDlg::Create() {
    return DialogPanel::Create("Clipforge MXF to AVI", {{IdLog, "Edit", ""},
                                                        {IdStart, "Button", "Start"},
                                                        {IdOptions, "Button", "Options"},
                                                        {IdClear, "Button", "Clear"},
                                                        {IdClose, "Button", "Close"}});
}

// Creation fails if any control or any frame-rate string cannot be added; && skips FillFrameRates
// when the controls already failed.
bool COptionsDlg::Create() {
    return DialogPanel::Create("Clipforge Options",
                               {{IdAlwaysRemove, "Button", "Always Remove Extra Frames"},
                                {IdNeverRemove, "Button", "Never Remove Extra Frames"},
                                {IdAskRemove, "Button", "Ask Each Time"},
                                {IdSetFrameRate, "Button", "Set silent framerate to"},
                                {IdDesiredFrameRate, "ComboBox", ""},
                                {IdOutputFolder, "Edit", ""},
                                {IdBrowse, "Button", "Browse"},
                                {IdUseQuenlithForSD, "Button", "Use Quenlith Codec for non-HD formats"},
                                {IdHalfSizeProxy, "Button", "Use Half-Size Poxies"},
                                {IdQuarterSizeProxy, "Button", "Use Quarter-Size Proxies"},
                                {IdConfigureQuenlith, "Button", "Configure Quenlith"},
                                {IdOk, "Button", "OK"},
                                {IdCancel, "Button", "Cancel"}}) &&
           FillFrameRates();
}

// CB_ADDSTRING answers a negative value on failure, which stops the filling at that rate.
bool COptionsDlg::FillFrameRates() {
    for (const char* rate : {"23.976", "25", "29.97", "50", "59.94"})
        if (SendMessageA(Item(IdDesiredFrameRate), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate)) < 0)
            return false;
    return true;
}

// Exactly one removal check matches removeOption 0, 1 or 2, and any other value leaves all three
// clear. The quarter-size check is set as the opposite of the half-size one: for example,
// useHalfSizeProxy 0 checks quarter and clears half.
void COptionsDlg::Fill(const PanelOptions& o) {
    SetCheck(IdAlwaysRemove, o.removeOption == 0);
    SetCheck(IdNeverRemove, o.removeOption == 1);
    SetCheck(IdAskRemove, o.removeOption == 2);
    SetCheck(IdSetFrameRate, o.setFrameRate != 0);
    SetItemText(IdOutputFolder, o.outputFolder);
    SetItemText(IdDesiredFrameRate, o.desiredFrameRate);
    SetCheck(IdUseQuenlithForSD, o.useQuenlithForSD != 0);
    SetCheck(IdHalfSizeProxy, o.useHalfSizeProxy != 0);
    SetCheck(IdQuarterSizeProxy, o.useHalfSizeProxy == 0);
}

// Starts from base so that fields without a control keep their values. The removal checks are
// tried in order, so if several are set the first one wins; with none set, removeOption stays as
// it is in base. The quarter-size check is not read, so useHalfSizeProxy alone carries the choice.
PanelOptions COptionsDlg::Take(const PanelOptions& base) const {
    PanelOptions o = base;
    if (IsChecked(IdAlwaysRemove))
        o.removeOption = 0;
    else if (IsChecked(IdNeverRemove))
        o.removeOption = 1;
    else if (IsChecked(IdAskRemove))
        o.removeOption = 2;
    o.setFrameRate = IsChecked(IdSetFrameRate) ? 1 : 0;
    o.outputFolder = ItemText(IdOutputFolder);
    o.desiredFrameRate = ItemText(IdDesiredFrameRate);
    o.useQuenlithForSD = IsChecked(IdUseQuenlithForSD) ? 1 : 0;
    o.useHalfSizeProxy = IsChecked(IdHalfSizeProxy) ? 1 : 0;
    return o;
}

// While busy, both options and the panel stay as they are. Otherwise options are replaced, then
// stored, then the panel hides.
bool COptionsDlg::OnOK(bool busy, PanelOptions& options) {
    if (busy) {
        MessageBoxA(Window(), "Stop current process before changing options", nullptr, MB_OK);
        return false;
    }
    options = Take(options);
    SaveConverterOptions(options);
    Show(false);
    return true;
}

void COptionsDlg::OnCancel() {
    Show(false);
}

bool CProgressDlg::Create() {
    return DialogPanel::Create(InitialCaption, {{IdProgressText, "Static", ""},
                                                {IdProgressBar, "msctls_progress32", ""},
                                                {IdStop, "Button", "Stop"}});
}

// Clamps to 0-100: for example, -5 gives 0 and 140 gives 100. The lock pairs with the one in
// Position for reads from another thread.
void CProgressDlg::SetPosition(int percent) {
    std::lock_guard guard(m_positionLock);
    m_position = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
}

int CProgressDlg::Position() const {
    std::lock_guard guard(m_positionLock);
    return m_position;
}

// The function-local static is made on the first call only; every later call returns the same
// handle.
HBITMAP WelcomeBitmap() {
    static HBITMAP picture =
        MakeWelcomePicture(CMainFrame::Title, "Drag CONTENTS folder, VIDEO folder or MXF files here");
    return picture;
}

// Close destroys the frame first. The mutex handle is closed only if OnCreate made it.
CMainFrame::~CMainFrame() {
    Close();
    if (m_mutex)
        CloseHandle(m_mutex);
}

// OnCreate runs only once the frame exists, since the view is created as the frame's child.
bool CMainFrame::Create(CPropDlg& panel, COptionsDlg& options) {
    m_frame =
        CreateWindowExA(0, "AfxFrameOrView", Title, WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, CW_USEDEFAULT,
                        CW_USEDEFAULT, Width, Height, nullptr, nullptr, nullptr, nullptr);
    return m_frame && OnCreate(panel, options);
}

bool CMainFrame::OnCreate(CPropDlg& panel, COptionsDlg& options) {
    if (!m_view.Create(m_frame, IdViewPane, WelcomeBitmap()))
        return false;
    // Made for other programs to find; this one does not look at it.
    m_mutex = CreateMutexA(nullptr, FALSE, "QuenlithClipforge");
    // The main panel first shows with the first opened path; both start hidden.
    return panel.Create() && options.Create();
}

// The IsWindow check skips a frame that is already gone. Resetting m_frame makes a second Close,
// such as the destructor's after Exit, do nothing.
void CMainFrame::Close() {
    // The view is the frame's child and goes with it.
    if (m_frame && IsWindow(m_frame))
        DestroyWindow(m_frame);
    m_frame = nullptr;
}

// Returns -1 when the box cannot be created. Otherwise the three text lines are added as children,
// the box is destroyed at once and IDOK is returned. Only the version line gets a control id.
int CAboutDlg::DoModal(HWND owner) {
    HWND box = CreateWindowExA(0, "#32770", Caption, WS_POPUP | WS_CAPTION | WS_VISIBLE, CW_USEDEFAULT,
                               CW_USEDEFAULT, 300, 150, owner, nullptr, nullptr, nullptr);
    if (!box)
        return -1;
    CreateWindowExA(0, "Static", Version, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, box,
                    reinterpret_cast<HMENU>(static_cast<intptr_t>(IdVersion)), nullptr, nullptr);
    CreateWindowExA(0, "Static", HelpLine, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, box, nullptr, nullptr,
                    nullptr);
    CreateWindowExA(0, "Static", MakerLine, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, box, nullptr, nullptr,
                    nullptr);
    DestroyWindow(box);
    return IDOK;
}

} // namespace clipforge

// Tooltips of a page, window placement and the folder chooser.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "OrvChar.h"
#include "OrvTools.h"
#include "WindowHelpers.h"
#include "winapi/debugout.h"
#include "winapi/drives.h"

namespace {

// Child windows take their control id in the HMENU argument; widening through intptr_t keeps the
// int's value in a pointer-sized handle.
HMENU Id(int id) {
    return reinterpret_cast<HMENU>(static_cast<intptr_t>(id));
}

// A dialog at (100, 50), 300 x 200, with controls 10 and 11.
class Page : public ::testing::Test {
protected:
    void SetUp() override {
        dialog = CreateWindowEx(0, _T("#32770"), _T("Page"), WS_POPUP, 100, 50, 300, 200, nullptr, nullptr,
                                nullptr, nullptr);
        check = CreateWindowEx(0, _T("BUTTON"), _T("Burn timecode"), WS_CHILD, 10, 20, 120, 16, dialog,
                               Id(10), nullptr, nullptr);
        combo = CreateWindowEx(0, _T("COMBOBOX"), _T(""), WS_CHILD, 10, 50, 120, 100, dialog, Id(11), nullptr,
                               nullptr);
        ASSERT_TRUE(dialog && check && combo);
    }
    // The chooser sink, the debug hook and the screen size are shared by every test, so each is
    // put back to its default here: a chooser that cancels, no hook and a 1920 x 1080 screen.
    void TearDown() override {
        DestroyWindow(dialog);
        winapi::SetFolderChooserSink({});
        winapi::SetDebugOutputHook({});
        winapi::SetPrimaryScreenSize(1920, 1080);
    }
    // The tooltip windows the dialog owns, in creation order.
    std::vector<HWND> Tooltips() const {
        // Keeps only the windows of the tooltip class among those related to the dialog.
        std::vector<HWND> tips;
        for (HWND w : winapi::GetRelatedWindows(dialog))
            if (winapi::GetWindowRecord(w)->className == "tooltips_class32")
                tips.push_back(w);
        return tips;
    }
    HWND dialog = nullptr, check = nullptr, combo = nullptr;
};

TEST_F(Page, AddKeepsTheTextAndGivesTheControlATooltip) {
    ORVTools tools(300);
    EXPECT_EQ(tools.GetMaxTipWidth(), 300);
    tools.Add(dialog, 10, _T("Burns the timecode into every frame"), false);
    ASSERT_NE(tools.GetText(10), nullptr);
    EXPECT_EQ(OrvText(tools.GetText(10)), OrvText(_T("Burns the timecode into every frame")));
    EXPECT_EQ(tools.GetText(11), nullptr);

    const std::vector<HWND> tips = Tooltips();
    ASSERT_EQ(tips.size(), 1u);
    const auto tip = winapi::GetWindowRecord(tips[0]);
    EXPECT_EQ(tip->owner, dialog);
    EXPECT_TRUE(tip->style & WS_POPUP);
    EXPECT_TRUE(tip->style & TTS_ALWAYSTIP);
    ASSERT_EQ(tip->tools.size(), 1u);
    // TTF_IDISHWND makes the tool id the control's handle, so id holds check's HWND while param
    // carries the control id 10.
    EXPECT_EQ(tip->tools[0].flags, TTF_IDISHWND | TTF_SUBCLASS);
    EXPECT_EQ(tip->tools[0].window, dialog);
    EXPECT_EQ(tip->tools[0].id, reinterpret_cast<UINT_PTR>(check));
    EXPECT_EQ(tip->tools[0].param, 10);
    EXPECT_EQ(tip->tools[0].text, "Burns the timecode into every frame");

    // Replacing the text; a callback tool asks for its text at display time. One tooltip per control.
    tools.Add(dialog, 10, _T("New text"), true);
    EXPECT_EQ(OrvText(tools.GetText(10)), OrvText(_T("New text")));
    const std::vector<HWND> after = Tooltips();
    // Each Add makes a tooltip window of its own, so the callback one is the second in creation
    // order.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(winapi::GetWindowRecord(after[1])->tools[0].textCallback);
    tools.SetMaxTipWidth(0);
    EXPECT_EQ(tools.GetMaxTipWidth(), 0);
}

TEST_F(Page, AddWithoutWindowOrIdLogsAndMakesNoTooltip) {
    std::vector<std::string> lines;
    winapi::SetDebugOutputHook([&](const std::string& text) { lines.push_back(text); });
    // The log line goes to the debugger hook only, not into a log file of the user's.
    const std::string logDrive = winapi::DriveFolder('C');
    // Mapping drive C to no folder keeps any log file from being written; this test restores the
    // mapping itself, since TearDown does not reset it.
    winapi::SetDriveFolder('C', "");
    ORVTools tools(300);
    // A null window and then a zero id each give one log line naming ORVTools::Add.
    tools.Add(nullptr, 10, _T("lost"), false);
    tools.Add(dialog, 0, _T("no id"), false);
    EXPECT_TRUE(Tooltips().empty());
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_NE(line.find("ORVTools::Add"), std::string::npos) << line;
    // A control id the dialog lacks: no tooltip, nothing logged.
    tools.Add(dialog, 99, _T("nobody"), false);
    EXPECT_TRUE(Tooltips().empty());
    EXPECT_EQ(lines.size(), 2u);
    winapi::SetDriveFolder('C', logDrive);
}

TEST_F(Page, CreateToolTipAnswersZeroForMissingInputs) {
    // Four ways to get 0: id 0, no dialog, no text, and an id the dialog has no control for.
    EXPECT_EQ(CreateToolTip(dialog, nullptr, 0, _T("x")), 0);
    EXPECT_EQ(CreateToolTip(nullptr, nullptr, 10, _T("x")), 0);
    EXPECT_EQ(CreateToolTip(dialog, nullptr, 10, nullptr), 0);
    EXPECT_EQ(CreateToolTip(dialog, nullptr, 12, _T("x")), 0);
    EXPECT_TRUE(Tooltips().empty());
    // The callback marker counts as text, so this tooltip is made.
    EXPECT_EQ(CreateToolTip(dialog, nullptr, 11, LPSTR_TEXTCALLBACK), 1);
    EXPECT_EQ(CreateToolTip(dialog, nullptr, 10, _T("tip")), 1);
    EXPECT_EQ(Tooltips().size(), 2u);
}

struct CentreCase {
    int screenWidth, screenHeight, width, height;
    LONG left, top;
};

void PrintTo(const CentreCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << " on " << c.screenWidth << "x" << c.screenHeight;
}

class Centring : public Page, public ::testing::WithParamInterface<CentreCase> {};

TEST_P(Centring, PutsTheWindowsCentreOnTheScreensCentre) {
    const CentreCase c = GetParam();
    winapi::SetPrimaryScreenSize(c.screenWidth, c.screenHeight);
    // Started at (3, 4) with the case's size, so the result must come from CenterWindow and not
    // from where the window already was.
    MoveWindow(dialog, 3, 4, c.width, c.height, FALSE);
    CenterWindow(dialog);
    RECT r{};
    GetWindowRect(dialog, &r);
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.top, c.top);
    EXPECT_EQ(r.right - r.left, c.width);
    EXPECT_EQ(r.bottom - r.top, c.height);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Centring,
                         ::testing::Values(CentreCase{1920, 1080, 400, 300, 760, 390},
                                           CentreCase{1920, 1080, 1920, 1080, 0, 0},
                                           // Larger than the screen: negative coordinates.
                                           CentreCase{1920, 1080, 2000, 1200, -40, -60},
                                           CentreCase{1280, 720, 301, 201, 489, 259}),
                         [](const auto& info) {
                             const CentreCase& c = info.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "On" +
                                    std::to_string(c.screenWidth) + "x" + std::to_string(c.screenHeight);
                         });

TEST_F(Page, CenterWindowPlacesAChildOnTheScreensCentreToo) {
    CenterWindow(check);
    RECT r{};
    GetWindowRect(check, &r);
    // The child is placed by the screen's centre, not its parent's: (1920 − 120) / 2 = 900 and
    // (1080 − 16) / 2 = 532.
    EXPECT_EQ(r.left, (1920 - 120) / 2);
    EXPECT_EQ(r.top, (1080 - 16) / 2);
    CenterWindow(nullptr); // not a window: nothing
    HWND gone = combo;
    DestroyWindow(combo);
    // A destroyed window's handle is passed too; the test asks only that the call returns.
    CenterWindow(gone);
}

TEST_F(Page, WindowRectInParentUsesTheParentsClientCoordinates) {
    RECT r{};
    // Returns 1 on success; the combo box's rectangle is its creation rectangle, 10 + 120 = 130
    // and 50 + 100 = 150.
    ASSERT_EQ(GetWindowRectInParent(combo, &r), 1);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(r.right, 130);
    EXPECT_EQ(r.bottom, 150);
    // Without a parent: the desktop's, which is the screen.
    ASSERT_EQ(GetWindowRectInParent(dialog, &r), 1);
    EXPECT_EQ(r.left, 100);
    // The dialog is a top-level window at (100, 50) and 200 high, so its bottom is 250 on the
    // screen.
    EXPECT_EQ(r.bottom, 250);
    EXPECT_EQ(GetWindowRectInParent(nullptr, &r), 0);
    EXPECT_EQ(GetWindowRectInParent(combo, nullptr), 0);
}

TEST_F(Page, BrowseForFolderReturnsTheChoice) {
    winapi::FolderChooserRequest seen;
    // The sink records the request BrowseForFolder makes and answers with a chosen folder.
    winapi::SetFolderChooserSink([&](const winapi::FolderChooserRequest& request) {
        seen = request;
        return std::optional<std::string>("/srv/p2/CARD1");
    });
    // The chooser's owner is the window with the focus, which seen.owner checks below.
    SetFocus(combo);
    ORVString path(_T("before"));
    EXPECT_TRUE(BrowseForFolder(path, _T("Select the card"), 0, 42));
    EXPECT_EQ(OrvText(path.GetText()), OrvText(_T("/srv/p2/CARD1")));
    EXPECT_EQ(seen.owner, combo);
    EXPECT_EQ(seen.title, "Select the card");
    EXPECT_EQ(seen.flags, BIF_BROWSEINCLUDEFILES); // flags 0
    EXPECT_EQ(seen.param, 42);
    // Non-zero flags pass through unchanged, and a null title is accepted.
    EXPECT_TRUE(BrowseForFolder(path, nullptr, BIF_RETURNONLYFSDIRS, 0));
    EXPECT_EQ(seen.flags, BIF_RETURNONLYFSDIRS);
}

// A folder deeper than MAX_PATH characters comes back whole.
TEST_F(Page, BrowseForFolderTakesLongPaths) {
    // Lengths just below, at and past MAX_PATH, up to 5000, must all reach path uncut.
    for (size_t length : {size_t(MAX_PATH - 1), size_t(MAX_PATH), size_t(300), size_t(5000)}) {
        SCOPED_TRACE(length);
        std::string chosen = "/srv/p2/";
        while (chosen.size() < length)
            chosen += "d";
        chosen.resize(length);
        // The lambda holds chosen by reference and is set anew each round, so each call answers
        // with that round's path.
        winapi::SetFolderChooserSink(
            [&](const winapi::FolderChooserRequest&) { return std::optional(chosen); });
        ORVString path(_T("before"));
        EXPECT_TRUE(BrowseForFolder(path, _T("Select the card"), 0, 0));
        EXPECT_EQ(OrvToUtf8(path.GetText()), chosen);
    }
}

TEST_F(Page, BrowseForFolderLeavesThePathAloneWithoutAChoice) {
    ORVString path(_T("before"));
    EXPECT_FALSE(BrowseForFolder(path, _T("Cancel me"), 0, 0)); // the default chooser cancels
    EXPECT_EQ(OrvText(path.GetText()), OrvText(_T("before")));
    // A choice outside the file system has no path.
    winapi::SetFolderChooserSink(
        [](const winapi::FolderChooserRequest&) { return std::optional<std::string>(""); });
    // An empty answer counts as no choice: BrowseForFolder returns false and path keeps its
    // earlier text.
    EXPECT_FALSE(BrowseForFolder(path, _T("Computer"), 0, 0));
    EXPECT_EQ(OrvText(path.GetText()), OrvText(_T("before")));
}

} // namespace

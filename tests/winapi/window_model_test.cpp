// The headless window model: records, placement, coordinates, tooltips, focus and the folder chooser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "winapi/window.h"

namespace {

// Passes a control id through the HMENU argument, which CreateWindowEx takes as the child's id
// when the style includes WS_CHILD.
HMENU Id(int id) {
    return reinterpret_cast<HMENU>(static_cast<intptr_t>(id));
}

// A dialog at (100, 200), 400 x 300, with two controls.
class WindowModel : public ::testing::Test {
protected:
    // The dialog is created first because both WS_CHILD controls need a live parent. The edit goes
    // through the wide entry point so that both character sets are covered, and it is made without
    // WS_VISIBLE.
    void SetUp() override {
        dialog = CreateWindowExA(0, "#32770", "Options", WS_POPUP | WS_VISIBLE, 100, 200, 400, 300, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(dialog, nullptr);
        button = CreateWindowExA(0, "BUTTON", "OK", WS_CHILD | WS_VISIBLE, 10, 20, 80, 24, dialog, Id(1001),
                                 nullptr, nullptr);
        edit = CreateWindowExW(0, u"EDIT", u"text", WS_CHILD, 30, 60, 120, 20, dialog, Id(1002), nullptr,
                               nullptr);
        ASSERT_NE(button, nullptr);
        ASSERT_NE(edit, nullptr);
    }
    // Destroying the dialog also removes its children, and resetting the screen size keeps a
    // changed size from carrying into later tests.
    void TearDown() override {
        DestroyWindow(dialog);
        winapi::SetPrimaryScreenSize(1920, 1080);
    }
    HWND dialog = nullptr, button = nullptr, edit = nullptr;
};

TEST_F(WindowModel, ControlsAreFoundByIdAndKeepTheirRecords) {
    EXPECT_EQ(GetDlgItem(dialog, 1001), button);
    EXPECT_EQ(GetDlgItem(dialog, 1002), edit);
    EXPECT_EQ(GetDlgItem(dialog, 1003), nullptr);
    // Lookup searches only the given window's children, so asking the button for its own id finds
    // nothing.
    EXPECT_EQ(GetDlgItem(button, 1001), nullptr);
    EXPECT_EQ(GetDlgCtrlID(edit), 1002);
    EXPECT_EQ(GetWindowLongA(edit, GWL_ID), 1002);
    // The cast to DWORD is needed because GetWindowLongA returns a signed LONG.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(button, GWL_STYLE)), WS_CHILD | WS_VISIBLE);
    EXPECT_EQ(GetParent(button), dialog);
    EXPECT_EQ(GetParent(dialog), nullptr);

    const auto record = winapi::GetWindowRecord(edit);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->className, "EDIT");
    EXPECT_EQ(record->text, "text");
    EXPECT_FALSE(record->visible);
    // A 3-byte buffer holds two characters plus the NUL, so "Options" is cut to "Op" and the call
    // returns 2, the count without the NUL.
    char text[3];
    EXPECT_EQ(GetWindowTextA(dialog, text, sizeof text), 2);
    EXPECT_STREQ(text, "Op");
    EXPECT_TRUE(SetWindowTextW(dialog, u"\u00C9tat"));
    char16_t wide[16];
    // The count is in UTF-16 units: the four-character title gives 4.
    EXPECT_EQ(GetWindowTextW(dialog, wide, 16), 4);
    EXPECT_EQ(std::u16string(wide), u"\u00C9tat");
    EXPECT_EQ(winapi::GetRelatedWindows(dialog), (std::vector<HWND>{button, edit}));
}

TEST_F(WindowModel, RectanglesAndCoordinateMapping) {
    RECT r{};
    // Window rectangles are in screen coordinates. The button at (10, 20) inside a dialog at (100,
    // 200) spans 110 to 190 across and 220 to 244 down, for a size of 80 x 24.
    ASSERT_TRUE(GetWindowRect(button, &r));
    EXPECT_EQ(r.left, 110);
    EXPECT_EQ(r.top, 220);
    EXPECT_EQ(r.right, 190);
    EXPECT_EQ(r.bottom, 244);
    // A client rectangle starts at the origin and carries only the size.
    ASSERT_TRUE(GetClientRect(button, &r));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 80);
    EXPECT_EQ(r.bottom, 24);

    // (115, 225) minus the button's screen origin (110, 220) gives (5, 5). Adding the dialog's
    // origin (100, 200) then gives (105, 205), so the point passes through two different windows'
    // frames.
    POINT p{115, 225};
    ASSERT_TRUE(ScreenToClient(button, &p));
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, 5);
    ASSERT_TRUE(ClientToScreen(dialog, &p));
    EXPECT_EQ(p.x, 105);
    EXPECT_EQ(p.y, 205);

    // Mapping from the edit at (30, 60) to the button at (10, 20) adds the difference of their
    // origins, (20, 40), to each point. The return value packs the horizontal offset in the low
    // word and the vertical offset in the high word.
    POINT points[2] = {{0, 0}, {1, 1}};
    const int offset = MapWindowPoints(edit, button, points, 2);
    EXPECT_EQ(points[0].x, 20);
    EXPECT_EQ(points[0].y, 40);
    EXPECT_EQ(points[1].x, 21);
    EXPECT_EQ(offset, 20 | (40 << 16));
    POINT q{0, 0};
    // A null source stands for screen coordinates, so mapping into the dialog subtracts (100,
    // 200). The negative offsets sit in 16-bit halves and are read back by casting each one to
    // int16_t.
    const int negative = MapWindowPoints(nullptr, dialog, &q, 1);
    EXPECT_EQ(q.x, -100);
    EXPECT_EQ(static_cast<int16_t>(negative & 0xFFFF), -100);
    EXPECT_EQ(static_cast<int16_t>((negative >> 16) & 0xFFFF), -200);

    // Moving the parent moves its children on the screen.
    ASSERT_TRUE(SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    // With the dialog now at (0, 0) and its size kept, the button's screen left is its own offset
    // of 10, and the dialog's right edge is 0 + 400.
    ASSERT_TRUE(GetWindowRect(button, &r));
    EXPECT_EQ(r.left, 10);
    ASSERT_TRUE(GetWindowRect(dialog, &r));
    EXPECT_EQ(r.right, 400);
    // MoveWindow takes the position relative to the parent, which now sits at the origin, so left
    // is 1 and bottom is 2 + 4 = 6.
    ASSERT_TRUE(MoveWindow(button, 1, 2, 3, 4, TRUE));
    ASSERT_TRUE(GetWindowRect(button, &r));
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.bottom, 6);
    // SWP_NOMOVE keeps the position while the size changes. The width of -7 comes out as 0 in the
    // client rectangle, and SWP_HIDEWINDOW clears visibility.
    ASSERT_TRUE(SetWindowPos(button, nullptr, 50, 50, -7, 9, SWP_NOMOVE | SWP_HIDEWINDOW));
    ASSERT_TRUE(GetClientRect(button, &r));
    EXPECT_EQ(r.right, 0);
    EXPECT_EQ(r.bottom, 9);
    EXPECT_FALSE(IsWindowVisible(button));
    // ShowWindow returns the earlier visibility, which is FALSE for the edit because it was
    // created hidden.
    EXPECT_TRUE(ShowWindow(edit, SW_SHOW) == FALSE);
    EXPECT_TRUE(IsWindowVisible(edit));
    ShowWindow(dialog, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(edit)); // a hidden parent hides its children
}

TEST_F(WindowModel, DestroyingADialogTakesItsChildrenAndOwnedWindows) {
    HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr, nullptr, nullptr);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(GetParent(tip), dialog); // a popup's owner
    RECT r{};
    // With CW_USEDEFAULT for every size field, the tooltip's rectangle has zero width.
    GetWindowRect(tip, &r);
    EXPECT_EQ(r.right - r.left, 0);
    // Focus is placed in the edit so the test can check that destroying the dialog clears it.
    SetFocus(edit);
    EXPECT_EQ(GetFocus(), edit);
    // Destroying the dialog also removes its child controls and the owned tooltip. Afterwards
    // every one of these handles is invalid, and calls on them fail or return null or zero.
    ASSERT_TRUE(DestroyWindow(dialog));
    for (HWND w : {dialog, button, edit, tip})
        EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_FALSE(DestroyWindow(dialog));
    EXPECT_FALSE(GetWindowRect(button, &r));
    EXPECT_EQ(MapWindowPoints(button, nullptr, nullptr, 0), 0);
    EXPECT_EQ(GetDlgItem(dialog, 1001), nullptr);
    // SetFocus returns the earlier focus, which is already null here.
    EXPECT_EQ(SetFocus(nullptr), nullptr);
}

// Creation fails for a WS_CHILD window with no parent, for a null class name, for an empty class
// name, and for a parent handle that has been destroyed.
TEST_F(WindowModel, CreationChecksItsParentAndClass) {
    EXPECT_EQ(CreateWindowExA(0, "BUTTON", "", WS_CHILD, 0, 0, 1, 1, nullptr, Id(5), nullptr, nullptr),
              nullptr);
    EXPECT_EQ(CreateWindowExA(0, nullptr, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(CreateWindowExA(0, "", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    // The handle value is kept after destruction so the test can check that a stale handle is
    // refused as a parent.
    HWND stale = button;
    DestroyWindow(button);
    EXPECT_EQ(CreateWindowExA(0, "BUTTON", "", WS_CHILD, 0, 0, 1, 1, stale, Id(5), nullptr, nullptr),
              nullptr);
}

TEST_F(WindowModel, TooltipsKeepTheirTools) {
    HWND tip =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr, nullptr, nullptr);
    ASSERT_NE(tip, nullptr);
    char text[] = "Choose the output folder";
    TOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = dialog;
    tool.uId = reinterpret_cast<UINT_PTR>(button);
    tool.lpszText = text;
    tool.lParam = 1001;
    EXPECT_EQ(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)), TRUE);
    std::strcpy(text, "changed afterwards"); // the tooltip keeps its own copy

    // LPSTR_TEXTCALLBACKW marks a tool whose text is fetched later, and the record keeps only the
    // textCallback flag for it.
    TOOLINFOW callback{};
    callback.cbSize = sizeof callback;
    callback.hwnd = dialog;
    callback.uId = reinterpret_cast<UINT_PTR>(edit);
    callback.lpszText = LPSTR_TEXTCALLBACKW;
    EXPECT_EQ(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&callback)), TRUE);

    // A resource number in lpszText leaves the stored text empty, as tools[2] shows.
    TOOLINFOA resource = tool;
    resource.lpszText = reinterpret_cast<LPSTR>(static_cast<intptr_t>(101)); // a string resource number
    EXPECT_EQ(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&resource)), TRUE);
    // A cbSize of 8 is smaller than the structure, so this add is refused; a null pointer is
    // refused the same way.
    TOOLINFOA tooSmall = tool;
    tooSmall.cbSize = 8;
    EXPECT_EQ(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tooSmall)), FALSE);
    EXPECT_EQ(SendMessageA(tip, TTM_ADDTOOLA, 0, 0), FALSE);

    // Three adds succeeded and two were refused, so the count is 3.
    EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 3);
    // TTM_SETMAXTIPWIDTH returns the earlier limit, which is -1 before any width has been set.
    EXPECT_EQ(SendMessageA(tip, TTM_SETMAXTIPWIDTH, 0, 300), -1);
    EXPECT_EQ(SendMessageA(tip, TTM_GETMAXTIPWIDTH, 0, 0), 300);
    const auto record = winapi::GetWindowRecord(tip);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->tools.size(), 3u);
    EXPECT_EQ(record->tools[0].text, "Choose the output folder");
    EXPECT_EQ(record->tools[0].flags, TTF_IDISHWND | TTF_SUBCLASS);
    EXPECT_EQ(record->tools[0].window, dialog);
    EXPECT_EQ(record->tools[0].id, reinterpret_cast<UINT_PTR>(button));
    EXPECT_EQ(record->tools[0].param, 1001);
    EXPECT_TRUE(record->tools[1].textCallback);
    EXPECT_EQ(record->tools[2].text, "");

    // Deletion matches tools by window and id. The first tool and the resource tool share dialog
    // and button, so both are removed, and only the callback tool for the edit remains.
    EXPECT_EQ(SendMessageA(tip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&tool)), 0);
    EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    // Other windows do not answer tooltip messages.
    EXPECT_EQ(SendMessageA(button, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)), 0);
    // A null window also answers 0.
    EXPECT_EQ(SendMessageA(nullptr, TTM_GETTOOLCOUNT, 0, 0), 0);
}

// The default screen is 1920 x 1080. A zero or negative size is ignored, so the height stays 720,
// and GetDeviceCaps on the screen DC reports the same width as GetSystemMetrics. An unknown metric
// index such as 99 gives 0.
TEST(WindowScreen, PrimaryScreenSizeIsSettable) {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    winapi::SetPrimaryScreenSize(1280, 720);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    winapi::SetPrimaryScreenSize(0, -5); // ignored
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 720);
    HDC display = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(display, HORZRES), 1280);
    ReleaseDC(nullptr, display);
    // The default is restored so that later tests see 1920 x 1080.
    winapi::SetPrimaryScreenSize(1920, 1080);
    EXPECT_EQ(GetSystemMetrics(99), 0);
}

// Clearing the sink keeps a scripted answer from carrying into another test.
class FolderChooser : public ::testing::Test {
protected:
    void TearDown() override { winapi::SetFolderChooserSink({}); }
};

// With no sink set, the chooser behaves as if cancelled and returns null, including for a null
// BROWSEINFO.
TEST_F(FolderChooser, CancelsUnlessScripted) {
    BROWSEINFOA info{};
    info.lpszTitle = "Pick";
    EXPECT_EQ(SHBrowseForFolderA(&info), nullptr);
    EXPECT_EQ(SHBrowseForFolderA(nullptr), nullptr);
}

TEST_F(FolderChooser, AnswersTheScriptedPath) {
    winapi::FolderChooserRequest seen;
    // The sink records the request and answers with a fixed path. Its reference to seen stays
    // valid because the call happens inside this test.
    winapi::SetFolderChooserSink([&](const winapi::FolderChooserRequest& request) {
        seen = request;
        return std::optional<std::string>("/media/card/CONTENTS");
    });
    char name[MAX_PATH] = "unchanged";
    BROWSEINFOW info{};
    // pszDisplayName receives only the last path component, CONTENTS, not the full path.
    char16_t wideName[MAX_PATH];
    info.pszDisplayName = wideName;
    info.lpszTitle = u"Dossier de sortie";
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.lParam = 77;
    // An owner handle that names no created window does not stop the call.
    info.hwndOwner = reinterpret_cast<HWND>(static_cast<intptr_t>(0x10));
    LPITEMIDLIST item = SHBrowseForFolderW(&info);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(seen.title, "Dossier de sortie");
    EXPECT_EQ(seen.flags, BIF_RETURNONLYFSDIRS);
    EXPECT_EQ(seen.param, 77);
    EXPECT_EQ(std::u16string(wideName), u"CONTENTS");
    char16_t path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListW(item, path));
    EXPECT_EQ(std::u16string(path), u"/media/card/CONTENTS");
    ASSERT_TRUE(SHGetPathFromIDListA(item, name));
    EXPECT_STREQ(name, "/media/card/CONTENTS");
    // Once the item is freed it no longer yields a path, and the failed call leaves name empty.
    ILFree(item);
    EXPECT_FALSE(SHGetPathFromIDListA(item, name)); // freed
    EXPECT_STREQ(name, "");
}

TEST_F(FolderChooser, ItemsWithoutAFitPathGiveNone) {
    std::string answer;
    winapi::SetFolderChooserSink([&](const winapi::FolderChooserRequest&) { return std::optional(answer); });
    BROWSEINFOA info{};
    char path[MAX_PATH];
    // The three answers are empty, MAX_PATH characters and MAX_PATH - 1 characters. Only the last
    // fits a MAX_PATH buffer together with its NUL, so only it gives a path, although every answer
    // still gives an item.
    for (const std::string& a : {std::string(), std::string(MAX_PATH, 'x'), std::string(MAX_PATH - 1, 'y')}) {
        answer = a;
        LPITEMIDLIST item = SHBrowseForFolderA(&info);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(SHGetPathFromIDListA(item, path) != FALSE, a.size() == MAX_PATH - 1) << a.size();
        ILFree(item);
    }
    // A null item fails, with or without a buffer.
    EXPECT_FALSE(SHGetPathFromIDListA(nullptr, path));
    EXPECT_FALSE(SHGetPathFromIDListA(nullptr, nullptr));
}

// The call with a capacity takes paths of any length that fit the buffer given.
TEST_F(FolderChooser, TheCallWithACapacityTakesLongPaths) {
    // The 605-character path is longer than MAX_PATH, which shows that the call with a capacity is
    // limited only by the capacity passed.
    const std::string answer = "/srv/" + std::string(600, 'p');
    winapi::SetFolderChooserSink([&](const winapi::FolderChooserRequest&) { return std::optional(answer); });
    BROWSEINFOA info{};
    LPITEMIDLIST item = SHBrowseForFolderA(&info);
    ASSERT_NE(item, nullptr);
    std::u16string path(answer.size(), u'x');
    // A capacity equal to the path length leaves no room for the NUL and fails. One more succeeds
    // and ends with a NUL, and a capacity of 0 fails.
    EXPECT_FALSE(SHGetPathFromIDListEx(item, path.data(), DWORD(answer.size()), GPFIDL_DEFAULT));
    path.assign(answer.size() + 1, u'x');
    ASSERT_TRUE(SHGetPathFromIDListEx(item, path.data(), DWORD(path.size()), GPFIDL_DEFAULT));
    // The expected wide text is built by widening each byte, which is exact because the answer is
    // all ASCII.
    EXPECT_EQ(path, std::u16string(answer.begin(), answer.end()) + u'\0');
    EXPECT_FALSE(SHGetPathFromIDListEx(item, path.data(), 0, GPFIDL_DEFAULT));
    ILFree(item);
}

} // namespace

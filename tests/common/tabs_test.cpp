// The "TABS" strip: tab layout, selection and its notification, click-through, bounds of its slots
// and the font the strips share.
#include <gtest/gtest.h>

#include <string>

#include "GdiCache.h"
#include "Tabs.h"
#include "winapi/png.h"

namespace {

class TabsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(RegisterTabsClass(nullptr), 0);
        m_parent = CreateWindowExA(0, "Holder", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                                   nullptr, nullptr);
        m_tabs = MakeStrip(20, 20);
    }
    void TearDown() override { DestroyWindow(m_parent); }

    HWND MakeStrip(int x, int y) {
        return CreateWindowExA(0, "TABS", "", WS_CHILD | WS_VISIBLE, x, y, 240, 150, m_parent,
                               reinterpret_cast<HMENU>(1093), nullptr, nullptr);
    }
    void Add(int index, const TCHAR* title) {
        SendMessageA(m_tabs, TABS_ADDTAB, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(title));
    }
    RECT TabRect(int index) {
        RECT r{};
        SendMessageA(m_tabs, TABS_GETRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        return r;
    }
    // The WM_COMMAND messages waiting for the parent.
    std::vector<MSG> Posted() {
        std::vector<MSG> out;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            if (m.hwnd == m_parent)
                out.push_back(m);
        return out;
    }

    HWND m_parent = nullptr;
    HWND m_tabs = nullptr;
};

} // namespace

TEST_F(TabsTest, TabsFollowTheirTextWidthsAndClicksNotifyTheParent) {
    Add(0, _T("General Options"));
    Add(1, _T("Advanced Options"));
    const RECT first = TabRect(0), second = TabRect(1);
    // Screen coordinates: the strip lies at (20, 20) of its parent.
    EXPECT_EQ(first.left, 20);
    EXPECT_EQ(first.top, 22);
    EXPECT_EQ(first.right - first.left,
              static_cast<LONG>(MeasureText(GetTabsFont(), _T("General Options")) & 0xFFFF) + 12);
    EXPECT_EQ(second.left, first.right);
    EXPECT_EQ(second.right - second.left,
              static_cast<LONG>(MeasureText(GetTabsFont(), _T("Advanced Options")) & 0xFFFF) + 12);

    // A click on the selected tab posts nothing; one on the other tab posts its index.
    winapi::ClickAt(m_parent, POINT{first.left + 5, first.top + 5});
    EXPECT_TRUE(Posted().empty());
    winapi::ClickAt(m_parent, POINT{second.left + 5, second.top + 5});
    const std::vector<MSG> posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, WM_COMMAND);
    EXPECT_EQ(posted[0].wParam, 1093u);
    EXPECT_EQ(posted[0].lParam, 0x040A0001);
    winapi::ClickAt(m_parent, POINT{second.left + 5, second.top + 5});
    EXPECT_TRUE(Posted().empty());
}

TEST_F(TabsTest, ClickOutsideTheTabsReachesTheWindowBelow) {
    Add(0, _T("One"));
    HWND below = CreateWindowExA(0, "Button", "under", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 20, 100, 100,
                                 20, m_parent, reinterpret_cast<HMENU>(5), nullptr, nullptr);
    // The strip was made first, so the check box lies below it only when the strip is on top:
    // make a second strip over it.
    HWND over = MakeStrip(0, 0);
    SendMessageA(over, TABS_ADDTAB, 0, reinterpret_cast<LPARAM>(_T("Top")));
    EXPECT_EQ(winapi::ClickAt(m_parent, POINT{30, 110}), below);
    EXPECT_EQ(IsDlgButtonChecked(m_parent, 5), BST_CHECKED);
}

TEST_F(TabsTest, IndexesAndTitlesBeyondTheSlotsAreIgnoredOrCut) {
    Add(6, _T("seventh"));
    Add(-1, _T("negative"));
    Add(0, _T("A title that is far longer than thirty characters"));
    SendMessageA(m_tabs, TABS_ENABLE, 40, 0);
    RECT untouched{1, 2, 3, 4};
    SendMessageA(m_tabs, TABS_GETRECT, 6, reinterpret_cast<LPARAM>(&untouched));
    EXPECT_EQ(untouched.left, 1);
    const RECT first = TabRect(0);
    EXPECT_EQ(first.right - first.left,
              static_cast<LONG>(MeasureText(GetTabsFont(), _T("A title that is far longer tha")) & 0xFFFF) +
                  12);
    // Only tab 0 exists: a point right of it hits nothing.
    const RECT second = TabRect(1);
    winapi::ClickAt(m_parent, POINT{second.left + 2, first.top + 5});
    EXPECT_TRUE(Posted().empty());
}

TEST_F(TabsTest, TheSharedFontOutlivesTheFirstStripDestroyed) {
    HWND second = MakeStrip(0, 0);
    HFONT font = GetTabsFont();
    ASSERT_NE(font, nullptr);
    DestroyWindow(m_tabs);
    EXPECT_EQ(GetTabsFont(), font);
    EXPECT_NE(GetObjectType(font), 0u);
    DestroyWindow(second);
    EXPECT_EQ(GetTabsFont(), nullptr);
}

TEST_F(TabsTest, PaintsBackgroundFrameAndTabsIntoAFixturePicture) {
    SendMessageA(m_tabs, TABS_SETBKCOLOR, 0, 0x321414);
    SendMessageA(m_tabs, TABS_SETBORDERCOLOR, 0, 0xFFC0C0);
    SendMessageA(m_tabs, TABS_SETTEXTCOLOR, 0, 0xFFC0C0);
    // Before any title: background and the page frame only.
    HBITMAP empty = winapi::PaintWindow(m_tabs);
    ASSERT_NE(empty, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, empty);
    EXPECT_EQ(GetPixel(dc, 5, 3), COLORREF{0x321414});
    EXPECT_EQ(GetPixel(dc, 0, 60), COLORREF{0xFFC0C0}); // the frame's left edge
    DeleteDC(dc);
    DeleteObject(empty);

    Add(0, _T("General Options"));
    Add(1, _T("Advanced Options"));
    Add(2, _T("Off"));
    SendMessageA(m_tabs, TABS_ENABLE, 2, 0);
    SendMessageA(m_tabs, TABS_SELECT, 0, 1);
    HBITMAP picture = winapi::PaintWindow(m_tabs);
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(winapi::WritePng(std::string(ORV_FIXTURE_DIR) + "/tabs-strip.png", picture));
    DeleteObject(picture);
}

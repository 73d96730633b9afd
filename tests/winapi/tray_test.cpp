// Notification-area icons and the progress bar control of the window model.
#include <gtest/gtest.h>

#include <cstring>

#include "winapi/tray.h"
#include "winapi/window.h"

namespace {

// Takes one icon through add, modify and delete, checking after each step what GetTrayIcons
// reports.
TEST(TrayIcon, AddChangeRemove) {
    HWND window = CreateWindowExA(0, "Owner", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = 3;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    data.uCallbackMessage = 0x8000;
    // The icon is given as a resource number, and the model reports that number back: 135 here,
    // and 134 after the change.
    data.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(135));
    std::strcpy(data.szTip, "tip");
    std::strcpy(data.szInfo, "balloon");
    std::strcpy(data.szInfoTitle, "title");
    data.uTimeout = 20;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data)) << "the same icon twice";
    auto icons = winapi::GetTrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].icon, 135);
    EXPECT_EQ(icons[0].tip, "tip");
    EXPECT_EQ(icons[0].balloon, "balloon");
    EXPECT_EQ(icons[0].balloonTitle, "title");
    EXPECT_EQ(icons[0].balloonTimeout, 20u);
    EXPECT_EQ(icons[0].callbackMessage, 0x8000u);

    // Only NIF_ICON is set, so the tip and balloon text still held in data are left out of this
    // change.
    data.uFlags = NIF_ICON;
    data.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(134));
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
    icons = winapi::GetTrayIcons();
    EXPECT_EQ(icons[0].icon, 134);
    EXPECT_EQ(icons[0].tip, "tip") << "a change keeps what it does not name";

    // A tip without its NUL stays within its field.
    std::memset(data.szTip, 'x', sizeof(data.szTip));
    // With every byte of szTip set to 'x', the stored tip must be exactly sizeof(szTip) characters
    // long.
    data.uFlags = NIF_TIP;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
    EXPECT_EQ(winapi::GetTrayIcons()[0].tip.size(), sizeof(data.szTip));

    // While the tray is marked unavailable a modify fails. The flag is cleared again before the
    // delete, so the icon can still be removed and the setting does not carry into later tests.
    winapi::SetTrayUnavailable(true);
    EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &data));
    winapi::SetTrayUnavailable(false);
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data));
    // A second delete with the same hWnd and uID fails because that icon is already gone.
    EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &data));
    EXPECT_TRUE(winapi::GetTrayIcons().empty());
    DestroyWindow(window);
}

TEST(ProgressBar, KeepsItsPosition) {
    HWND dialog = CreateWindowExA(0, "Dialog", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD, 7, 7, 237, 15, dialog,
                               reinterpret_cast<HMENU>(1006), nullptr, nullptr);
    // PBM_SETPOS returns the previous position: 0 for a new bar, then 40.
    EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 40, 0), 0);
    EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 70, 0), 40);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 70);
    EXPECT_EQ(winapi::GetWindowRecord(bar)->progressPosition, 70);
    DestroyWindow(dialog);
}

} // namespace

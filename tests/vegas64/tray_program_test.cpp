// The proxy request as the tray program hears it: the path in 8-byte pieces under the registered
// messages, and a path too long for the request refused rather than cut.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>

#include "ProxyProtocol.h"
#include "RegistryValues.h"
#include "read/TrayProgram.h"
#include "temp_folder.h"
#include "winapi/messages.h"
#include "winapi/msgbox.h"
#include "winapi/registry.h"
#include "winapi/window.h"

namespace {

struct Heard {
    UINT message;
    uint32_t wParam;
    uint32_t lParam;
};

class ProxyRequest : public ::testing::Test {
protected:
    void SetUp() override {
        m_newPath = RegisterWindowMessageA("Quenlith Message New Path");
        m_addToPath = RegisterWindowMessageA("Quenlith Message Add To Path");
        m_start = RegisterWindowMessageA("Quenlith Message Start Making Proxy");
        m_window = CreateWindowExA(0, "QuenlithRequestListener", "listener", 0, 0, 0, 10, 10, nullptr,
                                   nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        winapi::SetWindowProcedure(
            m_window, [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                if (message == m_newPath || message == m_addToPath || message == m_start)
                    m_heard.push_back({message, uint32_t(wParam), uint32_t(lParam)});
                return 0;
            });
    }
    void TearDown() override { DestroyWindow(m_window); }
    // Dispatches what arrives until count messages were heard or a second passed.
    void Listen(size_t count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        MSG message{};
        while (m_heard.size() < count && std::chrono::steady_clock::now() < end) {
            if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&message);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    static uint32_t Word(const std::string& bytes, size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    }

    UINT m_newPath = 0, m_addToPath = 0, m_start = 0;
    HWND m_window = nullptr;
    std::vector<Heard> m_heard;
};

TEST_F(ProxyRequest, PathTravelsInEightBytePieces) {
    for (const std::string path : {"/tmp/abcdef.MXF", "/a/b.MXF"}) {
        SCOPED_TRACE(path);
        m_heard.clear();
        ASSERT_TRUE(RequestProxy(std::u16string(path.begin(), path.end())));
        Listen(3);
        std::string bytes = path;
        bytes.append(16 - path.size(), '\0');
        ASSERT_EQ(m_heard.size(), 3u);
        EXPECT_EQ(m_heard[0].message, m_newPath);
        EXPECT_EQ(m_heard[0].wParam, Word(bytes, 0));
        EXPECT_EQ(m_heard[0].lParam, Word(bytes, 4));
        EXPECT_EQ(m_heard[1].message, m_addToPath);
        EXPECT_EQ(m_heard[1].wParam, Word(bytes, 8));
        EXPECT_EQ(m_heard[1].lParam, Word(bytes, 12));
        EXPECT_EQ(m_heard[2].message, m_start);
        EXPECT_EQ(m_heard[2].wParam, 0u);
        EXPECT_EQ(m_heard[2].lParam, 0u);
    }
}

TEST_F(ProxyRequest, PathTooLongIsRefusedNotCut) {
    const std::string longest = "/" + std::string(p2::ProxyPathLimit - 1, 'a');
    const std::string tooLong = longest + "b";
    EXPECT_FALSE(RequestProxy(std::u16string(tooLong.begin(), tooLong.end())));
    Listen(1);
    EXPECT_TRUE(m_heard.empty());
    EXPECT_TRUE(RequestProxy(std::u16string(longest.begin(), longest.end())));
    Listen(34);
    ASSERT_EQ(m_heard.size(), 34u); // 260 bytes with the zero: 33 pieces and the start
    EXPECT_EQ(m_heard.back().message, m_start);
}

// The tray program's start: a stand-in installed as QuenlithControl in the folder the registry store
// names records that it ran.
class TrayStart : public ::testing::Test {
protected:
    void SetUp() override {
        m_program = m_folder.Path() / "QuenlithControl";
        m_marker = m_folder.Path() / "started";
        std::ofstream(m_program) << "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n";
        std::filesystem::permissions(m_program, std::filesystem::perms::owner_all);
        winapi::SetMessageBoxSink([this](const winapi::MessageBoxRequest& r) {
            m_boxes.push_back(r);
            return IDOK;
        });
        ForgetTrayStartRequestForTests();
    }
    void TearDown() override {
        winapi::SetMessageBoxSink({});
        SetInstallPath("");
    }
    static void SetInstallPath(const std::string& folder) {
        const std::u16string wide(folder.begin(), folder.end());
        ASSERT_EQ(RegWriteValue(HKEY_LOCAL_MACHINE, wide.c_str(), RegKindText, DWORD(wide.size()),
                                u"InstallPath", u"SOFTWARE\\ORVANE\\QuenlithWindows", KEY_WOW64_64KEY),
                  0);
    }
    // Whether the stand-in ran within the bound. A start is waited for generously, since a loaded
    // machine may take long to run a script; a start that must not happen gets a short look only.
    bool Started(std::chrono::seconds bound = std::chrono::seconds(60)) const {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            if (std::filesystem::exists(m_marker))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    testtools::TempFolder m_folder;
    std::filesystem::path m_program, m_marker;
    std::vector<winapi::MessageBoxRequest> m_boxes;
};

TEST_F(TrayStart, InstalledProgramIsStartedWhenItsWindowIsMissing) {
    SetInstallPath(m_folder.Path().string());
    EnsureTrayProgram();
    EXPECT_TRUE(Started());
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(TrayStart, RunningProgramIsLeftAlone) {
    SetInstallPath(m_folder.Path().string());
    HWND window =
        CreateWindowExA(0, "QuenlithTrayStandIn", "Qen", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    EnsureTrayProgram();
    EXPECT_FALSE(Started(std::chrono::seconds(2)));
    DestroyWindow(window);
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(TrayStart, WithoutAnInstallPathTheUserIsAskedToStartIt) {
    SetInstallPath("");
    EnsureTrayProgram();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text,
              "Quenlith Control not running. Please launch the Quenlith Control application");
    EXPECT_EQ(m_boxes[0].caption, "Quenlith Apex");
    EXPECT_EQ(m_boxes[0].type, UINT(MB_OK));
    EXPECT_FALSE(Started(std::chrono::seconds(2)));
}

// The host makes a read class for every clip: the user is asked once a process, not for each.
TEST_F(TrayStart, TheUserIsAskedOnceAProcess) {
    SetInstallPath("");
    for (int i = 0; i < 3; ++i)
        EnsureTrayProgram();
    EXPECT_EQ(m_boxes.size(), 1u);
}

} // namespace

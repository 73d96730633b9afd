// The file-open dialog: what it is asked, how its answer fills the caller's buffers, and its
// answers for cancel, a buffer too small and a malformed request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "winapi/commdlg.h"

namespace {

class OpenFileDialog : public ::testing::Test {
protected:
    void TearDown() override {
        winapi::SetOpenFileSink({});
        unsetenv("QUENLITH_OPEN_FILE");
    }
    OPENFILENAMEA Request(char* file, DWORD capacity) {
        OPENFILENAMEA dialog{};
        dialog.lStructSize = sizeof(dialog);
        dialog.lpstrFile = file;
        dialog.nMaxFile = capacity;
        return dialog;
    }
};

} // namespace

TEST_F(OpenFileDialog, TheSinkSeesTheFiltersAndItsPathFillsTheBuffers) {
    winapi::OpenFileRequest seen;
    winapi::SetOpenFileSink([&](const winapi::OpenFileRequest& request) {
        seen = request;
        return std::optional<std::string>("/media/card/CONTENTS/VIDEO/0001AB.MXF");
    });
    static const char Filter[] = "MXF Movie File (*.mxf)\0*.mxf\0All Files (*.*)\0*.*\0";
    char file[256] = "";
    char title[8] = "";
    OPENFILENAMEA dialog = Request(file, sizeof file);
    dialog.lpstrFilter = Filter;
    dialog.lpstrTitle = "Open";
    dialog.lpstrFileTitle = title;
    dialog.nMaxFileTitle = sizeof title;
    dialog.hwndOwner = reinterpret_cast<HWND>(static_cast<intptr_t>(0x20));
    dialog.Flags = OFN_FILEMUSTEXIST;
    ASSERT_TRUE(GetOpenFileNameA(&dialog));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    const std::vector<std::pair<std::string, std::string>> filters = {{"MXF Movie File (*.mxf)", "*.mxf"},
                                                                      {"All Files (*.*)", "*.*"}};
    EXPECT_EQ(seen.filters, filters);
    EXPECT_EQ(seen.title, "Open");
    EXPECT_EQ(seen.flags, OFN_FILEMUSTEXIST);
    EXPECT_EQ(seen.owner, dialog.hwndOwner);
    EXPECT_STREQ(file, "/media/card/CONTENTS/VIDEO/0001AB.MXF");
    EXPECT_EQ(std::string(file + dialog.nFileOffset), "0001AB.MXF");
    EXPECT_EQ(std::string(file + dialog.nFileExtension), "MXF");
    EXPECT_STREQ(title, "0001AB."); // cut to its buffer
    EXPECT_EQ(dialog.nFilterIndex, 1u);
}

// Cancel, a path one character too long for the buffer, and requests the dialog cannot take.
TEST_F(OpenFileDialog, RefusalsLeaveTheReasonBehind) {
    std::optional<std::string> answer;
    winapi::SetOpenFileSink([&](const winapi::OpenFileRequest&) { return answer; });
    char file[8] = "keep";
    OPENFILENAMEA dialog = Request(file, sizeof file);
    EXPECT_FALSE(GetOpenFileNameA(&dialog));
    EXPECT_EQ(CommDlgExtendedError(), 0u) << "cancel";
    EXPECT_STREQ(file, "keep");

    answer = "/a/b.mxf"; // 8 characters and the NUL: one more than there is room for
    EXPECT_FALSE(GetOpenFileNameA(&dialog));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    EXPECT_EQ(static_cast<unsigned char>(file[0]), 9u) << "the size the path needs";

    answer = "/a/b.mx";
    EXPECT_TRUE(GetOpenFileNameA(&dialog));
    EXPECT_STREQ(file, "/a/b.mx");

    dialog.lStructSize = 12;
    EXPECT_FALSE(GetOpenFileNameA(&dialog));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
    EXPECT_FALSE(GetOpenFileNameA(nullptr));
    dialog = Request(nullptr, 100);
    EXPECT_FALSE(GetOpenFileNameA(&dialog));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
}

// Without a sink the dialog answers what the environment names, for runs from a shell.
TEST_F(OpenFileDialog, WithoutASinkTheEnvironmentAnswers) {
    char file[64] = "";
    OPENFILENAMEA dialog = Request(file, sizeof file);
    EXPECT_FALSE(GetOpenFileNameA(&dialog));
    setenv("QUENLITH_OPEN_FILE", "", 1);
    EXPECT_FALSE(GetOpenFileNameA(&dialog));
    setenv("QUENLITH_OPEN_FILE", "/clips/one.mxf", 1);
    ASSERT_TRUE(GetOpenFileNameA(&dialog));
    EXPECT_STREQ(file, "/clips/one.mxf");
}

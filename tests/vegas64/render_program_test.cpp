// The render program's arguments and its answers to input it cannot render: each ends with a message
// and its own exit status before any render starts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "temp_folder.h"
#include "test_tools.h"
#include "vegas64_test_support.h"

namespace {

std::string RunProgram(const std::string& arguments, int* status) {
    return testtools::RunCommand(std::string(QUENLITH_RENDER_PATH) + " " + arguments + " 2>&1", status);
}

TEST(RenderProgram, ListsTheTemplatesOfTheCurrentList) {
    int status = -1;
    const std::string out = RunProgram("--list", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" 0  Project Default"), std::string::npos) << out;
    EXPECT_NE(out.find(" 9  For 60Hz formats set Quenlith Control 60i/60p option"), std::string::npos) << out;
    EXPECT_EQ(out.find("10  "), std::string::npos) << out;
}

TEST(RenderProgram, InputItCannotRenderEndsWithAMessage) {
    testtools::TempFolder folder;
    const std::string text = folder.File("notes.txt");
    std::ofstream(text) << "not a picture\n";
    const std::string fifo = folder.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = testtools::Quote(folder.File("out.mxf"));
    struct {
        std::string arguments;
        int status;
        const char* message;
    } cases[] = {
        {"", 2, "INPUT and OUTPUT are needed"},
        {"--bogus a b", 2, "unknown option --bogus"},
        {"--size 1000x486 a b", 2, "no P2 template takes a 1000x486 picture"},
        {"--raw 64x64 a b", 2, "--raw needs --rate"},
        {"-t 10 " + testtools::Quote(text) + " " + out, 2, "there is no template 10"},
        {"-t 'No Such' " + testtools::Quote(text) + " " + out, 2, "there is no template \"No Such\""},
        {testtools::Quote(folder.File("missing.mov")) + " " + out, 3, "is not a file that can be read"},
        {testtools::Quote(fifo) + " " + out, 3, "is not a file that can be read"},
        {testtools::Quote(text) + " " + out, 3, "has no pictures ffmpeg can read"},
        {"--module /nonexistent/module.so " + testtools::Quote(text) + " " + out, 4,
         "the plug-in cannot be used"},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string said = RunProgram(c.arguments, &status);
        EXPECT_EQ(status, c.status) << c.arguments << "\n" << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << c.arguments << "\n" << said;
    }
    EXPECT_FALSE(std::ifstream(folder.File("out.mxf")).good());
}

} // namespace

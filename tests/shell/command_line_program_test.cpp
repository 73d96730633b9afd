// Every program's command line, run as a user runs it from a shell: --help prints the usage on
// standard output and ends with status 0, and an option's value is taken both as --name=VALUE and as
// --name VALUE, with the same outcome (never the usage error). Each case gives its program a value
// it takes and an input that is not there, so the run ends early with its own status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "own_stores.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/registry.h"

namespace {

struct Program {
    const char* name;
    const char* path;
    // The option and its value, and what follows them; status is the outcome with both forms.
    const char* option;
    const char* value;
    std::string rest;
    int status;
};

// FOLDER in a value or the rest stands for the test's own folder.
const Program Programs[] = {
    {"Clipforge", CLIPFORGE_PATH, "--output-folder", "FOLDER/out", "FOLDER/absent.MXF", 1},
    {"Cardwright", CARDWRIGHT_PATH, "--output-folder", "FOLDER/out", "FOLDER/absent.avi", 1},
    {"QuenlithControl", QUENLITHCONTROL_PATH, "--menu", "93", "", 3},
    {"quenlith-render", RENDER_PATH, "--frames", "1", "FOLDER/absent.mov FOLDER/out.mxf", 3},
    {"quenlith-host32", HOST32_PATH, "--frame", "0", "FOLDER/absent.MXF", 1},
    {"avi-first-frame", FIRST_FRAME_PATH, "--driver", "FOLDER/absent.so", "FOLDER/absent.avi FOLDER/out.png",
     1},
    {"quenlith-configure", CONFIGURE_PATH, "--script", "FOLDER/script.txt", "FOLDER/absent.so", 1},
    {"quenlith-proxy-request", PROXY_REQUEST_PATH, "--proxy-folder", "FOLDER",
     "FOLDER/" + std::string(300, 'x'), 1},
    {"quenlith-settings", SETTINGS_PATH, "--set", "NoSuchSetting=1", "", 1},
    {"make-sample-card", SAMPLE_CARD_PATH, "--frames", "1", "FOLDER/file/card", 1},
};

std::string InFolder(std::string text, const std::string& folder) {
    for (size_t at = text.find("FOLDER"); at != std::string::npos;
         at = text.find("FOLDER", at + folder.size()))
        text.replace(at, 6, folder);
    return text;
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        testtools::UseOwnStores(m_folder);
        testtools::WriteBytes(m_folder.File("file"), {'x'});
        testtools::WriteBytes(m_folder.File("script.txt"), {'o', 'k', '\n'});
    }
    void TearDown() override { testtools::LeaveOwnStores(); }
    // Runs the program; answers its standard output, with its standard error in errors.
    std::string Run(const Program& p, const std::string& arguments, int& status, std::string& errors) {
        const std::string errorFile = m_folder.File("errors.txt");
        const std::string out =
            testtools::RunCommand(std::string(p.path) + " " + InFolder(arguments, m_folder.Path().string()) +
                                      " 2>" + testtools::Quote(errorFile) + " </dev/null",
                                  &status);
        const std::vector<uint8_t> bytes = testtools::ReadBytes(errorFile);
        errors.assign(bytes.begin(), bytes.end());
        return out;
    }

    testtools::TempFolder m_folder;
};

TEST_F(CommandLineTest, HelpGoesToStandardOutputWithStatusZero) {
    for (const Program& p : Programs) {
        SCOPED_TRACE(p.name);
        for (const char* help : {"--help", "-h"}) {
            int status = -1;
            std::string errors;
            const std::string out = Run(p, help, status, errors);
            EXPECT_EQ(status, 0) << out << errors;
            EXPECT_NE(out.find("sage: "), std::string::npos) << out;
            EXPECT_EQ(errors, "");
        }
    }
}

TEST_F(CommandLineTest, EveryOptionValueIsTakenInBothForms) {
    for (const Program& p : Programs) {
        SCOPED_TRACE(p.name);
        const std::string joined = std::string(p.option) + "=" + p.value + " " + p.rest;
        const std::string separate = std::string(p.option) + " " + p.value + " " + p.rest;
        for (const std::string& arguments : {joined, separate}) {
            SCOPED_TRACE(arguments);
            int status = -1;
            std::string errors;
            const std::string out = Run(p, arguments, status, errors);
            EXPECT_EQ(status, p.status) << out << errors;
            EXPECT_EQ(errors.find("sage: "), std::string::npos) << errors;
        }
    }
}

} // namespace

namespace {

// One setting asked for: standard output holds the setting alone (the log's lines go to standard
// error), and a "UseProxy" not stored is said as the proxy server takes it, with how to store it.
TEST_F(CommandLineTest, OneSettingIsPrintedWithoutLogLines) {
    int status = -1;
    std::string errors;
    const Program settings{"quenlith-settings", SETTINGS_PATH, "", "", "", 0};
    const std::string out = Run(settings, "UseProxy", status, errors);
    EXPECT_EQ(status, 0) << out << errors;
    EXPECT_EQ(out.find("INFO"), std::string::npos) << out;
    EXPECT_NE(
        out.find("UseProxy = 0 (not stored: QuenlithControl's proxy server and the 64-bit plug-in take 0"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("quenlith-settings --set UseProxy=1 stores it"), std::string::npos) << out;

    // Stored as asked, and read back so by the next run; a number setting refuses another text.
    EXPECT_EQ(Run(settings, "--set UseProxy=1", status, errors), "UseProxy = 1 (stored)\n") << errors;
    EXPECT_EQ(status, 0);
    EXPECT_NE(Run(settings, "UseProxy", status, errors).find("\nUseProxy = 1\n"), std::string::npos);
    Run(settings, "--set UseProxy=yes", status, errors);
    EXPECT_EQ(status, 2) << errors;
    EXPECT_NE(errors.find("UseProxy takes a number, not 'yes'; nothing was stored"), std::string::npos)
        << errors;
    EXPECT_NE(Run(settings, "UseProxy", status, errors).find("\nUseProxy = 1\n"), std::string::npos);
}

// Where the store and a reader differ, the settings are shown with the stored value and what each
// reader takes: the 64-bit plug-in reads its five settings straight from the store, the others go
// through the shared settings, which take the stored values only while "UseProxy" is stored.
TEST_F(CommandLineTest, StoredValuesAreShownWithWhatEachReaderTakes) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> store;
        std::vector<std::string> lines;
    };
    const std::string only =
        "as the shared settings read the stored values only while \"UseProxy\" is stored)";
    const Case cases[] = {
        {{{"Output60i", "0"}, {"NoRecompress", "1"}},
         {"Output60i = 0 (stored; the 64-bit plug-in takes 0; the others take 1, " + only,
          "NoRecompress = 1 (stored; the 64-bit plug-in takes 1; the others take 0, " + only,
          "Rotate = 0 (not stored: the default)"}},
        {{{"Rotate", "1"}, {"Output60i", "1"}},
         {"Rotate = 1 (stored; every reader takes 0, " + only, "Output60i = 1"}},
        {{{"UseProxy", "0"}, {"Output60i", "0"}, {"NoRecompress", "1"}},
         {"Output60i = 0", "NoRecompress = 1", "UseProxy = 0",
          "HideConfigDialog = 0 (not stored: every reader takes 0, as the shared settings take a value "
          "missing beside a stored \"UseProxy\" as empty)"}},
    };
    const Program settings{"quenlith-settings", SETTINGS_PATH, "", "", "", 0};
    for (const Case& c : cases) {
        std::filesystem::remove_all(m_folder.File("registry"));
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\ORVANE\\VFW Encoder/Decoder\\QNLT", 0,
                                  KEY_ALL_ACCESS, &key, nullptr),
                  ERROR_SUCCESS);
        for (const auto& [name, value] : c.store)
            ASSERT_EQ(RegSetValueExA(key, name.c_str(), REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                                     DWORD(value.size())),
                      ERROR_SUCCESS);
        RegCloseKey(key);
        int status = -1;
        std::string errors;
        const std::string out = Run(settings, "", status, errors);
        EXPECT_EQ(status, 0) << errors;
        for (const std::string& line : c.lines) {
            EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << out;
            const std::string name = line.substr(0, line.find(' '));
            int oneStatus = -1;
            EXPECT_NE(Run(settings, name, oneStatus, errors).find("\n" + line + "\n"), std::string::npos)
                << line;
        }
    }
}

} // namespace

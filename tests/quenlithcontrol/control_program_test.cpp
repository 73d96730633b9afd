// The QuenlithControl program and the request sender as separate processes, as a user runs them from
// a shell: a proxy made on request and read by the oracles, a second start, the command line's mouse
// actions, and requests the server refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "child_process.h"
#include "oracle_skip.h"
#include "RegistryValues.h"
#include "proxy_test_support.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/registry.h"
#include "winapi/vfw.h"
#include "write_support.h"

using namespace std::chrono_literals;
using testtools::WaitFor;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ControlProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!proxytest::HaveOracles())
            ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
        m_env = {{"QUENLITH_REGISTRY", m_folder.File("registry")},
                 {"QUENLITH_RUNTIME", m_folder.File("run")},
                 {"QUENLITH_TEST_DRIVER_LOG", m_folder.File("driver.log")}};
        for (const auto& [name, value] : m_env)
            setenv(name.c_str(), value.c_str(), 1);
        ASSERT_TRUE(winapi::InstallDriver("vidc", "qnlt", QUENLITHCONTROL_RECORDING_DRIVER));
        RegWriteInt(_T("UseProxy"), 1);
        RegWriteInt(_T("HideConfigDialog"), 1);
    }
    void TearDown() override {
        if (m_server > 0) {
            kill(m_server, SIGKILL);
            waitpid(m_server, nullptr, 0);
        }
    }
    // Starts the program with its standard error in a file.
    pid_t Start(const std::vector<std::string>& args, const std::string& errors) {
        return testtools::StartProgram(QUENLITHCONTROL_PATH, args, errors);
    }
    // Starts the server and answers its socket once it listens (empty if it never does).
    std::string StartServer(const std::string& errors) {
        m_server = Start({}, errors);
        const std::string socket = m_folder.File("run") + "/bus/" + std::to_string(m_server);
        return WaitFor([&] { return std::filesystem::exists(socket); }, 10000ms) ? socket : std::string();
    }
    int Wait(pid_t pid, std::chrono::milliseconds limit) {
        int status = 0;
        const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (!ended)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    int Run(const std::vector<std::string>& args) {
        return Wait(Start(args, m_folder.File("second.err")), 10000ms);
    }
    int Request(const std::string& options) {
        int status = -1;
        testtools::RunCommand(std::string(PROXY_REQUEST_PATH) + " " + options + " 2>&1", &status);
        return status;
    }
    // Sends a request as the plug-in does, placeholder first, and waits for the proxy to complete.
    bool RequestedProxyCompletes(const std::string& clip, const std::string& proxy) {
        return Request("--placeholder " + testtools::Quote(clip)) == 0 &&
               WaitFor([&] { return proxytest::CompletionByte(proxy) == 0x2B; }, 90000ms);
    }
    int Configures() {
        const std::string log = ReadText(m_folder.File("driver.log"));
        return int(std::count(log.begin(), log.end(), '\n'));
    }

    testtools::TempFolder m_folder;
    std::map<std::string, std::string> m_env;
    pid_t m_server = -1;
};

TEST_F(ControlProgramTest, ServesARequestFromAnotherProcessAndTakesTheMouseActions) {
    const auto clip = proxytest::WriteAvcClip(m_folder.Path() / "card", 38, 2, "0001AB.MXF", false);
    std::filesystem::create_directories(m_folder.Path() / "card" / "CONTENTS" /
                                        "PROXY"); // as on every P2 card
    const std::string errors = m_folder.File("server.err");
    const std::string socket = StartServer(errors);
    ASSERT_FALSE(socket.empty()) << ReadText(errors);

    // The request, with the placeholder the plug-in makes first.
    ASSERT_TRUE(RequestedProxyCompletes(clip.path, clip.proxyPath)) << ReadText(errors);
    const std::string probe = proxytest::ProbeVideo(clip.proxyPath);
    EXPECT_EQ(testtools::Flat(probe, "streams.stream.0.codec_name"), "dvvideo") << probe;
    EXPECT_EQ(testtools::Flat(probe, "streams.stream.0.width"), "1280");
    EXPECT_EQ(testtools::Flat(probe, "streams.stream.0.height"), "1080");
    EXPECT_EQ(testtools::Flat(probe, "streams.stream.0.time_base"), "1001/30000");
    EXPECT_EQ(testtools::Flat(probe, "streams.stream.0.nb_read_frames"), "2");
    EXPECT_EQ(proxytest::MediaInfo(clip.proxyPath, "Format_Commercial_IfAny"), "DVCPRO HD");
    EXPECT_EQ(proxytest::MediaInfo(clip.proxyPath, "FrameCount"), "2");
    EXPECT_EQ(proxytest::MediaInfo(clip.proxyPath, "TimeCode_FirstFrame").substr(0, 11), "00:00:00:00");
    proxytest::ExpectMatchesSource(clip.proxyPath, clip.elementaryStream, 1280, 1080,
                                   {41.0, 39.8, 34.4, 41.0});

    // A DVCPRO HD clip is refused by the request tool before it reaches the server (whose own refusal
    // of it its unit tests hold): no placeholder is made for it.
    const std::string hd = (m_folder.Path() / "card" / "CONTENTS" / "VIDEO" / "0002HD.MXF").string();
    ASSERT_TRUE(mxfwrite::WriteVideoClip(hd, testtools::DifFrames(1), mxfwrite::ClipOptions{}));
    EXPECT_EQ(Request("--placeholder " + testtools::Quote(hd)), 1);
    EXPECT_FALSE(std::filesystem::exists(m_folder.Path() / "card" / "CONTENTS" / "PROXY" / "0002HD.MXF"));
    // A path longer than the job's block is ignored whole.
    ASSERT_EQ(Request("--whole " + testtools::Quote("/" + std::string(300, 'x') + ".MXF")), 0);
    EXPECT_TRUE(WaitFor(
        [&] { return ReadText(errors).find("no terminating zero within 260 bytes") != std::string::npos; },
        30000ms))
        << ReadText(errors);

    // A second start asks the first to open the configuration, and ends.
    EXPECT_EQ(Run({}), 0);
    EXPECT_TRUE(WaitFor([&] { return Configures() == 1; }, 30000ms))
        << ReadText(errors) << ReadText(m_folder.File("second.err"));
    // The mouse actions from the command line reach the running instance.
    // After the dialog the level is applied: MaxQuality was never set, so fast playback.
    EXPECT_TRUE(WaitFor([&] { return RegReadInt(_T("Blocky")) == 1; }, 30000ms));
    EXPECT_EQ(Run({"--toggle"}), 0);
    EXPECT_TRUE(
        WaitFor([&] { return RegReadInt(_T("Blocky")) == 0 && RegReadInt(_T("MaxQuality")) == 1; }, 30000ms));
    EXPECT_EQ(Run({"--configure"}), 0);
    EXPECT_TRUE(WaitFor([&] { return Configures() == 2; }, 30000ms));
    EXPECT_EQ(Run({"--menu", "99"}), 2);
    EXPECT_EQ(Run({"--exit"}), 0);
    EXPECT_EQ(Wait(m_server, 10000ms), 0) << ReadText(errors);
    m_server = -1;
    EXPECT_FALSE(std::filesystem::exists(socket));
}

// A card folder whose name has two- and three-byte characters, blanks, both quotes, $(false) and
// backquotes, padded so that the clip's path is the longest a request carries (259 bytes): the
// request goes from the shell's command line to the server whole, nothing of it is run, and the
// proxy lands in the card's PROXY folder under the clip's name. One two-byte character more is
// refused by the sender, not cut; sent whole all the same, the server refuses and logs it.
TEST_F(ControlProgramTest, OddLongestPathIsServedAndOneByteMoreIsRefused) {
    const std::string tail = "/CONTENTS/VIDEO/0001AB.MXF";
    const std::string parent = m_folder.Path().string() + "/";
    std::string name = "K\xC3\xA4rte \"q\" 'a' $(false) `false` \xE2\x82\xAC ";
    const size_t longest = 259;
    ASSERT_LT(parent.size() + name.size() + tail.size() + 2, longest);
    if ((longest - parent.size() - name.size() - tail.size()) % 2 != 0)
        name += "x";
    while (parent.size() + name.size() + tail.size() < longest)
        name += "\xC3\xA9";
    ASSERT_LE(name.size(), 255u) << "a folder name the file system takes";
    const std::filesystem::path card = parent + name;
    const auto clip = proxytest::WriteAvcClip(card, 38, 2, "0001AB.MXF", false);
    ASSERT_EQ(clip.path.size(), longest) << clip.path;
    std::filesystem::create_directories(card / "CONTENTS" / "PROXY");
    // One character more: the card folder's name with a further two-byte character.
    const std::string tooLong = parent + name + "\xC3\xA9" + tail;

    const std::string errors = m_folder.File("server.err");
    const std::string socket = StartServer(errors);
    ASSERT_FALSE(socket.empty()) << ReadText(errors);

    ASSERT_TRUE(RequestedProxyCompletes(clip.path, clip.proxyPath)) << ReadText(errors);
    EXPECT_NE(ReadText(errors).find("Proxy request queued: " + clip.path + "\n"), std::string::npos)
        << ReadText(errors);
    const std::string probe = proxytest::ProbeVideo(clip.proxyPath);
    EXPECT_EQ(testtools::Flat(probe, "streams.stream.0.codec_name"), "dvvideo") << probe;
    EXPECT_EQ(testtools::Flat(probe, "streams.stream.0.nb_read_frames"), "2") << probe;

    int status = -1;
    const std::string refused = testtools::RunCommand(
        std::string(PROXY_REQUEST_PATH) + " " + testtools::Quote(tooLong) + " 2>&1", &status);
    EXPECT_EQ(status, 1) << refused;
    EXPECT_NE(refused.find("the path is too long for the request (261 bytes, at most 259)"),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find(tooLong), std::string::npos) << refused;
    ASSERT_EQ(Request("--whole " + testtools::Quote(tooLong)), 0);
    const std::string ignored = "ignored: the path has no terminating zero within 260 bytes";
    EXPECT_TRUE(WaitFor([&] { return ReadText(errors).find(ignored) != std::string::npos; }, 30000ms))
        << ReadText(errors);
    // The refused request reached the server in no form: the one queued path is the first clip's.
    const std::string log = ReadText(errors);
    size_t queued = 0;
    for (size_t at = log.find("Proxy request queued"); at != std::string::npos;
         at = log.find("Proxy request queued", at + 1))
        ++queued;
    EXPECT_EQ(queued, 1u) << log;
}

TEST_F(ControlProgramTest, EndsOnTerminate) {
    const std::string errors = m_folder.File("server.err");
    const std::string socket = StartServer(errors);
    ASSERT_FALSE(socket.empty()) << ReadText(errors);
    kill(m_server, SIGTERM);
    EXPECT_EQ(Wait(m_server, 10000ms), 0);
    m_server = -1;
    // The name is free again: a new start is a first instance, not a second start.
    const pid_t again = Start({"--show-window", "--exit"}, m_folder.File("again.err"));
    EXPECT_EQ(Wait(again, 10000ms), 0);
    EXPECT_EQ(Configures(), 0);
}

// The request tool makes its placeholder only where nothing is: a link or another file planted at the
// proxy path beforehand is left as it is (the request is not sent); an earlier placeholder is taken.
TEST_F(ControlProgramTest, TheRequestToolNeverWritesThroughWhatIsPlanted) {
    const std::filesystem::path card = m_folder.Path() / "card";
    const std::string clip = proxytest::WriteAvcClip(card, 38, 2, "0001AB.MXF", false).path;
    std::filesystem::create_directories(card / "CONTENTS" / "PROXY");
    const std::string proxy = (card / "CONTENTS" / "PROXY" / "0001AB.MXF").string();
    const std::string victim = m_folder.File("victim.txt");
    const std::vector<uint8_t> victimBytes = {'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'};
    // A server takes the requests (the tool refuses to post where none runs) and holds them.
    RegWriteInt(_T("UseProxy"), 0);
    const std::string errors = m_folder.File("server.err");
    ASSERT_FALSE(StartServer(errors).empty()) << ReadText(errors);
    struct Case {
        const char* what;
        std::function<void()> plant;
        int status;
    };
    const Case cases[] = {
        {"a link to another file", [&] { ASSERT_EQ(symlink(victim.c_str(), proxy.c_str()), 0); }, 1},
        {"a link to nothing", [&] { ASSERT_EQ(symlink(m_folder.File("absent").c_str(), proxy.c_str()), 0); },
         1},
        {"another file", [&] { testtools::WriteBytes(proxy, victimBytes); }, 1},
        {"an earlier placeholder", [&] { proxytest::WritePlaceholder(proxy); }, 0},
        {"nothing", [] {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(proxy);
        std::filesystem::remove(m_folder.File("absent"));
        testtools::WriteBytes(victim, victimBytes);
        c.plant();
        EXPECT_EQ(Request("--placeholder " + testtools::Quote(clip)), c.status);
        EXPECT_EQ(testtools::ReadBytes(victim), victimBytes);
        EXPECT_FALSE(std::filesystem::exists(m_folder.File("absent")));
        if (c.status == 0) {
            EXPECT_EQ(proxytest::CompletionByte(proxy), 0x00);
            EXPECT_EQ(testtools::ReadBytes(proxy).size(), 18u);
        }
    }
}

// A clip the server would not take (not there, not an MXF file, a sound file, a clip of another
// format), or a card without its PROXY folder, is refused before anything is made or posted: the
// tool names the file (or the folder) and why, and fails; a good clip given with them is still sent.
TEST_F(ControlProgramTest, TheRequestToolRefusesAClipTheServerWouldNotTake) {
    const std::filesystem::path card = m_folder.Path() / "card";
    const std::string good = proxytest::WriteAvcClip(card, 38, 2, "0001AB.MXF", false).path;
    std::filesystem::create_directories(card / "CONTENTS" / "PROXY");
    const std::filesystem::path sample = m_folder.Path() / "sample";
    int status = -1;
    const std::string made = testtools::RunCommand(std::string(SAMPLE_CARD_PATH) + " --clip=0001AA,7,2 " +
                                                       testtools::Quote(sample.string()) + " 2>&1",
                                                   &status);
    ASSERT_EQ(status, 0) << made;
    const std::string text = (card / "CONTENTS" / "VIDEO" / "0002AB.MXF").string();
    testtools::WriteBytes(text, {'n', 'o', 't', 'e', 's', '\n'});
    const std::filesystem::path bare = m_folder.Path() / "bare";
    const std::string bareClip = proxytest::WriteAvcClip(bare, 38, 2, "0001AB.MXF", false).path;
    struct Case {
        std::string clip;
        std::string says;
        std::string placeholder; // must not be made
    };
    const Case cases[] = {
        {(card / "CONTENTS" / "VIDEO" / "0009AB.MXF").string(), "0009AB.MXF cannot be opened (",
         (card / "CONTENTS" / "PROXY" / "0009AB.MXF").string()},
        {text, "0002AB.MXF is not a P2 video MXF file (",
         (card / "CONTENTS" / "PROXY" / "0002AB.MXF").string()},
        {(sample / "CONTENTS" / "AUDIO" / "0001AA00.MXF").string(),
         "0001AA00.MXF is not a P2 video MXF file (it is a P2 audio MXF file)",
         (sample / "CONTENTS" / "PROXY" / "0001AA00.MXF").string()},
        {(sample / "CONTENTS" / "VIDEO" / "0001AA.MXF").string(), "0001AA.MXF is not an AVC-Intra clip",
         (sample / "CONTENTS" / "PROXY" / "0001AA.MXF").string()},
        {bareClip,
         "the proxy folder " + (bare / "CONTENTS" / "PROXY").string() +
             " is not there (No such file or directory)",
         (bare / "CONTENTS" / "PROXY" / "0001AB.MXF").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        const std::string said = testtools::RunCommand(std::string(PROXY_REQUEST_PATH) + " --placeholder " +
                                                           testtools::Quote(c.clip) + " 2>&1",
                                                       &status);
        EXPECT_EQ(status, 1) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_NE(said.find(c.clip), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(c.placeholder)) << said;
    }
    // With a server there, the good clip among refused ones is sent, and the refusal still fails the run.
    RegWriteInt(_T("UseProxy"), 0);
    const std::string errors = m_folder.File("server.err");
    ASSERT_FALSE(StartServer(errors).empty()) << ReadText(errors);
    const std::string said =
        testtools::RunCommand(std::string(PROXY_REQUEST_PATH) + " --placeholder " +
                                  testtools::Quote(cases[0].clip) + " " + testtools::Quote(good) + " 2>&1",
                              &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_EQ(proxytest::CompletionByte((card / "CONTENTS" / "PROXY" / "0001AB.MXF").string()), 0x00) << said;
    EXPECT_FALSE(std::filesystem::exists(cases[0].placeholder)) << said;
}

// Asked only to end the program when none runs, the start says so and fails.
TEST_F(ControlProgramTest, ExitWithoutAnInstanceFails) {
    const std::string errors = m_folder.File("exit.err");
    EXPECT_EQ(Wait(Start({"--exit"}, errors), 10000ms), 3);
    EXPECT_NE(ReadText(errors).find("no running instance"), std::string::npos) << ReadText(errors);
}

// A runtime folder that another user could have made first or filled (a link, a file, a FIFO, another
// user's folder, a folder anyone may write to) stops the start with a message that names it, instead of a
// server nobody can reach.
TEST_F(ControlProgramTest, ARuntimeFolderNotTheUsersOwnStopsTheStart) {
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> plant;
    };
    const std::string elsewhere = m_folder.File("elsewhere");
    std::filesystem::create_directories(elsewhere);
    const Case cases[] = {
        {"a link to a folder",
         [&](const std::string& at) { return symlink(elsewhere.c_str(), at.c_str()) == 0; }},
        {"a file", [&](const std::string& at) { return std::ofstream(at).good(); }},
        {"a FIFO", [&](const std::string& at) { return mkfifo(at.c_str(), 0600) == 0; }},
        {"a folder of the user's that anyone may write to",
         [&](const std::string& at) { return mkdir(at.c_str(), 0700) == 0 && chmod(at.c_str(), 0777) == 0; }},
        {"another user's folder",
         [&](const std::string& at) {
             return geteuid() == 0 && mkdir(at.c_str(), 0777) == 0 && chown(at.c_str(), 65534, 65534) == 0;
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string runtime = m_folder.File("run-" + std::to_string(++n));
        if (!c.plant(runtime)) {
            std::printf("skipped: %s cannot be made here\n", c.what);
            continue;
        }
        setenv("QUENLITH_RUNTIME", runtime.c_str(), 1);
        const std::string errors = m_folder.File("start-" + std::to_string(n) + ".err");
        const pid_t started = Start({}, errors);
        const int status = Wait(started, 10000ms);
        if (status == -1) {
            kill(started, SIGKILL);
            waitpid(started, nullptr, 0);
        }
        EXPECT_EQ(status, 4) << "the program ran on without its runtime folder";
        EXPECT_NE(ReadText(errors).find(runtime), std::string::npos) << ReadText(errors);
    }
    setenv("QUENLITH_RUNTIME", m_env["QUENLITH_RUNTIME"].c_str(), 1);
}

} // namespace

namespace {

// With nobody serving: a request is refused, not lost without a word; --configure opens the
// configuration and ends with it; a server says when it is ready.
TEST_F(ControlProgramTest, NoServerRefusesRequestsAndConfigureAloneEnds) {
    const auto clip = proxytest::WriteAvcClip(m_folder.Path() / "card", 38, 2, "0001AB.MXF", false);
    std::string said;
    int status = -1;
    said = testtools::RunCommand(
        std::string(PROXY_REQUEST_PATH) + " " + testtools::Quote(clip.path) + " 2>&1", &status);
    EXPECT_EQ(status, 3) << said;
    EXPECT_NE(said.find("no QuenlithControl is running"), std::string::npos) << said;

    EXPECT_EQ(Run({"--configure"}), 0) << ReadText(m_folder.File("second.err"));
    EXPECT_EQ(Configures(), 1);
    EXPECT_EQ(ReadText(m_folder.File("second.err")).find("ready"), std::string::npos);

    const std::string errors = m_folder.File("server.err");
    ASSERT_FALSE(StartServer(errors).empty()) << ReadText(errors);
    EXPECT_TRUE(WaitFor([&] { return ReadText(errors).find("QuenlithControl: ready") != std::string::npos; },
                        30000ms))
        << ReadText(errors);
    EXPECT_EQ(Run({"--menu=93"}), 0);
    EXPECT_EQ(Wait(m_server, 10000ms), 0) << ReadText(errors);
    m_server = -1;
}

} // namespace

namespace {

// The proxy round as a new user runs it from a shell, on a fresh registry: the suite makes the
// AVC-Intra clip itself, stores the settings the server needs with the command that stores them, and
// the request becomes a DVCPRO HD proxy of the clip's frames.
TEST_F(ControlProgramTest, TheProxyRoundWorksOnAFreshRegistry) {
    std::filesystem::remove_all(m_folder.File("registry"));
    const std::string card = m_folder.File("avc-card");
    int status = -1;
    std::string said = testtools::RunCommand(
        std::string(SAMPLE_CARD_PATH) + " --clip 0001AB,38,4 " + testtools::Quote(card) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    const std::string clip = card + "/CONTENTS/VIDEO/0001AB.MXF";
    said = testtools::RunCommand(
        std::string(SETTINGS_PATH) + " --set UseProxy=1 --set HideConfigDialog=1 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    const std::string errors = m_folder.File("server.err");
    ASSERT_FALSE(StartServer(errors).empty()) << ReadText(errors);
    ASSERT_TRUE(RequestedProxyCompletes(clip, card + "/CONTENTS/PROXY/0001AB.MXF")) << ReadText(errors);
    const std::string probe = proxytest::ProbeVideo(card + "/CONTENTS/PROXY/0001AB.MXF");
    EXPECT_EQ(testtools::Flat(probe, "streams.stream.0.codec_name"), "dvvideo") << probe;
    EXPECT_EQ(testtools::Flat(probe, "streams.stream.0.nb_read_frames"), "4") << probe;
    EXPECT_EQ(ReadText(errors).find("Must Configure"), std::string::npos) << ReadText(errors);

    // Without x264 and ffmpeg on the PATH no AVC-Intra clip can be made, and the tool says why.
    said = testtools::RunCommand("PATH=" + m_folder.File("no-tools") + " " + SAMPLE_CARD_PATH +
                                     " --clip=0002AB,38,4 " + testtools::Quote(card) + " 2>&1",
                                 &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("x264 and ffmpeg not on the PATH"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(card + "/CONTENTS/VIDEO/0002AB.MXF"));
}

} // namespace

// The render program's arguments and its answers to input it cannot render: each ends with a message
// and its own exit status before any render starts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>
#include <vector>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RegistryValues.h"
#include "child_process.h"
#include "oracle_skip.h"
#include "sha256.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "vegas64_test_support.h"

namespace {

using vegas64test::RunRender;

TEST(RenderProgram, ListsTheTemplatesOfTheCurrentList) {
    int status = -1;
    const std::string out = RunRender("--list", &status);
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
    std::filesystem::create_directory(folder.File("taken.mxf"));
    struct {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"", 2, "INPUT and OUTPUT are needed"},
        {testtools::Quote(text) + " ''", 2, "OUTPUT must name a file"},
        {testtools::Quote(text) + " " + testtools::Quote(folder.File("sub") + "/"), 2,
         "OUTPUT must name a file"},
        {"--bogus a b.mxf", 2, "unknown option --bogus"},
        {"--size 1000x486 a b.mxf", 2, "no P2 template takes a 1000x486 picture"},
        {"--raw 64x64 a b.mxf", 2, "--raw needs --rate"},
        {"-t 10 " + testtools::Quote(text) + " " + out, 2, "there is no template 10"},
        {"-t 'No Such' " + testtools::Quote(text) + " " + out, 2, "there is no template \"No Such\""},
        {testtools::Quote(folder.File("missing.mov")) + " " + out, 3, "is not a file that can be read"},
        {testtools::Quote(fifo) + " " + out, 3, "is not a file that can be read"},
        {testtools::Quote(text) + " " + out, 3, "has no pictures ffmpeg can read"},
        {"--module /nonexistent/module.so " + testtools::Quote(text) + " " + out, 4,
         "the plug-in cannot be used"},
        // A name the plug-in's UTF-16 would change: refused before anything is written.
        {testtools::Quote(text) + " " + testtools::Quote(folder.File("out\xff\xfe.mxf")), 2,
         "the OUTPUT name is not UTF-8 text"},
        // The card folder is named after OUTPUT without its extension: it would be OUTPUT itself, or
        // OUTPUT's own folder.
        {testtools::Quote(text) + " " + testtools::Quote(folder.File("out")), 2, "OUTPUT needs an extension"},
        {testtools::Quote(text) + " " + testtools::Quote(folder.File(".mxf")), 2,
         "OUTPUT needs a name before its extension"},
        // A file or folder of the user's at OUTPUT is never touched.
        {testtools::Quote(text) + " " + testtools::Quote(text), 2,
         "OUTPUT " + text + " exists and is not a clip of the card " + folder.File("notes") + " beside it"},
        {testtools::Quote(text) + " " + testtools::Quote(folder.File("taken.mxf")), 2,
         "OUTPUT " + folder.File("taken.mxf") + " exists and is not a clip of the card"},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string said = RunRender(c.arguments, &status);
        EXPECT_EQ(status, c.status) << c.arguments << "\n" << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << c.arguments << "\n" << said;
    }
    EXPECT_FALSE(std::ifstream(folder.File("out.mxf")).good());
    EXPECT_FALSE(std::filesystem::exists(folder.File("out")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("CONTENTS")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("notes")));
    EXPECT_EQ(testtools::ReadBytes(text).size(), 14u);
    EXPECT_FALSE(std::filesystem::exists(folder.File("out\xef\xbf\xbd\xef\xbf\xbd")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("out\xff\xfe")));
}

// Takes the value out of the settings key (when the key exists): as in a fresh registry.
void ForgetSetting(const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ORV_SETTINGS_KEY, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, name);
    RegCloseKey(key);
}

// The settings tool shows the Output60i value the template list follows: with nothing stored the
// 50 Hz list, so 0; once stored, the stored value. Its --help is usage, not a setting name.
TEST(RenderProgram, SettingsToolShowsTheListsOutput60i) {
    const auto setting = [](const std::string& arguments, int* status) {
        return testtools::RunCommand(std::string(QUENLITH_SETTINGS_PATH) + " " + arguments + " 2>&1", status);
    };
    int status = -1;
    std::string said = setting("--help", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("Usage: quenlith-settings"), std::string::npos) << said;
    EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
    said = setting("--bogus", &status);
    EXPECT_EQ(status, 2) << said;
    EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;

    ForgetSetting(u"Output60i");
    said = setting("Output60i", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("Output60i = 0 (not stored"), std::string::npos) << said;
    std::string list = RunRender("--list", &status);
    EXPECT_EQ(list.find("10  "), std::string::npos) << list;
    said = setting("", &status);
    EXPECT_NE(said.find("Output60i = 0 (not stored"), std::string::npos) << said;

    ASSERT_EQ(RegWriteInt(u"Output60i", 1), 0);
    said = setting("Output60i", &status);
    EXPECT_NE(said.find("Output60i = 1\n"), std::string::npos) << said;
    list = RunRender("--list", &status);
    EXPECT_NE(list.find("13  "), std::string::npos) << list;
    ForgetSetting(u"Output60i");
}

// Whatever of a card a render left: the files in its CONTENTS folders, its LASTCLIP.TXT and the
// output file beside it.
std::vector<std::string> RenderLeftovers(const std::string& output) {
    std::vector<std::string> left;
    const std::filesystem::path card = std::filesystem::path(output).replace_extension();
    for (const char* folder : {"VIDEO", "AUDIO", "CLIP", "ICON", "PROXY", "VOICE"}) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(card / "CONTENTS" / folder, error))
            left.push_back(entry.path().string());
    }
    for (const std::filesystem::path& file : {card / "LASTCLIP.TXT", std::filesystem::path(output)})
        if (std::filesystem::exists(std::filesystem::symlink_status(file)))
            left.push_back(file.string());
    return left;
}

// A render that cannot be written through ends with a message and a failing exit, and leaves no
// clip files, no LASTCLIP.TXT and no output file: a disk that fills (here the file-size limit, whose
// signal would otherwise end the program without a word), a card folder that refuses a clip file, an
// input without pictures, an output among a card's own files.
TEST(RenderProgram, AFailedRenderLeavesNoClip) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testtools::HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    testtools::TempFolder folder;
    const std::string input = folder.File("in.mkv"), sound = folder.File("sound.wav");
    testtools::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=50 -f lavfi -i "
                          "sine=frequency=500:sample_rate=48000 -t 0.5 -c:v ffv1 -c:a pcm_s16le " +
                          testtools::Quote(input));
    testtools::RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=500:sample_rate=48000 -t 0.5 " +
                          testtools::Quote(sound));
    // Card folders nothing can be made in, read-only folders of the test's own: the renders are held
    // to file permissions, so they refuse a superuser's render too.
    const bool held = testtools::FilePermissionsHold();
    const std::string refusing = folder.File("refusing/render/CONTENTS/AUDIO");
    const std::string noIcon = folder.File("noicon/render/CONTENTS/ICON");
    for (const std::string& locked : {refusing, noIcon}) {
        std::filesystem::create_directories(locked);
        std::filesystem::permissions(locked,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    const testtools::AtExit restore([&] {
        for (const std::string& locked : {refusing, noIcon})
            std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    });
    std::filesystem::create_directories(folder.File("card/CONTENTS/AUDIO"));
    const std::string contents = std::filesystem::canonical(folder.File("card/CONTENTS")).string();
    std::filesystem::create_directory_symlink(contents, folder.File("linked"));
    std::filesystem::create_directory_symlink(contents + "/AUDIO", folder.File("sound-link"));
    std::filesystem::create_directory_symlink(contents, folder.File("named"));
    struct {
        const char* name;
        std::string command;
        std::string output;
        int status;
        std::string message;
    } cases[] = {
        {"full", "ulimit -f 2000; exec ", folder.File("full/render.mxf"), 1,
         "Could not write " + folder.File("full/render/CONTENTS/VIDEO/0001AA.MXF") + " (File too large)"},
        {"refusing AUDIO folder", "", folder.File("refusing/render.mxf"), 1,
         "Could not open " + refusing + "/0001AA00.MXF file for writing"},
        {"refusing ICON folder", "", folder.File("noicon/render.mxf"), 1,
         "Could not write " + noIcon + "/0001AA.bmp ("},
        {"no pictures", "", folder.File("sound/render.mxf"), 3, "has no pictures ffmpeg can read"},
        // An OUTPUT among a card's own files is refused as any other OUTPUT is, reached directly or
        // through a link.
        {"among a card's files", "", folder.File("card/CONTENTS/AUDIO/render.mxf"), 2,
         "lies in the P2 card's CONTENTS folder " + contents},
        {"deep among a card's files", "", folder.File("card/CONTENTS/ICON/sub/render.mxf"), 2,
         "The output file " + folder.File("card/CONTENTS/ICON/sub/render.mxf") +
             " lies in the P2 card's CONTENTS folder " + contents},
        {"in a new folder of a card's CONTENTS", "", folder.File("card/CONTENTS/NEW/render.mxf"), 2,
         "lies in the P2 card's CONTENTS folder " + contents},
        {"a card made as a card's CONTENTS", "", folder.File("card/CONTENTS.mxf"), 2,
         "would be the P2 card's CONTENTS folder " + contents + " itself"},
        {"through a link to a card's CONTENTS", "", folder.File("linked/render.mxf"), 2,
         "The output file " + folder.File("linked/render.mxf") + " lies in the P2 card's CONTENTS folder " +
             contents},
        {"through a link to a card's AUDIO folder", "", folder.File("sound-link/new/render.mxf"), 2,
         "lies in the P2 card's CONTENTS folder " + contents},
        {"a card named as a link to a card's CONTENTS", "", folder.File("named.mxf"), 2,
         "would be the P2 card's CONTENTS folder " + contents + " itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A superuser who may not give up overriding file permissions (CAP_SETPCAP) writes anywhere.
        if (!held &&
            (c.output == folder.File("refusing/render.mxf") || c.output == folder.File("noicon/render.mxf")))
            continue;
        int status = -1;
        const std::string said = testtools::RunCommandHeldToFilePermissions(
            c.command + QUENLITH_RENDER_PATH + " -t 'DVCPROHD 720p50' " +
                testtools::Quote(c.status == 3 ? sound : input) + " " + testtools::Quote(c.output) + " 2>&1",
            &status);
        EXPECT_EQ(status, c.status) << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(RenderLeftovers(c.output), std::vector<std::string>()) << said;
        EXPECT_EQ(said.find("failed (0x"), std::string::npos) << said;
    }
    // Nothing was made in the card: no folder, no LASTCLIP.TXT, no CONTENTS in its CONTENTS.
    std::vector<std::string> card;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.File("card")))
        card.push_back(entry.path().string());
    std::sort(card.begin(), card.end());
    EXPECT_EQ(card,
              (std::vector<std::string>{folder.File("card/CONTENTS"), folder.File("card/CONTENTS/AUDIO")}));
}

// A folder of the user's that happens to be named Contents, holding no card, is a place to render to.
TEST(RenderProgram, AUsersOwnContentsFolderTakesARender) {
    testtools::TempFolder folder;
    const std::string input = folder.File("frames.bgra"), output = folder.File("Contents/render.mxf");
    testtools::WriteBytes(input, std::vector<uint8_t>(size_t(720) * 576 * 4 * 2, 0x80));
    std::filesystem::create_directories(folder.File("Contents/notes"));
    int status = -1;
    const std::string said = RunRender("--raw 720x576 --rate 25 -t 'DVCPRO50 PAL 25p 4:3' " +
                                           testtools::Quote(input) + " " + testtools::Quote(output),
                                       &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(
        std::filesystem::equivalent(output, folder.File("Contents/render/CONTENTS/VIDEO/0001AA.MXF")));
}

// A LASTCLIP.TXT that cannot be written (a folder has its name) fails the render with its path: the
// clip it would have named is not left either, nor the output name.
TEST(RenderProgram, ALastClipThatCannotBeWrittenFailsTheRender) {
    if (!testtools::HaveTool("ffmpeg"))
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    testtools::TempFolder folder;
    const std::string input = folder.File("in.mkv"), output = folder.File("render.mxf");
    testtools::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=50 -t 0.1 -c:v ffv1 " +
                          testtools::Quote(input));
    const std::string lastClip = folder.File("render/LASTCLIP.TXT");
    std::filesystem::create_directories(lastClip);
    int status = -1;
    const std::string said = RunRender(
        "-t 'DVCPROHD 720p50' " + testtools::Quote(input) + " " + testtools::Quote(output), &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("Could not write " + lastClip + " (Is a directory)"), std::string::npos) << said;
    EXPECT_EQ(said.find("Rendered"), std::string::npos) << said;
    EXPECT_EQ(RenderLeftovers(output), std::vector<std::string>{lastClip}) << said;
}

// Starts a render of SECONDS of a 50p test picture (folder's in.mkv) to DVCPROHD 720p50 at folder's
// render.mxf, its standard error in errors.txt, and waits until its first clip's video file holds
// more than BYTES: answers the render's pid and whether the clip grew that far within a minute.
std::pair<pid_t, bool> StartRenderUntilWritten(testtools::TempFolder& folder, int seconds, uintmax_t bytes) {
    const std::string input = folder.File("in.mkv");
    testtools::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=50 -t " +
                          std::to_string(seconds) + " -c:v ffv1 " + testtools::Quote(input));
    const std::string clip = folder.File("render/CONTENTS/VIDEO/0001AA.MXF");
    const pid_t render = testtools::StartProgram(QUENLITH_RENDER_PATH,
                                                 {"-t", "DVCPROHD 720p50", input, folder.File("render.mxf")},
                                                 folder.File("errors.txt"));
    if (render <= 0)
        return {render, false};
    const bool writing = testtools::WaitFor(
        [&] {
            std::error_code error;
            const uintmax_t size = std::filesystem::file_size(clip, error);
            return !error && size > bytes;
        },
        std::chrono::seconds(60));
    return {render, writing};
}

// A render killed while it writes leaves its clip marked unfinished, with no clip XML or icon that
// would call it a clip; the output name never names that clip, and the next render gives it to its
// own, whole clip. Clipforge on the card then converts the whole clip and passes over the other.
TEST(RenderProgram, AKilledRenderLeavesTheOutputNameToTheNextRender) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testtools::HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    testtools::TempFolder folder;
    const std::string input = folder.File("in.mkv"), output = folder.File("render.mxf");
    const std::string first = folder.File("render/CONTENTS/VIDEO/0001AA.MXF");
    // Killed once a few frames are down.
    const auto [render, writing] = StartRenderUntilWritten(folder, 4, 32768 + 3 * 288000);
    ASSERT_GT(render, 0);
    kill(render, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(render, &status, 0), render);
    ASSERT_TRUE(writing) << testtools::RunCommand("cat " + testtools::Quote(folder.File("errors.txt")));
    ASSERT_TRUE(WIFSIGNALED(status)) << "the render ended before it was killed";
    EXPECT_EQ(testtools::ReadBytes(first).at(2), 0x00) << "the killed clip is marked unfinished";
    EXPECT_FALSE(std::filesystem::exists(folder.File("render/CONTENTS/CLIP/0001AA.xml")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("render/CONTENTS/ICON/0001AA.bmp")));
    std::error_code error;
    EXPECT_FALSE(std::filesystem::exists(output) && std::filesystem::equivalent(output, first, error));

    const std::string said = RunRender("-t 'DVCPROHD 720p50' --frames 5 " + testtools::Quote(input) + " " +
                                           testtools::Quote(output),
                                       &status);
    ASSERT_EQ(status, 0) << said;
    const std::string second = folder.File("render/CONTENTS/VIDEO/0001AB.MXF");
    EXPECT_TRUE(std::filesystem::equivalent(output, second));
    EXPECT_EQ(testtools::ReadBytes(output).at(2), 0x2B);
    EXPECT_EQ(testtools::ReadBytes(first).at(2), 0x00);

    testtools::TempFolder registry;
    const std::string log = testtools::RunCommand(
        "QUENLITH_REGISTRY=" + testtools::Quote(registry.File("r")) + " " + CLIPFORGE_PATH + " " +
            testtools::Quote(folder.File("render")) + " </dev/null 2>&1",
        &status);
    EXPECT_EQ(status, 0) << log;
    const std::string probe = testtools::RunCommand(
        "ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets "
        "-of default=noprint_wrappers=1:nokey=1 " +
        testtools::Quote(folder.File("render/CONTENTS/VIDEO/0001AB.avi")));
    EXPECT_EQ(probe, "5\n") << log;
    EXPECT_FALSE(std::filesystem::exists(folder.File("render/CONTENTS/VIDEO/0001AA.avi"))) << log;
}

// A cancel (the terminal's Ctrl-C) keeps the clip in progress whole and says how many frames it
// holds: as many as ffmpeg reads from it.
TEST(RenderProgram, ACancelSaysHowManyFramesTheKeptClipHolds) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testtools::HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    testtools::TempFolder folder;
    const std::string clip = folder.File("render/CONTENTS/VIDEO/0001AA.MXF");
    const auto [render, writing] = StartRenderUntilWritten(folder, 8, 32768 + 3 * 480000);
    ASSERT_GT(render, 0);
    kill(render, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(render, &status, 0), render);
    const std::vector<uint8_t> bytes = testtools::ReadBytes(folder.File("errors.txt"));
    const std::string said(bytes.begin(), bytes.end());
    ASSERT_TRUE(writing) << said;
    ASSERT_TRUE(WIFEXITED(status)) << said;
    ASSERT_EQ(WEXITSTATUS(status), 130) << said;
    const std::string kept = "0001AA, ended whole at the cancel: it holds ";
    const size_t at = said.find(kept);
    ASSERT_NE(at, std::string::npos) << said;
    const long frames = std::strtol(said.c_str() + at + kept.size(), nullptr, 10);
    EXPECT_GT(frames, 0) << said;
    EXPECT_LT(frames, 400) << said;
    const std::string probe = testtools::RunCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
        "-of default=noprint_wrappers=1:nokey=1 " +
        testtools::Quote(clip));
    EXPECT_EQ(probe, std::to_string(frames) + "\n") << said;
}

TEST(RenderProgram, RendersAFileAndPassesAPluginReadClipThrough) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testtools::HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    testtools::TempFolder folder;
    // A file ffmpeg makes: half a second of a test picture and a tone, rendered as 720p50.
    const std::string input = folder.File("in.mkv");
    testtools::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=50 -f lavfi -i "
                          "sine=frequency=500:sample_rate=48000 -t 0.5 -c:v ffv1 -c:a pcm_s16le " +
                          testtools::Quote(input));
    int status = -1;
    std::string said = RunRender("-t 'DVCPROHD 720p50' " + testtools::Quote(input) + " " +
                                     testtools::Quote(folder.File("hd/render.mxf")),
                                 &status);
    ASSERT_EQ(status, 0) << said;
    const std::string clip = folder.File("hd/render/CONTENTS/VIDEO/0001AA.MXF");
    const std::string probe = testtools::RunCommand("ffprobe -v error -count_frames -show_streams -of flat " +
                                                    testtools::Quote(clip) + " 2>&1");
    EXPECT_EQ(testtools::Flat(probe, "streams.stream.0.codec_name"), "dvvideo") << probe;
    EXPECT_EQ(testtools::Flat(probe, "streams.stream.0.nb_read_frames"), "25") << probe;
    // OUTPUT as a bare name: the card goes beside it in the current folder.
    said = testtools::RunCommand("cd " + testtools::Quote(folder.File("hd")) + " && " + QUENLITH_RENDER_PATH +
                                     " -t 'DVCPROHD 720p50' " + testtools::Quote(input) + " bare.mxf 2>&1",
                                 &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.File("hd/bare/CONTENTS/VIDEO/0001AA.MXF"))) << said;
    EXPECT_TRUE(std::filesystem::equivalent(folder.File("hd/bare.mxf"),
                                            folder.File("hd/bare/CONTENTS/VIDEO/0001AA.MXF")));

    // A sample card's DVCPRO50 clip read through the plug-in, which keeps the frames it decodes: each
    // comes back as it was, only its timecode and binary groups (subcode and VAUX blocks) stamped anew.
    ASSERT_EQ(RegWriteInt(u"NoRecompress", 1), 0);
    const std::string card = folder.File("card");
    testtools::RunCommand(std::string(MAKE_SAMPLE_CARD_PATH) + " --frames=6 " + testtools::Quote(card),
                          &status);
    ASSERT_EQ(status, 0);
    const std::string source = card + "/CONTENTS/VIDEO/0002AA.MXF";
    said = RunRender(testtools::Quote(source) + " " + testtools::Quote(folder.File("sd/again.mxf")), &status);
    RegWriteInt(u"NoRecompress", 0);
    ASSERT_EQ(status, 0) << said;
    const std::vector<uint8_t> before = vegas64test::DifFramesOf(source);
    const std::vector<uint8_t> after =
        vegas64test::DifFramesOf(folder.File("sd/again/CONTENTS/VIDEO/0001AA.MXF"));
    ASSERT_EQ(before.size(), 6u * 288000);
    ASSERT_EQ(after.size(), before.size());
    size_t stamped = 0;
    for (size_t block = 0; block < before.size(); block += 80) {
        const int section = before[block] >> 5;
        if (section == 1 || section == 2)
            stamped += std::memcmp(&before[block], &after[block], 80) != 0;
        else
            ASSERT_EQ(std::memcmp(&before[block], &after[block], 80), 0) << "block " << block / 80;
    }
    EXPECT_GT(stamped, 0u); // the new clip's timecode starts at 00:00:00:00, the sample's at 01:00:00:00
}

// The hash of each decoded picture of a file's video, as ffmpeg's framemd5 gives them.
std::vector<std::string> PictureHashes(const std::string& path) {
    const std::string out = testtools::RunCommand("ffmpeg -v error -i " + testtools::Quote(path) +
                                                  " -map 0:v -f framemd5 - 2>&1");
    std::vector<std::string> hashes;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

// A flat picture with a small dot moving 8 pixels a frame: frames whose pictures differ only where
// the cache's fingerprint does not look. Read back through the plug-in and rendered with its kept
// frames, every frame must be its own.
TEST(RenderProgram, PassedThroughFramesAreTheSourcesOwn) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testtools::HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    testtools::TempFolder folder;
    const std::string input = folder.File("dot.mkv");
    testtools::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=gray:s=720x576:r=25 -f lavfi -i "
                          "color=c=white:s=4x4:r=25 -filter_complex \"[0][1]overlay=x='8*n+2':y=101\" "
                          "-frames:v 30 -c:v ffv1 " +
                          testtools::Quote(input));
    int status = -1;
    std::string said = RunRender("-t 'DVCPRO50 PAL 25p 4:3' " + testtools::Quote(input) + " " +
                                     testtools::Quote(folder.File("first/render.mxf")),
                                 &status);
    ASSERT_EQ(status, 0) << said;
    const std::string source = folder.File("first/render/CONTENTS/VIDEO/0001AA.MXF");
    const std::vector<std::string> before = PictureHashes(source);
    ASSERT_EQ(before.size(), 30u);
    ASSERT_EQ(std::set<std::string>(before.begin(), before.end()).size(), 30u); // 30 different pictures

    ASSERT_EQ(RegWriteInt(u"NoRecompress", 1), 0);
    said = RunRender(testtools::Quote(source) + " " + testtools::Quote(folder.File("again/render.mxf")),
                     &status);
    RegWriteInt(u"NoRecompress", 0);
    ASSERT_EQ(status, 0) << said;
    const std::vector<std::string> after =
        PictureHashes(folder.File("again/render/CONTENTS/VIDEO/0001AA.MXF"));
    ASSERT_EQ(after.size(), before.size());
    for (size_t n = 0; n < before.size(); ++n)
        EXPECT_EQ(after[n], before[n]) << "frame " << n;
}

// An input that ends before its length (a P2 clip cut short, a file cut in its middle) fails the
// render with a message naming it; its clip ends at the last picture given, none repeated.
TEST(RenderProgram, AnInputCutShortFailsNamingIt) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testtools::HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    testtools::TempFolder folder;
    int status = -1;
    testtools::RunCommand(std::string(MAKE_SAMPLE_CARD_PATH) + " --frames=20 " +
                              testtools::Quote(folder.File("card")),
                          &status);
    ASSERT_EQ(status, 0);
    // The DVCPRO50 clip cut to 9 frames and a half: its header still says 20.
    const std::string clip = folder.File("cut.mxf");
    std::filesystem::copy_file(folder.File("card/CONTENTS/VIDEO/0002AA.MXF"), clip);
    std::filesystem::resize_file(clip, 32768 + 9 * 288000 + 144000);
    // A lossless file of 75 different pictures (3 seconds at 25) cut after a third of its bytes.
    const std::string movie = folder.File("cut.mkv");
    testtools::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 3 -c:v ffv1 " +
                          testtools::Quote(movie));
    std::filesystem::resize_file(movie, std::filesystem::file_size(movie) / 3);
    struct Case {
        std::string input, folder, message;
        size_t most;
    };
    for (const Case& c : {Case{clip, "p2", clip + ": the plug-in could not read picture 9 of 20", 9},
                          Case{movie, "mkv", movie + ": ffmpeg gave only ", 74}}) {
        SCOPED_TRACE(c.input);
        const std::string said = RunRender("-t 'DVCPRO50 PAL 25p 4:3' " + testtools::Quote(c.input) + " " +
                                               testtools::Quote(folder.File(c.folder + "/render.mxf")),
                                           &status);
        EXPECT_EQ(status, 1) << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(said.find("Rendered"), std::string::npos) << said;
        // What was written is the input's own pictures, each once.
        const std::vector<std::string> written =
            PictureHashes(folder.File(c.folder + "/render/CONTENTS/VIDEO/0001AA.MXF"));
        EXPECT_GE(written.size(), 1u);
        EXPECT_LE(written.size(), c.most);
        EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), written.size());
    }
}

// A whole input whose length at the render's rate is not whole (36 pictures at 24 a second: 37.5 at
// 25) renders every frame that begins before its end: the last one shows its last picture, still on
// screen at that moment.
TEST(RenderProgram, AWholeInputRendersItsRoundedLength) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testtools::HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    testtools::TempFolder folder;
    const std::string input = folder.File("in.mkv");
    testtools::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=24:d=1.5 -c:v ffv1 " +
                          testtools::Quote(input));
    int status = -1;
    const std::string said = RunRender("-t 'DVCPRO50 PAL 25p 4:3' " + testtools::Quote(input) + " " +
                                           testtools::Quote(folder.File("out/render.mxf")),
                                       &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(PictureHashes(folder.File("out/render/CONTENTS/VIDEO/0001AA.MXF")).size(), 38u);
}

// Raw frames of the render's size are read by the program itself rather than through ffmpeg, and the
// frames go through the export's pipeline (fetch, encode and write at once): the clip's DIF frames
// are the ones a render of the same frames through ffmpeg makes, frame for frame, in order.
TEST(RenderProgram, RawFramesRenderToTheSameBytesAsBefore) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testtools::HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    testtools::TempFolder folder;
    constexpr int Width = 1920, Height = 1080, Frames = 5;
    const std::string input = folder.File("frames.bgra");
    {
        // A detailed picture that differs from frame to frame, so a frame out of place shows.
        std::vector<uint8_t> frame(size_t(Width) * Height * 4);
        std::ofstream out(input, std::ios::binary);
        for (int f = 0; f < Frames; ++f) {
            uint8_t* p = frame.data();
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x, p += 4) {
                    p[0] = uint8_t((x * 7 + y * 3 + f * 29) ^ ((x * y) >> 6));
                    p[1] = uint8_t((x >> 2) + (y >> 1) * 5 + f * 11);
                    p[2] = uint8_t((x ^ y) * 13 + f * 3);
                    p[3] = 0xFF;
                }
            out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
        }
        ASSERT_TRUE(out.good());
    }
    // The same frames through ffmpeg, as every input but raw frames of the render's size goes: the
    // encoder's bands follow the processors, so both renders run here, side by side.
    const std::string mkv = folder.File("frames.mkv");
    testtools::RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s 1920x1080 -r 30000/1001 -i " +
                          testtools::Quote(input) + " -c:v ffv1 " + testtools::Quote(mkv));
    int status = -1;
    std::string said =
        RunRender("--raw 1920x1080 --rate 30000/1001 --size 1920x1080 -t 0 " + testtools::Quote(input) + " " +
                      testtools::Quote(folder.File("direct/out.mxf")),
                  &status);
    ASSERT_EQ(status, 0) << said;
    said = RunRender("--size 1920x1080 -t 0 " + testtools::Quote(mkv) + " " +
                         testtools::Quote(folder.File("ffmpeg/out.mxf")),
                     &status);
    ASSERT_EQ(status, 0) << said;
    const std::vector<uint8_t> dif =
        vegas64test::DifFramesOf(folder.File("direct/out/CONTENTS/VIDEO/0001AA.MXF"));
    ASSERT_EQ(dif.size(), size_t(Frames) * 480000);
    const std::vector<uint8_t> through =
        vegas64test::DifFramesOf(folder.File("ffmpeg/out/CONTENTS/VIDEO/0001AA.MXF"));
    ASSERT_EQ(through.size(), dif.size());
    for (int f = 0; f < Frames; ++f)
        EXPECT_TRUE(std::equal(dif.begin() + f * 480000, dif.begin() + (f + 1) * 480000,
                               through.begin() + f * 480000))
            << "frame " << f;
}

// Every clip of a sample card renders whole: its length is the pictures the plug-in reads, the
// pulldown of 0001AA's 24p advanced recording taken out (the card's 36 frames hold 29 pictures),
// not the card's frames; with the kept frames written back as they are and encoded anew.
TEST(RenderProgram, EverySampleCardClipRendersWhole) {
    if (!testtools::HaveTool("ffprobe"))
        ORV_ORACLE_MISSING() << "ffprobe not on PATH";
    testtools::TempFolder folder;
    const std::string card = folder.File("card");
    int status = -1;
    // 16 frames, as 36 do, end inside a pulldown group: 13 pictures (the 36 frames hold 29).
    testtools::RunCommand(std::string(MAKE_SAMPLE_CARD_PATH) + " --frames=16 " + testtools::Quote(card),
                          &status);
    ASSERT_EQ(status, 0);
    struct Case {
        const char* clip;
        int noRecompress;
        int pictures;
    };
    for (const Case c : {Case{"0001AA", 0, 13}, Case{"0001AA", 1, 13}, Case{"0002AA", 1, 16}}) {
        const std::string name = c.clip + std::string("-") + std::to_string(c.noRecompress);
        SCOPED_TRACE(name);
        ASSERT_EQ(RegWriteInt(u"NoRecompress", c.noRecompress), 0);
        const std::string said = RunRender(testtools::Quote(card + "/CONTENTS/VIDEO/" + c.clip + ".MXF") +
                                               " " + testtools::Quote(folder.File(name + ".mxf")),
                                           &status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_NE(said.find("Rendered " + std::to_string(c.pictures) + " frames"), std::string::npos) << said;
        const std::string probe = testtools::RunCommand(
            "ffprobe -v error -count_frames -select_streams v:0 -show_streams -of flat " +
            testtools::Quote(folder.File(name + "/CONTENTS/VIDEO/0001AA.MXF")) + " 2>&1");
        EXPECT_EQ(testtools::Flat(probe, "streams.stream.0.nb_read_frames"), std::to_string(c.pictures))
            << probe;
    }
    RegWriteInt(u"NoRecompress", 0);
}

// The clip icon shows the first picture whether the host hands it over at the display width or (the
// setting Native) at the coded width: against ffmpeg's own downscale of the clip's first frame, no
// band of it sheared.
TEST(RenderProgram, TheClipIconIsTheFirstPictureAtEitherWidth) {
    if (!testtools::HaveTool("ffmpeg"))
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    testtools::TempFolder folder;
    const std::string card = folder.File("card");
    int status = -1;
    testtools::RunCommand(std::string(MAKE_SAMPLE_CARD_PATH) + " --frames=5 " + testtools::Quote(card),
                          &status);
    ASSERT_EQ(status, 0);
    for (const int native : {0, 1}) {
        const std::string name = native ? "coded" : "display";
        SCOPED_TRACE(name);
        ASSERT_EQ(RegWriteInt(u"Native", native), 0);
        const std::string said =
            RunRender("--frames 1 " + testtools::Quote(card + "/CONTENTS/VIDEO/0001AA.MXF") + " " +
                          testtools::Quote(folder.File(name + ".mxf")),
                      &status);
        RegWriteInt(u"Native", 0);
        ASSERT_EQ(status, 0) << said;
        const double difference =
            vegas64test::IconDifference(folder.File(name + "/CONTENTS/ICON/0001AA.bmp"),
                                        folder.File(name + "/CONTENTS/VIDEO/0001AA.MXF"));
        EXPECT_GE(difference, 0.0);
        EXPECT_LT(difference, 25.0);
    }
}

// Rendering again to the same OUTPUT moves it to the new render's clip, however many renders went
// before; LASTCLIP.TXT and OUTPUT name the same clip. OUTPUT made a file of the user's in between is
// refused before anything is rendered, and left as it was.
TEST(RenderProgram, RenderingAgainMovesOutputToTheNewClip) {
    testtools::TempFolder folder;
    const std::string input = folder.File("frames.bgra"), output = folder.File("out.mxf");
    testtools::WriteBytes(input, std::vector<uint8_t>(size_t(720) * 576 * 4 * 12, 0x80));
    const auto render = [&](int frames, int* status) {
        return RunRender("--raw 720x576 --rate 25 -t 'DVCPRO50 PAL 25p 4:3' --frames " +
                             std::to_string(frames) + " " + testtools::Quote(input) + " " +
                             testtools::Quote(output),
                         status);
    };
    const std::pair<int, const char*> renders[] = {{10, "0001AA"}, {12, "0001AB"}, {7, "0001AC"}};
    for (const auto& [frames, clip] : renders) {
        SCOPED_TRACE(clip);
        int status = -1;
        const std::string said = render(frames, &status);
        ASSERT_EQ(status, 0) << said;
        const std::string video = folder.File(std::string("out/CONTENTS/VIDEO/") + clip + ".MXF");
        EXPECT_TRUE(std::filesystem::equivalent(output, video));
        EXPECT_EQ(std::filesystem::file_size(output), std::filesystem::file_size(video));
        const std::vector<uint8_t> last = testtools::ReadBytes(folder.File("out/LASTCLIP.TXT"));
        EXPECT_EQ(std::string(last.begin(), last.end()), clip + std::string("\n1.0\n2\n"));
    }
    // Every clip stays whole on the card.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.File("out/CONTENTS/VIDEO/0001AA.MXF")));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.File("out/CONTENTS/VIDEO/0001AB.MXF")));

    std::filesystem::remove(output);
    testtools::WriteBytes(output, {'m', 'i', 'n', 'e'});
    int status = -1;
    const std::string said = render(3, &status);
    EXPECT_EQ(status, 2) << said;
    EXPECT_NE(said.find("OUTPUT " + output + " exists and is not a clip of the card"), std::string::npos)
        << said;
    EXPECT_EQ(testtools::ReadBytes(output), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    EXPECT_FALSE(std::filesystem::exists(folder.File("out/CONTENTS/VIDEO/0001AD.MXF")));
}

// The last line of a program's output.
std::string LastLine(const std::string& said) {
    std::string text = said;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text.substr(text.find_last_of('\n') == std::string::npos ? 0 : text.find_last_of('\n') + 1);
}

// A failure says what failed, on which path, and the system's reason, down to the last line; a text
// file named as an MXF file is no clip, and nothing speaks of the plug-in's tray program for it.
TEST(RenderProgram, FailuresSayWhatAndWhy) {
    testtools::TempFolder folder;
    const std::string text = folder.File("notes.MXF"), input = folder.File("frames.bgra");
    std::ofstream(text) << "not a clip\n";
    testtools::WriteBytes(input, std::vector<uint8_t>(size_t(720) * 576 * 4 * 2, 0x80));
    int status = -1;
    std::string said =
        RunRender(testtools::Quote(text) + " " + testtools::Quote(folder.File("a/out.mxf")), &status);
    EXPECT_EQ(status, 3) << said;
    EXPECT_EQ(said, "quenlith-render: " + text + " has no pictures ffmpeg can read\n");

    // A file where the card's CONTENTS folder would go, and an output folder nobody may write: the
    // render is held to file permissions, so it refuses a superuser's render too.
    std::filesystem::create_directories(folder.File("blocked/out"));
    std::ofstream(folder.File("blocked/out/CONTENTS")) << "in the way\n";
    struct Case {
        std::string output, message;
    };
    std::vector<Case> cases = {
        {folder.File("blocked/out.mxf"),
         "Problem creating MXF folders: " + folder.File("blocked/out/CONTENTS") + " (Not a directory)"}};
    std::filesystem::create_directories(folder.File("locked"));
    std::filesystem::permissions(folder.File("locked"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const testtools::AtExit restore(
        [&] { std::filesystem::permissions(folder.File("locked"), std::filesystem::perms::owner_all); });
    // A superuser who may not give up overriding file permissions (CAP_SETPCAP) writes anywhere.
    if (testtools::FilePermissionsHold())
        cases.push_back(
            {folder.File("locked/out.mxf"),
             "Problem creating MXF folders: " + folder.File("locked/out") + " (Permission denied)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        said = testtools::RunCommandHeldToFilePermissions(
            std::string(QUENLITH_RENDER_PATH) + " --raw 720x576 --rate 25 -t 'DVCPRO50 PAL 25p 4:3' " +
                testtools::Quote(input) + " " + testtools::Quote(c.output) + " 2>&1",
            &status);
        EXPECT_EQ(status, 1) << said;
        EXPECT_EQ(LastLine(said), "quenlith-render: the render to " + c.output + " failed: " + c.message)
            << said;
    }

    // A file system of no blocks (/proc) has no disk room to speak of: the card's folder fails with
    // the system's own reason.
    if (std::filesystem::is_directory("/proc/self")) {
        said = RunRender("--raw 720x576 --rate 25 -t 'DVCPRO50 PAL 25p 4:3' " + testtools::Quote(input) +
                             " /proc/r.mxf",
                         &status);
        EXPECT_EQ(status, 1) << said;
        EXPECT_EQ(
            LastLine(said).rfind(
                "quenlith-render: the render to /proc/r.mxf failed: Problem creating MXF folders: /proc/r (",
                0),
            0u)
            << said;
        EXPECT_EQ(said.find("room"), std::string::npos) << said;
    }
}

} // namespace

// The proxy server against a local attacker and a demanding user: links and other files at the proxy
// path, a FIFO as the source, failed jobs and the queue, forged paths, a file-size limit, crafted
// frame sizes, counts and rates, undecodable frames, and the proxy's rate and timecode, read by
// ffprobe and mediainfo.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

extern "C" {
#include <libavutil/log.h>
}

#include "avc_test_support.h"
#include "mxf_builder.h"
#include "oracle_skip.h"
#include "proxy_server_fixture.h"
#include "proxy_test_support.h"
#include "test_tools.h"
#include "write_support.h"

using namespace quenlithcontrol;
using proxytest::ProxyTest;
using proxytest::RunQueued;
using proxytest::Send;

namespace {

const std::vector<uint8_t> PlaceholderBytes = {0x06, 0x0E, 0x00, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D,
                                               0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00, 0x01, 0x00};

// A clip written byte by byte: the label of code `label` at the rate given, frame sizes as declared,
// and the essence as given, so that any of them can disagree with the others.
struct CraftedClip {
    uint8_t b14 = 0x31, b15 = 0x09; // AVC-Intra 100 720/50p
    int32_t rateNumerator = 50, rateDenominator = 1;
    uint32_t height = 720, width = 1280;
    uint64_t declared = 0;
    uint32_t firstSize = 0, nextSize = 0;
    mxftest::Bytes essence;
};

std::string SaveCrafted(const std::filesystem::path& card, const std::string& name, const CraftedClip& c) {
    mxftest::MxfBuilder b;
    b.HeaderPartition()
        .Picture(0x32, c.b14, c.b15, c.declared, c.rateNumerator, c.rateDenominator, c.height, c.width)
        .Index(c.firstSize)
        .Index(c.nextSize)
        .Essence(mxftest::AvcEssenceKey, c.essence);
    std::filesystem::create_directories(card / "CONTENTS" / "VIDEO");
    const std::string path = (card / "CONTENTS" / "VIDEO" / name).string();
    b.Save(path);
    proxytest::WritePlaceholder((card / "CONTENTS" / "PROXY" / name).string());
    return path;
}

// x264's frames of a code, the parameter sets kept only in front of the first, as a card holds them.
CraftedClip CraftedFrom(int code, int count) {
    avctest::EnsureFixtures();
    const avctest::Stream stream = avctest::LoadStream(code);
    const proxytest::AvcSource& s = proxytest::SourceOf(code);
    CraftedClip c;
    c.b14 = s.b14;
    c.b15 = s.b15;
    c.rateNumerator = s.rateNumerator;
    c.rateDenominator = s.rateDenominator;
    c.height = s.height;
    c.width = s.width;
    c.declared = uint64_t(count);
    c.firstSize = uint32_t(stream.frames[0].size());
    c.nextSize = c.firstSize - 512;
    for (int n = 0; n < count; ++n) {
        const auto& f = stream.frames[size_t(n % 2)];
        c.essence.insert(c.essence.end(), f.begin() + (n == 0 ? 0 : 512), f.end());
    }
    return c;
}

std::string ProxyOf(const std::string& clip) {
    const std::filesystem::path p(clip);
    return (p.parent_path().parent_path() / "PROXY" / p.filename()).string();
}

} // namespace

// Whatever stands at the proxy path that is not a regular file of the user's is never opened for
// writing, followed or waited on: a link (to a placeholder elsewhere, or to a device), a FIFO, a
// folder, another user's placeholder.
TEST_F(ProxyTest, OnlyTheUsersOwnRegularPlaceholderIsWritten) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    const auto clip = proxytest::WriteAvcClip(Card(), 43, 2);
    const std::string victim = m_folder.File("victim.MXF");
    ProxyServer server(m_host);
    server.SetOpenRetryMilliseconds(0);
    struct Case {
        const char* what;
        std::function<bool()> plant;
    };
    const std::string& at = clip.proxyPath;
    const Case cases[] = {
        {"a link to a placeholder elsewhere", [&] { return symlink(victim.c_str(), at.c_str()) == 0; }},
        {"a link to a device", [&] { return symlink("/dev/null", at.c_str()) == 0; }},
        {"a FIFO", [&] { return mkfifo(at.c_str(), 0600) == 0; }},
        {"a folder", [&] { return mkdir(at.c_str(), 0700) == 0; }},
        {"another user's placeholder",
         [&] {
             proxytest::WritePlaceholder(at);
             return geteuid() == 0 && chown(at.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(at);
        proxytest::WritePlaceholder(victim);
        if (!c.plant()) {
            std::printf("skipped: %s cannot be made here\n", c.what);
            continue;
        }
        server.Queue().Free();
        EXPECT_EQ(RunQueued(server, clip.path), ProxyOutcome::NotPlaceholder) << m_host.Log();
        EXPECT_EQ(testtools::ReadBytes(victim), PlaceholderBytes);
        struct stat st {};
        ASSERT_EQ(lstat(at.c_str(), &st), 0);
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(testtools::ReadBytes(at), PlaceholderBytes);
        }
    }
}

// The placeholder swapped for a link while the job runs: every write of the job goes to the file
// it opened, none through the link.
TEST_F(ProxyTest, ALinkSwappedInMidJobIsNotWrittenThrough) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    const auto clip = proxytest::WriteAvcClip(Card(), 43, 20);
    const std::string victim = m_folder.File("victim.MXF");
    const std::string moved = m_folder.File("moved.MXF");
    proxytest::WritePlaceholder(victim);
    ProxyServer server(m_host);
    bool swapped = false;
    m_host.onProgress = [&](int percent) {
        if (percent > 0 && !swapped) {
            swapped = std::rename(clip.proxyPath.c_str(), moved.c_str()) == 0 &&
                      symlink(victim.c_str(), clip.proxyPath.c_str()) == 0;
        }
    };
    EXPECT_EQ(RunQueued(server, clip.path), ProxyOutcome::Done) << m_host.Log();
    ASSERT_TRUE(swapped);
    EXPECT_EQ(testtools::ReadBytes(victim), PlaceholderBytes);
    EXPECT_EQ(proxytest::CompletionByte(moved), 0x2B);
    EXPECT_EQ(testtools::Flat(proxytest::ProbeVideo(moved), "streams.stream.0.nb_read_frames"), "20");
}

// A FIFO named as the source is refused at once, and the next clip is made.
TEST_F(ProxyTest, AFifoSourceNeverHoldsTheQueue) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    const auto clip = proxytest::WriteAvcClip(Card(), 43, 2);
    const std::string fifo = (Card() / "CONTENTS" / "VIDEO" / "0002CD.MXF").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    proxytest::WritePlaceholder(ProxyOf(fifo));
    ProxyServer server(m_host);
    server.Queue().Add(fifo);
    server.Queue().Add(clip.path);
    server.Poll();
    const bool ended = server.WaitIdle(20000);
    if (!ended) {
        // Let the job that hangs in its open go, so that the test can end.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            close(writer);
    }
    ASSERT_TRUE(ended) << "the job waits for a writer of the FIFO";
    EXPECT_EQ(server.LastOutcome(), ProxyOutcome::SourceMissing);
    server.Poll();
    ASSERT_TRUE(server.WaitIdle(120000));
    EXPECT_EQ(server.LastOutcome(), ProxyOutcome::Done) << m_host.Log();
    EXPECT_EQ(proxytest::CompletionByte(clip.proxyPath), 0x2B);
}

// Failed jobs leave the head of the queue one by one, each message shown once, and the clip behind
// them is made.
TEST_F(ProxyTest, FailedJobsLeaveTheQueueAndTheNextIsMade) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    std::filesystem::create_directories(Card() / "CONTENTS" / "VIDEO");
    const std::string dvcpro = (Card() / "CONTENTS" / "VIDEO" / "0001HD.MXF").string();
    ASSERT_TRUE(mxfwrite::WriteVideoClip(dvcpro, testtools::DifFrames(1), mxfwrite::ClipOptions{}));
    proxytest::WritePlaceholder(ProxyOf(dvcpro));
    const std::string missing = (Card() / "CONTENTS" / "VIDEO" / "0003EF.MXF").string();
    const auto noPlaceholder = proxytest::WriteAvcClip(Card(), 43, 2, "0004GH.MXF", false);
    const auto clip = proxytest::WriteAvcClip(Card(), 43, 2, "0005IJ.MXF");
    ProxyServer server(m_host);
    server.SetOpenRetryMilliseconds(0);
    for (const std::string& path : {dvcpro, missing, noPlaceholder.path, clip.path})
        server.Queue().Add(path);
    for (int poll = 0; poll < 8; ++poll) {
        server.Poll();
        ASSERT_TRUE(server.WaitIdle(120000));
    }
    EXPECT_EQ(proxytest::CompletionByte(clip.proxyPath), 0x2B) << m_host.Log();
    const auto messages = m_host.Messages();
    ASSERT_EQ(messages.size(), 2u) << m_host.Log();
    EXPECT_EQ(messages[0], "Not AVC-Intra format");
    EXPECT_EQ(messages[1].rfind("Could not open proxy file '", 0), 0u);
    EXPECT_FALSE(server.Queue().HasPending());
    // Asked for again, a failed clip is tried again.
    Send(server, 9, dvcpro);
    EXPECT_TRUE(server.Queue().HasPending());
}

// A newline in a requested path cannot forge a line of the log, and a path that is relative or goes
// through "." or ".." is refused before a proxy path is worked out from it.
TEST_F(ProxyTest, RequestedPathsAreShownEscapedAndTakenOnlyWhenPlain) {
    ProxyServer server(m_host);
    const std::string forged = "/tmp/x\nProxy job done: /etc/passwd";
    Send(server, 4, forged);
    ASSERT_EQ(server.Queue().Jobs().size(), 1u);
    server.Poll();
    ASSERT_TRUE(server.WaitIdle(20000));
    const std::string log = m_host.Log();
    EXPECT_EQ(log.find("\nProxy job done: /etc/passwd"), std::string::npos) << log;
    EXPECT_NE(log.find("/tmp/x\\x0AProxy job done: /etc/passwd"), std::string::npos) << log;

    const std::string card = Card().string();
    const char* refused[] = {"card/CONTENTS/VIDEO/0001AB.MXF",
                             "/cards/A/CONTENTS/VIDEO/../../B/VIDEO/0001AB.MXF",
                             "/cards/A/CONTENTS/./VIDEO/0001AB.MXF", "/cards/A/CONTENTS/VIDEO/.."};
    for (const char* path : refused) {
        SCOPED_TRACE(path);
        server.Queue().Free();
        Send(server, 5, path);
        EXPECT_TRUE(server.Queue().Jobs().empty());
    }
}

// A write beyond the process's file-size limit fails the job as a full disk does; the program lives
// on. Run in a process of its own, where the signal has its default effect until the server starts.
TEST_F(ProxyTest, AFileSizeLimitFailsTheJobNotTheProgram) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    const auto clip = proxytest::WriteAvcClip(Card(), 43, 8);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            signal(SIGXFSZ, SIG_DFL);
            ProxyServer server(m_host);
            rlimit limited{};
            getrlimit(RLIMIT_FSIZE, &limited);
            limited.rlim_cur = 300000;
            setrlimit(RLIMIT_FSIZE, &limited);
            const ProxyOutcome outcome = RunQueued(server, clip.path);
            _exit(outcome == ProxyOutcome::WriteFailed && proxytest::CompletionByte(clip.proxyPath) == 0 ? 7
                                                                                                         : 1);
        },
        testing::ExitedWithCode(7), "");
}

// Frame sizes and counts must be those of the clip's format and fit its essence, and its edit rate one
// of its format's: a crafted clip is refused before anything is written.
TEST_F(ProxyTest, CraftedSizesCountsAndRatesAreRefused) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    struct Case {
        const char* what;
        std::function<void(CraftedClip&)> craft;
    };
    const Case cases[] = {
        {"next frames of 1 byte",
         [](CraftedClip& c) {
             c.nextSize = 1;
             c.declared = 300;
             c.essence.resize(c.firstSize + 300, 0);
         }},
        {"a first frame of another size", [](CraftedClip& c) { c.firstSize += 4096; }},
        {"more frames than the essence holds", [](CraftedClip& c) { c.declared = 100000; }},
        {"an edit rate of 2147483647/1",
         [](CraftedClip& c) {
             c.rateNumerator = 2147483647;
             c.rateDenominator = 1;
         }},
        {"an edit rate of another system",
         [](CraftedClip& c) {
             c.rateNumerator = 60000;
             c.rateDenominator = 1001;
         }},
    };
    ProxyServer server(m_host);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CraftedClip clip = CraftedFrom(43, 4);
        c.craft(clip);
        const std::string path = SaveCrafted(Card(), "000" + std::to_string(++n) + "CR.MXF", clip);
        EXPECT_EQ(RunQueued(server, path), ProxyOutcome::NotP2) << m_host.Log();
        EXPECT_EQ(testtools::ReadBytes(ProxyOf(path)), PlaceholderBytes);
    }
}

// Frames of another picture size under the label (1080-line class 50 frames, padded to the size of
// a 720/59.94p class 100 frame) are refused, not made into a grey proxy marked complete.
TEST_F(ProxyTest, FramesThatAreNotTheLabelsFormatAreRefused) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    const CraftedClip source = CraftedFrom(34, 4);
    CraftedClip clip = CraftedFrom(42, 4);
    clip.essence.clear();
    for (int n = 0; n < 4; ++n) {
        const size_t size = n == 0 ? clip.firstSize : clip.nextSize;
        const size_t from = n == 0 ? 0 : source.firstSize + size_t(n - 1) * source.nextSize;
        const size_t length = n == 0 ? source.firstSize : source.nextSize;
        mxftest::Bytes frame(source.essence.begin() + long(from),
                             source.essence.begin() + long(from + length));
        frame.resize(size, 0);
        clip.essence.insert(clip.essence.end(), frame.begin(), frame.end());
    }
    const std::string path = SaveCrafted(Card(), "0001LB.MXF", clip);
    ProxyServer server(m_host);
    EXPECT_EQ(RunQueued(server, path), ProxyOutcome::NotAvcIntra) << m_host.Log();
    EXPECT_EQ(testtools::ReadBytes(ProxyOf(path)), PlaceholderBytes);
}

// A clip whose frames after the first do not decode fails instead of being marked complete, and the
// decoder's own complaints are not repeated into the log for every frame.
TEST_F(ProxyTest, AClipOfUndecodableFramesFails) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    // The frames after the first keep their slice headers and lose their picture data.
    CraftedClip clip = CraftedFrom(43, 40);
    for (size_t frame = clip.firstSize; frame < clip.essence.size(); frame += clip.nextSize)
        for (size_t at = frame + 4096; at + 4096 < frame + clip.nextSize; ++at)
            clip.essence[at] ^= uint8_t(0x5A + at);
    const std::string path = SaveCrafted(Card(), "0001UD.MXF", clip);
    av_log_set_level(AV_LOG_INFO); // as a program starts; the test programs keep libavcodec quiet
    ProxyServer server(m_host);
    testing::internal::CaptureStderr();
    const ProxyOutcome outcome = RunQueued(server, path);
    const std::string errors = testing::internal::GetCapturedStderr();
    av_log_set_level(AV_LOG_QUIET);
    EXPECT_EQ(errors.find("h264"), std::string::npos) << errors.substr(0, 2000);
    EXPECT_EQ(outcome, ProxyOutcome::WriteFailed) << m_host.Log();
    EXPECT_EQ(proxytest::CompletionByte(ProxyOf(path)), 0x00);
    ASSERT_EQ(m_host.Messages().size(), 1u);
    EXPECT_NE(m_host.Messages()[0].find("could not be decoded"), std::string::npos) << m_host.Messages()[0];
}

// Every AVC-Intra code's proxy runs at its source's rate, as ffprobe reads the proxy: its frames and
// its container agree.
TEST_F(ProxyTest, EveryCodesProxyRunsAtItsSourcesRate) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    ProxyServer server(m_host);
    for (int code = 32; code <= 43; ++code) {
        SCOPED_TRACE(code);
        const proxytest::AvcSource& s = proxytest::SourceOf(code);
        const auto clip = proxytest::WriteAvcClip(Card() / std::to_string(code), code, 2);
        ASSERT_EQ(RunQueued(server, clip.path), ProxyOutcome::Done) << m_host.Log();
        const std::string rate = std::to_string(s.rateNumerator) + "/" + std::to_string(s.rateDenominator);
        const std::string probe = proxytest::ProbeVideo(clip.proxyPath);
        EXPECT_EQ(proxytest::Field(probe, "r_frame_rate"), rate) << probe;
        EXPECT_EQ(proxytest::Field(probe, "time_base"),
                  std::to_string(s.rateDenominator) + "/" + std::to_string(s.rateNumerator))
            << probe;
        // ffmpeg's decode of the proxy lasts as long as the source's two frames.
        const std::string decoded = testtools::RunCommand(
            "ffprobe -v error -f mxf -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " +
            testtools::Quote(clip.proxyPath) + " 2>&1");
        EXPECT_NE(decoded.find(std::to_string(double(s.rateDenominator) / s.rateNumerator).substr(0, 5)),
                  std::string::npos)
            << decoded;
    }
}

// The proxy's timecode starts where its source's does.
TEST_F(ProxyTest, TheProxysTimecodeStartsWithTheSources) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    proxytest::AvcClipOptions options;
    options.timecodeBase = 25;
    options.timecodeStart = 90000 + 25 * 61 + 3; // 01:01:01:03
    const auto clip = proxytest::WriteAvcClip(Card(), 33, 2, options);
    ProxyServer server(m_host);
    ASSERT_EQ(RunQueued(server, clip.path), ProxyOutcome::Done) << m_host.Log();
    // The container's timecode, as ffprobe and mediainfo's time code track read it (the DIF frames
    // carry the timecode of the source's frames themselves).
    const std::string tag =
        testtools::RunCommand("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 " +
                              testtools::Quote(clip.proxyPath) + " 2>&1");
    EXPECT_EQ(tag.substr(0, 11), "01:01:01:03") << tag;
    const std::string track = testtools::RunCommand("mediainfo --Inform='Other;%TimeCode_FirstFrame%' " +
                                                    testtools::Quote(clip.proxyPath) + " 2>&1");
    EXPECT_EQ(track.substr(0, 11), "01:01:01:03") << track;
}

// The PSNR helper pairs frame n with frame n: on thirty different pictures at 50 frames a second a
// pairing by time stamp (the raw stream taken at 25) would compare the wrong ones.
TEST_F(ProxyTest, ProxyOfManyDifferentFramesMatchesItsSourceFrameForFrame) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    proxytest::AvcClipOptions options;
    options.streamFrames = 30;
    const auto clip = proxytest::WriteAvcClip(Card(), 43, 30, options);
    ProxyServer server(m_host);
    ASSERT_EQ(RunQueued(server, clip.path), ProxyOutcome::Done) << m_host.Log();
    proxytest::ExpectMatchesSource(clip.proxyPath, clip.elementaryStream, 960, 720, {42.7, 41.1, 38.1, 42.5});
}

// The proxy server: the request protocol and its bounds, the queue, the picture steps, and whole proxy
// jobs on x264's AVC-Intra clips checked by ffprobe, mediainfo and ffmpeg's PSNR.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "oracle_skip.h"
#include "Engine.h"
#include "FormatProfile.h"
#include "ProxyPictures.h"
#include "ProxyProtocol.h"
#include "ProxyServer.h"
#include "RegistryValues.h"
#include "mxf_builder.h"
#include "proxy_server_fixture.h"
#include "proxy_test_support.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/outputfile.h"
#include "winapi/registry.h"
#include "write_support.h"

using namespace quenlithcontrol;
using proxytest::Field;
using proxytest::Pieces;
using proxytest::ProxyTest;
using proxytest::RunQueued;
using proxytest::Send;

namespace {

TEST_F(ProxyTest, SixteenBytePathArrivesInTwoMessages) {
    const std::string path = "D:\\C\\0001AB.MXF";
    ASSERT_EQ(path.size() + 1, 16u);
    const auto pieces = Pieces(path);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].first, WPARAM(0x435C3A44));  // "D:\C"
    EXPECT_EQ(pieces[0].second, LPARAM(0x3030305C)); // "\000"
    EXPECT_EQ(pieces[1].first, WPARAM(0x2E424131));  // "1AB."
    EXPECT_EQ(pieces[1].second, LPARAM(0x0046584D)); // "MXF" and the zero
    ProxyServer server(m_host);
    Send(server, 77, path);
    const auto jobs = server.Queue().Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].path, path);
    EXPECT_EQ(jobs[0].progress, 0);
}

// Requests that break the bounds are ignored whole, never cut into another file's name.
TEST_F(ProxyTest, RequestsBeyondTheBoundsAreIgnored) {
    ProxyServer server(m_host);
    const std::string longest(259, 'a');
    struct Case {
        const char* what;
        std::string path;
        bool queued;
    };
    const Case cases[] = {
        {"259 characters and the zero fit the job", "/" + longest.substr(1), true},
        {"260 characters do not", "/" + std::string(260, 'b').substr(1), false},
        {"beyond the receive buffer", "/" + std::string(4200, 'c'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.Queue().Free();
        Send(server, 1, c.path);
        const auto jobs = server.Queue().Jobs();
        ASSERT_EQ(jobs.size(), c.queued ? 1u : 0u) << m_host.log;
        if (c.queued) {
            EXPECT_EQ(jobs[0].path, c.path);
        }
    }
    EXPECT_NE(m_host.log.find("no terminating zero within 260 bytes"), std::string::npos) << m_host.log;
    EXPECT_NE(m_host.log.find("longer than the receive buffer"), std::string::npos) << m_host.log;

    // A start without a path, and pieces whose beginning never came, queue nothing.
    server.Queue().Free();
    server.OnStartMakingProxy(2);
    server.OnAddToPath(3, 0x41414141, 0);
    server.OnStartMakingProxy(3);
    EXPECT_TRUE(server.Queue().Jobs().empty());
}

TEST_F(ProxyTest, PiecesAreAssembledPerSender) {
    ProxyServer server(m_host);
    const auto a = Pieces("/cards/A/CONTENTS/VIDEO/0001AA.MXF");
    const auto b = Pieces("/cards/B/CONTENTS/VIDEO/0002BB.MXF");
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (i == 0) {
            server.OnNewPath(10, a[i].first, a[i].second);
            server.OnNewPath(20, b[i].first, b[i].second);
        } else {
            server.OnAddToPath(10, a[i].first, a[i].second);
            server.OnAddToPath(20, b[i].first, b[i].second);
        }
    }
    server.OnStartMakingProxy(20);
    server.OnStartMakingProxy(10);
    const auto jobs = server.Queue().Jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].path, "/cards/B/CONTENTS/VIDEO/0002BB.MXF");
    EXPECT_EQ(jobs[1].path, "/cards/A/CONTENTS/VIDEO/0001AA.MXF");
}

TEST_F(ProxyTest, QueueAddsAPathOnceAndClearLeavesTheNodes) {
    ProxyQueue q;
    EXPECT_TRUE(q.Add("/a"));
    EXPECT_FALSE(q.Add("/a")) << "a path already waiting is queued twice";
    EXPECT_TRUE(q.Add("/b"));
    EXPECT_EQ(q.Count(), 2);
    auto next = q.NextPending();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->path, "/a");
    EXPECT_TRUE(q.SetProgress(next->id, 100));
    EXPECT_EQ(q.NextPending()->path, "/b");
    EXPECT_TRUE(q.Add("/a")) << "a done job asked for again is pending again";
    EXPECT_EQ(q.Count(), 2);
    EXPECT_EQ(q.NextPending()->path, "/a");
    const uint64_t id = q.NextPending()->id;
    q.Clear();
    EXPECT_EQ(q.Count(), 0);
    EXPECT_FALSE(q.HasPending());
    EXPECT_FALSE(q.SetProgress(id, 50)) << "a cleared job still takes progress";
    EXPECT_TRUE(q.Add("/c"));
    EXPECT_EQ(q.Jobs().size(), 1u) << "nodes beyond the jobs in use are dropped by the next add";
    q.Free();
    EXPECT_TRUE(q.Jobs().empty());
}

TEST_F(ProxyTest, QueueIsSafeAcrossThreads) {
    ProxyQueue q;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            if (auto job = q.NextPending())
                q.SetProgress(job->id, 50);
            q.Count();
        }
    });
    for (int i = 0; i < 20000; ++i) {
        q.Add("/clip" + std::to_string(i % 7));
        if (i % 50 == 0)
            q.Clear();
        if (i % 333 == 0)
            q.Free();
    }
    stop = true;
    reader.join();
    EXPECT_LE(q.Jobs().size(), 7u);
}

// The proxy follows the source's lines and system, at a rate of the source's format; any other rate
// read from a file is refused before it is used.
TEST(ProxyGeometry, ChosenFromTheSourcesFormatAndRate) {
    struct Case {
        int code;
        double rate;
        int format, storedHeight, layout, num, den;
    };
    // clang-format off
    const Case cases[] = {
        {38, 29.97, 1, 540, 1, 30000, 1001},  // AVC-Intra 100 1080/59.94i
        {32, 29.97, 1, 540, 1, 30000, 1001},  // AVC-Intra 50 1080/59.94i: a 59.94 Hz proxy
        {33, 25.0, 3, 540, 1, 25, 1},         // AVC-Intra 50 1080/50i
        {39, 25.0, 3, 540, 1, 25, 1},         // AVC-Intra 100 1080/50i
        {43, 50.0, 4, 720, 0, 50, 1},         // AVC-Intra 100 720/50p: a 50 Hz proxy
        {37, 50.0, 4, 720, 0, 50, 1},         // AVC-Intra 50 720/50p
        {36, 59.94, 2, 720, 0, 60000, 1001},  // AVC-Intra 50 720/59.94p
        {40, 23.976, 1, 540, 1, 24000, 1001}, // 1080/23.98p carried natively
        // Rates no clip of the code has, and rates no format has.
        {32, 25.0, 0, 0, 0, 0, 0},
        {43, 59.94, 0, 0, 0, 0, 0},
        {38, 2147483647.0, 0, 0, 0, 0, 0},
        {38, -30.0, 0, 0, 0, 0, 0},
        {38, std::nan(""), 0, 0, 0, 0, 0},
        {5, 29.97, 0, 0, 0, 0, 0},            // not a code with lines of its own here
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " at " << c.rate);
        const ProxyGeometry g = ChooseProxyGeometry(c.code, c.rate);
        EXPECT_EQ(g.format, c.format);
        if (c.format == 0)
            continue;
        EXPECT_EQ(g.storedHeight, c.storedHeight);
        EXPECT_EQ(g.frameLayout, c.layout);
        EXPECT_EQ(g.rateNumerator, c.num);
        EXPECT_EQ(g.rateDenominator, c.den);
    }
}

TEST(ProxyPictures, ClipTableAndPacking) {
    const uint8_t* t = BuildClipTable();
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[511], 0);
    EXPECT_EQ(t[512], 0);
    EXPECT_EQ(t[600], 88);
    EXPECT_EQ(t[767], 255);
    EXPECT_EQ(t[768], 255);
    EXPECT_EQ(t[1023], 255);

    // A 4 x 2 picture of 4:2:2 planes: Y, then U and V of 2 x 2.
    const std::vector<uint16_t> planes = {
        0,   4,   8,   1023,  // Y row 0
        400, 401, 402, 65535, // Y row 1 (the last sample beyond 10 bits clamps)
        100, 200, 300, 400,   // U
        500, 600, 700, 800,   // V
    };
    std::vector<uint8_t> packed(16);
    PackYuv422Frame(planes.data(), packed.data(), 4, 2, false);
    // Bottom-up: row 1 first.
    EXPECT_EQ(packed,
              (std::vector<uint8_t>{100, 75, 100, 175, 101, 100, 255, 200, 0, 25, 1, 125, 2, 50, 255, 150}));
    PackYuv422Frame(planes.data(), packed.data(), 4, 2, true);
    // Mirrored: top-down, right to left, U and V exchanged.
    EXPECT_EQ(packed,
              (std::vector<uint8_t>{255, 150, 2, 50, 1, 125, 0, 25, 255, 200, 101, 100, 100, 175, 100, 75}));

    // 4:2:0: one chroma row serves both rows.
    const std::vector<uint16_t> native = {0, 4, 8, 12, 16, 20, 24, 28, 100, 200, 500, 600};
    PackYuv422FrameNative(native.data(), packed.data(), 4, 2, false);
    EXPECT_EQ(packed, (std::vector<uint8_t>{4, 25, 5, 125, 6, 50, 7, 150, 0, 25, 1, 125, 2, 50, 3, 150}));
}

// Planes read in place have rows further apart than their width; the gaps are never read.
TEST(ProxyPictures, StridedPlanesPackAsGaplessOnes) {
    const int width = 6, height = 4, pad = 3;
    for (bool halfChromaRows : {false, true})
        for (bool mirror : {false, true}) {
            SCOPED_TRACE(testing::Message() << "4:2:0 " << halfChromaRows << " mirror " << mirror);
            const int chromaRows = halfChromaRows ? height / 2 : height;
            std::vector<uint16_t> gapless;
            for (int k = 0; k < width * height + width * chromaRows; ++k)
                gapless.push_back(uint16_t((k * 97 + 13) % 1024));
            std::vector<uint16_t> luma(size_t((width + pad) * height), 0xFFFF);
            std::vector<uint16_t> cb(size_t((width / 2 + pad) * chromaRows), 0xFFFF), cr = cb;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    luma[size_t(y * (width + pad) + x)] = gapless[size_t(y * width + x)];
            const size_t cbAt = size_t(width * height), crAt = cbAt + size_t(width / 2 * chromaRows);
            for (int y = 0; y < chromaRows; ++y)
                for (int x = 0; x < width / 2; ++x) {
                    cb[size_t(y * (width / 2 + pad) + x)] = gapless[cbAt + size_t(y * width / 2 + x)];
                    cr[size_t(y * (width / 2 + pad) + x)] = gapless[crAt + size_t(y * width / 2 + x)];
                }
            std::vector<uint8_t> want(size_t(width * height * 2)), got(want.size(), 0xA5);
            if (halfChromaRows)
                PackYuv422FrameNative(gapless.data(), want.data(), width, height, mirror);
            else
                PackYuv422Frame(gapless.data(), want.data(), width, height, mirror);
            PackYuv422Planes({luma.data(), cb.data(), cr.data(), width + pad, width / 2 + pad}, got.data(),
                             width, height, mirror, halfChromaRows);
            EXPECT_EQ(got, want);
        }
}

TEST(ProxyPictures, ScaleFrom1920To1280Interpolates) {
    const int sw = 1920, h = 1080, tw = 1280;
    std::vector<uint8_t> packed(size_t(sw) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < sw; ++x) {
            packed[(size_t(y) * sw + x) * 2] = uint8_t(x % 3 == 0 ? 30 : x % 3 == 1 ? 60 : 90);
            packed[(size_t(y) * sw + x) * 2 + 1] = uint8_t((x / 2) % 2 ? 200 : 100);
        }
    ASSERT_TRUE(ScaleYuv422(packed.data(), packed.size(), 38, 1));
    // Step 1.5: target x takes source 1.5 x, halfway between two samples for odd x.
    const uint8_t* row = packed.data() + size_t(500) * tw * 2;
    EXPECT_EQ(row[0], 30);
    EXPECT_EQ(row[2], 75); // source 1.5: halfway between 60 and 90
    EXPECT_EQ(row[4], 30); // source 3
    EXPECT_EQ(row[6], 75); // source 4.5
    EXPECT_EQ(row[1], 100);
    EXPECT_EQ(row[5], 150); // chroma pair 1.5: halfway between 200 and 100
    EXPECT_EQ(row[7], 150);
    EXPECT_EQ(0, std::memcmp(row, packed.data() + size_t(1079) * tw * 2, size_t(tw) * 2)) << "rows differ";
    EXPECT_EQ(ScaleYuv422(packed.data(), 100, 38, 1), false) << "a buffer too small is refused";
    EXPECT_FALSE(ScaleYuv422(packed.data(), packed.size(), 38, 0));
}

// The source's essence lies where the builder's header ends, not at 32768: a job that assumed 32768
// would decode nothing.
TEST_F(ProxyTest, ProxiesOfAvcIntraClipsReadByTheOracles) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    struct Case {
        int code, proxyFormat, width, height;
        const char* timeBase;
        proxytest::PsnrFloor floor;
    };
    // Each floor about 1 dB below what is measured (Y, Cb, Cr, the worst frame's Y).
    // clang-format off
    const Case cases[] = {
        {38, 1, 1280, 1080, "1001/30000", {41.0, 39.8, 34.4, 41.0}}, // AVC-Intra 100 1080/59.94i
        {32, 1, 1280, 1080, "1001/30000", {48.5, 42.5, 38.3, 48.5}}, // AVC-Intra 50 1080/59.94i
        {43, 4, 960, 720, "1/50", {42.6, 41.2, 38.2, 42.5}},           // AVC-Intra 100 720/50p
        // A second 720-line proxy after the first starts on the first channel pair again: each job
        // encodes with an encoder of its own.
        {43, 4, 960, 720, "1/50", {42.6, 41.2, 38.2, 42.5}},
    };
    // clang-format on
    // One server runs them one after another, as the tray program does.
    ProxyServer server(m_host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Two frames: x264's pair once, so ffmpeg's decode of the stream is the source frame for frame.
        const auto clip = proxytest::WriteAvcClip(Card() / std::to_string(c.code), c.code, 2);
        ASSERT_EQ(RunQueued(server, clip.path), ProxyOutcome::Done) << m_host.log;
        EXPECT_EQ(proxytest::CompletionByte(clip.proxyPath), 0x2B);
        const std::string probe = proxytest::ProbeVideo(clip.proxyPath);
        EXPECT_EQ(Field(probe, "codec_name"), "dvvideo") << probe;
        EXPECT_EQ(Field(probe, "width"), std::to_string(c.width)) << probe;
        EXPECT_EQ(Field(probe, "height"), std::to_string(c.height)) << probe;
        // The edit rate, as the container's time base.
        EXPECT_EQ(Field(probe, "time_base"), c.timeBase) << probe;
        EXPECT_EQ(Field(probe, "nb_read_frames"), "2") << probe;
        EXPECT_EQ(proxytest::MediaInfo(clip.proxyPath, "Format_Commercial_IfAny"), "DVCPRO HD");
        EXPECT_EQ(proxytest::MediaInfo(clip.proxyPath, "FrameCount"), "2");
        EXPECT_EQ(proxytest::MediaInfo(clip.proxyPath, "TimeCode_FirstFrame").substr(0, 11), "00:00:00:00");
        proxytest::ExpectMatchesSource(clip.proxyPath, clip.elementaryStream, c.width, c.height, c.floor);
        EXPECT_EQ(m_host.progressText, "0001AB.MXF");
        EXPECT_EQ(m_host.progress.back(), 100);
        EXPECT_TRUE(m_host.Messages().empty());
    }
}

TEST_F(ProxyTest, UseProxyOffStopsWithinTenFramesAndOnRestarts) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    const auto clip = proxytest::WriteAvcClip(Card(), 43, 12);
    ProxyServer server(m_host);
    m_host.onProgress = [](int percent) {
        if (percent > 0 && percent < 100)
            RegWriteInt(_T("UseProxy"), 0);
    };
    EXPECT_EQ(RunQueued(server, clip.path), ProxyOutcome::Stopped) << m_host.log;
    EXPECT_EQ(proxytest::CompletionByte(clip.proxyPath), 0x00);
    EXPECT_LE(m_host.progress.back(), 10 * 100 / 12) << "more than ten frames after UseProxy went off";
    EXPECT_TRUE(server.Queue().HasPending());
    // Off: the poll starts nothing.
    server.Poll();
    EXPECT_FALSE(server.JobRunning());
    m_host.onProgress = nullptr;
    RegWriteInt(_T("UseProxy"), 1);
    server.Poll();
    ASSERT_TRUE(server.WaitIdle(120000));
    EXPECT_EQ(server.LastOutcome(), ProxyOutcome::Done) << m_host.log;
    EXPECT_EQ(proxytest::CompletionByte(clip.proxyPath), 0x2B);
    EXPECT_EQ(testtools::Flat(proxytest::ProbeVideo(clip.proxyPath), "streams.stream.0.nb_read_frames"),
              "12");
    EXPECT_FALSE(server.Queue().HasPending());
}

TEST_F(ProxyTest, ClearingTheQueueStopsTheJobAndFreesTheQueue) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    const auto clip = proxytest::WriteAvcClip(Card(), 43, 12);
    ProxyServer server(m_host);
    server.Queue().Add(Card().string() + "/another.MXF");
    m_host.onProgress = [&](int percent) {
        if (percent > 0 && percent < 100)
            server.ClearQueue();
    };
    server.Queue().Free();
    EXPECT_EQ(RunQueued(server, clip.path), ProxyOutcome::Stopped) << m_host.log;
    EXPECT_EQ(proxytest::CompletionByte(clip.proxyPath), 0x00);
    EXPECT_EQ(server.Queue().Count(), 0);
    EXPECT_TRUE(server.Queue().Jobs().empty());
    EXPECT_TRUE(m_host.hidden);
}

TEST_F(ProxyTest, ADvcproHdClipIsNotAvcIntra) {
    const std::string path = (Card() / "CONTENTS" / "VIDEO" / "0001HD.MXF").string();
    std::filesystem::create_directories(Card() / "CONTENTS" / "VIDEO");
    ASSERT_TRUE(mxfwrite::WriteVideoClip(path, testtools::DifFrames(1), mxfwrite::ClipOptions{}));
    const std::string proxy = (Card() / "CONTENTS" / "PROXY" / "0001HD.MXF").string();
    proxytest::WritePlaceholder(proxy);
    ProxyServer server(m_host);
    EXPECT_EQ(RunQueued(server, path), ProxyOutcome::NotAvcIntra);
    ASSERT_EQ(m_host.Messages().size(), 1u);
    EXPECT_EQ(m_host.Messages()[0], "Not AVC-Intra format");
    EXPECT_FALSE(server.Queue().HasPending()) << "a failed job leaves the queue";
    EXPECT_EQ(testtools::ReadBytes(proxy).size(), 18u);
}

// Only the plug-in's placeholder (or an unfinished proxy) is written over; a missing one is never
// made.
TEST_F(ProxyTest, TheTargetMustBeAPlaceholder) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    const auto clip = proxytest::WriteAvcClip(Card(), 43, 2);
    ProxyServer server(m_host);
    server.SetOpenRetryMilliseconds(0);
    struct Case {
        const char* what;
        std::vector<uint8_t> content;
    };
    const Case cases[] = {
        {"a finished proxy", {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01}},
        {"another file", {'h', 'e', 'l', 'l', 'o', '\n'}},
        {"too short to tell", {0x06, 0x0E}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testtools::WriteBytes(clip.proxyPath, c.content);
        server.Queue().Free();
        EXPECT_EQ(RunQueued(server, clip.path), ProxyOutcome::NotPlaceholder);
        EXPECT_EQ(testtools::ReadBytes(clip.proxyPath), c.content);
        EXPECT_FALSE(server.Queue().HasPending());
    }
    std::filesystem::remove(clip.proxyPath);
    server.Queue().Free();
    EXPECT_EQ(RunQueued(server, clip.path), ProxyOutcome::ProxyUnopenable);
    EXPECT_FALSE(std::filesystem::exists(clip.proxyPath));
    ASSERT_FALSE(m_host.Messages().empty());
    EXPECT_EQ(
        m_host.Messages().back(),
        "Could not open proxy file '" + clip.proxyPath +
            "'. Check the Quenlith Apex Proxy Output Folder settings and make sure you have write "
            "permissions "
            "to the folder specified.  If no folder is specified then you must have write permissions to the "
            "folder where the source media resides.");
    EXPECT_FALSE(server.Queue().HasPending());
}

// A proxy output folder that is not there, over 1 KiB long with two-byte characters to its end: the
// message names the proxy's path whole, never cut inside a character.
TEST_F(ProxyTest, AnUnopenableProxyIsNamedWholeInItsMessage) {
    const auto clip = proxytest::WriteAvcClip(Card(), 43, 2);
    std::string folder = m_folder.File("missing");
    while (folder.size() < 1500)
        folder += "/Pr\xC3\xB6xy \"q\" 'a' \xC3\xA9\xC3\xA9\xC3\xA9";
    ASSERT_EQ(RegWriteValue(HKEY_CURRENT_USER, folder.c_str(), RegKindText, DWORD(folder.size()),
                            _T("ProxyOutputFolder")),
              0);
    ProxyServer server(m_host);
    server.SetOpenRetryMilliseconds(0);
    EXPECT_EQ(RunQueued(server, clip.path), ProxyOutcome::ProxyUnopenable);
    ASSERT_FALSE(m_host.Messages().empty());
    const std::string named = "Could not open proxy file '" + folder + "/0001AB.MXF'. Check ";
    const std::string message = m_host.Messages().back();
    EXPECT_EQ(message.substr(0, named.size()), named);
    EXPECT_EQ(message.substr(message.size() - 8), "resides.");
}

// A frame larger than the job's 1 MiB buffer is refused before anything is read into it.
TEST_F(ProxyTest, FrameSizesBeyondTheBufferAreRefused) {
    const uint32_t big = 1536 * 1024;
    mxftest::MxfBuilder b;
    b.HeaderPartition()
        .Picture(0x32, 0x31, 0x09, 2, 50, 1, 720, 1280)
        .Index(big)
        .Index(big)
        .Essence(mxftest::AvcEssenceKey, mxftest::Pattern(size_t(big) * 2, 7));
    std::filesystem::create_directories(Card() / "CONTENTS" / "VIDEO");
    const std::string path = (Card() / "CONTENTS" / "VIDEO" / "0001BG.MXF").string();
    b.Save(path);
    const std::string proxy = (Card() / "CONTENTS" / "PROXY" / "0001BG.MXF").string();
    proxytest::WritePlaceholder(proxy);
    ProxyServer server(m_host);
    EXPECT_EQ(RunQueued(server, path), ProxyOutcome::NotP2) << m_host.log;
    EXPECT_EQ(testtools::ReadBytes(proxy).size(), 18u);
}

// A write that fails leaves the proxy unmarked, is reported once, and the job is not tried again
// until it is asked for anew.
TEST_F(ProxyTest, AFailedWriteIsReportedOnceAndNeverMarked) {
    if (!proxytest::HaveOracles())
        ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
    const auto clip = proxytest::WriteAvcClip(Card(), 43, 8);
    winapi::IgnoreFileSizeSignal();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 300000;
    ProxyServer server(m_host);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const ProxyOutcome outcome = RunQueued(server, clip.path);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(outcome, ProxyOutcome::WriteFailed) << m_host.log;
    EXPECT_EQ(proxytest::CompletionByte(clip.proxyPath), 0x00);
    ASSERT_EQ(m_host.Messages().size(), 1u);
    EXPECT_EQ(m_host.Messages()[0].rfind("Could not write proxy file '" + clip.proxyPath + "'", 0), 0u);
    EXPECT_FALSE(server.Queue().HasPending());
    server.Poll();
    EXPECT_FALSE(server.JobRunning());
    EXPECT_EQ(m_host.Messages().size(), 1u);
    // Asked for again, with room: done.
    Send(server, 5, clip.path);
    server.Poll();
    ASSERT_TRUE(server.WaitIdle(120000));
    EXPECT_EQ(server.LastOutcome(), ProxyOutcome::Done) << m_host.log;
    EXPECT_EQ(proxytest::CompletionByte(clip.proxyPath), 0x2B);
}

// The server's own texts for a job it cannot do, in the order the user sees them.
TEST_F(ProxyTest, TheServersTextsForAJobItCannotDo) {
    struct Case {
        const char* name;
        bool priorityFails;
        std::vector<uint8_t> source; // the clip's bytes
        std::vector<std::string> messages;
    } cases[] = {
        {"not an MXF file", false, std::vector<uint8_t>(4096, 'x'), {"Not a Video P2 MXF file"}},
        {"no lower priority",
         true,
         std::vector<uint8_t>(4096, 'x'),
         {"Could not set thread priority to low", "Not a Video P2 MXF file"}},
    };
    std::filesystem::create_directories(Card() / "CONTENTS" / "VIDEO");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Priority {
            explicit Priority(bool fail) { ProxyServer::SetPriorityFailureForTests(fail); }
            ~Priority() { ProxyServer::SetPriorityFailureForTests(false); }
        } priority(c.priorityFails);
        const std::string path = (Card() / "CONTENTS" / "VIDEO" / "0001NP.MXF").string();
        testtools::WriteBytes(path, c.source);
        const std::string proxy = (Card() / "CONTENTS" / "PROXY" / "0001NP.MXF").string();
        proxytest::WritePlaceholder(proxy);
        proxytest::RecordingHost host;
        ProxyServer server(host);
        EXPECT_EQ(RunQueued(server, path), ProxyOutcome::NotP2);
        EXPECT_EQ(host.Messages(), c.messages);
        EXPECT_EQ(testtools::ReadBytes(proxy).size(), 18u) << "the placeholder is left as it was";
    }
}

} // namespace

// A request that "UseProxy" holds back is said once (not at every poll), naming the setting and how to
// store it.
TEST_F(ProxyTest, HeldRequestsSayOnceWhichSettingHoldsThem) {
    const std::string held = "Proxy requests wait: the setting \"UseProxy\"";
    auto said = [&] {
        const std::string log = m_host.Log();
        int count = 0;
        for (size_t at = log.find(held); at != std::string::npos; at = log.find(held, at + 1))
            ++count;
        return count;
    };
    ProxyServer server(m_host);
    RegWriteInt(_T("UseProxy"), 0);
    server.Poll(); // nothing waits: nothing to say
    EXPECT_EQ(said(), 0) << m_host.Log();
    ASSERT_TRUE(server.Queue().Add((Card() / "CONTENTS" / "VIDEO" / "0001AB.MXF").string()));
    for (int poll = 0; poll < 3; ++poll)
        server.Poll();
    EXPECT_FALSE(server.JobRunning());
    EXPECT_EQ(said(), 1) << m_host.Log();
    EXPECT_NE(m_host.Log().find("quenlith-settings --set UseProxy=1"), std::string::npos) << m_host.Log();
}

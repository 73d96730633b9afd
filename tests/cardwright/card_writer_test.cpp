// The card writing worker and the analysis on AVIs of our own AVI writer: DIF and reference frames,
// the 4 GiB clip split with its sound, the 24p cadence, frames that cannot be read, Stop, options
// while a job runs, and the frame-0 check of the analysis.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AviWriter.h"
#include "avi_builder.h"
#include "CardState.h"
#include "CardWriter.h"
#include "child_process.h"
#include "ConvertClips.h"
#include "Engine.h"
#include "MxfWriter.h"
#include "oracle_skip.h"
#include "ProxyCodec.h"
#include "QuenlithSettings.h"
#include "ReferenceBlock.h"
#include "RegistryValues.h"
#include "SampleCard.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/byteorder.h"
#include "winapi/drives.h"
#include "winapi/file.h"
#include "winapi/msgbox.h"
#include "winapi/registry.h"
#include "sanitized.h"
#include "video_format.h"

namespace fs = std::filesystem;
using testtools::DifFrames;
using testtools::HaveTool;
using testtools::Quote;
using testtools::RunCommand;
using testtools::TempFolder;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t HdFrame = 480000; // FrameFormat 1

// A reference frame naming the frame at offset of path, with a small proxy picture.
Bytes ReferenceFrame(const std::string& path, uint64_t offset, int format = 1, uint32_t frameSize = HdFrame) {
    const int width = 64, height = 36;
    Bytes picture(size_t(width) * height * 4, 0x40);
    Bytes frame(ProxyMaxFrameLength(width, height) + ReferenceBlockBytes);
    const uint32_t proxy = EncodeProxyWithWorkers(frame.data(), frame.size() - ReferenceBlockBytes,
                                                  picture.data(), width, height, 4, format, frameSize, 1);
    const uint8_t tail[4] = {0, 0, 0, 0};
    frame.resize(PackReferenceBlock(frame.data(), frame.size(), proxy, offset, path, tail));
    return frame;
}

// Sound sample n of the running count: left n, right n with its top bit flipped.
uint16_t Left(int64_t n) {
    return uint16_t(n);
}
uint16_t Right(int64_t n) {
    return uint16_t(0x8000 ^ uint16_t(n));
}

struct AviPlan {
    int frames = 0;
    DWORD rate = 30000, scale = 1001;
    int height = 1080;
    const char* fourcc = "QNLT";
    bool sound = true;
    // Each frame's sound comes this many frames after it, the rest after the last frame: sound
    // that lags its pictures in the file, as some writers interleave it.
    int soundLag = 0;
    // The frame to write for input frame i.
    std::function<Bytes(int)> frame;
};

// The samples of 48 kHz sound up to the end of frame n at rate/scale frames a second (rounded down).
int64_t SoundUpTo(int64_t n, DWORD rate, DWORD scale) {
    return n * int64_t(scale) * 48000 / int64_t(rate);
}

// Writes the AVI, one sound chunk before each frame carrying that frame's samples of the running
// count (the exact 48 kHz share of each frame).
void WriteAvi(const std::string& path, const AviPlan& plan) {
    ASSERT_TRUE(AviWriterOpen(path.c_str(), DWORD(plan.frames), plan.scale, plan.rate, 16.0f / 9,
                              "SOURCE.MXF", 0,
                              testtools::VideoFormat(1920, plan.height, plan.fourcc, HdFrame), !plan.sound));
    int64_t samples = 0;
    // The sound chunk of input frame i.
    const auto writeSound = [&](int i) {
        const int64_t end = SoundUpTo(i + 1, plan.rate, plan.scale);
        Bytes chunk(size_t(end - samples) * 4);
        for (int64_t n = samples; n < end; ++n) {
            uint8_t* p = chunk.data() + size_t(n - samples) * 4;
            p[0] = uint8_t(Left(n)), p[1] = uint8_t(Left(n) >> 8), p[2] = uint8_t(Right(n)),
            p[3] = uint8_t(Right(n) >> 8);
        }
        samples = end;
        return AviWriteAudioChunk(MakeFourCC('0', '1', 'w', 'b'), chunk.data(), DWORD(chunk.size()));
    };
    for (int i = 0; i < plan.frames; ++i) {
        if (plan.sound && i >= plan.soundLag) {
            ASSERT_TRUE(writeSound(i - plan.soundLag));
        }
        const Bytes frame = plan.frame(i);
        ASSERT_TRUE(AviWriteVideoFrame(frame.data(), DWORD(frame.size()))) << i;
    }
    for (int i = std::max(plan.frames - plan.soundLag, 0); plan.sound && i < plan.frames; ++i) {
        ASSERT_TRUE(writeSound(i));
    }
    ASSERT_TRUE(AviWriterClose());
}

int64_t Size(const std::string& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? -1 : int64_t(n);
}

Bytes ReadRange(const std::string& path, int64_t offset, size_t n) {
    Bytes b(n);
    const winapi::MediaFile f = winapi::OpenMediaFile(path.c_str(), GENERIC_READ);
    EXPECT_GE(f.descriptor, 0) << path;
    if (f.descriptor < 0)
        return {};
    EXPECT_EQ(winapi::ReadAt(f.descriptor, offset, b.data(), n), int64_t(n)) << path;
    winapi::CloseDescriptor(f.descriptor);
    return b;
}

// The picture of a DIF frame: its video blocks (the writer restamps the subcode's timecode).
Bytes VideoBlocks(const uint8_t* frame, size_t n) {
    Bytes out;
    for (size_t i = 0; i + 80 <= n; i += 80)
        if (frame[i] >> 5 == 4)
            out.insert(out.end(), frame + i, frame + i + 80);
    return out;
}

uint16_t SampleAt(const std::string& audioFile, int64_t sample) {
    const Bytes b = ReadRange(audioFile, MxfWriter::EssenceOffset + sample * 2, 2);
    return b.size() == 2 ? uint16_t(b[0] | b[1] << 8) : 0xDEAD;
}

// A private registry whose output folder is fresh, folder mode on 32 GB virtual cards, messages and
// log captured.
class CardWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartHDEngine();
        setenv("QUENLITH_REGISTRY", m_registry.Path().c_str(), 1);
        winapi::SetRegistryFolder(m_registry.Path().string());
        QuenlithSettings settings;
        settings.SetOutputFolder(m_output.Path().c_str());
        ASSERT_TRUE(settings.Save());
        m_previousSink = winapi::SetMessageBoxSink([this](const winapi::MessageBoxRequest& r) {
            m_messages.push_back(r.text);
            return IDOK;
        });
        SetCardLogSink([this](const std::string& line) { m_log.push_back(line); });
        CardClipState() = ClipState{};
        CardOptionsChoice choice;
        choice.P2option = 0;
        choice.cardSizeGB = 32;
        ASSERT_TRUE(ApplyCardOptions(choice));
        m_dif = DifFrames(1);
        ASSERT_EQ(m_dif.size(), 3u);
        ASSERT_EQ(m_dif[0].size(), HdFrame);
    }
    void TearDown() override {
        WaitForCardJob();
        SetCardLogSink({});
        SetCardProgressSink({});
        CloseReferencedSource();
        winapi::SetMessageBoxSink(m_previousSink);
        CardClipState() = ClipState{};
        SetClipVideoByteLimitForTests(0);
    }
    std::string Contents(const std::string& sub) const {
        return (m_output.Path() / "P2Cards/Card0001/CONTENTS" / sub).string();
    }
    // The three DIF frames in one file, as a reference AVI's source.
    std::string DifSource() {
        const std::string path = m_work.File("SOURCE.DIF");
        Bytes all;
        for (const Bytes& f : m_dif)
            all.insert(all.end(), f.begin(), f.end());
        testtools::WriteBytes(path, all);
        return path;
    }
    // Analyses and runs the job on this thread.
    CardJobReport Write(const std::string& avi) {
        m_report = AnalyseCardAvi(avi);
        EXPECT_TRUE(CardAnalysisResult().accepted) << m_report;
        CardWriterThread();
        return LastCardJobReport();
    }
    bool Said(const std::string& text) const {
        return std::find(m_messages.begin(), m_messages.end(), text) != m_messages.end();
    }
    // Video frame k of a clip's video file.
    Bytes ClipFrame(const std::string& clip, int k) {
        return ReadRange(Contents("VIDEO/" + clip + ".MXF"), MxfWriter::EssenceOffset + int64_t(k) * HdFrame,
                         HdFrame);
    }
    bool FrameIs(const std::string& clip, int k, int dif) {
        const Bytes f = ClipFrame(clip, k);
        return !f.empty() &&
               VideoBlocks(f.data(), f.size()) == VideoBlocks(m_dif[size_t(dif)].data(), HdFrame);
    }

    TempFolder m_registry, m_output, m_work;
    std::vector<std::string> m_messages, m_log;
    std::vector<Bytes> m_dif;
    std::string m_report;
    winapi::MessageBoxSink m_previousSink;
};

// The analysis: rates, FrameFormats, the estimate (with the fifth more frames of a 24p file) and the
// answer of Start for what it does not take.
TEST_F(CardWriterTest, AnalysisReportsFormatsRatesAndEstimate) {
    struct Case {
        DWORD rate, scale;
        int height;
        const char* fourcc;
        int frames;
        int format;
        bool accepted;
        int estimate;
        const char* line;
        const char* start;
    };
    // clang-format off
    const Case cases[] = {
        {25, 1, 1080, "QNLT", 4, 3, true, 2, "50Hz System\r\n", nullptr},
        {25000, 1000, 1080, "QNLT", 4, 3, true, 2, "50Hz System\r\n", nullptr},
        {30000, 1001, 1080, "QNLT", 1000, 1, true, 496, "60Hz System\r\n", nullptr},
        {24000, 1001, 1080, "QNLT", 1000, 1, true, 620, "Estimated size of MXF files 620 MBytes\r\n", nullptr},
        {30000, 1001, 576, "QNLT", 4, 0, false, 0, "Compression with Quenlith\r\n", "Cannot use this format for P2 Card"},
        {25, 1, 576, "dvsd", 4, 6, false, 0, "DV (DV25) compression\r\n", "DV25/DV50 functions not enabled."},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.scale) + " " + c.fourcc + " " +
                     std::to_string(c.height));
        const std::string avi = m_work.File("a.avi");
        AviPlan plan;
        plan.frames = c.frames, plan.rate = c.rate, plan.scale = c.scale, plan.height = c.height;
        plan.fourcc = c.fourcc, plan.sound = false;
        // Only frame 0 is looked at: the others are zero, which the AVI writer leaves as holes.
        const Bytes first = std::string(c.fourcc) == "dvsd" ? DifFrames(6)[0]
                            : c.format == 3                 ? DifFrames(3)[0]
                                                            : m_dif[0];
        const Bytes zero(first.size(), 0);
        plan.frame = [&](int i) { return i == 0 ? first : zero; };
        WriteAvi(avi, plan);
        const std::string report = AnalyseCardAvi(avi);
        const CardAnalysis& a = CardAnalysisResult();
        EXPECT_EQ(a.frameFormat, c.format) << report;
        EXPECT_EQ(a.accepted, c.accepted) << report;
        EXPECT_EQ(a.estimateMB, c.estimate) << report;
        EXPECT_NE(report.find(c.line), std::string::npos) << report;
        if (c.start) {
            m_messages.clear();
            EXPECT_FALSE(StartJob());
            EXPECT_EQ(m_messages, std::vector<std::string>{c.start});
        }
    }
}

// Frame 0 must be a DIF frame of the FrameFormat's size or a reference to one: anything else in a
// QNLT AVI (AVC-Intra, a DVCPRO50 frame, a reference naming another format) is refused, not copied
// into a DVCPRO HD clip.
TEST_F(CardWriterTest, AnalysisRefusesAFirstFrameThatIsNotThisFormat) {
    const std::string source = DifSource();
    const Bytes avcLike(300000, 0x11);
    const Bytes dv50 = DifFrames(7)[0];
    const Bytes otherReference = ReferenceFrame(source, 0, 3, 576000);
    const Bytes goodReference = ReferenceFrame(source, 0);
    struct Case {
        const char* name;
        const Bytes* frame;
        bool accepted;
    };
    const Case cases[] = {{"avc", &avcLike, false},
                          {"dv50", &dv50, false},
                          {"reference to 1080/50i", &otherReference, false},
                          {"dif", &m_dif[0], true},
                          {"reference", &goodReference, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string avi = m_work.File("first.avi");
        AviPlan plan;
        plan.frames = 3, plan.sound = false;
        plan.frame = [&](int) { return *c.frame; };
        WriteAvi(avi, plan);
        const std::string report = AnalyseCardAvi(avi);
        EXPECT_EQ(CardAnalysisResult().accepted, c.accepted) << report;
        if (!c.accepted) {
            m_messages.clear();
            EXPECT_FALSE(StartJob());
            EXPECT_EQ(m_messages, std::vector<std::string>{"Cannot use this format for P2 Card"});
        }
    }
}

// ReadReferencedFrame checks the block against the chunk it came in, as the codec does.
TEST_F(CardWriterTest, ReferenceBlockIsCheckedAgainstItsChunk) {
    const std::string source = DifSource();
    Bytes out(HdFrame);
    EXPECT_EQ(ReadReferencedFrame(out.data(), m_dif[0].data(), HdFrame, HdFrame), 0);
    const Bytes good = ReferenceFrame(source, HdFrame);
    ASSERT_EQ(ReadReferencedFrame(out.data(), good.data(), good.size(), HdFrame), 1);
    EXPECT_EQ(out, m_dif[1]);
    // A chunk cut short of the block its proxy length points at.
    EXPECT_EQ(ReadReferencedFrame(out.data(), good.data(), good.size() - 10, HdFrame), -1);
    // A path running into the tail: over 250 characters.
    const uint32_t proxyLength = GetProxyFrameLength(good.data(), good.size());
    ASSERT_GT(proxyLength, 0u);
    Bytes tooLong = good;
    std::memset(tooLong.data() + proxyLength + ReferencePathOffset, 'a', ReferencePathBytes);
    tooLong[proxyLength + ReferenceTailOffset] = 'b';
    EXPECT_EQ(ReadReferencedFrame(out.data(), tooLong.data(), tooLong.size(), HdFrame), -1);
    // Past the source's end: the cached file is dropped and the next frame opens it again.
    const Bytes past = ReferenceFrame(source, 3 * uint64_t(HdFrame));
    EXPECT_EQ(ReadReferencedFrame(out.data(), past.data(), past.size(), HdFrame), -1);
    const Bytes first = ReferenceFrame(source, 0);
    EXPECT_EQ(ReadReferencedFrame(out.data(), first.data(), first.size(), HdFrame), 1);
    EXPECT_EQ(out, m_dif[0]);
}

#ifndef ORV_SANITIZED // writes 4.8 GB of clips (see sanitized.h)
// 10,000 frames of 1080/59.94 make clips of 8,945 and 1,055 frames, and the sound runs on across the
// split: every sample once, in its channel, the first clip holding exactly its frames' share.
TEST_F(CardWriterTest, LongAviSplitsAtFourGiBWithContinuousSound) {
    const std::string source = DifSource();
    Bytes refs[3];
    for (int i = 0; i < 3; ++i)
        refs[i] = ReferenceFrame(source, uint64_t(i) * HdFrame);
    const std::string avi = m_work.File("long.avi");
    AviPlan plan;
    plan.frames = 10000;
    plan.frame = [&](int i) { return refs[i % 3]; };
    WriteAvi(avi, plan);
    const CardJobReport report = Write(avi);
    EXPECT_EQ(report.end, CardJobEnd::Complete) << m_report;
    EXPECT_EQ(report.clips, (std::vector<std::string>{"0001AA", "0002AA"}));
    EXPECT_EQ(report.clipFrames, (std::vector<int>{8945, 1055}));
    EXPECT_TRUE(Said("Process complete with no errors"));
    // 1601.6 samples a frame: 8945 frames hold 14326312 (rounded down), 10000 hold 16016000.
    const int64_t first = 14326312, second = 1689688;
    for (int c = 0; c < 4; ++c) {
        EXPECT_GT(Size(Contents("AUDIO/0001AA0" + std::to_string(c) + ".MXF")),
                  MxfWriter::EssenceOffset + first * 2);
    }
    const std::string a1 = Contents("AUDIO/0001AA00.MXF"), b1 = Contents("AUDIO/0002AA00.MXF");
    const std::string a2 = Contents("AUDIO/0001AA01.MXF"), b2 = Contents("AUDIO/0002AA01.MXF");
    for (int64_t n : {int64_t(0), int64_t(1), first - 2, first - 1}) {
        EXPECT_EQ(SampleAt(a1, n), Left(n)) << n;
        EXPECT_EQ(SampleAt(a2, n), Right(n)) << n;
    }
    for (int64_t n : {int64_t(0), int64_t(1), second - 1}) {
        EXPECT_EQ(SampleAt(b1, n), Left(first + n)) << n;
        EXPECT_EQ(SampleAt(b2, n), Right(first + n)) << n;
    }
    EXPECT_EQ(SampleAt(Contents("AUDIO/0001AA02.MXF"), first - 1), 0);
    EXPECT_TRUE(FrameIs("0001AA", 8944, 8944 % 3));
    EXPECT_TRUE(FrameIs("0002AA", 0, 8945 % 3));
    EXPECT_TRUE(FrameIs("0002AA", 1054, 9999 % 3));
    EXPECT_EQ(testtools::ReadBytes(m_output.File("P2Cards/Card0001/LASTCLIP.TXT")),
              (Bytes{'0', '0', '0', '2', 'A', 'A', '\n', '1', '.', '0', '\n', '3', '\n'}));
}
#endif

// A 23.976p AVI of 400 frames becomes one clip of 500 frames at 30000/1001: input frames 1, 5, 9, ...
// twice; its 2002 samples a frame become the clip's 1601.6.
TEST_F(CardWriterTest, TwentyFourPGetsAFifthMoreFrames) {
    const std::string avi = m_work.File("24p.avi");
    AviPlan plan;
    plan.frames = 400, plan.rate = 24000, plan.scale = 1001;
    plan.frame = [&](int i) { return m_dif[size_t(i % 3)]; };
    WriteAvi(avi, plan);
    const CardJobReport report = Write(avi);
    EXPECT_EQ(report.end, CardJobEnd::Complete) << m_report;
    EXPECT_EQ(report.clipFrames, std::vector<int>{500});
    EXPECT_TRUE(Said("1080/24P detected: Cardwright will add extra frames to make 1080i60"));
    EXPECT_EQ(Size(Contents("VIDEO/0001AA.MXF")) - MxfWriter::EssenceOffset > 500 * int64_t(HdFrame), true);
    const int from[5] = {0, 1, 1, 2, 3};
    for (int j : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 497, 498, 499}) {
        const int input = j / 5 * 4 + from[j % 5];
        EXPECT_TRUE(FrameIs("0001AA", j, input % 3)) << j;
    }
    // 500 frames of 1601.6 samples, 400 of 2002.
    const int64_t samples = 800800;
    EXPECT_EQ(SampleAt(Contents("AUDIO/0001AA00.MXF"), samples - 1), Left(samples - 1));
    EXPECT_EQ(SampleAt(Contents("AUDIO/0001AA01.MXF"), samples - 1), Right(samples - 1));
}

// The timecode every subcode pack of a DIF frame carries, as "hh:mm:ss:ff" (its BCD digits), or
// "mixed" when the packs disagree, "none" when there is none.
std::string SubcodeTimecode(const Bytes& frame) {
    std::set<std::string> seen;
    for (size_t at = 0; at + 80 <= frame.size(); at += 80) {
        if (frame[at] >> 5 != 1)
            continue;
        for (int i = 0; i < 6; ++i) {
            const uint8_t* pack = frame.data() + at + 3 + 8 * i + 3;
            if (pack[0] != 0x13)
                continue;
            char text[32];
            std::snprintf(text, sizeof text, "%d%d:%d%d:%d%d:%d%d", pack[4] >> 4 & 3, pack[4] & 15,
                          pack[3] >> 4 & 7, pack[3] & 15, pack[2] >> 4 & 7, pack[2] & 15, pack[1] >> 4 & 3,
                          pack[1] & 15);
            seen.insert(text);
        }
    }
    return seen.empty() ? "none" : seen.size() > 1 ? "mixed" : *seen.begin();
}

// A 23.976p AVI of 20 frames, its first frame at 00:59:59:20, split at ten frames (standing for
// 4 GiB): clips of 10, 10 and 5 frames that keep the cadence of added frames across the splits, every
// frame's subcode counting on from the AVI's timecode over the hour, each clip with its own frames'
// samples (2002 an input frame, 1601.6 a card frame) in order and as ffprobe counts them in every
// sound file, and LASTCLIP.TXT naming the last clip and the next number.
TEST_F(CardWriterTest, A24pAviSplitsAtTenFramesWithItsCadenceTimecodeAndSound) {
    SetClipVideoByteLimitForTests(10 * int64_t(HdFrame));
    Bytes first = m_dif[0];
    // The timecode pack the analysis reads: 00:59:59:20, not drop-frame.
    const uint8_t pack[5] = {0x13, 0x20, 0x59, 0x59, 0x00};
    std::copy(pack, pack + 5, first.begin() + 110);
    const std::string avi = m_work.File("24p-split.avi");
    AviPlan plan;
    plan.frames = 20, plan.rate = 24000, plan.scale = 1001;
    plan.frame = [&](int i) { return i == 0 ? first : m_dif[size_t(i % 3)]; };
    WriteAvi(avi, plan);
    const CardJobReport report = Write(avi);
    ASSERT_EQ(report.end, CardJobEnd::Complete) << m_report;
    ASSERT_EQ(report.clips, (std::vector<std::string>{"0001AA", "0002AA", "0003AA"}));
    ASSERT_EQ(report.clipFrames, (std::vector<int>{10, 10, 5}));
    // clang-format off
    const char* const timecodes[25] = {
        "00:59:59:20", "00:59:59:21", "00:59:59:22", "00:59:59:23", "00:59:59:24",
        "00:59:59:25", "00:59:59:26", "00:59:59:27", "00:59:59:28", "00:59:59:29",
        "01:00:00:00", "01:00:00:01", "01:00:00:02", "01:00:00:03", "01:00:00:04",
        "01:00:00:05", "01:00:00:06", "01:00:00:07", "01:00:00:08", "01:00:00:09",
        "01:00:00:10", "01:00:00:11", "01:00:00:12", "01:00:00:13", "01:00:00:14",
    };
    // The input frame of each card frame: every fourth input frame's second picture twice.
    const int inputs[25] = {0, 1, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 9, 10, 11, 12, 13, 13, 14, 15, 16, 17, 17, 18, 19};
    // clang-format on
    for (int j = 0; j < 25; ++j) {
        const std::string clip = report.clips[size_t(j / 10)];
        const Bytes frame = ClipFrame(clip, j % 10);
        EXPECT_EQ(SubcodeTimecode(frame), timecodes[j]) << clip << " frame " << j % 10;
        EXPECT_TRUE(VideoBlocks(frame.data(), frame.size()) ==
                    VideoBlocks(m_dif[size_t(inputs[j] % 3)].data(), HdFrame))
            << clip << " frame " << j % 10;
    }
    const int64_t shares[3] = {16016, 16016, 8008};
    int64_t before = 0;
    for (int clip = 0; clip < 3; ++clip) {
        SCOPED_TRACE(report.clips[size_t(clip)]);
        const std::string stem = Contents("AUDIO/" + report.clips[size_t(clip)] + "0");
        const int64_t n = shares[clip];
        for (int64_t k : {int64_t(0), int64_t(1), n - 1}) {
            EXPECT_EQ(SampleAt(stem + "0.MXF", k), Left(before + k)) << k;
            EXPECT_EQ(SampleAt(stem + "1.MXF", k), Right(before + k)) << k;
        }
        for (int c = 0; c < 4; ++c) {
            const std::string file = stem + std::to_string(c) + ".MXF";
            EXPECT_EQ(Size(file), MxfWriter::EssenceOffset + n * 2 + 224) << c;
            if (!HaveTool("ffprobe"))
                ORV_ORACLE_MISSING() << "ffprobe not on PATH";
            EXPECT_EQ(testtools::StreamField(file, "a:0", "duration_ts"), std::to_string(n)) << c;
        }
        before += n;
    }
    EXPECT_EQ(before, 40040);
    EXPECT_EQ(testtools::ReadBytes(m_output.File("P2Cards/Card0001/LASTCLIP.TXT")),
              (Bytes{'0', '0', '0', '3', 'A', 'A', '\n', '1', '.', '0', '\n', '4', '\n'}));
}

// A frame whose referenced file is missing is replaced by the frame before it and reported, the file
// named once for its three frames; later frames naming another file are still read; the clip holds
// every frame it declares.
TEST_F(CardWriterTest, MissingReferencedFileUsesThePreviousFrame) {
    const std::string source = DifSource();
    const std::string gone = m_work.File("GONE.DIF");
    const std::string avi = m_work.File("missing.avi");
    AviPlan plan;
    plan.frames = 10;
    plan.frame = [&](int i) {
        return i >= 5 && i <= 7 ? ReferenceFrame(gone, 0) : ReferenceFrame(source, uint64_t(i % 3) * HdFrame);
    };
    WriteAvi(avi, plan);
    const CardJobReport report = Write(avi);
    EXPECT_EQ(report.end, CardJobEnd::FramesMissing);
    EXPECT_EQ(report.missingFrames, 3);
    EXPECT_TRUE(Said("Process complete but with some frames missing"));
    EXPECT_FALSE(Said("Process complete with no errors"));
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_EQ(m_log[0].rfind("Frame 5 could not be read: its source " + gone + " cannot be opened", 0), 0u)
        << m_log[0];
    for (int k = 0; k < 10; ++k)
        EXPECT_TRUE(FrameIs("0001AA", k, k >= 5 && k <= 7 ? 4 % 3 : k % 3)) << k;
    if (!HaveTool("ffprobe"))
        ORV_ORACLE_MISSING() << "ffprobe not on PATH";
    const std::string out = RunCommand(
        "ffprobe -v error -f mxf -select_streams v -count_packets -show_entries stream=nb_read_packets "
        "-of csv=p=0 " +
        Quote(Contents("VIDEO/0001AA.MXF")));
    EXPECT_EQ(out, "10\n");
}

// An AVI whose card has moved: its first frame's source cannot be opened, so the job names that file
// once and ends, rather than blaming the card it writes; no clip is left.
TEST_F(CardWriterTest, SourceGoneFromTheFirstFrameEndsTheJobNamingIt) {
    const std::string gone = m_work.File("MOVED.MXF");
    const std::string avi = m_work.File("moved.avi");
    AviPlan plan;
    plan.frames = 6;
    plan.frame = [&](int) { return ReferenceFrame(gone, 0); };
    WriteAvi(avi, plan);
    const CardJobReport report = Write(avi);
    EXPECT_EQ(report.end, CardJobEnd::Failed);
    EXPECT_TRUE(report.clips.empty());
    EXPECT_TRUE(Said("Frame 0 could not be read: its source " + gone + " cannot be opened (" +
                     std::strerror(ENOENT) + ")"))
        << testing::PrintToString(m_messages);
    EXPECT_TRUE(m_log.empty()) << testing::PrintToString(m_log);
    for (const std::string& message : m_messages)
        EXPECT_EQ(message.find("Could not write"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(Contents("VIDEO/0001AA.MXF")));
}

// Stop ends the job at the next frame: the clip's files are removed, no LASTCLIP.TXT, no completion
// message; the next job writes the same clip id again.
TEST_F(CardWriterTest, StopRemovesThePartialClip) {
    const std::string avi = m_work.File("stop.avi");
    AviPlan plan;
    plan.frames = 30;
    plan.frame = [&](int i) { return m_dif[size_t(i % 3)]; };
    WriteAvi(avi, plan);
    int frames = 0;
    SetCardProgressSink([&](const std::string& text, int) {
        if (text.rfind("Writing", 0) == 0 && ++frames == 5)
            RequestCardStop();
    });
    const CardJobReport report = Write(avi);
    SetCardProgressSink({});
    EXPECT_EQ(report.end, CardJobEnd::Stopped);
    EXPECT_TRUE(report.clips.empty());
    // The card the job made for the clip goes with it: no file of the clip, no empty card tree.
    for (const char* sub : {"VIDEO", "AUDIO", "ICON", "CLIP"})
        EXPECT_FALSE(fs::exists(Contents(sub))) << sub;
    EXPECT_FALSE(fs::exists(m_output.File("P2Cards")));
    for (const std::string& m : m_messages)
        EXPECT_EQ(m.find("Process complete"), std::string::npos) << m;
    const CardJobReport again = Write(avi);
    EXPECT_EQ(again.end, CardJobEnd::Complete);
    EXPECT_EQ(again.clips, std::vector<std::string>{"0001AA"});
}

// While a job runs, nothing can change under it: the options, a new analysis and a second start are
// refused.
TEST_F(CardWriterTest, NothingChangesWhileAJobRuns) {
    const std::string avi = m_work.File("busy.avi");
    AviPlan plan;
    plan.frames = 60;
    plan.frame = [&](int i) { return m_dif[size_t(i % 3)]; };
    WriteAvi(avi, plan);
    ASSERT_TRUE(AnalyseCardAvi(avi).find("Click Start") != std::string::npos);
    std::atomic<bool> release{false};
    std::atomic<int> written{0};
    // However the test ends, the job is let go and ended before the sink's locals go.
    const testtools::AtExit finish{[&] {
        release = true;
        WaitForCardJob();
        SetCardProgressSink({});
    }};
    SetCardProgressSink([&](const std::string& text, int) {
        if (text.rfind("Writing", 0) == 0 && ++written == 2)
            testtools::WaitFor([&] { return release.load(); }, std::chrono::seconds(120));
    });
    ASSERT_TRUE(StartJob());
    ASSERT_TRUE(testtools::WaitFor([&] { return written >= 2; }, std::chrono::seconds(60)));
    EXPECT_TRUE(CardWriterBusy());
    const ClipState before = CardClipState();
    CardOptionsChoice choice;
    choice.P2option = 1;
    choice.cardSizeGB = 4;
    choice.reset = true;
    m_messages.clear();
    EXPECT_FALSE(ApplyCardOptions(choice));
    EXPECT_EQ(m_messages, std::vector<std::string>{"Stop current process before changing options"});
    EXPECT_EQ(CardClipState().P2option, before.P2option);
    EXPECT_EQ(CardClipState().maxSpace, before.maxSpace);
    const std::string other = m_work.File("other.avi");
    EXPECT_NE(AnalyseCardAvi(other).find("Stop current process"), std::string::npos);
    EXPECT_EQ(CardAnalysisResult().aviPath, avi);
    EXPECT_FALSE(StartJob());
    release = true;
    WaitForCardJob();
    SetCardProgressSink({});
    EXPECT_FALSE(CardWriterBusy());
    EXPECT_EQ(LastCardJobReport().end, CardJobEnd::Complete);
}

// A job that does not finish leaves the card state as it was and removes its clip: a damaged AVI
// (frames missing from the file), a frame of another format than the first, a rate no P2 format
// has, and a card another job holds. None of them adds to P2Stat.txt or writes LASTCLIP.TXT.
TEST_F(CardWriterTest, JobsThatDoNotFinishChangeNothing) {
    struct Case {
        const char* name;
        int frames;  // declared
        int written; // frames actually in the file
        DWORD rate, scale;
        bool otherFormat;    // frame 5 is a 720p frame
        bool holdCard;       // another job holds the output folder
        const char* message; // part of the message that says why
    };
    const Case cases[] = {
        {"cut", 20, 12, 30000, 1001, false, false, "could not be read"},
        {"mixed", 20, 20, 30000, 1001, true, false, "not a frame of the clip's format"},
        {"rate", 20, 20, 15, 1, false, false, "is not one of this P2 format"},
        {"busy", 20, 20, 30000, 1001, false, true, "Another job is writing to"},
    };
    const std::vector<Bytes> small = DifFrames(2);
    ASSERT_FALSE(small.empty());
    const std::string stat = m_output.File("P2Stat.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = testtools::ReadBytes(stat);
        const std::string avi = m_work.File(std::string(c.name) + ".avi");
        AviPlan plan;
        plan.frames = c.written;
        plan.rate = c.rate, plan.scale = c.scale;
        plan.frame = [&](int i) { return c.otherFormat && i == 5 ? small[0] : m_dif[size_t(i % 3)]; };
        WriteAvi(avi, plan);
        if (c.written != c.frames) {
            // The header promises more frames than the file holds.
            AviPlan full = plan;
            full.frames = c.frames;
            const std::string whole = m_work.File("whole.avi");
            WriteAvi(whole, full);
            Bytes bytes = testtools::ReadBytes(whole);
            bytes.resize(bytes.size() * size_t(c.written) / size_t(c.frames));
            testtools::WriteBytes(avi, bytes);
        }
        winapi::UniqueFd held;
        if (c.holdCard)
            held = winapi::LockFolder(m_output.Path().c_str());
        m_messages.clear();
        m_report = AnalyseCardAvi(avi);
        CardWriterThread();
        const CardJobReport report = LastCardJobReport();
        EXPECT_EQ(report.end, CardJobEnd::Failed) << m_report;
        EXPECT_TRUE(report.clips.empty());
        bool said = false;
        for (const std::string& m : m_messages) {
            said = said || m.find(c.message) != std::string::npos;
            EXPECT_EQ(m.find("Process complete"), std::string::npos) << m;
        }
        EXPECT_TRUE(said) << (m_messages.empty() ? "" : m_messages.back());
        EXPECT_EQ(testtools::ReadBytes(stat), before);
        EXPECT_FALSE(fs::exists(m_output.File("P2Cards/Card0001/LASTCLIP.TXT")));
        if (fs::exists(Contents("VIDEO"))) {
            EXPECT_TRUE(fs::is_empty(Contents("VIDEO")));
        }
    }
}

// A card that holds clips but no LASTCLIP.TXT (a camera's card, or one whose state files were lost)
// keeps them: the job takes the first number none of whose files exists, in any case.
TEST_F(CardWriterTest, ExistingClipsAreNeverOverwritten) {
    fs::create_directories(Contents("VIDEO"));
    fs::create_directories(Contents("AUDIO"));
    testtools::WriteBytes(Contents("VIDEO/0001aa.mxf"), {'c', 'a', 'm'});
    testtools::WriteBytes(Contents("AUDIO/0002AA00.MXF"), {'l', 'e', 'f', 't'});
    const std::string avi = m_work.File("keep.avi");
    AviPlan plan;
    plan.frames = 6;
    plan.frame = [&](int i) { return m_dif[size_t(i % 3)]; };
    WriteAvi(avi, plan);
    const CardJobReport report = Write(avi);
    EXPECT_EQ(report.end, CardJobEnd::Complete);
    EXPECT_EQ(report.clips, std::vector<std::string>{"0003AA"});
    EXPECT_EQ(testtools::ReadBytes(Contents("VIDEO/0001aa.mxf")), (Bytes{'c', 'a', 'm'}));
    EXPECT_EQ(testtools::ReadBytes(Contents("AUDIO/0002AA00.MXF")), (Bytes{'l', 'e', 'f', 't'}));
    EXPECT_TRUE(fs::exists(Contents("CLIP/0003AA.XML")));
}

// The settings are read once per job: the registry's files are opened and locked as often for a job
// of 30 frames as for one of 3, and fewer times than two readings of the settings take. (Each use of
// the output folder read them all again: six readings a job.)
TEST_F(CardWriterTest, SettingsAreReadOncePerJob) {
    uint64_t oneReading = winapi::RegistryStoreLocks();
    { const QuenlithSettings settings; }
    oneReading = winapi::RegistryStoreLocks() - oneReading;
    ASSERT_GT(oneReading, 1u);
    std::vector<uint64_t> locks;
    for (int frames : {3, 30}) {
        const std::string avi = m_work.File("settings" + std::to_string(frames) + ".avi");
        AviPlan plan;
        plan.frames = frames;
        plan.frame = [&](int i) { return m_dif[size_t(i % 3)]; };
        WriteAvi(avi, plan);
        uint64_t before = winapi::RegistryStoreLocks();
        m_report = AnalyseCardAvi(avi);
        EXPECT_LT(winapi::RegistryStoreLocks() - before, 2 * oneReading);
        before = winapi::RegistryStoreLocks();
        CardWriterThread();
        locks.push_back(winapi::RegistryStoreLocks() - before);
        EXPECT_EQ(LastCardJobReport().end, CardJobEnd::Complete) << m_report;
    }
    EXPECT_EQ(locks[0], locks[1]);
    EXPECT_LT(locks[1], 2 * oneReading);
}

// An AVI whose sound the card cannot take says so in the analysis and at a start, rather than
// calling the file no AVI.
TEST_F(CardWriterTest, UnsupportedSoundIsSaidAsSuch) {
    using namespace avibuild;
    const Bytes hdrl =
        List("hdrl", {Avih(1, 1920, 1080, HdFrame),
                      List("strl", {Strh("vids", "QNLT", 1001, 30000), VideoStrf(1920, 1080, "QNLT")}),
                      List("strl", {Strh("auds", "", 1, 44100), SoundStrf(2, 44100, 16)})});
    const std::string avi = m_work.File("44k.avi");
    testtools::WriteBytes(avi, Riff("AVI ", Cat({hdrl, List("movi", {Chunk("00dc", m_dif[0])})})));
    const std::string report = AnalyseCardAvi(avi);
    EXPECT_NE(report.find("The sound is not 48 kHz 16-bit stereo PCM, the only sound a P2 card takes"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("Not an AVI file"), std::string::npos) << report;
    EXPECT_FALSE(CardAnalysisResult().accepted);
}

// A split clip whose sound lags its pictures by more than a clip: each clip still holds exactly its
// frames' samples, every sample once and in order across the split.
TEST_F(CardWriterTest, SplitClipsTakeTheirOwnSoundWhenItLags) {
    SetClipVideoByteLimitForTests(10 * int64_t(HdFrame));
    const std::string avi = m_work.File("lag.avi");
    AviPlan plan;
    plan.frames = 25;
    plan.soundLag = 15;
    plan.frame = [&](int i) { return m_dif[size_t(i % 3)]; };
    WriteAvi(avi, plan);
    const CardJobReport report = Write(avi);
    SetClipVideoByteLimitForTests(0);
    EXPECT_EQ(report.end, CardJobEnd::Complete) << m_report;
    EXPECT_EQ(report.clips, (std::vector<std::string>{"0001AA", "0002AA", "0003AA"}));
    EXPECT_EQ(report.clipFrames, (std::vector<int>{10, 10, 5}));
    // 1601.6 samples a frame at 29.97: 16016 for ten frames, 8008 for five.
    const int64_t shares[3] = {16016, 16016, 8008};
    int64_t first = 0;
    for (int clip = 0; clip < 3; ++clip) {
        SCOPED_TRACE(report.clips[size_t(clip)]);
        const std::string stem = Contents("AUDIO/" + report.clips[size_t(clip)] + "0");
        const int64_t n = shares[clip];
        const Bytes left = ReadRange(stem + "0.MXF", MxfWriter::EssenceOffset, size_t(n) * 2);
        const Bytes right = ReadRange(stem + "1.MXF", MxfWriter::EssenceOffset, size_t(n) * 2);
        ASSERT_EQ(left.size(), size_t(n) * 2);
        ASSERT_EQ(right.size(), size_t(n) * 2);
        int64_t wrong = 0;
        for (int64_t k = 0; k < n; ++k) {
            wrong += uint16_t(left[size_t(k) * 2] | left[size_t(k) * 2 + 1] << 8) != Left(first + k);
            wrong += uint16_t(right[size_t(k) * 2] | right[size_t(k) * 2 + 1] << 8) != Right(first + k);
        }
        EXPECT_EQ(wrong, 0);
        // Nothing past the clip's share: the next sample belongs to the next clip.
        const Bytes after = ReadRange(stem + "0.MXF", MxfWriter::EssenceOffset + n * 2, 2);
        EXPECT_NE(after.size() == 2 ? uint16_t(after[0] | after[1] << 8) : uint16_t(0), Left(first + n));
        first += n;
    }
}

// Folder mode fills its virtual cards in turn: the clips of a split go onto the first card while
// they fit and then onto the next, no card holds more than its size, and P2Stat.txt keeps the space
// the last card's clips take.
TEST_F(CardWriterTest, SplitClipsFillVirtualCardsInTurn) {
    SetClipVideoByteLimitForTests(10 * int64_t(HdFrame));
    // Cards of 12 MB: two clips of ten frames (about 5.1 MB each) fit, a third does not.
    testtools::WriteBytes(m_output.File("P2Stat.txt"),
                          {'1', ' ', '1', ' ', '0', ' ', '1', '2', ' ', '0', ' ', 'x', '\n'});
    const std::string avi = m_work.File("cards.avi");
    AviPlan plan;
    plan.frames = 50;
    plan.frame = [&](int i) { return m_dif[size_t(i % 3)]; };
    WriteAvi(avi, plan);
    m_report = AnalyseCardAvi(avi);
    CardWriterThread();
    const CardJobReport report = LastCardJobReport();
    SetClipVideoByteLimitForTests(0);
    EXPECT_EQ(report.end, CardJobEnd::Complete) << m_report;
    EXPECT_EQ(report.clipFrames, (std::vector<int>{10, 10, 10, 10, 10}));
    EXPECT_EQ(report.clips, (std::vector<std::string>{"0001AA", "0002AA", "0001AA", "0002AA", "0001AA"}));
    const auto clipsOn = [&](int card) {
        std::set<std::string> clips;
        const fs::path video =
            m_output.Path() / ("P2Cards/Card000" + std::to_string(card)) / "CONTENTS/VIDEO";
        std::error_code missing;
        for (const auto& e : fs::directory_iterator(video, missing))
            clips.insert(e.path().filename().string());
        return clips;
    };
    const auto bytesOn = [&](int card) {
        int64_t bytes = 0;
        std::error_code missing;
        for (const auto& e : fs::recursive_directory_iterator(
                 m_output.Path() / ("P2Cards/Card000" + std::to_string(card)), missing))
            if (e.is_regular_file())
                bytes += int64_t(e.file_size());
        return bytes;
    };
    EXPECT_EQ(clipsOn(1), (std::set<std::string>{"0001AA.MXF", "0002AA.MXF"}));
    EXPECT_EQ(clipsOn(2), (std::set<std::string>{"0001AA.MXF", "0002AA.MXF"}));
    EXPECT_EQ(clipsOn(3), (std::set<std::string>{"0001AA.MXF"}));
    EXPECT_FALSE(fs::exists(m_output.File("P2Cards/Card0004")));
    for (int card = 1; card <= 3; ++card)
        EXPECT_LE(bytesOn(card), 12 << 20) << card;
    int cardNumber = 0, fileNumber = 0, used = 0, size = 0;
    const Bytes stat = testtools::ReadBytes(m_output.File("P2Stat.txt"));
    ASSERT_EQ(std::sscanf(std::string(stat.begin(), stat.end()).c_str(), "%d %d %d %d", &cardNumber,
                          &fileNumber, &used, &size),
              4);
    EXPECT_EQ(cardNumber, 3);
    EXPECT_EQ(fileNumber, 2);
    EXPECT_EQ(size, 12);
    // The last card's one clip, in whole MB as the card writer counts it.
    EXPECT_EQ(used, int((bytesOn(3) - 3 + (1 << 20) - 1) >> 20));
}

// Three kinds of AVI with sound go to cards that other tools read whole: one remuxed by ffmpeg (its
// sound after the last frame), one made by Clipforge from a camera clip, and a long one of referenced
// frames; each split into clips (a 10-frame clip size stands for 4 GiB). ffprobe and mediainfo read
// every MXF file; channels 1 and 2 of the clips, one after another, are the AVI's sound sample for
// sample; no two clips share a clip id or a package identity, and the camera clip's start timecode
// reaches the card.
TEST_F(CardWriterTest, ThreeKindsOfAviMakeCardsOtherToolsRead) {
    for (const char* tool : {"ffmpeg", "ffprobe", "mediainfo"})
        if (!HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    // ffmpeg's AVI: our own AVI of 15 frames remuxed.
    std::vector<std::string> avis;
    {
        const std::string ours = m_work.File("ours.avi");
        AviPlan plan;
        plan.frames = 15;
        plan.frame = [&](int i) { return m_dif[size_t(i % 3)]; };
        WriteAvi(ours, plan);
        avis.push_back(m_work.File("ffmpeg.avi"));
        int status = -1;
        const std::string made = RunCommand("ffmpeg -v error -y -i " + Quote(ours) +
                                                " -map 0 -c copy -tag:v QNLT " + Quote(avis.back()) + " 2>&1",
                                            &status);
        ASSERT_EQ(status, 0) << made;
    }
    // Clipforge's AVI of a camera clip of 20 frames (16 pictures of 24p) starting at 01:00:00:00.
    {
        const std::string card = m_work.File("CAMERA");
        std::string error;
        ASSERT_TRUE(samplecard::WriteClip(card, {"0001AA", 1, 20}, error)) << error;
        const std::string aviFolder = m_work.File("clipforge");
        fs::create_directories(aviFolder);
        RegWriteValue(HKEY_CURRENT_USER, aviFolder.c_str(), RegKindText, DWORD(aviFolder.size()),
                      "OutputFolder", "SOFTWARE\\ORVANE\\Clipforge");
        {
            QuenlithSettings settings;
            settings.SetSelfContainedAvi(1);
            ASSERT_TRUE(settings.Save());
        }
        struct Host : ConverterHost {
            std::string log;
            void AppendLog(const char* text) override { log += text; }
            void ReportProgress(const char*, int) override {}
            bool StopRequested() override { return false; }
        } host;
        const std::string clip = card + "/CONTENTS/VIDEO/0001AA.MXF";
        const char* paths[] = {clip.c_str()};
        ASSERT_TRUE(ConvertClips(1, paths, host).AllConverted()) << host.log;
        avis.push_back(aviFolder + "/0001AA.avi");
    }
    // A long AVI of referenced frames, sound before each.
    {
        const std::string source = DifSource();
        Bytes refs[3];
        for (int i = 0; i < 3; ++i)
            refs[i] = ReferenceFrame(source, uint64_t(i) * HdFrame);
        avis.push_back(m_work.File("long.avi"));
        AviPlan plan;
        plan.frames = 25;
        plan.frame = [&](int i) { return refs[i % 3]; };
        WriteAvi(avis.back(), plan);
    }

    SetClipVideoByteLimitForTests(10 * int64_t(HdFrame));
    const std::vector<std::vector<int>> splits = {{10, 5}, {10, 10}, {10, 10, 5}};
    std::set<std::string> ids, umids;
    size_t clipCount = 0;
    for (size_t k = 0; k < avis.size(); ++k) {
        SCOPED_TRACE(avis[k]);
        const CardJobReport report = Write(avis[k]);
        EXPECT_EQ(report.end, CardJobEnd::Complete) << m_report;
        EXPECT_EQ(report.clipFrames, splits[k]);
        Bytes cardSound;
        for (const std::string& clip : report.clips) {
            SCOPED_TRACE(clip);
            ++clipCount;
            std::vector<std::string> files = {Contents("VIDEO/" + clip + ".MXF")};
            for (int c = 0; c < 4; ++c)
                files.push_back(Contents("AUDIO/" + clip + "0" + std::to_string(c) + ".MXF"));
            std::string all;
            for (const std::string& file : files) {
                const bool video = file == files[0];
                int status = -1;
                const std::string probe =
                    RunCommand(std::string("ffprobe -v error -f mxf -select_streams ") + (video ? "v" : "a") +
                                   " -show_entries stream=codec_name -of csv=p=0 " + Quote(file) + " 2>&1",
                               &status);
                EXPECT_EQ(status, 0) << file << "\n" << probe;
                EXPECT_EQ(probe, video ? "dvvideo\n" : "pcm_s16le\n") << file;
                all += " " + Quote(file);
            }
            EXPECT_EQ(RunCommand("mediainfo --Inform='General;%Format%\\n' " + all),
                      "MXF\nMXF\nMXF\nMXF\nMXF\n\n");
            const std::string tags = RunCommand(
                "ffprobe -v error -show_entries format_tags=material_package_umid,timecode:stream_tags="
                "file_package_umid -of default=nw=1 " +
                Quote(files[0]));
            for (size_t at = tags.find("_umid="); at != std::string::npos; at = tags.find("_umid=", at + 1))
                umids.insert(tags.substr(at - 4, tags.find('\n', at) - at + 4));
            if (k == 1 && clip == report.clips.front()) {
                EXPECT_NE(tags.find("timecode=01:00:00:00"), std::string::npos) << tags;
            }
            const Bytes xml = testtools::ReadBytes(Contents("CLIP/" + clip + ".XML"));
            const std::string text(xml.begin(), xml.end());
            if (k == 1 && clip == report.clips.front()) {
                EXPECT_NE(text.find("<StartTimecode>01:00:00:00</StartTimecode>"), std::string::npos);
            }
            const size_t id = text.find("<GlobalClipID>");
            ASSERT_NE(id, std::string::npos);
            ids.insert(text.substr(id, 14 + 64));
            // Channels 1 and 2 as one stereo stream, as the AVI holds them.
            const std::string pcm = m_work.File("card.pcm");
            RunCommand("ffmpeg -v error -y -f mxf -i " + Quote(files[1]) + " -f mxf -i " + Quote(files[2]) +
                       " -filter_complex amerge=inputs=2 -c:a pcm_s16le -f s16le " + Quote(pcm));
            const Bytes b = testtools::ReadBytes(pcm);
            cardSound.insert(cardSound.end(), b.begin(), b.end());
        }
        const std::string pcm = m_work.File("avi.pcm");
        RunCommand("ffmpeg -v error -y -i " + Quote(avis[k]) + " -map 0:a:0 -c:a pcm_s16le -f s16le " +
                   Quote(pcm));
        const Bytes aviSound = testtools::ReadBytes(pcm);
        EXPECT_GT(aviSound.size(), 0u);
        EXPECT_EQ(cardSound.size(), aviSound.size());
        EXPECT_TRUE(cardSound == aviSound);
    }
    SetClipVideoByteLimitForTests(0);
    EXPECT_EQ(clipCount, 7u);
    EXPECT_EQ(ids.size(), clipCount);
    // Each clip's material package and its five file packages.
    EXPECT_EQ(umids.size(), clipCount * 6);
}

// A LASTCLIP.TXT that cannot be written fails the job, and the clip written stays whole.
TEST_F(CardWriterTest, AFailedStateWriteFailsTheJobAndKeepsTheClip) {
    fs::create_directories(m_output.File("P2Cards/Card0001/LASTCLIP.TXT.part/x"));
    fs::create_directories(m_output.File("P2Cards/Card0001/LASTCLIP.TXT/x"));
    const std::string avi = m_work.File("state.avi");
    AviPlan plan;
    plan.frames = 6;
    plan.frame = [&](int i) { return m_dif[size_t(i % 3)]; };
    WriteAvi(avi, plan);
    const CardJobReport report = Write(avi);
    EXPECT_EQ(report.end, CardJobEnd::Failed);
    EXPECT_TRUE(Said("Could not create LASTCLIP.TXT"));
    EXPECT_FALSE(Said("Process complete with no errors"));
    EXPECT_EQ(report.clips, std::vector<std::string>{"0001AA"});
    EXPECT_TRUE(fs::exists(Contents("CLIP/0001AA.XML")));
    EXPECT_TRUE(fs::exists(Contents("VIDEO/0001AA.MXF")));
}

} // namespace

// The card writer's files: a 70-entry primer, constant UMIDs and time stamps and a 16-byte clip name
// at fixed offsets, every later offset following from them, the essence still at 32768.
TEST_F(CardWriterTest, CardFilesCarryTheCardLayout) {
    const std::string avi = m_work.File("layout.avi");
    AviPlan plan;
    plan.frames = 3;
    plan.frame = [&](int i) { return m_dif[size_t(i)]; };
    WriteAvi(avi, plan);
    ASSERT_EQ(Write(avi).end, CardJobEnd::Complete) << m_report;

    // clang-format off
    const Bytes primerHead = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01,
                              0x01, 0x05, 0x01, 0x00, 0x83, 0x00, 0x04, 0xF4, 0x00, 0x00, 0x00, 0x46,
                              0x00, 0x00, 0x00, 0x12};
    const Bytes lastEntry = {0x3B, 0x08, 0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x04, 0x06, 0x01,
                             0x01, 0x04, 0x01, 0x08, 0x00, 0x00};
    const Bytes prefaceKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01,
                              0x01, 0x01, 0x2F, 0x00};
    const Bytes materialPackageHead = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01,
                                       0x01, 0x01, 0x01, 0x36, 0x00, 0x83, 0x00, 0x00, 0xD0};
    const Bytes oldStamp = {0x07, 0xD6, 0x04, 0x15, 0x00, 0x00, 0x00, 0x00};
    const Bytes umidPrefix = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0D, 0x43,
                              0x13, 0x00, 0x00, 0x00};
    const Bytes indexKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01,
                            0x01, 0x10, 0x01, 0x00};
    const Bytes bodyKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01,
                           0x01, 0x03, 0x04, 0x00};
    // clang-format on
    struct File {
        std::string name;
        int channel; // -1: video
    };
    Bytes clipMaterial;
    for (const File& file :
         {File{"VIDEO/0001AA.MXF", -1}, File{"AUDIO/0001AA00.MXF", 0}, File{"AUDIO/0001AA01.MXF", 1},
          File{"AUDIO/0001AA02.MXF", 2}, File{"AUDIO/0001AA03.MXF", 3}}) {
        SCOPED_TRACE(file.name);
        const Bytes f = ReadRange(Contents(file.name), 0, size_t(MxfWriter::EssenceOffset));
        ASSERT_EQ(f.size(), size_t(MxfWriter::EssenceOffset));
        auto at = [&](size_t offset, size_t n) {
            return Bytes(f.begin() + std::ptrdiff_t(offset), f.begin() + std::ptrdiff_t(offset + n));
        };
        const bool video = file.channel < 0;
        EXPECT_EQ(f[2], 0x2B); // complete
        EXPECT_EQ(at(124, 28), primerHead);
        EXPECT_EQ(at(124 + 28 + 69 * 18, 18), lastEntry);
        EXPECT_EQ(at(1412, 16), prefaceKey);
        // Preface LastModifiedDate, Identification ModificationDate, the material package's two
        // dates and the file package's two.
        // The time of writing, the same in every stamp of the file, not a fixed day.
        for (size_t s : {1456, 1766, 2078, 2090, 4221, 4233}) {
            EXPECT_EQ(at(s, 8), at(1456, 8)) << s;
            EXPECT_NE(at(s, 8), oldStamp) << s;
        }
        EXPECT_EQ(at(1978, 20), materialPackageHead);
        // The material package and each file package have identities of their own, from one
        // material number of the clip (the same in all five files).
        const Bytes materialUmid = at(2022, 32);
        EXPECT_EQ(Bytes(materialUmid.begin(), materialUmid.begin() + 16), umidPrefix);
        EXPECT_EQ(materialUmid[23], 0x41);
        if (clipMaterial.empty())
            clipMaterial = materialUmid;
        EXPECT_EQ(materialUmid, clipMaterial);
        Bytes name = {0, '0', 0, '0', 0, '0', 0, '1', 0, 'A', 0, 'A', 0, 0, 0, 0};
        Bytes filePackage = materialUmid;
        filePackage[10] = 0x06;
        if (!video) {
            name[13] = '0', name[15] = uint8_t('0' + file.channel);
            filePackage[10] = 0x08;
            filePackage[23] = uint8_t(0x42 + file.channel);
        }
        EXPECT_EQ(at(2058, 16), name);
        EXPECT_EQ(at(1930, 32), filePackage); // the essence container data's link
        EXPECT_EQ(at(4185, 32), filePackage); // the file package's own UMID
        // The header metadata is 762 bytes shorter than the camera's; the fill absorbs it.
        const uint64_t metadata = video ? 4674 : 4624;
        EXPECT_EQ(winapi::ReadBE(f.data() + 52, 8), metadata);
        EXPECT_EQ(at(124 + metadata, 16), indexKey);
        const uint64_t fill = 32616 - (124 + metadata + 100 + 16);
        EXPECT_EQ(winapi::ReadBE(f.data() + 60, 8), fill + 120);
        EXPECT_EQ(winapi::ReadBE(f.data() + 124 + metadata + 100 + 17, 3), fill);
        EXPECT_EQ(at(size_t(MxfWriter::BodyPartitionOffset), 16), bodyKey);

        // Instance UIDs stay unique within the file: readers follow the metadata's references by them.
        std::set<Bytes> uids;
        int count = 0;
        for (size_t i = 124; i + 20 <= size_t(124 + metadata); ++i)
            if (f[i] == 0x3C && f[i + 1] == 0x0A && f[i + 2] == 0 && f[i + 3] == 16 && f[i - 20] == 0x06) {
                uids.insert(at(i + 4, 16));
                ++count;
            }
        // Preface, identification, content storage, container data, the material package with its
        // six tracks, sequences and components, the file package with its three, the descriptor.
        EXPECT_EQ(count, 28);
        EXPECT_EQ(uids.size(), size_t(count));
    }
}

// ffprobe and mediainfo follow the card files' metadata: the tracks, the timecode, the clip names.
// Every instance UID of a file is its own, so the references between the sets resolve.
TEST_F(CardWriterTest, OraclesReadTheCardFilesMetadata) {
    if (!HaveTool("ffprobe") || !HaveTool("mediainfo"))
        ORV_ORACLE_MISSING() << "ffprobe or mediainfo missing";
    const std::string avi = m_work.File("oracle.avi");
    AviPlan plan;
    plan.frames = 3;
    plan.frame = [&](int i) { return m_dif[size_t(i)]; };
    WriteAvi(avi, plan);
    ASSERT_EQ(Write(avi).end, CardJobEnd::Complete) << m_report;
    // The value of the mediainfo line whose name is key, in its first section with one.
    auto field = [](const std::string& report, const std::string& key) {
        for (size_t at = 0; at < report.size();) {
            size_t end = report.find('\n', at);
            if (end == std::string::npos)
                end = report.size();
            const std::string line = report.substr(at, end - at);
            const size_t colon = line.find(" : ");
            if (line.rfind(key + " ", 0) == 0 && colon != std::string::npos)
                return line.substr(colon + 3);
            at = end + 1;
        }
        return std::string();
    };
    struct Case {
        const char* file;
        const char* name;  // the material package's
        const char* codec; // of the file's own essence
        const char* duration;
    };
    // clang-format off
    const Case cases[] = {
        {"VIDEO/0001AA.MXF",   "0001AA",   "dvvideo",   "duration_ts=3\n"},
        {"AUDIO/0001AA00.MXF", "0001AA00", "pcm_s16le", "duration_ts=4804\n"},
        {"AUDIO/0001AA03.MXF", "0001AA03", "pcm_s16le", "duration_ts=4804\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Quote(Contents(c.file));
        const std::string probe =
            RunCommand("ffprobe -v error -f mxf -show_entries "
                       "stream=codec_type,codec_name,duration_ts:format_tags=material_package_name,timecode,"
                       "modification_date,material_package_umid -of default=nw=1 " +
                       path);
        // The picture track and the four sound tracks of the material package, each resolved.
        size_t tracks = 0;
        for (size_t at = probe.find("codec_type="); at != std::string::npos;
             at = probe.find("codec_type=", at + 1))
            ++tracks;
        EXPECT_EQ(tracks, 5u) << probe;
        EXPECT_NE(probe.find(std::string("codec_name=") + c.codec + "\n" + "codec_type="), std::string::npos)
            << probe;
        EXPECT_NE(probe.find(c.duration), std::string::npos) << probe;
        EXPECT_NE(probe.find(std::string("TAG:material_package_name=") + c.name + "\n"), std::string::npos)
            << probe;
        EXPECT_NE(probe.find("TAG:timecode=00:00:00:00\n"), std::string::npos) << probe;
        // The time of writing and the clip's own material package, not a fixed day and identity.
        EXPECT_NE(probe.find("TAG:modification_date="), std::string::npos) << probe;
        EXPECT_EQ(probe.find("TAG:modification_date=2006-04-21T00:00:00"), std::string::npos) << probe;
        EXPECT_NE(probe.find("TAG:material_package_umid=0x060A2B340101010501010D4313000000"),
                  std::string::npos)
            << probe;
        EXPECT_EQ(probe.find("DDC84DAB923705C30080458200000002"), std::string::npos) << probe;

        const std::string info = RunCommand("mediainfo " + path);
        EXPECT_EQ(field(info, "Format profile"), "OP-Atom") << info;
        EXPECT_EQ(field(info, "Format settings"), "Closed / Complete") << info;
        EXPECT_EQ(field(info, "Package name"), c.name) << info;
        EXPECT_NE(field(info, "Encoded date"), "2006-04-21 00:00:00.000") << info;
        EXPECT_EQ(field(info, "Writing application"), "Panasonic P2 2.0") << info;
        EXPECT_EQ(field(info, "Time code of first frame"), "00:00:00:00") << info;
        EXPECT_EQ(field(info, "Duration"), "100 ms") << info;
    }
}

// An AVI without sound still makes whole sound files: each is padded with silence to the clip's
// length (more than one block of padding here), and the clip ends without complaint.
TEST_F(CardWriterTest, SilentAviGetsPaddedSoundFiles) {
    const std::string avi = m_work.File("silent.avi");
    AviPlan plan;
    plan.frames = 60, plan.sound = false;
    plan.frame = [&](int i) { return m_dif[size_t(i % 3)]; };
    WriteAvi(avi, plan);
    ASSERT_EQ(Write(avi).end, CardJobEnd::Complete) << m_report;
    EXPECT_FALSE(Said("Missing/extra audio samples"));
    // 60 frames of 1601.6 samples, two bytes each.
    const int64_t bytes = 192192;
    for (int c = 0; c < 4; ++c) {
        const std::string path = Contents("AUDIO/0001AA0" + std::to_string(c) + ".MXF");
        SCOPED_TRACE(path);
        EXPECT_EQ(Size(path), MxfWriter::EssenceOffset + bytes + 224);
        const Bytes head = ReadRange(path, 0, 3);
        ASSERT_EQ(head.size(), 3u);
        EXPECT_EQ(head[2], 0x2B);
        const Bytes essence = ReadRange(path, MxfWriter::EssenceOffset, size_t(bytes));
        EXPECT_TRUE(std::all_of(essence.begin(), essence.end(), [](uint8_t b) { return b == 0; }));
    }
}

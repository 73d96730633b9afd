// The decoding glue against independent decoders: libavcodec's planes, decoded apart from the glue,
// and x264's own reconstruction of the pictures it coded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "oracle_skip.h"
#include "AvcIntraDecode.h"
#include "avc_test_support.h"
#include "test_tools.h"
#include "Engine.h"
#include "FrameFormat.h"

using namespace avctest;

namespace {

// Checks the AVC-Intra decoding glue (AvcIntraDecoder and the process-wide DecodeAvcIntraFrame)
// against two independent references: libavcodec planes from OracleDecode, and the reconstruction
// x264 dumps while encoding. Fixtures are loaded once per test through EnsureFixtures and
// LoadStream, and each suite is skipped when ffmpeg and x264 are missing. The frames mimic what
// the driver passes: the first frame of a stream keeps its header, and later frames have their
// first HeaderBytes stripped by WithoutHeader. The helpers turn decoded pictures into one gapless
// sample vector (PlanesOf) so they can be compared directly with the oracle's samples.
constexpr size_t HeaderBytes = 512;
// Also the exact size of a 1920x1080 4:2:2 10-bit picture: 1920*1080 luma samples plus two
// 960*1080 chroma planes, at 2 bytes each, gives 8294400.
constexpr size_t FrameBuffer = 8294400; // the driver's frame buffer: 1920 x 1080 x 4

// Zero-filled output memory for the buffer-taking Decode overload, held as 16-bit samples so tests
// can read the planes directly.
struct Buffer {
    // FrameBuffer / 2 = 4147200 samples, because each sample takes two bytes.
    std::vector<uint16_t> samples = std::vector<uint16_t>(FrameBuffer / 2);
    void* data() { return samples.data(); }
};

// Where the last coded slice (NAL type 5) of a frame begins.
size_t LastSliceStart(const Bytes& frame) {
    // Stays 0 when no type-5 start code is found, so a cut at this offset then keeps nothing.
    size_t last = 0;
    // The bound i + 3 < size keeps frame[i + 3] in range. The offset kept is that of the 00 00 01
    // prefix, so a later match replaces an earlier one.
    for (size_t i = 0; i + 3 < frame.size(); ++i)
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && (frame[i + 3] & 0x1F) == 5)
            last = i;
    return last;
}

// Needs a frame of at least HeaderBytes bytes, because the iterator is advanced without a check.
Bytes WithoutHeader(const Bytes& frame) {
    return Bytes(frame.begin() + HeaderBytes, frame.end());
}

// The picture's samples in the gapless layout, gathered row by row through its strides.
std::vector<uint16_t> PlanesOf(const AvcPicture& p) {
    // For a 1280x720 4:2:2 picture the result holds 921600 luma samples followed by 2 * 640 * 720
    // chroma samples, Cb before Cr.
    std::vector<uint16_t> out;
    for (int y = 0; y < p.height; ++y)
        out.insert(out.end(), p.LumaRow(y), p.LumaRow(y) + p.width);
    // A pointer-to-member lets one loop walk both chroma planes, in the same Cb-then-Cr order the
    // oracle uses.
    for (auto row : {&AvcPicture::CbRow, &AvcPicture::CrRow})
        for (int y = 0; y < p.ChromaHeight(); ++y)
            out.insert(out.end(), (p.*row)(y), (p.*row)(y) + p.ChromaWidth());
    return out;
}

// Runs once for each code listed in INSTANTIATE_TEST_SUITE_P, using that code's two-frame fixture
// stream.
class AvcIntraStreams : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!HaveTools())
            ORV_ORACLE_MISSING() << "ffmpeg and x264 not on PATH";
        EnsureFixtures();
        m_stream = LoadStream(GetParam());
        // The tests below index frames 0 and 1 without checks, so this assertion guards them.
        ASSERT_EQ(m_stream.frames.size(), 2u);
    }
    Stream m_stream;
};

// The first frame brings its header, the second comes without it, as the driver passes them.
TEST_P(AvcIntraStreams, PlanesAreLibavcodecsOwn) {
    const int code = GetParam();
    std::vector<Planes> oracle = OracleDecode(m_stream.frames);
    ASSERT_EQ(oracle.size(), 2u);
    AvcIntraDecoder decoder;
    Buffer buffer;
    for (int n = 0; n < 2; ++n) {
        Bytes frame = n == 0 ? m_stream.frames[0] : WithoutHeader(m_stream.frames[1]);
        AvcDecodeResult r = decoder.Decode(frame.data(), frame.size(), buffer.data(), FrameBuffer, code);
        ASSERT_TRUE(r.Ok()) << AvcDecodeStatusText(r.status);
        EXPECT_EQ(r.picture.width, CodedWidthTable[code]);
        EXPECT_EQ(r.picture.height, FrameHeightTable[code]);
        EXPECT_EQ(r.picture.layout, AvcLayoutOfCode(code));
        EXPECT_FALSE(r.picture.grey);
        // The picture must point into the caller's buffer, not into decoder memory.
        EXPECT_EQ(r.picture.Luma(), buffer.samples.data());
        EXPECT_EQ(r.picture.width, oracle[size_t(n)].width);
        EXPECT_EQ(r.picture.height, oracle[size_t(n)].height);
        EXPECT_EQ(r.picture.ChromaHeight(), oracle[size_t(n)].chromaHeight);
        // Width, height and chroma height are compared first, so that a mismatch in the
        // whole-vector comparison means the sample values differ.
        ASSERT_TRUE(PlanesOf(r.picture) == oracle[size_t(n)].samples) << "frame " << n;
    }
    // The second, headerless frame must reuse the setup made by the first frame, so only one setup
    // happens across both.
    EXPECT_EQ(decoder.SetupCount(), 1);
    EXPECT_EQ(decoder.CurrentCode(), code);
}

// Pictures read in place stay whole while the decoder goes on to the next frame, and after it is gone.
TEST_P(AvcIntraStreams, InPlacePicturesOutliveTheDecoder) {
    const int code = GetParam();
    const std::vector<Planes> oracle = OracleDecode(m_stream.frames);
    ASSERT_EQ(oracle.size(), 2u);
    AvcDecodeResult first, second;
    {
        AvcIntraDecoder decoder;
        // This overload takes no output buffer, so the picture refers to memory that the result
        // itself must keep alive.
        first = decoder.Decode(m_stream.frames[0].data(), m_stream.frames[0].size(), code);
        ASSERT_TRUE(first.Ok()) << AvcDecodeStatusText(first.status);
        const Bytes next = WithoutHeader(m_stream.frames[1]);
        second = decoder.Decode(next.data(), next.size(), code);
        ASSERT_TRUE(second.Ok()) << AvcDecodeStatusText(second.status);
        // A failed frame tears the decoder down under both pictures.
        EXPECT_FALSE(decoder.Decode(next.data(), 700, code).Ok());
    }
    for (const AvcDecodeResult* r : {&first, &second}) {
        const AvcPicture& p = r->picture;
        const size_t n = r == &first ? 0 : 1;
        EXPECT_EQ(p.width, oracle[n].width);
        EXPECT_EQ(p.height, oracle[n].height);
        // Strides may exceed the width, so the comparison goes through PlanesOf rather than a flat
        // copy.
        EXPECT_GE(p.lumaStride, p.width);
        EXPECT_GE(p.chromaStride, p.ChromaWidth());
        EXPECT_TRUE(PlanesOf(p) == oracle[n].samples) << "frame " << n;
    }
    // Two different luma pointers show that each in-place result holds its own storage, and the
    // second decode did not reuse the first picture's.
    EXPECT_NE(first.picture.Luma(), second.picture.Luma());
}

// x264's reconstruction is what any conforming decoder must produce; the source pattern and the
// options are those of scripts/make-avci-fixtures.
TEST_P(AvcIntraStreams, PicturesAreX264sReconstruction) {
    struct Options {
        int code;
        const char* klass;
        const char* size;
        const char* rate;
        bool interlaced;
    };
    // The test's codes, with the x264 class, source size, frame rate and field order that encode
    // each one. Code 38, for example, is class 100 at 1920x1080, interlaced top field first.
    static const Options table[] = {{33, "50", "1440x1080", "25", true},
                                    {36, "50", "960x720", "60000/1001", false},
                                    {38, "100", "1920x1080", "30000/1001", true},
                                    {43, "100", "1280x720", "50", false}};
    const int code = GetParam();
    // Dereferenced without a check. The instantiation passes exactly the four codes in the table,
    // so a match is always found.
    const Options& o =
        *std::find_if(std::begin(table), std::end(table), [&](const Options& t) { return t.code == code; });
    const bool is420 = AvcLayoutOfCode(code) == AvcChromaLayout::Yuv420;
    // The process id and code in the directory name keep concurrent runs and the four parameters
    // from sharing files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("avc-recon-" + std::to_string(getpid()) + "-" + std::to_string(code));
    std::filesystem::create_directories(dir);
    const std::string y4m = (dir / "in.y4m").string(), out = (dir / "out.264").string(),
                      recon = (dir / "recon.yuv").string();
    // Encodes two frames of the ffmpeg test pattern as 10-bit y4m, using the chroma layout that
    // AvcLayoutOfCode gives for the code.
    ASSERT_EQ(RunCommand(std::string("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=") +
                         o.size + ":rate=" + o.rate + " -frames:v 2 -pix_fmt " +
                         (is420 ? "yuv420p10le" : "yuv422p10le") + " -strict -1 -f yuv4mpegpipe " + y4m),
              0);
    // --dump-yuv writes x264's reconstructed frames, the reference the decoder must match. The
    // --tff flag is added only for the interlaced entries.
    ASSERT_EQ(RunCommand(std::string("x264 --quiet --no-progress --avcintra-class ") + o.klass +
                         " --output-depth 10 --output-csp " + (is420 ? "i420" : "i422") +
                         (o.interlaced ? " --interlaced --tff" : "") + " --fps " + o.rate + " --dump-yuv " +
                         recon + " -o " + out + " " + y4m + " 2>/dev/null"),
              0);
    std::vector<Bytes> frames = SplitAccessUnits(testtools::ReadBytes(out));
    Bytes reconBytes = testtools::ReadBytes(recon);
    // Both outputs are read into memory before the directory is removed, so the assertions below
    // cannot leave files behind.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(frames.size(), 2u);

    AvcIntraDecoder decoder;
    Buffer buffer;
    for (int n = 0; n < 2; ++n) {
        Bytes frame = n == 0 ? frames[0] : WithoutHeader(frames[1]);
        AvcDecodeResult r = decoder.Decode(frame.data(), frame.size(), buffer.data(), FrameBuffer, code);
        ASSERT_TRUE(r.Ok()) << AvcDecodeStatusText(r.status);
        const size_t bytes = r.picture.Bytes();
        // The dump holds the two pictures back to back, each exactly Bytes() long, in the same
        // layout as the decoded planes.
        ASSERT_EQ(reconBytes.size(), 2 * bytes);
        // Frame n starts at n * bytes in the dump, and its samples are read as little-endian
        // 16-bit values.
        const uint16_t* dumped = reinterpret_cast<const uint16_t*>(reconBytes.data() + size_t(n) * bytes);
        int worst = 0;
        // Walks every sample of all three planes from Luma(), which relies on the planes following
        // each other with no gaps in the caller's buffer.
        for (size_t k = 0; k < bytes / 2; ++k)
            worst = std::max(worst, std::abs(int(dumped[k]) - int(r.picture.Luma()[k])));
        // A difference of at most one level is allowed per sample.
        EXPECT_LE(worst, 1) << "frame " << n;
    }
}

// The lambda names each case Code33, Code36 and so on, instead of a plain index.
INSTANTIATE_TEST_SUITE_P(X264, AvcIntraStreams, ::testing::Values(33, 36, 38, 43),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Code" + std::to_string(info.param);
                         });

// Loads the 38 and 43 fixtures for the tests that switch codes. Decode writes into the fixture's
// single buffer.
class AvcIntraDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTools())
            ORV_ORACLE_MISSING() << "ffmpeg and x264 not on PATH";
        EnsureFixtures();
        m_s38 = LoadStream(38);
        m_s43 = LoadStream(43);
        ASSERT_EQ(m_s38.frames.size(), 2u);
        ASSERT_EQ(m_s43.frames.size(), 2u);
    }
    AvcDecodeResult Decode(AvcIntraDecoder& d, const Bytes& frame, int code) {
        return d.Decode(frame.data(), frame.size(), m_buffer.data(), FrameBuffer, code);
    }
    Stream m_s38, m_s43;
    Buffer m_buffer;
};

TEST_F(AvcIntraDecoderTest, ANewCodeSetsTheDecoderUpAgain) {
    AvcIntraDecoder d;
    // A new decoder reports code 0 until its first successful decode.
    EXPECT_EQ(d.CurrentCode(), 0);
    ASSERT_TRUE(Decode(d, m_s38.frames[0], 38).Ok());
    ASSERT_TRUE(Decode(d, WithoutHeader(m_s38.frames[1]), 38).Ok());
    EXPECT_EQ(d.SetupCount(), 1);
    AvcDecodeResult r = Decode(d, m_s43.frames[0], 43);
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.picture.width, 1280);
    // A different code forces a second setup, even though the decoder object is the same.
    EXPECT_EQ(d.SetupCount(), 2);
    EXPECT_EQ(d.CurrentCode(), 43);
    // Back to the first code: a fresh decoder, so the frame must bring its header again.
    EXPECT_FALSE(Decode(d, WithoutHeader(m_s38.frames[1]), 38).Ok());
    EXPECT_EQ(d.CurrentCode(), 0);
    EXPECT_TRUE(Decode(d, m_s38.frames[1], 38).Ok());
    EXPECT_EQ(d.CurrentCode(), 38);
}

TEST_F(AvcIntraDecoderTest, ThreadsDefaultToTheProcessorCount) {
    // With no argument the thread count follows CountProcessors, and an explicit small count is
    // kept as given.
    EXPECT_EQ(AvcIntraDecoder().Threads(), CountProcessors());
    EXPECT_EQ(AvcIntraDecoder(3).Threads(), 3);
    // A request of 100 comes back as 32.
    EXPECT_EQ(AvcIntraDecoder(100).Threads(), 32);
}

// Damage to the coded picture: each is a failure, the decoder and its code are reset, and the
// next frame, sent with its header as CurrentCode() 0 asks, decodes exactly.
TEST_F(AvcIntraDecoderTest, DamagedFramesFailAndTheNextFrameDecodes) {
    // The headerless second frame of stream 38. Every damaged variant below is derived from it.
    const Bytes good = WithoutHeader(m_s38.frames[1]);
    struct Damage {
        const char* name;
        Bytes frame;
    };
    std::vector<Damage> damages;
    // The coded slices fill only the first part of an AVC-Intra frame; the rest is padding.
    damages.push_back({"header only", Bytes(good.begin(), good.begin() + 600)});
    // 30000 bytes ends partway through the coded data, so the frame's last slice is truncated.
    damages.push_back({"cut inside a slice", Bytes(good.begin(), good.begin() + 30000)});
    // Cuts the frame just before its last type-5 start code, so that slice and everything after it
    // is missing.
    damages.push_back({"last slice missing", Bytes(good.begin(), good.begin() + long(LastSliceStart(good)))});
    Bytes ones = good;
    std::fill(ones.begin() + 12000, ones.begin() + 12400, 0xFF);
    damages.push_back({"run of ones", ones});
    Bytes zeros = good;
    std::fill(zeros.begin() + 40000, zeros.begin() + 41000, 0);
    damages.push_back({"run of zeros", zeros});
    Bytes noise = good;
    // Flips bits with 0x5A in every 97th byte from 12000 to 60000, about 495 bytes in all, all
    // inside the coded part of the frame.
    for (size_t k = 12000; k < 60000; k += 97)
        noise[k] ^= 0x5A;
    damages.push_back({"scattered bit errors", noise});
    // A fixed seed makes the garbage the same on every run.
    std::mt19937 random(9);
    Bytes garbage(200000);
    for (auto& b : garbage)
        b = uint8_t(random());
    damages.push_back({"not H.264", garbage});
    const std::vector<Planes> oracle = OracleDecode(m_s38.frames);
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        // A fresh decoder for each case, set up by the header-bearing first frame, so each case
        // starts from the same state.
        AvcIntraDecoder d;
        ASSERT_TRUE(Decode(d, m_s38.frames[0], 38).Ok());
        AvcDecodeResult r = Decode(d, damage.frame, 38);
        EXPECT_FALSE(r.Ok());
        EXPECT_EQ(d.CurrentCode(), 0);
        // After a failure CurrentCode() is 0, so this picks the full frame with its header, as the
        // decoder then needs.
        const Bytes& next = d.CurrentCode() == 38 ? good : m_s38.frames[1];
        r = Decode(d, next, 38);
        ASSERT_TRUE(r.Ok()) << AvcDecodeStatusText(r.status);
        EXPECT_TRUE(PlanesOf(r.picture) == oracle[1].samples);
        // One setup for the first frame plus one after the reset shows that the failure tore the
        // setup down.
        EXPECT_EQ(d.SetupCount(), 2);
    }
}

TEST_F(AvcIntraDecoderTest, BadArgumentsAndSizesAreRefused) {
    AvcIntraDecoder d;
    const Bytes& f = m_s38.frames[0];
    struct Case {
        const char* name;
        const uint8_t* data;
        size_t size;
        int code;
        AvcDecodeStatus status;
    };
    // Codes 31, 44 and 0 are refused as arguments. A size of 0, or one beyond
    // MaxAvcIntraFrameBytes, is refused as a frame size.
    const Case cases[] = {
        {"no data", nullptr, f.size(), 38, AvcDecodeStatus::BadArguments},
        {"code 31", f.data(), f.size(), 31, AvcDecodeStatus::BadArguments},
        {"code 44", f.data(), f.size(), 44, AvcDecodeStatus::BadArguments},
        {"code 0", f.data(), f.size(), 0, AvcDecodeStatus::BadArguments},
        {"size 0", f.data(), 0, 38, AvcDecodeStatus::BadFrameSize},
        {"size beyond any frame", f.data(), MaxAvcIntraFrameBytes + 1, 38, AvcDecodeStatus::BadFrameSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(d.Decode(c.data, c.size, m_buffer.data(), FrameBuffer, c.code).status, c.status);
        // No refusal may leave the decoder with a code.
        EXPECT_EQ(d.CurrentCode(), 0);
    }
    // A null output pointer is refused even when the frame itself is valid.
    EXPECT_EQ(d.Decode(f.data(), f.size(), nullptr, FrameBuffer, 38).status, AvcDecodeStatus::BadArguments);
}

// A 4:2:2 stream labelled with a 4:2:0 code would be converted with the wrong plane sizes.
TEST_F(AvcIntraDecoderTest, ALayoutOtherThanTheCodesIsRefused) {
    AvcIntraDecoder d;
    // Stream 38 is 4:2:2, so labelling it with code 32 must be refused before any conversion.
    EXPECT_EQ(Decode(d, m_s38.frames[0], 32).status, AvcDecodeStatus::UnsupportedFormat);
    EXPECT_EQ(d.CurrentCode(), 0);
}

// The planes must fit the caller's buffer exactly or not be written at all.
TEST_F(AvcIntraDecoderTest, APictureLargerThanTheOutputIsRefused) {
    AvcIntraDecoder d;
    // The same value as FrameBuffer: 1920*1080 luma samples plus the same count again for the two
    // 4:2:2 chroma planes, at 2 bytes each.
    const size_t need = 1920 * 1080 * 2 * 2;
    // Filled with 0xABCD so that any write by a refused decode would show.
    std::vector<uint16_t> exact(need / 2, 0xABCD);
    const Bytes& f = m_s38.frames[0];
    EXPECT_EQ(d.Decode(f.data(), f.size(), exact.data(), need - 2, 38).status,
              AvcDecodeStatus::PictureTooLarge);
    EXPECT_TRUE(std::all_of(exact.begin(), exact.end(), [](uint16_t v) { return v == 0xABCD; }));
    // One sample short of the picture, which must also be refused.
    std::vector<uint16_t> small(need / 2 - 1);
    EXPECT_EQ(d.Decode(f.data(), f.size(), small.data(), small.size() * 2, 38).status,
              AvcDecodeStatus::PictureTooLarge);
    // Exactly the picture's size is accepted.
    EXPECT_TRUE(d.Decode(f.data(), f.size(), exact.data(), need, 38).Ok());
}

TEST_F(AvcIntraDecoderTest, TheProcessDecoderFollowsTheCode) {
    // The free function uses a decoder shared by the whole process. Starting with a frame that
    // carries its header keeps this test independent of earlier calls.
    ASSERT_TRUE(
        DecodeAvcIntraFrame(m_s43.frames[0].data(), m_s43.frames[0].size(), m_buffer.data(), FrameBuffer, 43)
            .Ok());
    EXPECT_EQ(AvcIntraCurrentCode(), 43);
    const Bytes next = WithoutHeader(m_s43.frames[1]);
    ASSERT_TRUE(DecodeAvcIntraFrame(next.data(), next.size(), m_buffer.data(), FrameBuffer, 43).Ok());
    // A truncated frame resets the shared decoder's code to 0, just as it does for a decoder
    // object.
    EXPECT_FALSE(DecodeAvcIntraFrame(next.data(), 700, m_buffer.data(), FrameBuffer, 43).Ok());
    EXPECT_EQ(AvcIntraCurrentCode(), 0);
}

} // namespace

namespace {

// A 4:0:0 picture (x264's High 10 grey coding) comes out with chroma planes of 512 in the shape the
// code expects, and the luma of libavcodec's own decode.
TEST(AvcIntraGrey, GreyPicturesGetNeutralChromaOfTheCodesShape) {
    // The same tool check as the fixtures, since this test runs ffmpeg and x264 itself.
    if (!HaveTools())
        ORV_ORACLE_MISSING() << "ffmpeg and x264 not on PATH";
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("avc-grey-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string raw = (dir / "g.yuv").string(), out = (dir / "g.264").string();
    ASSERT_EQ(
        RunCommand(
            "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 1 "
            "-pix_fmt gray10le -f rawvideo " +
            raw),
        0);
    // --keyint 1 keeps the single frame intra-coded. The output is a plain 4:0:0 stream rather
    // than an AVC-Intra class.
    ASSERT_EQ(RunCommand("x264 --quiet --no-progress --input-res 1280x720 --input-csp i400 --input-depth 10 "
                         "--output-csp i400 --output-depth 10 --keyint 1 -o " +
                         out + " " + raw + " 2>/dev/null"),
              0);
    const Bytes frame = testtools::ReadBytes(out);
    std::filesystem::remove_all(dir);
    const std::vector<Planes> oracle = OracleDecode({frame});
    ASSERT_EQ(oracle.size(), 1u);
    // The same grey stream is decoded under code 37, which takes half-height chroma (360 rows),
    // and code 43, which takes full-height chroma (720 rows).
    for (int code : {37, 43}) {
        SCOPED_TRACE(code);
        AvcIntraDecoder d;
        Buffer buffer;
        AvcDecodeResult r = d.Decode(frame.data(), frame.size(), buffer.data(), FrameBuffer, code);
        ASSERT_TRUE(r.Ok()) << AvcDecodeStatusText(r.status);
        // For a 4:2:0 code a grey picture is just one with neutral chroma.
        EXPECT_EQ(r.picture.grey, code == 43);
        EXPECT_EQ(r.picture.layout, AvcLayoutOfCode(code));
        EXPECT_EQ(r.picture.ChromaHeight(), code == 43 ? 720 : 360);
        // Only the luma is compared against the oracle, over the first LumaSamples() samples of
        // its output.
        EXPECT_TRUE(std::equal(r.picture.Luma(), r.picture.Luma() + r.picture.LumaSamples(),
                               oracle[0].samples.begin()));
        // Reading 2 * ChromaSamples() from Cb relies on Cr following Cb directly in the buffer.
        // 512 is the midpoint of the 10-bit range.
        EXPECT_TRUE(std::all_of(r.picture.Cb(), r.picture.Cb() + 2 * r.picture.ChromaSamples(),
                                [](uint16_t v) { return v == 512; }));
        // Read in place, the same picture.
        AvcDecodeResult inPlace = d.Decode(frame.data(), frame.size(), code);
        ASSERT_TRUE(inPlace.Ok()) << AvcDecodeStatusText(inPlace.status);
        EXPECT_EQ(inPlace.picture.grey, r.picture.grey);
        EXPECT_EQ(inPlace.picture.layout, r.picture.layout);
        // The in-place decode must match the buffered one sample for sample, including the neutral
        // chroma.
        EXPECT_TRUE(PlanesOf(inPlace.picture) == PlanesOf(r.picture));
    }
}

} // namespace

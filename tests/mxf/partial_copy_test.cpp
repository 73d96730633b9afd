// Clips copied only in part (a card copy interrupted): a file that ends inside its essence opens with
// what it holds. Frames the file holds read as in the whole file; frames past the cut are refused as
// frames past the end are; sound past the cut reads as silence; the log says so once per file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mxf_builder.h"
#include "MxfFile.h"
#include "winapi/debugout.h"

using namespace mxftest;

namespace {

Bytes Cut(Bytes bytes, size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

// Three DIF frames of 2000 bytes (byte i of frame f is (f + i) & 0xFF); the essence ends the file.
Bytes ThreeDifFrames() {
    return DvFile(0x02, 0x05, 2000, 3);
}

// The log lines written while the object lives.
struct LogLines {
    LogLines() {
        winapi::SetDebugOutputHook([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogLines() { winapi::SetDebugOutputHook({}); }
    size_t Count(const std::string& text) const {
        return size_t(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    std::vector<std::string> lines;
};

struct PictureCut {
    const char* name;
    Bytes (*make)();
    size_t drop;                 // bytes cut from the end
    int64_t heldFrames;          // whole frames the cut file holds
    std::vector<DWORD> sizes;    // every frame's size
    std::vector<size_t> offsets; // where each frame starts in the essence
};

class PartialPicture : public ::testing::TestWithParam<PictureCut> {};

TEST_P(PartialPicture, OpensWithTheFramesItHolds) {
    const PictureCut& c = GetParam();
    TempDir dir;
    const Bytes whole = c.make();
    WriteFile(dir / "v.mxf", Cut(whole, c.drop));
    // Cut copies seed the fuzz runs too.
    WriteFile(std::string(ORV_FIXTURE_DIR) + "/mxf-corpus/Cut" + c.name + ".mxf", Cut(whole, c.drop));
    const Bytes essence(whole.end() - std::ptrdiff_t(c.offsets.back() + c.sizes.back()), whole.end());
    LogLines log;
    CMxfFile file;
    ASSERT_EQ(file.Parse(OrvFromUtf8(dir / "v.mxf").c_str(), 1), CMxfFile::ParseVideo)
        << file.GetParseReason();
    EXPECT_TRUE(file.IsEssenceCut());
    EXPECT_EQ(file.GetDuration(), 3); // the clip keeps its length: the host sees the whole clip
    EXPECT_EQ(file.GetHeldFrameCount(), c.heldFrames);
    EXPECT_EQ(log.Count("the essence is cut short"), 1u);
    std::vector<BYTE> frame(4000);
    for (int64_t n = 0; n < 3; ++n) {
        const DWORD got = file.ReadFrame(frame.data(), n, DWORD(frame.size()));
        if (n < c.heldFrames) {
            ASSERT_EQ(got, c.sizes[size_t(n)]) << "frame " << n;
            EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + got,
                                   essence.begin() + std::ptrdiff_t(c.offsets[size_t(n)])))
                << "frame " << n;
        } else {
            EXPECT_EQ(got, 0u) << "frame " << n << " lies past the cut";
        }
    }
    EXPECT_EQ(file.ReadFrame(frame.data(), 3, DWORD(frame.size())), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cuts, PartialPicture, ::testing::Values(
    PictureCut{"DifOneByteShort", ThreeDifFrames, 1, 2, {2000, 2000, 2000}, {0, 2000, 4000}},
    PictureCut{"DifInTheSecondFrame", ThreeDifFrames, 2500, 1, {2000, 2000, 2000}, {0, 2000, 4000}},
    PictureCut{"AvcOneByteShort", ThreeFrameAvcFile, 1, 2, {3000, 2000, 2000}, {0, 3000, 5000}},
    PictureCut{"AvcInTheFirstFrame", ThreeFrameAvcFile, 4500, 0, {3000, 2000, 2000}, {0, 3000, 5000}}),
    [](const ::testing::TestParamInfo<PictureCut>& info) { return std::string(info.param.name); });
// clang-format on

TEST(PartialSound, PastTheCutIsSilence) {
    TempDir dir;
    // 300 samples (sample i = i); the last 50 are not in the copy.
    WriteFile(dir / "a.mxf", Cut(AudioFile(300), 100));
    WriteFile(std::string(ORV_FIXTURE_DIR) + "/mxf-corpus/CutSound.mxf", Cut(AudioFile(300), 100));
    LogLines log;
    CMxfFile file;
    ASSERT_EQ(file.Parse(OrvFromUtf8(dir / "a.mxf").c_str(), 1), CMxfFile::ParseAudio)
        << file.GetParseReason();
    EXPECT_TRUE(file.IsEssenceCut());
    EXPECT_EQ(file.GetAudioDuration(), 300);
    EXPECT_EQ(log.Count("the essence is cut short"), 1u);
    std::vector<BYTE> sound(1000, 0xEE);
    ASSERT_EQ(file.GetMxfAudioL(sound.data(), 1000), 600u);
    for (int i = 0; i < 300; ++i) {
        const int value = sound[size_t(2 * i)] | sound[size_t(2 * i + 1)] << 8;
        EXPECT_EQ(value, i < 250 ? i : 0) << "sample " << i;
    }
    // The sound's end is where it always was.
    EXPECT_EQ(file.GetMxfAudioL(sound.data(), 1000), 0u);
}

// A sound whose length disagrees with its duration is damaged, not cut: no silence is made up for it.
TEST(PartialSound, ALengthThatDisagreesWithTheDurationIsRefused) {
    TempDir dir;
    const Bytes whole = AudioFile(300);
    Bytes longer = whole;
    // The length (0x87 and seven bytes) ends where the samples begin.
    const size_t lengthEnd = whole.size() - 600;
    ASSERT_EQ(whole[lengthEnd - 8], 0x87);
    uint64_t length = 0;
    for (size_t i = lengthEnd - 7; i < lengthEnd; ++i)
        length = length << 8 | longer[i];
    ASSERT_EQ(length, 600u);
    length += 1000; // 1000 bytes more than the file holds and the duration says
    for (size_t i = 0; i < 7; ++i)
        longer[lengthEnd - 1 - i] = uint8_t(length >> (8 * i));
    WriteFile(dir / "a.mxf", longer);
    CMxfFile file;
    EXPECT_EQ(file.Parse(OrvFromUtf8(dir / "a.mxf").c_str(), 1), CMxfFile::ParseFailed);
    EXPECT_EQ(file.GetParseError(), MxfPastEnd);
}

// A copy that ends at its essence's key and length holds nothing of it: refused as before.
TEST(PartialPicture, NothingOfTheEssenceIsRefused) {
    TempDir dir;
    WriteFile(dir / "v.mxf", Cut(ThreeDifFrames(), 6000));
    CMxfFile file;
    EXPECT_EQ(file.Parse(OrvFromUtf8(dir / "v.mxf").c_str(), 1), CMxfFile::ParseFailed);
    EXPECT_EQ(file.GetParseError(), MxfPastEnd);
}

} // namespace

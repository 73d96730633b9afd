// Paths as users name things: multi-byte UTF-8, spaces and both kinds of quote in the card's folder
// and the clip's name reach the converter's log, the AVI beside the clip, its INFO and timecode
// lists and the reference blocks, whose frames play through the codec; a reference path takes 250
// bytes however many characters they make, and a clip one byte over is skipped with the reason.
#include <gtest/gtest.h>

#include <filesystem>

#include "convert_test_support.h"
#include "oracle_skip.h"
#include "ProxyCodec.h"
#include "ReferenceBlock.h"

using namespace converttest;

namespace {

class ConvertOddPaths : public OracleCodecPlaybackTest {
protected:
    // Frame n of the AVI as ffprobe finds it.
    std::vector<uint8_t> AviFrame(const std::string& avi, size_t n) {
        const std::vector<Packet> packets = VideoPackets(avi);
        const std::vector<uint8_t> bytes = ReadBytes(avi);
        if (n >= packets.size() || size_t(packets[n].pos + packets[n].size) > bytes.size())
            return {};
        return std::vector<uint8_t>(bytes.begin() + packets[n].pos,
                                    bytes.begin() + packets[n].pos + packets[n].size);
    }
    // The path in the frame's reference block, or "" when the frame has none.
    std::string ReferencedPath(const std::vector<uint8_t>& frame) {
        if (!IsReferenceFrame(frame.data(), frame.size()))
            return "";
        ReferenceBlockContents block;
        const size_t proxy = GetProxyFrameLength(frame.data(), frame.size());
        return UnpackReferenceBlock(frame.data(), frame.size(), proxy, block) == ReferenceBlockStatus::Ok
                   ? block.path
                   : "";
    }
    static std::string Avi(const CardClip& clip) {
        return clip.video.substr(0, clip.video.size() - 3) + "avi";
    }
    RecordingHost host;
};

TEST_F(ConvertOddPaths, NamesReachTheLogTheAviItsListsAndItsReferences) {
    const std::filesystem::path folder =
        card.Path() / "K\xC3\xA4rte mit Leerzeichen 'eins' \"zwei\" \xE2\x9C\x93";
    ClipSpec wanted;
    wanted.frames = 2;
    wanted.name = "Clip \xC3\xA4 'q' \"d\" \xE6\x97\xA5\xE6\x9C\xAC";
    const CardClip clip = WriteCardClip(folder, wanted);
    ASSERT_TRUE(Convert({clip.video}, host).AllConverted()) << host.log;
    EXPECT_NE(host.log.find(clip.video), std::string::npos) << host.log;
    EXPECT_EQ(host.log.find("could not find the Audio MXF files"), std::string::npos)
        << "the sound files were not found beside the odd name\n"
        << host.log;

    const std::string avi = Avi(clip);
    ASSERT_TRUE(std::filesystem::is_regular_file(avi)) << host.log;
    std::vector<uint8_t> video, audio;
    ASSERT_TRUE(CopyStreams(avi, &video, &audio));
    EXPECT_TRUE(audio == clip.Interleaved());
    // The INFO list's TAPE text and the timecode list's name fields hold the source path's bytes.
    const std::vector<uint8_t> bytes = ReadBytes(avi);
    ASSERT_GT(bytes.size(), 105148u);
    const auto text = [&](size_t at, size_t n) {
        return std::string(bytes.begin() + long(at), bytes.begin() + long(at + n));
    };
    EXPECT_EQ(text(96800, 4), "TAPE");
    EXPECT_EQ(text(96808, clip.video.size() + 1), clip.video + std::string(1, '\0'));
    EXPECT_EQ(text(105060, 40), clip.video.substr(0, 40));

    for (size_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> frame = AviFrame(avi, n);
        EXPECT_EQ(ReferencedPath(frame), clip.video);
        EXPECT_TRUE(Decode(frame, 1920, 1080) == Decode(clip.frames[n], 1920, 1080))
            << "the reference frame does not play as the frame it names";
    }
}

// The card folder is padded with two-byte characters until the clip's path is the given length.
TEST_F(ConvertOddPaths, ReferencePathOf250BytesIsTakenAnd251Skipped) {
    const std::string tail = "/CONTENTS/VIDEO/0001RF.MXF";
    for (const size_t length : {size_t(250), size_t(251)}) {
        SCOPED_TRACE(length);
        const size_t pad = length - card.Path().string().size() - 1 - tail.size();
        std::string name = pad % 2 ? "a" : "";
        while (name.size() < pad)
            name += "\xC3\xBC";
        ClipSpec wanted;
        wanted.frames = 2;
        wanted.sound = false;
        wanted.name = "0001RF";
        const CardClip clip = WriteCardClip(card.Path() / name, wanted);
        ASSERT_EQ(clip.video.size(), length);
        RecordingHost h;
        const ConvertSummary s = Convert({clip.video}, h);
        if (length == 250) {
            ASSERT_TRUE(s.AllConverted()) << h.log;
            const std::vector<uint8_t> frame = AviFrame(Avi(clip), 1);
            EXPECT_EQ(ReferencedPath(frame), clip.video);
            EXPECT_TRUE(Decode(frame, 1920, 1080) == Decode(clip.frames[1], 1920, 1080));
        } else {
            EXPECT_EQ(s.skipped, 1) << h.log;
            EXPECT_NE(
                h.log.find("Skipping this clip: its path is longer than the 250 bytes a reference frame "
                           "can hold; move the clip or make self-contained AVIs\r\n"),
                std::string::npos)
                << h.log;
            EXPECT_FALSE(std::filesystem::exists(Avi(clip)));
        }
    }
}

} // namespace

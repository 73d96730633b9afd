// Reference AVIs played through the codec driver, loaded as an editor loads it: every frame of the
// AVI decodes to the same picture as the MXF frame it points to, decoded directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "oracle_skip.h"
#include "convert_test_support.h"
#include "ProxyCodec.h"
#include "QuenlithSettings.h"
#include "ReferenceBlock.h"
#include "winapi/vfw.h"

using namespace converttest;

namespace {

class ConvertReference : public OracleCodecPlaybackTest {
protected:
    RecordingHost host;
};

// One clip format per case: the format code, the rate numerator (the denominator is picked from it
// below), the UseHalfSizeProxy value, and the full picture size that Decode is asked for.
struct ReferenceCase {
    int format;
    int rateNumerator;
    int halfSize;
    LONG width, height; // the decoded picture
};

TEST_F(ConvertReference, EveryFramePlaysAsTheMxfFrame) {
    // The proxy widths checked below follow from these rows: code 1 at quarter size gives 320 (×4
    // = 1280), code 2 at half size gives 480 (×2 = 960), and code 3 at quarter size gives 360 (×4
    // = 1440).
    const ReferenceCase cases[] = {
        {1, 30000, 0, 1920, 1080}, {2, 60000, 1, 1280, 720}, {3, 25, 0, 1920, 1080}};
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        SetOption("UseHalfSizeProxy", c.halfSize);
        ClipSpec clipSpec;
        clipSpec.format = c.format;
        clipSpec.rateNumerator = c.rateNumerator;
        // Only 25 is used as a whole rate here. The others get 1001 as the denominator, so
        // 30000/1001 ≈ 29.97 and 60000/1001 ≈ 59.94.
        clipSpec.rateDenominator = c.rateNumerator == 25 ? 1 : 1001;
        clipSpec.frames = 5;
        // Each case writes to the same card, so the names 0000RF, 0001RF and 0002RF keep the clips
        // and their AVIs apart.
        clipSpec.name = "000" + std::to_string(i++) + "RF";
        const CardClip clip = WriteCardClip(card.Path(), clipSpec);
        RecordingHost h;
        ASSERT_TRUE(Convert({clip.video}, h).AllConverted()) << h.log;
        EXPECT_EQ(h.log.find("could not be decoded for its proxy picture"), std::string::npos) << h.log;
        // The log names the proxy scale: 1/2 when UseHalfSizeProxy is 1, otherwise 1/4.
        EXPECT_NE(h.log.find(std::string("Making normal Quenlith AVI with 1/") + (c.halfSize ? "2" : "4") +
                             "-size proxy\r\n"),
                  std::string::npos)
            << h.log;
        const std::string avi = clip.video.substr(0, clip.video.size() - 3) + "avi";
        EXPECT_EQ(StreamField(avi, "v:0", "codec_tag_string"), "QNLT");
        const std::vector<Packet> packets = VideoPackets(avi);
        ASSERT_EQ(packets.size(), 5u);
        const std::vector<uint8_t> bytes = ReadBytes(avi);
        for (size_t n = 0; n < packets.size(); ++n) {
            SCOPED_TRACE(n);
            // Packet positions come from ffprobe, so the slice below is bounded against the file's
            // real length first.
            ASSERT_LE(size_t(packets[n].pos + packets[n].size), bytes.size());
            const std::vector<uint8_t> frame(bytes.begin() + packets[n].pos,
                                             bytes.begin() + packets[n].pos + packets[n].size);
            ASSERT_TRUE(IsReferenceFrame(frame.data(), frame.size()));
            const int proxyLength = int(GetProxyFrameLength(frame.data(), frame.size()));
            EXPECT_EQ(GetProxyWidth(frame.data(), frame.size()) * (c.halfSize ? 2 : 4), c.format == 1 ? 1280
                                                                                        : c.format == 3
                                                                                            ? 1440
                                                                                            : 960);
            ReferenceBlockContents block;
            ASSERT_EQ(UnpackReferenceBlock(frame.data(), frame.size(), size_t(proxyLength), block),
                      ReferenceBlockStatus::Ok);
            EXPECT_EQ(block.path, clip.video);
            // The expected offset is the MXF frame's position: 32768 plus n frames of the size of
            // frame n. For example, n = 2 with 144000-byte frames gives 320768. This only holds
            // while all frames are the same length.
            EXPECT_EQ(block.offset, 32768 + n * clip.frames[n].size());
            // The proxy is the picture itself, reduced: the test pattern's colours, not a flat field.
            const int pw = GetProxyWidth(frame.data(), frame.size()),
                      ph = GetProxyHeight(frame.data(), frame.size());
            // 24-bit rows padded to a multiple of 4 bytes: pw = 320 gives 960 bytes a row, and pw
            // = 321 gives (963 + 3) / 4 × 4 = 964.
            std::vector<uint8_t> proxy(size_t((pw * 3 + 3) / 4 * 4) * size_t(ph));
            ASSERT_TRUE(DecodeProxy(proxy.data(), proxy.size(), frame.data(), size_t(proxyLength), 24));
            const auto [lo, hi] = std::minmax_element(proxy.begin(), proxy.end());
            EXPECT_GT(int(*hi) - int(*lo), 100);
            const std::vector<uint8_t> played = Decode(frame, c.width, c.height);
            const std::vector<uint8_t> direct = Decode(clip.frames[n], c.width, c.height);
            // Both decodes are full size, so equality shows that the path and offset in the block
            // led the codec to the frame it names.
            EXPECT_TRUE(played == direct) << "the reference frame decodes to another picture";
        }
    }
}

} // namespace

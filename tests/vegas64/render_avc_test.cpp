// AVC-Intra clips rendered by the render program as a user renders them with "Project Default": each
// x264 stream (scripts/make-avci-fixtures) in a P2-like file, read through the plug-in, rendered to a
// DVCPRO HD clip and compared by ffmpeg with the stream itself, both shown at the P2 picture size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FormatProfile.h"
#include "mxf_builder.h"
#include "oracle_skip.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "vegas64_test_support.h"

namespace {

struct AvcRenderCase {
    int code;
    int rateNumerator, rateDenominator;
};

// The stream of the code as the card's video file (card/CONTENTS/VIDEO/0001AB.MXF); empty when x264's
// stream is missing.
std::string WriteClip(const std::filesystem::path& card, const AvcRenderCase& c, const std::string& stream) {
    const std::vector<uint8_t> bytes = testtools::ReadBytes(stream);
    const std::vector<uint32_t> sizes = vegas64test::PacketSizes(stream);
    if (bytes.empty() || sizes.empty())
        return "";
    std::filesystem::create_directories(card / "CONTENTS" / "VIDEO");
    const MxfFormatLabels& labels = ProfileOf(c.code).mxf;
    const uint32_t height = uint32_t(ProfileOf(c.code).height);
    mxftest::MxfBuilder builder;
    builder.HeaderPartition().Picture(labels.coding[0], labels.coding[1], labels.coding[2], sizes.size(),
                                      c.rateNumerator, c.rateDenominator, height,
                                      height == 1080 ? 1920 : 1280);
    for (uint32_t size : sizes)
        builder.Index(size);
    builder.Essence(mxftest::AvcEssenceKey, bytes);
    const std::string clip = (card / "CONTENTS" / "VIDEO" / "0001AB.MXF").string();
    builder.Save(clip);
    return clip;
}

// The mean PSNR of the luma of the first frames of two files, both scaled to width x height; a
// negative value when ffmpeg found none.
double LumaPsnr(const std::string& a, const std::string& b, int width, int height, int frames) {
    const std::string size = std::to_string(width) + ":" + std::to_string(height);
    const std::string text = testtools::RunCommand(
        "ffmpeg -hide_banner -nostdin -i " + testtools::Quote(a) + " -i " + testtools::Quote(b) +
        " -filter_complex '[0:v]scale=" + size + ",format=yuv422p[x];[1:v]scale=" + size +
        ",format=yuv422p[y];[x][y]psnr' -frames:v " + std::to_string(frames) + " -f null - 2>&1");
    const size_t at = text.find(" y:", text.find("PSNR"));
    if (at == std::string::npos)
        return -1;
    return std::strtod(text.c_str() + at + 3, nullptr);
}

TEST(RenderAvcIntra, EveryCodeRendersAsItsOwnPicture) {
    for (const char* tool : {"ffmpeg", "ffprobe", "x264"})
        if (!testtools::HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    // clang-format off
    const AvcRenderCase cases[] = {
        {32, 30000, 1001}, {33, 25, 1}, {34, 30000, 1001}, {35, 25, 1}, {36, 60000, 1001}, {37, 50, 1},
        {38, 30000, 1001}, {39, 25, 1}, {40, 30000, 1001}, {41, 25, 1}, {42, 60000, 1001}, {43, 50, 1}};
    // clang-format on
    for (const AvcRenderCase& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        testtools::TempFolder folder;
        const std::string stream = vegas64test::AvcFixture(c.code);
        const std::string clip = WriteClip(folder.Path() / "card", c, stream);
        ASSERT_FALSE(clip.empty());
        int status = -1;
        const std::string said = vegas64test::RunRender("--frames 2 " + testtools::Quote(clip) + " " +
                                                            testtools::Quote(folder.File("out/render.mxf")),
                                                        &status);
        ASSERT_EQ(status, 0) << said;
        const std::string rendered = folder.File("out/render/CONTENTS/VIDEO/0001AA.MXF");
        const int height = ProfileOf(c.code).height, width = height == 1080 ? 1920 : 1280;
        // DVCPRO HD keeps the picture well above 30 dB; rows read at the wrong width fall far below.
        const double psnr = LumaPsnr(rendered, stream, width, height, 2);
        EXPECT_GT(psnr, 30.0) << said;
        // The icon too shows the picture, whatever width the plug-in read it at.
        const double difference =
            vegas64test::IconDifference(folder.File("out/render/CONTENTS/ICON/0001AA.bmp"), rendered);
        EXPECT_GE(difference, 0.0);
        EXPECT_LT(difference, 25.0);
    }
}

} // namespace

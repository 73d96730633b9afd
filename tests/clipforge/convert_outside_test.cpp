// MXF files from another writer through the converter: ffmpeg's OP-Atom and OP1a files around its
// own DV frames. As made, each is skipped with the reader's reason and no output is left; with the
// camera's essence key and the duration put in, the AVI carries ffmpeg's frames byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "convert_test_support.h"
#include "oracle_skip.h"
#include "outside_mxf.h"

using namespace converttest;
using testtools::OutsideMxf;

namespace {

class ConvertOutside : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe"})
            if (!HaveTool(tool))
                ORV_ORACLE_MISSING() << tool << " is not on PATH";
        ClearOptionsAndSettings();
        std::filesystem::create_directories(card.Path() / "CONTENTS" / "VIDEO");
    }
    // The file as a clip of the card.
    std::string Place(const OutsideMxf& kind) {
        const std::string made = testtools::OutsideMxfFixture(kind);
        EXPECT_NE(made, "") << kind.name;
        const std::string path =
            (card.Path() / "CONTENTS" / "VIDEO" / (std::string(kind.name) + ".MXF")).string();
        WriteBytes(path, ReadBytes(made));
        return path;
    }
    TempFolder card;
    RecordingHost host;
};

TEST_F(ConvertOutside, AsMadeEachIsSkippedWithTheReason) {
    std::vector<std::string> paths;
    for (const OutsideMxf& kind : testtools::OutsideMxfFiles())
        paths.push_back(Place(kind));
    const ConvertSummary s = Convert(paths, host);
    EXPECT_EQ(s.skipped, int(paths.size())) << host.log;
    EXPECT_EQ(s.converted, 0);
    EXPECT_EQ(s.failed, 0);
    for (const std::string& path : paths)
        EXPECT_NE(host.log.find(path + ": no DV, AVC-Intra or sound essence of a known kind was found\r\n"),
                  std::string::npos)
            << path << "\n"
            << host.log;
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(card.Path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, paths.size()) << "the converter left something behind";
}

TEST_F(ConvertOutside, WithTheCameraKeyAndDurationTheAviHoldsFfmpegsFrames) {
    SetCodecSettings(true, false); // self-contained: the AVI's frames are the clip's own
    for (const OutsideMxf& kind : testtools::OutsideMxfFiles()) {
        if (!kind.picture || std::string(kind.muxer) != "mxf_opatom")
            continue; // only these hold their frames in one clip-wrapped element
        SCOPED_TRACE(kind.name);
        const std::string path = Place(kind);
        ASSERT_TRUE(testtools::GiveP2EssenceKey(path));
        ASSERT_TRUE(testtools::PutDurationInDescriptor(path, 3));
        host.log.clear();
        const ConvertSummary s = Convert({path}, host);
        EXPECT_EQ(s.converted, 1) << host.log;
        const std::string avi = path.substr(0, path.size() - 3) + "avi";
        std::vector<uint8_t> video;
        ASSERT_TRUE(CopyStreams(avi, &video, nullptr)) << host.log;
        EXPECT_TRUE(video == testtools::OutsideMxfFrames(kind)) << host.log;
    }
}

} // namespace

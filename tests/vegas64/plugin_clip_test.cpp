// A P2 clip read through the loaded plug-in's read class as a render's source: its format, its
// pictures widened to 32-bit frames (and stretched to a wider frame), its first sound pair; a file
// that is no MXF file whatever its name is not handed to the plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "PluginClip.h"
#include "PluginModule.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "test_host.h"

namespace {

TEST(PluginClip, ReadsACardsClipAsTheTimelineHoldsIt) {
    testtools::TempFolder folder;
    const std::string card = folder.File("card");
    int status = -1;
    testtools::RunCommand(std::string(MAKE_SAMPLE_CARD_PATH) + " --frames=3 " + testtools::Quote(card),
                          &status);
    ASSERT_EQ(status, 0);
    PluginModule module(QUENLITH_VEGAS64_PATH);
    ASSERT_EQ(module.Error(), "");
    renderhost::PluginClip clip;
    std::string why;
    ASSERT_TRUE(clip.Open(module, vegas64test::PluginClsid, card + "/CONTENTS/VIDEO/0002AA.MXF", why));
    ASSERT_TRUE(clip.Ready()) << why;
    // The sample card's DVCPRO50 clip: 720x576 at 25 frames a second, 16:9.
    const renderhost::VideoFormat& format = clip.Format();
    EXPECT_EQ(format.width, 720);
    EXPECT_EQ(format.height, 576);
    EXPECT_DOUBLE_EQ(format.frameRate, 25.0);
    EXPECT_EQ(format.frames, 3);

    const size_t width = 720, height = 576;
    std::vector<uint8_t> own(width * height * 4);
    ASSERT_FALSE(clip.Picture(0, own.data(), own.size() - 1)); // no room for the frame
    ASSERT_TRUE(clip.Picture(1, own.data(), own.size()));
    for (size_t i = 3; i < own.size(); i += 4)
        ASSERT_EQ(own[i], 0xFF) << "pixel " << i / 4 << " is not opaque";
    EXPECT_GT(std::set<uint8_t>(own.begin(), own.end()).size(), 16u); // the pattern, not a blank

    // Stretched to twice its width: each row's ends are the clip's own, every pixel between the two
    // stored pixels it lies between.
    clip.SetOutputWidth(int(width * 2));
    std::vector<uint8_t> wide(width * 2 * height * 4);
    ASSERT_TRUE(clip.Picture(1, wide.data(), wide.size()));
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* from = own.data() + y * width * 4;
        const uint8_t* to = wide.data() + y * width * 8;
        for (size_t c = 0; c < 4; ++c) {
            ASSERT_EQ(to[c], from[c]) << "row " << y;
            ASSERT_EQ(to[(width * 2 - 1) * 4 + c], from[(width - 1) * 4 + c]) << "row " << y;
        }
        for (size_t x = 1; x + 1 < width * 2; ++x) {
            const size_t left = (x - 1) / 2, right = std::min(left + 1, width - 1);
            for (size_t c = 0; c < 3; ++c)
                ASSERT_TRUE(to[x * 4 + c] >= std::min(from[left * 4 + c], from[right * 4 + c]) &&
                            to[x * 4 + c] <= std::max(from[left * 4 + c], from[right * 4 + c]))
                    << "row " << y << ", pixel " << x;
        }
    }

    std::vector<int16_t> sound(2 * 100);
    EXPECT_EQ(clip.Sound(0, sound.data(), 100), 100);
    EXPECT_TRUE(std::any_of(sound.begin(), sound.end(), [](int16_t s) { return s != 0; }));
}

TEST(PluginClip, AFileThatIsNoMxfFileIsNotTakenWhateverItsName) {
    testtools::TempFolder folder;
    PluginModule module(QUENLITH_VEGAS64_PATH);
    ASSERT_EQ(module.Error(), "");
    std::ofstream(folder.File("text.mxf")) << "not an MXF file\n";
    // An MXF key's start, but under another extension.
    std::ofstream(folder.File("key.bin"), std::ios::binary)
        << std::string("\x06\x0E\x2B\x34\x02\x05\x01\x01", 8);
    for (const std::string name : {"text.mxf", "key.bin", "missing.mxf"}) {
        renderhost::PluginClip clip;
        std::string why;
        EXPECT_FALSE(clip.Open(module, vegas64test::PluginClsid, folder.File(name), why)) << name;
        EXPECT_FALSE(clip.Ready()) << name;
        EXPECT_EQ(why, "") << name;
    }
}

} // namespace

// Slates on the GDI canvas: placement (pen, indent, scaling), black and white only, the copy into
// frames, and the metadata slate of a clip. One slate goes to a PNG for a person to look at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxf_builder.h"
#include "MxfFile.h"
#include "QuenlithSettings.h"
#include "Slate.h"
#include "winapi/png.h"

using namespace mxftest;

namespace {

// A 24-bit frame of the slate, read back top row first as 0/1 per pixel.
struct Picture {
    // Pixels are kept row by row from the top, one entry each, so the pixel at x, y is at y *
    // width + x.
    int width = 0, height = 0;
    std::vector<uint8_t> set; // 1 where the pixel is white

    // x and y must lie inside the picture.
    bool At(int x, int y) const { return set[static_cast<size_t>(y) * width + x] != 0; }
    // Set pixels inside [x0, x1) x [y0, y1).
    int Count(int x0, int y0, int x1, int y1) const {
        // Half-open bounds: Count(0, 0, 2, 1) looks only at (0,0) and (1,0).
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += At(x, y);
        return n;
    }
    // Two pictures are equal only if their sizes and every pixel match.
    bool operator==(const Picture& other) const = default;
};

// Reads the frame as 24-bit rows, so it is used only on slates begun with 24 bits.
Picture Capture(Slate& slate) {
    Picture p;
    p.width = slate.GetWidth();
    p.height = slate.GetHeight();
    // The 0x77 fill is neither black nor white, so any pixel the copy misses fails the check
    // below.
    std::vector<BYTE> frame(slate.FrameBytes(), 0x77);
    EXPECT_TRUE(slate.CopyToFrame(frame.data(), frame.size()));
    const size_t row = DibRowBytes(p.width, 24);
    p.set.resize(static_cast<size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; ++y) {
        // DIB rows run bottom-up, each padded to DibRowBytes, so picture row y comes from frame
        // row height - 1 - y.
        const BYTE* line = &frame[(p.height - 1 - y) * row]; // bottom-up rows
        for (int x = 0; x < p.width; ++x) {
            const BYTE* px = line + 3 * x;
            EXPECT_TRUE((px[0] == 0 && px[1] == 0 && px[2] == 0) ||
                        (px[0] == 255 && px[1] == 255 && px[2] == 255))
                << x << "," << y;
            p.set[static_cast<size_t>(y) * p.width + x] = px[0] != 0;
        }
    }
    return p;
}

// Before Begin the slate is not ready and the line height is the default 20.
TEST(Slate, DefaultsAndScaledPlacement) {
    Slate hd;
    EXPECT_FALSE(hd.IsReady());
    EXPECT_EQ(hd.GetLineHeight(), 20);
    hd.Begin(1920, 1080, 24, nullptr, 0, 0);
    ASSERT_TRUE(hd.IsReady());
    EXPECT_EQ(hd.GetPenX(), 20);
    EXPECT_EQ(hd.GetPenY(), 20);
    int w = static_cast<int>(hd.GetFont().GetTextExtent(_T("W"), VelFont::ExtentWidth));
    int h = static_cast<int>(hd.GetFont().GetTextExtent(_T("W"), VelFont::ExtentHeight));
    EXPECT_GT(h, 10);
    EXPECT_EQ(hd.GetLineHeight(), h);
    EXPECT_EQ(hd.GetLineAdvance(), h);
    // The indent grows with the width and with the glyph width: for w = 20, 1920 * 20 * 144 / 1080
    // / 16 = 320.
    EXPECT_EQ(hd.GetValueIndent(), 1920 * w * 144 / 1080 / 16);

    Slate small;
    small.Begin(1280, 720, 32, nullptr, 0, 0);
    // The default pen of 20 is scaled to 720 lines: 20 * 720 / 1080 = 13.3, truncated to 13.
    EXPECT_EQ(small.GetPenX(), 13);
    EXPECT_EQ(small.GetPenY(), 13);
    // The font is re-made at two thirds of the 1080-line height.
    int h720 = static_cast<int>(small.GetFont().GetTextExtent(_T("W"), VelFont::ExtentHeight));
    EXPECT_NEAR(h720, h * 720 / 1080, 2);
    EXPECT_EQ(small.GetLineHeight(), h720);

    Slate origin;
    // If either origin coordinate is 0, the default origin is used, so x stays 20 and not 100.
    origin.Begin(1920, 1080, 24, nullptr, 100, 0); // one zero: the default origin
    EXPECT_EQ(origin.GetPenX(), 20);
    Slate given;
    // A given origin is scaled by 720/1080 as well: 300 becomes 200 and 150 becomes 100.
    given.Begin(1280, 720, 24, nullptr, 300, 150);
    EXPECT_EQ(given.GetPenX(), 200);
    EXPECT_EQ(given.GetPenY(), 100);
}

TEST(Slate, DrawnOnceAndKept) {
    Slate slate;
    slate.Begin(640, 360, 24, nullptr, 0, 0);
    slate.DrawLine(_T("First"), nullptr, 0);
    Picture before = Capture(slate);
    // Once the slate is drawn, a second Begin at another size changes nothing: the width stays 640
    // and the pixels stay the same.
    slate.Begin(320, 240, 24, nullptr, 0, 0);
    EXPECT_EQ(slate.GetWidth(), 640);
    EXPECT_EQ(Capture(slate), before);
}

TEST(Slate, LinePlacement) {
    Slate slate;
    slate.Begin(1920, 1080, 24, nullptr, 0, 0);
    const int x = slate.GetPenX(), y = slate.GetPenY(), line = slate.GetLineHeight(),
              indent = slate.GetValueIndent();
    // The last argument is the pen's advance, with 0 meaning one line height: here 2 * line, then
    // one line, then 7 pixels.
    slate.DrawLine(_T("Title"), nullptr, 2 * line);
    EXPECT_EQ(slate.GetPenY(), y + 2 * line);
    slate.DrawLine(_T("Name"), _T("Value"), 0);
    EXPECT_EQ(slate.GetPenY(), y + 3 * line);
    slate.DrawLine(_T("Empty"), _T(""), 7);
    EXPECT_EQ(slate.GetPenY(), y + 3 * line + 7);
    Picture p = Capture(slate);
    // Nothing left of or above the pen; every line's ink within its own band.
    EXPECT_EQ(p.Count(0, 0, x - 1, p.height), 0);
    EXPECT_EQ(p.Count(0, 0, p.width, y - 1), 0);
    EXPECT_GT(p.Count(x, y, x + 200, y + line), 0);                // title
    EXPECT_EQ(p.Count(0, y + line + 1, p.width, y + 2 * line), 0); // the empty band of the double advance
    EXPECT_GT(p.Count(x, y + 2 * line, x + indent - 1, y + 3 * line), 0);   // <Name>
    EXPECT_GT(p.Count(x + indent, y + 2 * line, p.width, y + 3 * line), 0); // Value at the indent
    EXPECT_GT(p.Count(x, y + 3 * line, x + indent - 1, y + 4 * line), 0);   // <Empty>
    EXPECT_EQ(p.Count(x + indent, y + 3 * line, p.width, p.height), 0);     // and no value
}

TEST(Slate, LongNamesAreCutInsideTheBrackets) {
    OrvText name(100, 'N');
    Slate cut, expected;
    cut.Begin(1920, 1080, 24, nullptr, 0, 0);
    expected.Begin(1920, 1080, 24, nullptr, 0, 0);
    cut.DrawLine(name.c_str(), _T(""), 0);
    // A 100-character name draws just like a 77-character name in angle brackets with no value, so
    // long names are cut to 77, and an empty value draws nothing.
    expected.DrawLine((_T("<") + OrvText(77, 'N') + _T(">")).c_str(), nullptr, 0);
    EXPECT_EQ(Capture(cut), Capture(expected));
}

TEST(Slate, CopyNeedsRoomAndABitmap) {
    Slate none;
    std::vector<BYTE> frame(64 * 48 * 4);
    // Without Begin, copying fails and DrawLine does nothing, so the pen stays at the default 20.
    EXPECT_FALSE(none.CopyToFrame(frame.data(), frame.size()));
    none.DrawLine(_T("ignored"), nullptr, 0);
    EXPECT_EQ(none.GetPenY(), 20);
    Slate slate;
    slate.Begin(64, 48, 32, nullptr, 0, 0);
    // A 64x48 slate at 32 bits needs 64 * 48 * 4 = 12288 bytes; one byte fewer is refused.
    EXPECT_FALSE(slate.CopyToFrame(frame.data(), frame.size() - 1));
    EXPECT_TRUE(slate.CopyToFrame(frame.data(), frame.size()));
    Slate zero;
    zero.Begin(0, 48, 24, nullptr, 0, 0);
    // A zero width leaves the slate not ready.
    EXPECT_FALSE(zero.IsReady());
}

class MetadataSlate : public ::testing::Test {
protected:
    void SetUp() override {
        // A P2-style layout: the video file under CONTENTS/VIDEO, and clip XML under CONTENTS/CLIP
        // with the same clip name, which supplies the slate's values.
        m_video = m_dir / "CONTENTS/VIDEO/0001AB.MXF";
        WriteFile(m_video, DvFile(0x02, 0x05, 1000, 2));
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><P2Main><ClipContent><ClipName>0001AB</ClipName>"
            "<ClipMetadata><UserClipName>Harbour at dawn</UserClipName><Scenario><SceneNo.>12</SceneNo.>"
            "<TakeNo.>3</TakeNo.></Scenario><Access><CreationDate>2026-12-14T06:00:00+00:00</CreationDate>"
            "</Access></ClipMetadata></ClipContent></P2Main>";
        WriteFile(m_dir / "CONTENTS/CLIP/0001AB.XML", Bytes(xml.begin(), xml.end()));
    }
    TempDir m_dir;
    std::string m_video;
};

TEST_F(MetadataSlate, DrawsTheSettingsFieldsWithClipValues) {
    CMxfFile file(OrvFromUtf8(m_video).c_str());
    std::vector<BYTE> frame(DibRowBytes(1920, 24) * 1080, 0x33);
    // The last argument picks the slate: slate 1 is made and slate 0 is left untouched.
    EXPECT_TRUE(file.DrawMetadataSlate(frame.data(), 1920, 1080, 24, 1));
    ASSERT_TRUE(file.GetSlate(1)->IsReady());
    EXPECT_FALSE(file.GetSlate(0)->IsReady());
    ASSERT_TRUE(winapi::WritePng(std::string(ORV_FIXTURE_DIR) + "/metadata-slate-1080.png", frame.data(),
                                 frame.size(), 1920, 1080, 24));

    // The same slate drawn line by line from the settings and the clip's values.
    QuenlithSettings settings;
    VelFont font = settings.GetSlateFont();
    Slate expected;
    expected.Begin(1920, 1080, 24, &font, settings.GetSlateOriginX(), settings.GetSlateOriginY());
    // The expected slate follows the drawing order the file must use: the title with a double
    // advance, then the seven fields in order, where fields with no value in the XML get an empty
    // value.
    expected.DrawLine(_T("Quenlith MetaData Slate"), nullptr, 2 * expected.GetLineHeight());
    const TCHAR* lines[][2] = {{_T("ProgramName"), _T("")},
                               {_T("UserClipName"), _T("Harbour at dawn")},
                               {_T("SceneNo."), _T("12")},
                               {_T("TakeNo."), _T("3")},
                               {_T("CreationDate"), _T("2026-12-14T06:00:00+00:00")},
                               {_T("StartTimecode"), _T("")},
                               {_T("Pulldown"), _T("")}};
    for (auto& line : lines)
        expected.DrawLine(line[0], line[1], 0);
    std::vector<BYTE> expectedFrame(frame.size());
    ASSERT_TRUE(expected.CopyToFrame(expectedFrame.data(), expectedFrame.size()));
    // The whole frame must match, 0x33 fill included, so the slate covers every byte.
    EXPECT_EQ(frame, expectedFrame);

    // Later frames get the kept slate, whatever they held.
    std::vector<BYTE> next(frame.size(), 0x99);
    // A second frame filled with 0x99 comes out identical to the first, so the kept slate
    // overwrites the frame completely.
    EXPECT_TRUE(file.DrawMetadataSlate(next.data(), 1920, 1080, 24, 1));
    EXPECT_EQ(next, frame);
}

TEST_F(MetadataSlate, LabelsReplaceElementNames) {
    QuenlithSettings settings;
    // A label shows in the brackets in place of the element name.
    Slate labelled, named;
    labelled.Begin(1280, 720, 24, nullptr, 0, 0);
    named.Begin(1280, 720, 24, nullptr, 0, 0);
    // The same value under different bracket text must give different pixels.
    labelled.DrawLine(_T("Scene"), _T("12"), 0);
    named.DrawLine(_T("SceneNo."), _T("12"), 0);
    EXPECT_NE(Capture(labelled), Capture(named));
}

TEST_F(MetadataSlate, FramesOfAnotherSizeAreLeftAlone) {
    CMxfFile file(OrvFromUtf8(m_video).c_str());
    std::vector<BYTE> frame(DibRowBytes(1280, 32) * 720, 0x33);
    EXPECT_TRUE(file.DrawMetadataSlate(frame.data(), 1280, 720, 32, 2));
    std::vector<BYTE> smaller(DibRowBytes(720, 32) * 480, 0x44);
    // Slate 2 was begun at 1280x720, so a 720x480 frame keeps its 0x44 fill, yet the call still
    // returns true.
    EXPECT_TRUE(file.DrawMetadataSlate(smaller.data(), 720, 480, 32, 2));
    EXPECT_EQ(smaller, std::vector<BYTE>(smaller.size(), 0x44));
    // No frame, or an index outside the five slates: nothing drawn, still true.
    CMxfFile other(OrvFromUtf8(m_video).c_str());
    // A null frame returns true without making slate 1.
    EXPECT_TRUE(other.DrawMetadataSlate(nullptr, 1280, 720, 32, 1));
    EXPECT_FALSE(other.GetSlate(1)->IsReady());
    // Slates go from 0 to 4: index 5 draws nothing, returns true, and GetSlate(5) gives null.
    EXPECT_TRUE(other.DrawMetadataSlate(frame.data(), 1280, 720, 32, 5));
    EXPECT_EQ(other.GetSlate(5), nullptr);
}

} // namespace

/*
 * These tests check the essence reader's KLV parsing, frame sizing and file bookkeeping. Each test
 * builds a small KLV file in memory with Klv, Descriptor, PictureFile or SoundFile, writes it to a
 * temporary folder, and passes it to OpenMxfEssence, ReadMxfFrame, MxfFrameData and
 * MxfFrameFormat. The reader keeps state between calls: one picture file and the sound files the
 * tests show it accepting. The Fresh fixture therefore calls CloseMxfEssence before and after each
 * test, and several tests compare OpenDescriptorCount to show that refused or replaced files leave
 * nothing open. BerOf tests ReadBerLength on its own and captures what it prints.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "EssenceReader.h"
#include "fifo_guard.h"
#include "winapi/msgbox.h"

using namespace drivertest;

namespace {

// Builds KLV files item by item, big-endian.
struct Klv {
    // The file under construction; every helper appends to the end, high byte first.
    std::vector<uint8_t> bytes;
    void Put(const uint8_t* p, size_t n) { bytes.insert(bytes.end(), p, p + n); }
    void U8(uint8_t v) { bytes.push_back(v); }
    // U32 is two U16 calls, so U32(0x01020304) appends 01 02 03 04.
    void U16(uint16_t v) { U8(uint8_t(v >> 8)), U8(uint8_t(v)); }
    void U32(uint32_t v) { U16(uint16_t(v >> 16)), U16(uint16_t(v)); }
    // Long-form BER with three length bytes after 0x83, so only the low 24 bits of v are written;
    // Ber4(7) gives 83 00 00 07.
    void Ber4(uint32_t v) { U8(0x83), U8(uint8_t(v >> 16)), U8(uint8_t(v >> 8)), U8(uint8_t(v)); }
    // Long-form BER with eight length bytes after 0x88, for essence lengths that may pass 24 bits.
    void Ber8(uint64_t v) {
        U8(0x88);
        for (int i = 7; i >= 0; --i)
            U8(uint8_t(v >> (8 * i)));
    }
};

// One descriptor entry; Descriptor writes its length as 16 bits, so a value is at most 65535
// bytes.
struct Item {
    uint16_t tag;
    std::vector<uint8_t> value;
};

// Two big-endian 32-bit words, used both for rationals and for single values with a zero second
// word.
std::vector<uint8_t> Words(uint32_t a, uint32_t b) {
    Klv k;
    k.U32(a);
    k.U32(b);
    return k.bytes;
}

// Each item is written as tag, 16-bit length and value, and the whole is wrapped in key plus Ber4
// length; one item with an 8-byte value gives a length of 4 + 8 = 12.
void Descriptor(Klv& file, const uint8_t key[16], const std::vector<Item>& items) {
    Klv value;
    for (const Item& item : items) {
        value.U16(item.tag);
        value.U16(uint16_t(item.value.size()));
        value.Put(item.value.data(), item.value.size());
    }
    file.Put(key, 16);
    file.Ber4(uint32_t(value.bytes.size()));
    file.Put(value.bytes.data(), value.bytes.size());
}

// Key of the leading fill item in PictureFile, so the reader has to step over an item before the
// descriptor.
const uint8_t FillKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02,
                             0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};

// A picture file: a fill item, the descriptor, then the essence element of `length` bytes.
std::vector<uint8_t> PictureFile(int64_t duration, int width, int storedHeight, uint64_t length,
                                 uint8_t label14 = 5, uint32_t rateNumerator = 30000,
                                 uint32_t rateDenominator = 1001) {
    Klv file;
    file.Put(FillKey, 16);
    // Seven zero bytes of fill after a length of 7.
    file.Ber4(7);
    for (int i = 0; i < 7; ++i)
        file.U8(0);
    std::vector<uint8_t> label(16, 0);
    // Byte 14 of this label is what CodingLabelGivesFrameFormat varies to pick the frame format.
    label[13] = 2;
    label[14] = label14;
    Descriptor(file, CdciDescriptorKey,
               {{0x3001, Words(rateNumerator, rateDenominator)},
                {0x3002, Words(uint32_t(uint64_t(duration) >> 32), uint32_t(duration))},
                {0x3201, label},
                {0x3203, Words(uint32_t(width), 0)},
                {0x3202, Words(uint32_t(storedHeight), 0)},
                {0x320E, Words(16, 9)},
                {0x3D01, Words(10, 0)},
                {0x7777, {1, 2, 3}}});
    file.Put(DvDifElementKey, 16);
    // Ber8 lets the essence length go past 24 bits, and RefusedFilesAreClosed overwrites these
    // eight bytes.
    file.Ber8(length);
    file.bytes.resize(file.bytes.size() + size_t(length));
    // Byte i of the essence is i*13+1 taken mod 256 (1, 14, 27, ...), so memcmp can tell one
    // frame's offset from another's.
    for (size_t i = 0; i < size_t(length); ++i)
        file.bytes[file.bytes.size() - size_t(length) + i] = uint8_t(i * 13 + 1);
    return file.bytes;
}

std::vector<uint8_t> SoundFile() {
    Klv file;
    // Duration 10 and rate 48000/1, followed by one sound element of 16016 zero bytes.
    Descriptor(file, Aes3DescriptorKey, {{0x3002, Words(0, 10)}, {0x3001, Words(48000, 1)}});
    file.Put(SoundElementKey, 16);
    file.Ber4(16016);
    file.bytes.resize(file.bytes.size() + 16016);
    return file.bytes;
}

// The bytes go through a real file and descriptor because ReadBerLength reads from an fd; stdout
// is captured so a refusal's message can be compared.
int64_t BerOf(const std::vector<uint8_t>& bytes, std::string& printed) {
    TempFolder folder;
    WriteBytes(folder.File("ber"), bytes);
    int fd = open(folder.File("ber").c_str(), O_RDONLY);
    testing::internal::CaptureStdout();
    int64_t value = ReadBerLength(fd);
    printed = testing::internal::GetCapturedStdout();
    close(fd);
    return value;
}

// The reader's state outlives a test, so closing it on both sides keeps one test's open files out
// of the next.
struct Fresh : testing::Test {
    void SetUp() override { CloseMxfEssence(); }
    void TearDown() override { CloseMxfEssence(); }
    TempFolder folder;
};

} // namespace

// In the 0x88 case, 00 00 00 00 01 A1 7B 00 is 0x01A17B00 = 27360000. 0x91 asks for 17 length
// bytes, and the last case has the top bit set, which puts the value past the int64_t range.
TEST(BerLength, ShortLongAndBrokenForms) {
    struct Case {
        std::vector<uint8_t> bytes;
        int64_t value;
        const char* printed;
    } cases[] = {
        {{0x05}, 5, ""},
        {{0x7F}, 127, ""},
        {{0x83, 0x00, 0x01, 0x00}, 256, ""},
        {{0x88, 0, 0, 0, 0, 0x01, 0xA1, 0x7B, 0x00}, 27360000, ""},
        {{}, -1, "Incomplete BER length in file "},
        {{0x83, 0x00, 0x01}, -1, "Incomplete BER length in file "},
        {{0x91}, -1, "BER length exceeds maximum bytes "},
        // More than eight length bytes cannot be held in 64 bits: refused, not wrapped.
        {{0x89, 1, 0, 0, 0, 0, 0, 0, 0, 0}, -1, "BER length exceeds maximum bytes "},
        {{0x88, 0x80, 0, 0, 0, 0, 0, 0, 0}, -1, "BER length exceeds maximum bytes "},
    };
    for (const Case& c : cases) {
        std::string printed;
        // The byte count in the message shows which case failed.
        EXPECT_EQ(BerOf(c.bytes, printed), c.value) << c.bytes.size();
        EXPECT_EQ(printed, c.printed);
    }
}

// A declared length of 1440500 over 10 frames gives 144050 per frame, rounded down to 144000; bits
// come from tag 0x3D01 and the rate is 30000/1001.
TEST_F(Fresh, PictureEssenceFrameSizeRoundsDownToThousands) {
    WriteBytes(folder.File("a.MXF"), PictureFile(10, 1280, 1080, 1440500));
    MxfEssenceInfo info;
    ASSERT_EQ(OpenMxfEssence(folder.File("a.MXF").c_str(), info), 1);
    EXPECT_EQ(info.frameSize, 144000);
    EXPECT_EQ(info.duration, 10);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 1080);
    EXPECT_EQ(info.bits, 10);
    EXPECT_NEAR(info.rate, 29.97f, 0.01f);
    EXPECT_NEAR(info.aspect, 16.0f / 9.0f, 1e-5f);
    EXPECT_EQ(info.frameFormat, 1);
}

// A card copy cut short inside its essence: the frame size still comes from the declared length, the
// frames the file holds read, those past the cut are refused as frames past the end are.
TEST_F(Fresh, CutCopyOpensWithTheFramesItHolds) {
    std::vector<uint8_t> bytes = PictureFile(10, 1280, 1080, 1440000);
    const std::vector<uint8_t> whole = bytes;
    // Keeps everything before the essence plus 3*144000 + 1000 bytes, so frames 0 to 2 are whole
    // and frame 3 is partial.
    bytes.resize(bytes.size() - 1440000 + 3 * 144000 + 1000); // three frames and a piece of the fourth
    WriteBytes(folder.File("cut.MXF"), bytes);
    MxfEssenceInfo info;
    ASSERT_EQ(OpenMxfEssence(folder.File("cut.MXF").c_str(), info), 1);
    EXPECT_EQ(info.frameSize, 144000);
    EXPECT_EQ(info.duration, 10);
    ASSERT_TRUE(ReadMxfFrame(2, 1280, 1080));
    // The essence element is last, so it starts at the file size minus its length.
    const size_t essence = whole.size() - 1440000;
    EXPECT_EQ(0, std::memcmp(MxfFrameData(), whole.data() + essence + 2 * 144000, 144000));
    // Frame 3 is cut short, 9 lies past the cut, and 10 lies past the declared duration of 10.
    EXPECT_FALSE(ReadMxfFrame(3, 1280, 1080));
    EXPECT_FALSE(ReadMxfFrame(9, 1280, 1080));
    EXPECT_FALSE(ReadMxfFrame(10, 1280, 1080));
}

// The rate is kept as the descriptor gives it, whatever its size: nothing converts it unchecked.
TEST_F(Fresh, AnyRateIsKeptAsGiven) {
    // Covers rates that are huge, near zero, zero, and with a zero denominator, which gives 0.
    struct Case {
        uint32_t numerator, denominator;
        float rate;
    } cases[] = {{2147483647u, 1, 2147483647.0f},
                 {4294967295u, 1, 4294967295.0f},
                 {1, 4294967295u, 0.0f},
                 {0, 1, 0.0f},
                 {25, 0, 0.0f}};
    for (const Case& c : cases) {
        WriteBytes(folder.File("r.MXF"), PictureFile(1, 1280, 1080, 480000, 5, c.numerator, c.denominator));
        MxfEssenceInfo info;
        ASSERT_EQ(OpenMxfEssence(folder.File("r.MXF").c_str(), info), 1)
            << c.numerator << "/" << c.denominator;
        // A relative tolerance plus a small absolute one, so the zero-rate cases still compare.
        EXPECT_NEAR(info.rate, c.rate, c.rate * 1e-6f + 1e-6f) << c.numerator << "/" << c.denominator;
        CloseMxfEssence();
    }
}

// Field heights are doubled (288 to 576, 540 to 1080), a whole 720-line frame stays 720, and an
// impossible height gives 0.
TEST_F(Fresh, StoredFieldHeightsBecomeFrameHeights) {
    struct Case {
        int width, stored, height;
    } cases[] = {{720, 288, 576},
                 {720, 240, 480},
                 {1920, 540, 1080},
                 {1280, 720, 720},
                 // A whole frame's height stored is kept; a height past any picture is not known.
                 {720, 576, 576},
                 {720, 480, 480},
                 {720, 2147483647, 0},
                 {1280, 2147483647, 0}};
    for (const Case& c : cases) {
        WriteBytes(folder.File("b.MXF"), PictureFile(2, c.width, c.stored, 2 * 144000));
        MxfEssenceInfo info;
        ASSERT_EQ(OpenMxfEssence(folder.File("b.MXF").c_str(), info), 1);
        EXPECT_EQ(info.height, c.height) << c.width << "x" << c.stored;
    }
}

// Byte 14 of the coding label maps to the format; 0x40 is not in the map and gives 0.
TEST_F(Fresh, CodingLabelGivesFrameFormat) {
    struct Case {
        uint8_t label14;
        int format;
    } cases[] = {{1, 5}, {2, 9}, {3, 8}, {4, 7}, {5, 1}, {6, 3}, {7, 2}, {8, 4}, {0x40, 0}};
    for (const Case& c : cases) {
        WriteBytes(folder.File("c.MXF"), PictureFile(1, 960, 720, 240000, c.label14));
        MxfEssenceInfo info;
        ASSERT_EQ(OpenMxfEssence(folder.File("c.MXF").c_str(), info), 1);
        EXPECT_EQ(info.frameFormat, c.format) << int(c.label14);
    }
}

// Each case must be refused, and the descriptor count must stay as it was, which shows the reader
// closed whatever it opened.
TEST_F(Fresh, RefusedFilesAreClosed) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> notKlv(64, 0x42);
    std::vector<uint8_t> zeroDuration = PictureFile(0, 1280, 1080, 480000);
    // 999 bytes over 10 frames rounds down to 0 per frame.
    std::vector<uint8_t> tinyEssence = PictureFile(10, 1280, 1080, 999);
    // A descriptor whose length claims far more than any descriptor holds.
    Klv huge;
    huge.Put(CdciDescriptorKey, 16);
    // The length claims 2^40 bytes, but only 100 follow.
    huge.Ber8(1ull << 40);
    huge.bytes.resize(huge.bytes.size() + 100);
    Klv noEssence;
    Descriptor(noEssence, CdciDescriptorKey, {{0x3002, Words(0, 3)}});
    // One frame whose essence claims 2 GB (a copy cut short, were it honest): no DIF frame is that
    // large, so nothing is sized from it.
    std::vector<uint8_t> hugeFrame = PictureFile(1, 1280, 1080, 2000);
    // The eight Ber8 length bytes sit just before the 2000 essence bytes; this writes 0x7FFFFFF0
    // into them, high byte first.
    for (int i = 0; i < 8; ++i)
        hugeFrame[hugeFrame.size() - 2000 - 8 + size_t(i)] = uint8_t(uint64_t(0x7FFFFFF0) >> (56 - 8 * i));
    // 577000 bytes in one frame is one thousand more than the 576000 the largest format in
    // ReadFrameDerivesFormatFromSizeAndRefusesOthers uses.
    std::vector<uint8_t> overLargest = PictureFile(1, 1920, 1080, 577000);
    Case cases[] = {{"not KLV", notKlv},
                    {"zero duration", zeroDuration},
                    {"frames under 1000 bytes", tinyEssence},
                    {"huge descriptor", huge.bytes},
                    {"no essence", noEssence.bytes},
                    {"a 2 GB frame", hugeFrame},
                    {"a frame larger than the largest DIF frame", overLargest},
                    {"empty", {}}};
    int before = OpenDescriptorCount();
    for (const Case& c : cases) {
        WriteBytes(folder.File("d.MXF"), c.bytes);
        MxfEssenceInfo info;
        EXPECT_EQ(OpenMxfEssence(folder.File("d.MXF").c_str(), info), 0) << c.what;
        EXPECT_EQ(OpenDescriptorCount(), before) << c.what;
    }
    MxfEssenceInfo info;
    EXPECT_EQ(OpenMxfEssence(folder.File("missing.MXF").c_str(), info), 0);
    EXPECT_EQ(OpenMxfEssence(nullptr, info), 0);
}

// A FIFO or a folder named like a clip is not walked, and nothing waits on it.
TEST_F(Fresh, OnlyARegularFileIsWalked) {
    // Opening a FIFO for reading blocks until a writer appears, so the reader is checked to return
    // without waiting.
    const std::string fifo = folder.File("0001AA.MXF");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int before = OpenDescriptorCount();
    // The second path is the temporary folder itself.
    for (const std::string& path : {fifo, folder.Path().string()}) {
        MxfEssenceInfo info;
        int result = -1;
        EXPECT_TRUE(testtools::ReturnsWithoutWaitingOn(fifo, [&] {
            result = OpenMxfEssence(path.c_str(), info);
        })) << path;
        EXPECT_EQ(result, 0) << path;
        EXPECT_EQ(OpenDescriptorCount(), before) << path;
    }
}

// The reader keeps one picture file: opening the next closes the one it replaces.
TEST_F(Fresh, NextPictureFileReplacesTheOpenOne) {
    WriteBytes(folder.File("e.MXF"), PictureFile(2, 1280, 1080, 960000));
    int before = OpenDescriptorCount();
    for (int i = 0; i < 5; ++i) {
        MxfEssenceInfo info;
        ASSERT_EQ(OpenMxfEssence(folder.File("e.MXF").c_str(), info), 1);
    }
    // Five opens of the same file leave exactly one more descriptor, the last one.
    EXPECT_EQ(OpenDescriptorCount(), before + 1);
}

TEST_F(Fresh, TwoSoundFilesAreKeptAndAThirdRefused) {
    WriteBytes(folder.File("s.MXF"), SoundFile());
    MxfEssenceInfo info;
    EXPECT_EQ(OpenMxfEssence(folder.File("s.MXF").c_str(), info), 2);
    EXPECT_EQ(OpenMxfEssence(folder.File("s.MXF").c_str(), info), 2);
    int before = OpenDescriptorCount();
    // The third sound file is refused without keeping a descriptor, and the count stays at two.
    EXPECT_EQ(OpenMxfEssence(folder.File("s.MXF").c_str(), info), 0);
    EXPECT_EQ(OpenDescriptorCount(), before);
    EXPECT_EQ(MxfSoundFileCount(), 2);
}

TEST_F(Fresh, ReadFrameFindsFramesByArithmetic) {
    // Three frames of 240000 bytes; frame 2 starts 480000 bytes into the essence.
    std::vector<uint8_t> bytes = PictureFile(3, 1280, 720, 3 * 240000);
    WriteBytes(folder.File("f.MXF"), bytes);
    MxfEssenceInfo info;
    ASSERT_EQ(OpenMxfEssence(folder.File("f.MXF").c_str(), info), 1);
    ASSERT_TRUE(ReadMxfFrame(2, 1280, 720));
    size_t start = bytes.size() - 3 * 240000;
    EXPECT_EQ(std::memcmp(MxfFrameData(), bytes.data() + start + 2 * 240000, 240000), 0);
    EXPECT_EQ(MxfFrameFormat(), 2);
    EXPECT_FALSE(ReadMxfFrame(3, 1280, 720));
    // Index 3 equals the duration, and -1 is negative; both are refused.
    EXPECT_FALSE(ReadMxfFrame(-1, 1280, 720));
}

// The label is the same in every case, so the format comes from width, height and bytes per frame.
TEST_F(Fresh, ReadFrameDerivesFormatFromSizeAndRefusesOthers) {
    struct Case {
        int width, height, frameBytes, format;
    } cases[] = {{1920, 1080, 480000, 1}, {1920, 1080, 576000, 3}, {1280, 720, 240000, 2},
                 {1280, 720, 288000, 4},  {720, 480, 240000, 8},   {720, 480, 120000, 5},
                 {720, 576, 288000, 7},   {720, 576, 144000, 6}};
    for (const Case& c : cases) {
        WriteBytes(folder.File("g.MXF"), PictureFile(1, 1280, 720, uint64_t(c.frameBytes)));
        MxfEssenceInfo info;
        ASSERT_EQ(OpenMxfEssence(folder.File("g.MXF").c_str(), info), 1);
        ASSERT_TRUE(ReadMxfFrame(0, c.width, c.height));
        EXPECT_EQ(MxfFrameFormat(), c.format) << c.width << "x" << c.height << " " << c.frameBytes;
    }
    std::vector<winapi::MessageBoxRequest> boxes;
    // Records the message box instead of showing it and answers IDOK; the previous sink is
    // restored afterwards.
    auto previous = winapi::SetMessageBoxSink([&](const winapi::MessageBoxRequest& r) {
        boxes.push_back(r);
        return IDOK;
    });
    // 640x480 is in no entry of the table above, so the reader shows one message and the format
    // becomes 0.
    ReadMxfFrame(0, 640, 480);
    winapi::SetMessageBoxSink(previous);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "This type MXF is not supported.");
    EXPECT_EQ(boxes[0].caption, "Quenlith Apex");
    EXPECT_TRUE(boxes[0].type & MB_SYSTEMMODAL);
    EXPECT_EQ(MxfFrameFormat(), 0);
}

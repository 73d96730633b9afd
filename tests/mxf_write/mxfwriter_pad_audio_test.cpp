// PadAudio: a sound file that got fewer samples than its header announced ends in silence up to the
// announced length, so its footer finds nothing missing and the file is marked complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "MxfWriter.h"
#include "write_support.h"
#include "winapi/msgbox.h"

using namespace mxfwrite;

namespace {

// The header, samples bytes of 0x55 from the caller, PadAudio, the footer and the mark, all through
// one descriptor as the card writer writes them. Answers whether PadAudio and the footer worked.
bool WritePaddedAudio(const std::string& path, MxfWriter& writer, int64_t duration, int rate, int scale,
                      size_t bytes) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    writer.SetRevision(MxfRevision::CardWriter);
    writer.ClearComplete();
    MxfHeaderSpec headerFields = PictureHeader(1, duration, rate, scale);
    headerFields.audioChannel = 1;
    bool ok = writer.WriteHeader(fd, headerFields);
    std::vector<uint8_t> sound(bytes, 0x55);
    ok = ok && writer.WriteFrame(fd, sound.data(), 0, uint32_t(sound.size()));
    ok = ok && writer.PadAudio(fd);
    ok = ok && writer.WriteFooter(fd, 480000, rate, scale, 1) && writer.MarkComplete(fd);
    return writer.Close(fd) && ok;
}

} // namespace

TEST(PadAudio, FillsWithSilenceToTheAnnouncedLength) {
    struct Case {
        int64_t frames;
        int rate, scale;
        size_t written;   // bytes of sound before PadAudio
        int64_t expected; // the essence bytes the header announces
    };
    // clang-format off
    const Case cases[] = {
        {10, 25, 1, 200, 38400},             // less than one block of silence
        {50, 25, 1, 96000, 192000},          // exactly one block remains
        {60, 25, 1, 0, 230400},              // two whole blocks and a part
        {10, 30000, 1001, 32032, 32032},     // already whole: nothing added
        {101, 30000, 1001, 3, 323522},       // an odd byte written: the rest still comes to the total
    };
    // clang-format on
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const std::string path = folder.File("0001AA01.MXF");
        MxfWriter writer;
        writer.Init(MxfWriter::KindAudio);
        std::vector<std::string> messages;
        auto previous = winapi::SetMessageBoxSink([&](const winapi::MessageBoxRequest& r) {
            messages.push_back(r.text);
            return IDOK;
        });
        EXPECT_TRUE(WritePaddedAudio(path, writer, c.frames, c.rate, c.scale, c.written));
        winapi::SetMessageBoxSink(previous);
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_EQ(writer.GetExpectedEssenceBytes(), c.expected);
        EXPECT_EQ(writer.GetAudioBytesWritten(), c.expected);
        const auto f = ReadBytes(path);
        ASSERT_EQ(f.size(), size_t(MxfWriter::EssenceOffset + c.expected + 224));
        EXPECT_EQ(f[2], 0x2B);
        EXPECT_EQ(BigEndian(f, MxfWriter::EssenceKeyOffset + 17, 7), uint64_t(c.expected));
        const auto essence = f.begin() + MxfWriter::EssenceOffset;
        EXPECT_TRUE(
            std::all_of(essence, essence + std::ptrdiff_t(c.written), [](uint8_t b) { return b == 0x55; }));
        EXPECT_TRUE(std::all_of(essence + std::ptrdiff_t(c.written), essence + std::ptrdiff_t(c.expected),
                                [](uint8_t b) { return b == 0; }));
    }
}

TEST(PadAudio, LeavesVideoAlone) {
    TempFolder folder;
    const std::string path = folder.File("0001AA.MXF");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    MxfWriter writer;
    writer.Init(MxfWriter::KindVideo);
    ASSERT_TRUE(writer.WriteHeader(fd, PictureHeader(1, 2, 30000, 1001)));
    EXPECT_TRUE(writer.PadAudio(fd));
    EXPECT_EQ(writer.GetFilePosition(), MxfWriter::EssenceOffset);
    EXPECT_TRUE(writer.Close(fd));
    EXPECT_EQ(ReadBytes(path).size(), size_t(MxfWriter::EssenceOffset));
}

// A write that fails while padding is reported, and the file is never marked complete.
TEST(PadAudio, FailedWriteIsReported) {
    TempFolder folder;
    const std::string path = folder.File("0001AA02.MXF");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    MxfWriter writer;
    writer.Init(MxfWriter::KindAudio);
    writer.SetRevision(MxfRevision::CardWriter);
    MxfHeaderSpec headerFields = PictureHeader(1, 10, 25, 1);
    headerFields.audioChannel = 2;
    ASSERT_TRUE(writer.WriteHeader(fd, headerFields));
    ASSERT_TRUE(writer.Close(fd));
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(writer.PadAudio(fd));
    EXPECT_FALSE(writer.MarkComplete(fd));
    close(fd);
}

// The card writer's messages are plain OK boxes; the tray program's stay system-modal.
TEST(PadAudio, CardWriterMessagesAreNotSystemModal) {
    for (const MxfRevision revision : {MxfRevision::Camera, MxfRevision::CardWriter}) {
        TempFolder folder;
        const std::string path = folder.File("0001AA00.MXF");
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        MxfWriter writer;
        writer.Init(MxfWriter::KindAudio);
        writer.SetRevision(revision);
        ASSERT_TRUE(writer.WriteHeader(fd, PictureHeader(1, 10, 25, 1)));
        std::vector<winapi::MessageBoxRequest> messages;
        auto previous = winapi::SetMessageBoxSink([&](const winapi::MessageBoxRequest& r) {
            messages.push_back(r);
            return IDOK;
        });
        EXPECT_FALSE(writer.WriteFooter(fd, 480000, 25, 1, 1)); // no sound at all
        winapi::SetMessageBoxSink(previous);
        writer.Close(fd);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "Missing/extra audio samples");
        EXPECT_EQ((messages[0].type & MB_SYSTEMMODAL) != 0, revision == MxfRevision::Camera);
    }
}

// The AVI reader on hand-made files: the header facts, the walk through movi lists and segments,
// the repeat past the end, and the bounds on everything the file claims.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AviReader.h"
#include "CardAudio.h"
#include "avi_builder.h"
#include "fifo_guard.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "sanitized.h"

using namespace avibuild;

namespace {

// Collects what the sound sink hands each of the four channels.
class SoundChannels {
public:
    SoundChannels() {
        m_previous = SetCardAudioWriter([this](int channel, const uint8_t* data, uint32_t bytes) {
            m_channels[size_t(channel)].insert(m_channels[size_t(channel)].end(), data, data + bytes);
        });
    }
    ~SoundChannels() { SetCardAudioWriter(m_previous); }
    const Bytes& operator[](int channel) const { return m_channels[size_t(channel)]; }

private:
    std::array<Bytes, 4> m_channels;
    CardAudioWriter m_previous;
};

class AviReaderTest : public ::testing::Test {
protected:
    ~AviReaderTest() override { AviClose(); }
    int Open(const Bytes& file) {
        testtools::WriteBytes(m_path, file);
        return AviOpen(m_path.c_str(), m_frames, m_second);
    }
    // The next frame as bytes; empty for a 0 answer.
    Bytes Next(size_t bufferSize = 4096) {
        Bytes buffer(bufferSize, 0xAB);
        const DWORD n = AviReadFrame(buffer.data(), buffer.size());
        buffer.resize(n);
        return buffer;
    }

    testtools::TempFolder m_folder;
    std::string m_path = m_folder.File("clip.avi");
    DWORD m_frames = 0;
    int m_second = -1;
};

TEST_F(AviReaderTest, ReadsHeaderFactsAndFramesInOrderThenRepeatsTheLast) {
    ASSERT_EQ(Open(SimpleAvi({.frames = 3, .frameBytes = 1000})), AviOpenOk);
    EXPECT_EQ(m_frames, 3u);
    EXPECT_EQ(m_second, 0);
    EXPECT_EQ(AviGetWidth(), 1440);
    EXPECT_EQ(AviGetHeight(), 1080);
    EXPECT_STREQ(AviVideo().fccHandler, "QNLT");
    EXPECT_STREQ(AviVideo().compression, "QNLT");
    EXPECT_EQ(AviVideo().rate, 25);
    EXPECT_EQ(AviVideo().scale, 1);
    EXPECT_FLOAT_EQ(AviVideo().frameRate, 25.0f);
    EXPECT_FALSE(AviVideo().uncompressed);
    EXPECT_FALSE(AviSound().present);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Next(), Frame(i, 1000)) << i;
    for (int again = 0; again < 3; ++again)
        EXPECT_EQ(Next(), Frame(2, 1000)) << "past the end";
}

TEST_F(AviReaderTest, OdmlCountReplacesTheMainHeaderCount) {
    ASSERT_EQ(Open(SimpleAvi({.frames = 3, .declaredFrames = 9, .odml = true, .odmlFrames = 2})), AviOpenOk);
    EXPECT_EQ(m_frames, 2u);
    EXPECT_EQ(Next(), Frame(0, 1000));
    EXPECT_EQ(Next(), Frame(1, 1000));
    EXPECT_EQ(Next(), Frame(1, 1000)) << "the third frame lies past the declared count";
    ASSERT_EQ(Open(SimpleAvi({.frames = 3, .declaredFrames = 9})), AviOpenOk);
    EXPECT_EQ(m_frames, 9u);
}

TEST_F(AviReaderTest, SoundChunksGoToChannelsOneAndTwoWithSilenceOnThreeAndFour) {
    SoundChannels channels;
    ASSERT_EQ(Open(SimpleAvi({.frames = 2, .soundPairs = 800})), AviOpenOk);
    EXPECT_TRUE(AviSound().present);
    EXPECT_EQ(Next(), Frame(0, 1000));
    EXPECT_EQ(channels[0].size(), 1600u);
    EXPECT_EQ(Next(), Frame(1, 1000));
    const Bytes both = Cat({Sound(0, 800), Sound(1, 800)});
    ASSERT_EQ(channels[0].size(), 3200u);
    for (size_t i = 0; i < 1600; ++i) {
        ASSERT_EQ(channels[0][2 * i], both[4 * i]);
        ASSERT_EQ(channels[0][2 * i + 1], both[4 * i + 1]);
        ASSERT_EQ(channels[1][2 * i], both[4 * i + 2]);
        ASSERT_EQ(channels[1][2 * i + 1], both[4 * i + 3]);
    }
    EXPECT_EQ(channels[2], Bytes(3200, 0));
    EXPECT_EQ(channels[3], Bytes(3200, 0));
}

TEST_F(AviReaderTest, SplitTakesWholeSamplePairsOnly) {
    SoundChannels channels;
    const Bytes chunk = Sound(3, 800);
    SplitAudioToChannels(chunk.data(), 3202); // 800 pairs and half of one more
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(channels[c].size(), 1600u) << c;
}

// Frames of the AVIX segments follow those of the first with no gap; record lists inside movi are
// passed over whole, and other lists between segments' movi lists too.
TEST_F(AviReaderTest, WalksAvixSegmentsAndSkipsRecordLists) {
    const Bytes hdrl =
        List("hdrl", {Avih(4, 960, 720, 500), List("strl", {Strh("vids", "QNLT", 1, 50)}),
                      List("strl", {Strh("auds", "", 1, 48000), SoundStrf(2, 48000, 16)}), Odml(4)});
    const Bytes first = Riff(
        "AVI ", Cat({hdrl,
                     List("movi", {Chunk("00dc", Frame(0, 500)), List("rec ", {Chunk("00dc", Frame(9, 500))}),
                                   Chunk("ix00", Bytes(32, 0))}),
                     Chunk("idx1", Bytes(64, 0))}));
    const Bytes second =
        Riff("AVIX", Cat({Chunk("JUNK", Bytes(12, 0)), List("INFO", {Chunk("ISFT", Bytes(6, 1))}),
                          List("movi", {Chunk("01wb", Sound(1, 10)), Chunk("00db", Frame(1, 500)),
                                        Chunk("00dc", Frame(2, 499))})}));
    const Bytes third = Riff("AVIX", List("movi", {Chunk("00dc", Frame(3, 500))}));
    SoundChannels channels;
    ASSERT_EQ(Open(Cat({first, second, third})), AviOpenOk);
    EXPECT_EQ(m_second, 1);
    EXPECT_EQ(m_frames, 4u);
    EXPECT_EQ(Next(), Frame(0, 500));
    EXPECT_EQ(Next(), Frame(1, 500));
    EXPECT_EQ(channels[0].size(), 20u);
    EXPECT_EQ(Next(), Frame(2, 499));
    EXPECT_EQ(Next(), Frame(3, 500));
    EXPECT_EQ(Next(), Frame(3, 500));
}

TEST_F(AviReaderTest, SegmentThatIsNotAvixEndsReading) {
    const Bytes first = SimpleAvi({.frames = 1, .declaredFrames = 3});
    for (const Bytes& after : {Riff("AVI ", List("movi", {Chunk("00dc", Frame(1, 1000))})),
                               Chunk("JUNK", Bytes(100, 0)), Bytes{}}) {
        ASSERT_EQ(Open(Cat({first, after})), AviOpenOk);
        EXPECT_EQ(Next(), Frame(0, 1000));
        EXPECT_TRUE(Next().empty());
    }
}

TEST_F(AviReaderTest, InterleavedDvFlagFollowsTheLastStreamHeader) {
    const auto avi = [](std::initializer_list<Bytes> strls) {
        Bytes streams;
        for (const Bytes& s : strls)
            streams = Cat({streams, s});
        return Riff("AVI ", Cat({ListOf("hdrl", Cat({Avih(1, 720, 576, 100), streams})),
                                 List("movi", {Chunk("00dc", Frame(0, 100))})}));
    };
    ASSERT_EQ(Open(avi({List("strl", {Strh("iavs", "dvsd", 1, 25)})})), AviOpenOk);
    EXPECT_TRUE(AviIsInterleavedDv());
    ASSERT_EQ(Open(avi({List("strl", {Strh("vids", "dvsd", 1, 25), VideoStrf(720, 576, "dvsd")}),
                        List("strl", {Strh("auds", "", 1, 48000), SoundStrf(2, 48000, 16)})})),
              AviOpenOk);
    EXPECT_FALSE(AviIsInterleavedDv());
}

// A long sound format record keeps its first 20 bytes and leaves the reader where a short one does.
TEST_F(AviReaderTest, LongSoundFormatIsSkippedToItsEnd) {
    const Bytes hdrl =
        List("hdrl", {Avih(1, 720, 576, 100), List("strl", {Strh("vids", "dvsd", 1, 25)}),
                      List("strl", {Strh("auds", "", 1, 48000), SoundStrf(2, 48000, 16, 1, 40)})});
    ASSERT_EQ(Open(Riff("AVI ", Cat({hdrl, List("movi", {Chunk("00dc", Frame(0, 100))})}))), AviOpenOk);
    EXPECT_EQ(AviSound().samplesPerSecond, 48000u);
    EXPECT_EQ(Next(), Frame(0, 100));
}

TEST_F(AviReaderTest, UncompressedVideoDeeperThan24BitsIsRefused) {
    const auto avi = [](const char* handler, const char* compression, uint16_t bits) {
        return Riff(
            "AVI ",
            Cat({List("hdrl", {Avih(1, 64, 64, 100), List("strl", {Strh("vids", handler, 1, 25),
                                                                   VideoStrf(64, 64, compression, bits)})}),
                 List("movi", {Chunk("00db", Frame(0, 100))})}));
    };
    EXPECT_EQ(Open(avi("DIB ", "", 32)), AviOpenUncompressed);
    EXPECT_TRUE(AviVideo().uncompressed);
    EXPECT_EQ(Open(avi("", "", 24)), AviOpenOk);
    EXPECT_EQ(Open(avi("DIB ", "dvsd", 32)), AviOpenOk);
    EXPECT_EQ(Open(avi("QNLT", "QNLT", 32)), AviOpenOk);
}

TEST_F(AviReaderTest, FilesThatAreNoAviOrEndEarlyAreRefused) {
    const Bytes good = SimpleAvi({});
    EXPECT_EQ(Open(Bytes{}), AviOpenNoMovi);
    EXPECT_EQ(Open(Riff("WAVE", Bytes(20, 0))), AviOpenNotAvi);
    EXPECT_EQ(Open(Chunk("JUNK", Bytes(20, 0))), AviOpenNotAvi);
    EXPECT_EQ(Open(Bytes(good.begin(), good.begin() + 150)), AviOpenNoMovi);
    EXPECT_EQ(AviOpen(m_folder.File("missing.avi").c_str(), m_frames, m_second), AviOpenCannotOpen);
    EXPECT_EQ(AviOpen(m_folder.Path().c_str(), m_frames, m_second), AviOpenCannotOpen);
    EXPECT_TRUE(Next().empty()) << "nothing is read after a failed open";
}

TEST_F(AviReaderTest, FifoIsRefusedWithoutWaiting) {
    const std::string fifo = m_folder.File("pipe.avi");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int result = -1;
    EXPECT_TRUE(testtools::ReturnsWithoutWaitingOn(
        fifo, [&] { result = AviOpen(fifo.c_str(), m_frames, m_second); }));
    EXPECT_EQ(result, AviOpenCannotOpen);
}

TEST_F(AviReaderTest, ZeroLengthVideoChunkIsAReadError) {
    const Bytes file = Riff(
        "AVI ",
        Cat({List("hdrl", {Avih(3, 64, 64, 100), List("strl", {Strh("vids", "QNLT", 1, 25)})}),
             List("movi", {Chunk("00dc", Frame(0, 100)), Chunk("00dc", {}), Chunk("00dc", Frame(2, 100))})}));
    ASSERT_EQ(Open(file), AviOpenOk);
    EXPECT_EQ(Next(), Frame(0, 100));
    EXPECT_TRUE(Next().empty());
    EXPECT_EQ(Next(), Frame(2, 100));
}

// The reader never asks to write: a write-protected AVI opens, and the descriptor it holds is
// read-only.
TEST_F(AviReaderTest, OpensReadOnly) {
    testtools::WriteBytes(m_path, SimpleAvi({}));
    ASSERT_EQ(chmod(m_path.c_str(), 0444), 0);
    ASSERT_EQ(AviOpen(m_path.c_str(), m_frames, m_second), AviOpenOk);
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (error || target != std::filesystem::path(m_path))
            continue;
        found = true;
        const int flags = fcntl(std::stoi(entry.path().filename().string()), F_GETFL);
        EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(Next(), Frame(0, 1000));
}

// A frame larger than the buffer is passed over whole: nothing is written past the buffer, the
// call answers 0 and the next frame is read as it stands.
TEST_F(AviReaderTest, FrameLargerThanTheBufferIsPassedOver) {
    const Bytes file =
        Riff("AVI ", Cat({List("hdrl", {Avih(3, 64, 64, 100), List("strl", {Strh("vids", "QNLT", 1, 25)})}),
                          List("movi", {Chunk("00dc", Frame(0, 100)), Chunk("00dc", Frame(1, 300)),
                                        Chunk("00dc", Frame(2, 100))})}));
    ASSERT_EQ(Open(file), AviOpenOk);
    std::vector<uint8_t> buffer(400, 0xAB);
    EXPECT_EQ(AviReadFrame(buffer.data(), 200), 100u);
    EXPECT_EQ(AviReadFrame(buffer.data(), 200), 0u);
    EXPECT_TRUE(std::all_of(buffer.begin() + 200, buffer.end(), [](uint8_t b) { return b == 0xAB; }));
    EXPECT_EQ(AviReadFrame(buffer.data(), 200), 100u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 100), Frame(2, 100));
    // The repeat of the last frame is bounded by the buffer too.
    EXPECT_EQ(AviReadFrame(buffer.data(), 50), 0u);
    EXPECT_TRUE(std::all_of(buffer.begin() + 200, buffer.end(), [](uint8_t b) { return b == 0xAB; }));
}

// Chunks claiming more than the file holds end the reading; nothing is taken from memory for them.
TEST_F(AviReaderTest, ChunksClaimingMoreThanTheFileHoldsEndReading) {
    const Bytes head =
        Cat({List("hdrl", {Avih(3, 64, 64, 100), List("strl", {Strh("vids", "QNLT", 1, 25)}),
                           List("strl", {Strh("auds", "", 1, 48000), SoundStrf(2, 48000, 16)})})});
    SoundChannels channels;
    for (const char* id : {"01wb", "00dc", "JUNK"}) {
        SCOPED_TRACE(id);
        const Bytes movi = Cat({Chunk("00dc", Frame(0, 100)), ChunkClaiming(id, 0xFFFFFFF0u, Sound(0, 16))});
        ASSERT_EQ(Open(Riff("AVI ", Cat({head, ListOf("movi", movi)}))), AviOpenOk);
        EXPECT_EQ(Next(), Frame(0, 100));
        EXPECT_TRUE(Next().empty());
    }
}

// Not in the sanitizer build: its shadow memory needs more address space than the limit leaves.
#ifndef ORV_SANITIZED
// A sound chunk is handed on in pieces: one far larger than the memory the process may still take
// reaches the channels whole, and the frame after it is read. The reading runs in a child process
// whose address space is held to what it already has and 48 MB more.
TEST_F(AviReaderTest, SoundChunkLargerThanFreeMemoryPassesInPieces) {
    constexpr uint32_t SoundBytes = 160u << 20;
    const Bytes head =
        Cat({List("hdrl", {Avih(1, 64, 64, 100), List("strl", {Strh("vids", "QNLT", 1, 25)}),
                           List("strl", {Strh("auds", "", 1, 48000), SoundStrf(2, 48000, 16)})})});
    const Bytes soundHeader = ChunkClaiming("01wb", SoundBytes, {});
    const Bytes frame = Chunk("00dc", Frame(0, 100));
    const uint32_t moviLength = uint32_t(4 + soundHeader.size() + SoundBytes + frame.size());
    const Bytes start = Cat({ChunkClaiming("RIFF", uint32_t(4 + head.size() + 8) + moviLength, {}),
                             {'A', 'V', 'I', ' '},
                             head,
                             ChunkClaiming("LIST", moviLength, {}),
                             {'m', 'o', 'v', 'i'},
                             soundHeader});
    testtools::WriteBytes(m_path, start);
    {
        // The sound itself is a hole: silence that takes no room.
        const int fd = open(m_path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, frame.data(), frame.size(), off_t(start.size()) + SoundBytes),
                  ssize_t(frame.size()));
        close(fd);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0, resident = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            _exit(3);
        std::fclose(statm);
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(48) << 20);
        const rlimit address{limit, limit};
        if (setrlimit(RLIMIT_AS, &address) != 0)
            _exit(4);
        uint64_t channelBytes[4] = {0, 0, 0, 0};
        SetCardAudioWriter(
            [&](int channel, const uint8_t*, uint32_t bytes) { channelBytes[channel] += bytes; });
        DWORD frames = 0;
        int second = 0;
        if (AviOpen(m_path.c_str(), frames, second) != AviOpenOk)
            _exit(5);
        uint8_t buffer[200];
        const DWORD n = AviReadFrame(buffer, sizeof buffer);
        const bool whole = channelBytes[0] == SoundBytes / 2 && channelBytes[3] == SoundBytes / 2;
        _exit(n == 100 && whole ? 0 : n == 100 ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: sound lost, 2: frame not read, 3-5: set-up";
}
#endif

TEST_F(AviReaderTest, TruncatedFrameIsAReadError) {
    const Bytes file = SimpleAvi({.frames = 2});
    ASSERT_EQ(Open(Bytes(file.begin(), file.end() - 10)), AviOpenOk);
    EXPECT_EQ(Next(), Frame(0, 1000));
    EXPECT_TRUE(Next().empty());
}

// Only strl lists are streams: chunks and lists before them take no stream place, so the video
// and sound streams are still read after a JUNK chunk or two.
TEST_F(AviReaderTest, OnlyStrlListsCountAsStreams) {
    const Bytes hdrl =
        List("hdrl", {Avih(1, 1280, 720, 100), Chunk("JUNK", Bytes(20, 0)), List("INFO", {}),
                      List("strl", {Strh("vids", "QNLT", 1001, 60000), VideoStrf(960, 720, "QNLT")}),
                      List("strl", {Strh("auds", "", 1, 44100), SoundStrf(2, 44100, 16)})});
    ASSERT_EQ(Open(Riff("AVI ", Cat({hdrl, List("movi", {Chunk("00dc", Frame(0, 100))})}))),
              AviOpenUnsupportedSound);
    EXPECT_STREQ(AviVideo().fccHandler, "QNLT");
    EXPECT_EQ(AviVideo().rate, 60000);
    EXPECT_EQ(AviSound().samplesPerSecond, 44100u);
}

TEST_F(AviReaderTest, SoundOtherThan48kHz16BitStereoIsRefused) {
    struct Case {
        Bytes format;
        int result;
    };
    const Case cases[] = {
        {SoundStrf(2, 48000, 16), AviOpenOk},
        {SoundStrf(2, 48000, 16, 0xFFFE, 40), AviOpenOk},
        {SoundStrf(2, 44100, 16), AviOpenUnsupportedSound},
        {SoundStrf(1, 48000, 16), AviOpenUnsupportedSound},
        {SoundStrf(2, 48000, 24), AviOpenUnsupportedSound},
        {SoundStrf(2, 48000, 16, 0x55), AviOpenUnsupportedSound},  // compressed
        {SoundStrf(2, 48000, 16, 1, 12), AviOpenUnsupportedSound}, // too short to say its sample size
    };
    for (const Case& c : cases) {
        const Bytes hdrl = List("hdrl", {Avih(1, 720, 576, 100), List("strl", {Strh("vids", "dvsd", 1, 25)}),
                                         List("strl", {Strh("auds", "", 1, 48000), c.format})});
        EXPECT_EQ(Open(Riff("AVI ", Cat({hdrl, List("movi", {Chunk("00dc", Frame(0, 100))})}))), c.result);
    }
    EXPECT_NE(std::string(AviOpenResultText(AviOpenUnsupportedSound)), "");
}

// The sound after the last frame (writers put the end of the sound there, in the same movi list, in
// a later segment, before the index) reaches the sink with the last frame, all of it once; video
// chunks past the declared count are passed over, and no later call adds sound.
TEST_F(AviReaderTest, SoundAfterTheLastFrameComesWithIt) {
    const Bytes hdrl = List("hdrl", {Avih(2, 960, 720, 500), List("strl", {Strh("vids", "QNLT", 1, 50)}),
                                     List("strl", {Strh("auds", "", 1, 48000), SoundStrf(2, 48000, 16)})});
    const Bytes frames = Cat({Chunk("01wb", Sound(0, 10)), Chunk("00dc", Frame(0, 500)),
                              Chunk("01wb", Sound(1, 10)), Chunk("00dc", Frame(1, 500))});
    const Bytes tail = Cat({Chunk("01wb", Sound(2, 7)), Chunk("01wb", Sound(3, 5))});
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"same movi list", Riff("AVI ", Cat({hdrl, ListOf("movi", Cat({frames, tail}))}))},
        {"before the index",
         Riff("AVI ", Cat({hdrl, ListOf("movi", Cat({frames, tail})), Chunk("idx1", Bytes(64, 0))}))},
        {"a frame past the count between",
         Riff("AVI ",
              Cat({hdrl, ListOf("movi", Cat({frames, Chunk("01wb", Sound(2, 7)), Chunk("00dc", Frame(2, 500)),
                                             Chunk("01wb", Sound(3, 5))}))}))},
        {"next segment",
         Cat({Riff("AVI ", Cat({hdrl, ListOf("movi", frames)})), Riff("AVIX", ListOf("movi", tail))})},
    };
    const Bytes all = Cat({Sound(0, 10), Sound(1, 10), Sound(2, 7), Sound(3, 5)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundChannels channels;
        ASSERT_EQ(Open(c.file), AviOpenOk);
        EXPECT_EQ(Next(), Frame(0, 500));
        EXPECT_EQ(channels[0].size(), 20u);
        EXPECT_EQ(Next(), Frame(1, 500));
        EXPECT_EQ(AviLastReadResult(), AviReadOk);
        ASSERT_EQ(channels[1].size(), all.size() / 2);
        for (size_t i = 0; i < all.size() / 4; ++i) {
            ASSERT_EQ(channels[0][2 * i], all[4 * i]) << i;
            ASSERT_EQ(channels[1][2 * i + 1], all[4 * i + 3]) << i;
        }
        EXPECT_EQ(Next(), Frame(1, 500));
        EXPECT_EQ(channels[0].size(), all.size() / 2) << "the repeat adds no sound";
    }
}

// Of two sound streams only the first is the sound: the second's chunks are passed over, and its
// format is not the file's.
TEST_F(AviReaderTest, OnlyTheFirstSoundStreamIsTaken) {
    for (const Bytes& secondFormat : {SoundStrf(2, 48000, 16), SoundStrf(1, 44100, 8)}) {
        const Bytes hdrl = List("hdrl", {Avih(2, 960, 720, 500), List("strl", {Strh("vids", "QNLT", 1, 50)}),
                                         List("strl", {Strh("auds", "", 1, 48000), SoundStrf(2, 48000, 16)}),
                                         List("strl", {Strh("auds", "", 1, 48000), secondFormat})});
        const Bytes movi =
            Cat({Chunk("01wb", Sound(0, 10)), Chunk("02wb", Sound(7, 10)), Chunk("00dc", Frame(0, 500)),
                 Chunk("02wb", Sound(8, 4)), Chunk("01wb", Sound(1, 6)), Chunk("00dc", Frame(1, 500)),
                 Chunk("02wb", Sound(9, 4))});
        SoundChannels channels;
        ASSERT_EQ(Open(Riff("AVI ", Cat({hdrl, ListOf("movi", movi)}))), AviOpenOk);
        EXPECT_EQ(AviSound().channels, 2);
        EXPECT_EQ(AviSound().samplesPerSecond, 48000u);
        EXPECT_EQ(Next(), Frame(0, 500));
        EXPECT_EQ(Next(), Frame(1, 500));
        const Bytes first = Cat({Sound(0, 10), Sound(1, 6)});
        ASSERT_EQ(channels[0].size(), first.size() / 2);
        for (size_t i = 0; i < first.size() / 4; ++i) {
            ASSERT_EQ(channels[0][2 * i + 1], first[4 * i + 1]) << i;
            ASSERT_EQ(channels[1][2 * i], first[4 * i + 2]) << i;
        }
    }
}

// Why a frame could not be had: a file cut inside a chunk, inside the sound after the last frame or
// before its declared frames is cut, every later frame too; an empty frame is unusable and the next
// one is read; a segment that is no OpenDML extension is a bad segment.
TEST_F(AviReaderTest, ReadResultSaysWhyAFrameIsMissing) {
    const Bytes withSound = SimpleAvi({.frames = 2, .soundPairs = 100});
    const Bytes tailSound = Cat({SimpleAvi({.frames = 2, .soundPairs = 10}),
                                 Riff("AVIX", List("movi", {Chunk("01wb", Sound(5, 50))}))});
    const Bytes empty =
        Riff("AVI ", Cat({List("hdrl", {Avih(2, 64, 64, 100), List("strl", {Strh("vids", "QNLT", 1, 25)})}),
                          List("movi", {Chunk("00dc", {}), Chunk("00dc", Frame(1, 100))})}));
    struct Case {
        const char* name;
        Bytes file;
        std::vector<int> results; // per call
    };
    const Case cases[] = {
        {"whole", withSound, {AviReadOk, AviReadOk, AviReadOk}},
        {"cut inside the last frame",
         Bytes(withSound.begin(), withSound.end() - 10),
         {AviReadOk, AviReadCut, AviReadCut}},
        {"cut inside the sound before the last frame",
         Bytes(withSound.begin(), withSound.end() - 1008 - 200),
         {AviReadOk, AviReadCut, AviReadCut}},
        {"cut between chunks before the declared frames",
         SimpleAvi({.frames = 1, .declaredFrames = 2}),
         {AviReadOk, AviReadCut, AviReadCut}},
        {"cut inside the sound after the last frame",
         Bytes(tailSound.begin(), tailSound.end() - 3),
         {AviReadOk, AviReadCut}},
        {"empty frame", empty, {AviReadUnusableFrame, AviReadOk, AviReadOk}},
        {"segment that is no extension",
         Cat({SimpleAvi({.frames = 1, .declaredFrames = 2}), Riff("AVI ", List("movi", {}))}),
         {AviReadOk, AviReadBadSegment}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Open(c.file), AviOpenOk);
        for (size_t i = 0; i < c.results.size(); ++i) {
            const bool got = !Next().empty();
            EXPECT_EQ(AviLastReadResult(), c.results[i]) << "call " << i;
            EXPECT_EQ(got, c.results[i] == AviReadOk) << "call " << i;
        }
    }
    AviClose();
    EXPECT_TRUE(Next().empty());
    EXPECT_EQ(AviLastReadResult(), AviReadNotOpen);
    EXPECT_STREQ(AviReadResultText(AviReadOk), "");
    EXPECT_STRNE(AviReadResultText(AviReadCut), "");
}

// With no frame there is no last frame to repeat: the open says so.
TEST_F(AviReaderTest, ZeroFrameAviIsRefused) {
    EXPECT_EQ(Open(SimpleAvi({.frames = 0, .frameBytes = 100})), AviOpenNoFrames);
    EXPECT_TRUE(Next().empty());
    EXPECT_EQ(Open(SimpleAvi({.frames = 1, .odml = true, .odmlFrames = 0})), AviOpenNoFrames);
}

} // namespace

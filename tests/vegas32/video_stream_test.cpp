// The 32-bit plug-in's video stream with a stand-in read file: DIF clips written by the MXF writer
// from ffmpeg's frames, decoded through the codec driver loaded as the platform loads it, against
// the engine's own decode; formats and records, pulldown clips, slates, the DV decoder, the mends
// and damaged files.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <thread>

#include "ClipLimits.h"
#include "ClipXmlPath.h"
#include "EssenceReader.h"
#include "damaged_clip.h"
#include "video_test_support.h"
#include "winapi/debugout.h"

using namespace vegas32test;

// Every DIF code at every divisor gives the codec's own picture of the frame the file holds.
TEST_F(VideoStream, FramesAtEachDivisorEqualTheCodecsDecode) {
    for (int code : {1, 2, 3, 4, 7, 8, 9, 10}) {
        SCOPED_TRACE(code);
        auto clip = MakeClip(code, 3, ClipXml("", "16:9"));
        ASSERT_TRUE(clip);
        Stream stream(clip->video);
        ASSERT_EQ(stream.opened, S_OK);
        const BITMAPINFOHEADER input = stream.Input();
        EXPECT_EQ(input.biCompression, QNLT);
        for (double scale : {1.0, 0.5, 0.25}) {
            ASSERT_EQ(stream.s->SetScale(scale), S_OK);
            double got = 0;
            ASSERT_EQ(stream.s->GetScale(&got), S_OK);
            EXPECT_EQ(got, scale);
            auto frame = stream.Read(1);
            ASSERT_TRUE(frame) << scale;
            const auto divisor = LONG(std::lround(1 / scale));
            EXPECT_EQ(frame->first.biWidth, input.biWidth / divisor);
            EXPECT_EQ(frame->first.biHeight, input.biHeight / divisor);
            EXPECT_EQ(frame->first.biBitCount, 24);
            EXPECT_TRUE(frame->second == EngineDecode(clip->frames[1], input.biHeight, frame->first))
                << "scale " << scale;
        }
    }
}

// The input format, output depth and the 64-byte record of each kind of clip.
TEST_F(VideoStream, FormatsAndRecords) {
    struct Case {
        int code;
        int native;
        std::optional<std::string> xml;
        LONG width, height;
        int fieldOrder;
        double aspect;
    } cases[] = {
        {1, 0, ClipXml("", "16:9"), 1920, 1080, 1, 1.0},
        {1, 1, ClipXml("", "16:9"), 1280, 1080, 1, 1.5},
        {3, 1, ClipXml("", "16:9"), 1440, 1080, 1, double(4.0f / 3.0f)},
        {2, 1, ClipXml("", "16:9"), 960, 720, 0, double(4.0f / 3.0f)},
        {4, 0, std::nullopt, 1280, 720, 0, 1.0},
        {7, 0, ClipXml("", "16:9"), 720, 576, 2, 1.4568},
        {7, 0, ClipXml("", "4:3"), 720, 576, 2, 1.0926},
        {8, 0, ClipXml("", "4:3"), 720, 480, 2, 0.9091},
        {9, 0, std::nullopt, 720, 576, 0, 1.4568},
        {10, 0, std::nullopt, 720, 480, 0, 1.2121},
        {10, 0, ClipXml("", ""), 720, 480, 2, 0.9091},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.xml ? " with clip XML" : " without") + " native " +
                     std::to_string(c.native));
        SaveSettings(c.native, 0);
        auto clip = MakeClip(c.code, 3, c.xml);
        ASSERT_TRUE(clip);
        Stream stream(clip->video);
        ASSERT_EQ(stream.opened, S_OK);
        BITMAPINFOHEADER input{};
        LONG bytes = 0;
        ASSERT_EQ(stream.s->GetFormat(&input, sizeof input, &bytes, nullptr, 0, nullptr), S_OK);
        EXPECT_EQ(bytes, 40);
        EXPECT_EQ(input.biWidth, c.width);
        EXPECT_EQ(input.biHeight, c.height);
        EXPECT_EQ(input.biBitCount, 24);
        EXPECT_EQ(input.biPlanes, 1);
        EXPECT_EQ(input.biSizeImage, DWORD(clip->frames[0].size()));
        EXPECT_EQ(input.biXPelsPerMeter, 10000);
        const Stream::Record r = stream.GetRecord();
        EXPECT_EQ(r.size, 64);
        EXPECT_EQ(r.minusOne, -1);
        EXPECT_EQ(r.zero, 0);
        EXPECT_EQ(r.fieldOrder, c.fieldOrder);
        EXPECT_DOUBLE_EQ(r.rate, double(float(RateOf(c.code).numerator) / float(RateOf(c.code).denominator)));
        EXPECT_DOUBLE_EQ(r.aspect, c.aspect);
        LONGLONG count = 0;
        ASSERT_EQ(stream.s->GetFrameCount(&count), S_OK);
        EXPECT_EQ(count, 3);
        // Too little room for either part.
        EXPECT_EQ(stream.s->GetFormat(&input, 39, &bytes, nullptr, 0, nullptr), E_OUTOFMEMORY);
        BYTE record[64];
        EXPECT_EQ(stream.s->GetFormat(nullptr, 0, nullptr, record, 63, nullptr), E_OUTOFMEMORY);
    }
}

// Pulldown clips are shown at their native rate: a 720/59.94p clip of 100 frames with "2:3" shows
// 40 frames at 23.976 (host frame 3 is file frame 7); a 1080/59.94i clip with "2:3:3:2" 0.8 of its
// frames (host frames 0 to 3 are file frames 0, 1, 3, 4); a 720/50p clip with "2:2" half of its
// frames at 25. Each picture is the codec's decode of the file frame it maps to; the clip's three
// pictures repeat, so the frame a wrong mapping would read shows another picture.
TEST_F(VideoStream, PulldownRateCountAndFrameMapping) {
    struct Case {
        int code;
        int frames;
        const char* pulldown;
        LONGLONG count;
        double rate;
        std::vector<std::pair<int, int>> hostToFile;
        const char16_t* text;
    } cases[] = {
        {2, 100, "2:3", 40, 23.976, {{0, 0}, {1, 2}, {3, 7}}, u"1280x720, 2:3 P/D"},
        {1, 10, "2:3:3:2", 8, 23.976, {{0, 0}, {1, 1}, {2, 3}, {3, 4}}, u"1920x1080, 24PA"},
        {4, 10, "2:2", 5, 25.0, {{2, 4}}, u"1280x720, 2:2 P/D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pulldown);
        auto clip = MakeClip(c.code, c.frames, ClipXml(c.pulldown, "16:9"));
        ASSERT_TRUE(clip);
        Stream stream(clip->video);
        const BITMAPINFOHEADER input = stream.Input();
        LONGLONG count = 0;
        double rate = 0;
        ASSERT_EQ(stream.s->GetFrameCount(&count), S_OK);
        ASSERT_EQ(stream.s->GetFrameRate(&rate), S_OK);
        EXPECT_EQ(count, c.count);
        EXPECT_NEAR(rate, c.rate, 0.0005);
        EXPECT_EQ(stream.GetRecord().fieldOrder, 0);
        for (const auto& [host, file] : c.hostToFile) {
            auto frame = stream.Read(host);
            ASSERT_TRUE(frame) << host;
            const std::vector<uint8_t> expected =
                EngineDecode(clip->frames[size_t(file)], input.biHeight, frame->first);
            if (host != file) {
                ASSERT_NE(expected, EngineDecode(clip->frames[size_t(host)], input.biHeight, frame->first));
            }
            EXPECT_TRUE(frame->second == expected) << "host frame " << host;
        }
        char16_t text[64];
        ASSERT_EQ(stream.s->GetVideoDescription(text, 64, 2), S_OK);
        EXPECT_EQ(std::u16string(text), c.text);
        // Past the end nothing is delivered.
        HRESULT past = S_OK;
        EXPECT_FALSE(stream.Read(c.count, &past));
        EXPECT_EQ(past, S_FALSE);
    }
}

// A request with flag 2 delivers nothing; the stream's texts of each kind.
TEST_F(VideoStream, FlagTwoAndTexts) {
    auto clip = MakeClip(1, 3, ClipXml("", "16:9"));
    ASSERT_TRUE(clip);
    Stream stream(clip->video);
    Delivered d;
    EXPECT_EQ(d.From(stream.s, 0, 2), S_FALSE);
    EXPECT_EQ(d.buffer, nullptr);
    EXPECT_EQ(d.position, 0);
    struct Text {
        LONG kind;
        HRESULT result;
        const char16_t* text;
    } texts[] = {{1, S_OK, u"Orvane Quenlith Apex 1.3.2"},
                 {2, S_OK, u"1920x1080"},
                 {3, S_OK, u"49766 Bytes/Sec"},
                 {4, S_FALSE, u""}};
    for (const Text& t : texts) {
        char16_t text[64] = u"x";
        EXPECT_EQ(stream.s->GetVideoDescription(text, 64, t.kind), t.result) << t.kind;
        EXPECT_EQ(std::u16string(text), t.text) << t.kind;
    }
}

// "SlateFlag" 2 puts the slate at host frame 1 (frame 0 is real); a clip with "OffsetInShot" 12
// shows no slate.
TEST_F(VideoStream, SlateFrames) {
    auto clip = MakeClip(8, 3, ClipXml("", "16:9"));
    ASSERT_TRUE(clip);
    struct Case {
        int flag;
        const char* offset;
        int slateAt; // -1: none
    } cases[] = {{2, "", 1}, {1, "0", 0}, {2, "12", -1}, {0, "", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flag) + " offset " + c.offset);
        SaveSettings(0, c.flag);
        Stream stream(clip->video);
        stream.owner.values["OffsetInShot"] = c.offset;
        const BITMAPINFOHEADER input = stream.Input();
        for (int host = 0; host < 2; ++host) {
            auto frame = stream.Read(host);
            ASSERT_TRUE(frame);
            const bool slate =
                frame->second == std::vector<uint8_t>(frame->second.size(), FakeOwner::SlateGrey);
            EXPECT_EQ(slate, host == c.slateAt) << host;
            if (!slate) {
                EXPECT_TRUE(frame->second ==
                            EngineDecode(clip->frames[size_t(host)], input.biHeight, frame->first));
            }
        }
        // The slate of the full-size picture; at half size another one.
        EXPECT_EQ(stream.owner.slates, c.slateAt < 0 ? std::vector<int>{} : std::vector<int>{1});
        if (c.slateAt >= 0) {
            ASSERT_EQ(stream.s->SetScale(0.5), S_OK);
            auto half = stream.Read(c.slateAt);
            ASSERT_TRUE(half);
            EXPECT_EQ(half->first.biWidth, 360);
            EXPECT_EQ(stream.owner.slates, (std::vector<int>{1, 2}));
        }
    }
}

// A frame whose first byte is not a DIF header's is refused, with the message once.
TEST_F(VideoStream, NonDifFrameIsRefused) {
    auto clip = MakeClip(8, 3, ClipXml("", "16:9"));
    ASSERT_TRUE(clip);
    {
        std::vector<uint8_t> bytes = ReadBytes(clip->video);
        bytes[32768 + clip->frames[0].size()] = 0x3F;
        WriteBytes(clip->video, bytes);
    }
    Boxes boxes;
    Stream stream(clip->video);
    HRESULT result = S_OK;
    EXPECT_FALSE(stream.Read(1, &result));
    EXPECT_EQ(result, S_FALSE);
    EXPECT_FALSE(stream.Read(1, &result));
    EXPECT_TRUE(boxes.Has("Bad compressed block? width = 720, height = 480, data = 3F, 00, ixFrame = 1"));
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(stream.Read(0));
}

// 0.5 and 0.25 are refused for IEC DV 625/50, other scales for every clip.
TEST_F(VideoStream, ScaleRefusals) {
    auto dv = MakeClip(6, 3, ClipXml("", "16:9"));
    ASSERT_TRUE(dv);
    Stream stream(dv->video);
    const BITMAPINFOHEADER input = stream.Input();
    EXPECT_EQ(input.biCompression, DVSD);
    EXPECT_EQ(stream.s->SetScale(0.5), S_FALSE);
    EXPECT_EQ(stream.s->SetScale(0.25), S_FALSE);
    double scale = 0;
    ASSERT_EQ(stream.s->GetScale(&scale), S_OK);
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(stream.GetRecord().aspect, 1.4568);

    auto clip = MakeClip(7, 3, ClipXml("", "16:9"));
    ASSERT_TRUE(clip);
    Stream other(clip->video);
    other.Input();
    for (double refused : {0.0, 0.3, 2.0, -1.0})
        EXPECT_EQ(other.s->SetScale(refused), S_FALSE) << refused;
    ASSERT_EQ(other.s->GetScale(&scale), S_OK);
    EXPECT_EQ(scale, 1.0);
    auto frame = other.Read(0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->first.biWidth, 720);
}

// IEC DV 625/50 goes to the system's DV decoder: without one the read fails with its message; with
// one registered the frames go to it, with a 32-bit picture.
TEST_F(VideoStream, DvDecoder) {
    auto clip = MakeClip(6, 3, ClipXml("", "16:9"));
    ASSERT_TRUE(clip);
    vegas32::CloseDecoders();
    {
        Boxes boxes;
        Stream stream(clip->video);
        HRESULT result = S_OK;
        EXPECT_FALSE(stream.Read(0, &result));
        EXPECT_EQ(result, S_FALSE);
        EXPECT_TRUE(boxes.Has("Could not find DV-PAL Codec\nContact Orvane support", vegas32::CodecCaption));
    }
    vegas32::CloseDecoders();
    ASSERT_TRUE(winapi::InstallDriver("vidc", "dvsd", DV_TEST_DRIVER_PATH));
    testtools::AtExit removeDriver([] {
        vegas32::CloseDecoders();
        winapi::InstallDriver("vidc", "dvsd", "");
    });
    // The stand-in stays loaded once a test has opened it: what it saw before counts for nothing here.
    using SeenFunction = void (*)(int*, int*, BITMAPINFOHEADER*, unsigned char*);
    int beginsBefore = 0, decompressesBefore = 0;
    if (void* loaded = dlopen(DV_TEST_DRIVER_PATH, RTLD_NOW | RTLD_NOLOAD)) {
        BITMAPINFOHEADER ignored{};
        unsigned char bytes[16];
        reinterpret_cast<SeenFunction>(dlsym(loaded, "DvTestDriverSeen"))(&beginsBefore, &decompressesBefore,
                                                                          &ignored, bytes);
        dlclose(loaded);
    }
    {
        Stream stream(clip->video);
        auto frame = stream.Read(2);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->first.biBitCount, 32);
        EXPECT_EQ(frame->first.biSizeImage, 720u * 576u * 4u);
        EXPECT_EQ(frame->second, std::vector<uint8_t>(frame->second.size(), 0x42));
        ASSERT_TRUE(stream.Read(1));
        void* driver = dlopen(DV_TEST_DRIVER_PATH, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(driver, nullptr);
        auto seen = reinterpret_cast<SeenFunction>(dlsym(driver, "DvTestDriverSeen"));
        ASSERT_NE(seen, nullptr);
        int begins = 0, decompresses = 0;
        BITMAPINFOHEADER output{};
        unsigned char first[16];
        seen(&begins, &decompresses, &output, first);
        dlclose(driver);
        EXPECT_EQ(begins - beginsBefore, 1);
        EXPECT_EQ(decompresses - decompressesBefore, 2);
        EXPECT_EQ(output.biBitCount, 32);
        EXPECT_EQ(0, std::memcmp(first, clip->frames[1].data(), 16));
    }
}

// Without the codec driver in the driver table a frame cannot be decoded: the read fails with the
// codec's message, shown once the decoders' lock and the stream's mutex are free (other clips decode
// on while it waits for the user), and once however often the stream's reads fail.
TEST_F(VideoStream, NoCodecDriver) {
    auto clip = MakeClip(8, 3, ClipXml("", "16:9"));
    ASSERT_TRUE(clip);
    vegas32::CloseDecoders();
    ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", ""));
    testtools::AtExit restore([] {
        vegas32::CloseDecoders();
        winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH);
    });
    Boxes boxes;
    Stream stream(clip->video);
    AsksDuringBoxes asks;
    std::vector<bool> decodersFree, streamFree;
    winapi::SetMessageBoxSink([&](const winapi::MessageBoxRequest& r) {
        boxes.shown.push_back(r);
        decodersFree.push_back(asks.Free([] { vegas32::CloseDecoders(); }));
        streamFree.push_back(asks.Free([&] {
            double rate = 0;
            return stream.s->GetFrameRate(&rate);
        }));
        return IDOK;
    });
    for (LONGLONG frame : {0, 1, 2, 0}) {
        HRESULT result = S_OK;
        EXPECT_FALSE(stream.Read(frame, &result));
        EXPECT_EQ(result, S_FALSE);
    }
    EXPECT_TRUE(boxes.Has("Could not find Quenlith Codec\nQuenlith not installed?", vegas32::CodecCaption));
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(decodersFree, std::vector<bool>(boxes.shown.size(), true));
    EXPECT_EQ(streamFree, std::vector<bool>(boxes.shown.size(), true));
}

// Opening the process's decoders may load and start the codec, which can stop there on a box of its
// own (a worker thread that would not start) until the user answers. Meanwhile a clip whose decoder
// is already begun decodes on: the open holds no lock its decodes need. Here the DV decoder is
// begun, the Quenlith codec is missing at first, and the open of the one then installed is held.
TEST_F(VideoStream, DecodesGoOnWhileADecoderOpenWaits) {
    auto dvClip = MakeClip(6, 3, ClipXml("", "16:9"));
    auto qnltClip = MakeClip(8, 3, ClipXml("", "16:9"));
    ASSERT_TRUE(dvClip && qnltClip);
    vegas32::CloseDecoders();
    ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", ""));
    ASSERT_TRUE(winapi::InstallDriver("vidc", "dvsd", DV_TEST_DRIVER_PATH));
    void* driver = dlopen(DV_TEST_DRIVER_PATH, RTLD_NOW);
    ASSERT_NE(driver, nullptr);
    auto hold = reinterpret_cast<void (*)(bool)>(dlsym(driver, "DvTestDriverHoldOpens"));
    auto held = reinterpret_cast<bool (*)(int)>(dlsym(driver, "DvTestDriverOpenHeld"));
    ASSERT_TRUE(hold && held);
    testtools::AtExit restore([&] {
        hold(false);
        vegas32::CloseDecoders();
        winapi::InstallDriver("vidc", "dvsd", "");
        winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH);
        dlclose(driver);
    });
    Boxes boxes;
    Stream dv(dvClip->video);
    ASSERT_TRUE(dv.Read(0));

    // The stand-in answers for QNLT too: its open is the one held.
    ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", DV_TEST_DRIVER_PATH));
    hold(true);
    Stream qnlt(qnltClip->video);
    std::thread opener([&] { EXPECT_TRUE(qnlt.Read(0)); });
    const bool openHeld = held(10000);
    EXPECT_TRUE(openHeld);
    bool decoded = false;
    {
        AsksDuringBoxes asks;
        EXPECT_TRUE(asks.Free([&] { decoded = dv.Read(1).has_value(); })) << "a decode waited for the open";
        hold(false);
    }
    opener.join();
    EXPECT_TRUE(decoded);
    EXPECT_TRUE(boxes.shown.empty());
}

// A seek that fails ends the read: nothing is read from where the input happens to stand. Its boxes
// come once the stream's mutex is free, and only for the stream's first failed seek.
TEST_F(VideoStream, FailedSeekEndsTheRead) {
    auto clip = MakeClip(8, 3, ClipXml("", "16:9"));
    ASSERT_TRUE(clip);
    Boxes boxes;
    Stream stream(clip->video);
    ASSERT_TRUE(stream.Read(1));
    ASSERT_EQ(stream.s->CloseInput(), S_OK);
    AsksDuringBoxes asks;
    std::vector<bool> streamFree;
    winapi::SetMessageBoxSink([&](const winapi::MessageBoxRequest& r) {
        boxes.shown.push_back(r);
        streamFree.push_back(asks.Free([&] {
            LONGLONG count = 0;
            return stream.s->GetFrameCount(&count);
        }));
        return IDOK;
    });
    for (int read = 0; read < 3; ++read) {
        HRESULT result = S_OK;
        EXPECT_FALSE(stream.Read(1, &result));
        EXPECT_EQ(result, S_FALSE);
    }
    // The seek's own text and "ixFrame = ..." are once-messages: the first of them is shown.
    EXPECT_TRUE(boxes.Has("Bad file seek? m_hFile = -1"));
    EXPECT_EQ(std::count_if(boxes.shown.begin(), boxes.shown.end(),
                            [](const winapi::MessageBoxRequest& r) { return r.text == "Bad file seek"; }),
              1);
    EXPECT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(streamFree, std::vector<bool>(boxes.shown.size(), true));
    EXPECT_TRUE(stream.owner.slates.empty());
}

// Frames before the first and past the end, up to the extremes of the index, are refused without a
// seek, a box or a mapping that overflows, on clips with and without pulldown.
TEST_F(VideoStream, FramesOutsideTheClipAreRefused) {
    struct Case {
        int code;
        int frames;
        const char* pulldown;
    } cases[] = {{1, 5, "2:3:3:2"}, {2, 5, "2:3"}, {4, 4, "2:2"}, {8, 3, ""}};
    constexpr LONGLONG Min = std::numeric_limits<LONGLONG>::min();
    constexpr LONGLONG Max = std::numeric_limits<LONGLONG>::max();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pulldown);
        auto clip = MakeClip(c.code, c.frames, ClipXml(c.pulldown, "16:9"));
        ASSERT_TRUE(clip);
        Boxes boxes;
        Stream stream(clip->video);
        stream.Input();
        LONGLONG count = 0;
        ASSERT_EQ(stream.s->GetFrameCount(&count), S_OK);
        ASSERT_GT(count, 0);
        for (const LONGLONG frame : {Min, Min + 1, LONGLONG(-9223372036854775807LL), LONGLONG(-5),
                                     LONGLONG(-1), count, count + 1, Max / 2 + 1, Max - 1, Max}) {
            Delivered d;
            d.buffer = &d;
            EXPECT_EQ(d.From(stream.s, frame), S_FALSE) << frame;
            EXPECT_EQ(d.buffer, nullptr);
            EXPECT_EQ(d.position, 0);
        }
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_TRUE(stream.Read(count - 1));
    }
}

// A closed input reads nothing; reopened (after the read file was closed and opened again) the stream
// reads on under its new index; a path that does not open is refused.
TEST_F(VideoStream, CloseAndReopenTheInput) {
    auto clip = MakeClip(8, 3, ClipXml("", "16:9"));
    ASSERT_TRUE(clip);
    Boxes boxes;
    Stream stream(clip->video);
    ASSERT_TRUE(stream.Read(0));
    ASSERT_EQ(stream.s->CloseInput(), S_OK);
    HRESULT result = S_OK;
    EXPECT_FALSE(stream.Read(1, &result));
    EXPECT_EQ(result, S_FALSE);
    ASSERT_EQ(stream.s->ReopenVideoInput(clip->video.c_str(), 3), S_OK);
    auto frame = stream.Read(1);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->second == EngineDecode(clip->frames[1], 480, frame->first));
    LONG kind = 0, pair = -1, index = -1;
    ASSERT_EQ(stream.s->GetStreamKind(&kind, &pair, &index), S_OK);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(stream.s->ReopenVideoInput((clip->video + ".gone").c_str(), 4), sf32::SF_E_CANNOTOPENINPUT);
}

// The host holds a frame without holding the stream: another thread's reads, scale changes and
// format requests go on, and the held picture and its format stay as they were delivered.
TEST_F(VideoStream, HeldFrameLeavesTheStreamFree) {
    auto clip = MakeClip(8, 3, ClipXml("", "16:9"));
    ASSERT_TRUE(clip);
    Stream stream(clip->video);
    Delivered d;
    ASSERT_EQ(d.From(stream.s, 0), S_OK);
    void* const held = d.buffer;
    const BITMAPINFOHEADER* const format = d.format;
    const std::vector<uint8_t> copy(static_cast<uint8_t*>(held),
                                    static_cast<uint8_t*>(held) + format->biSizeImage);
    auto other = std::async(std::launch::async, [&] {
        bool ok = stream.s->SetScale(0.5) == S_OK;
        ok = ok && stream.Read(1).has_value();
        return ok && stream.s->CloseInput() == S_OK;
    });
    // Held by the host, the stream must still answer; were it not, giving the frame back frees it.
    const bool answered = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_EQ(format->biWidth, 720);
    EXPECT_EQ(std::memcmp(held, copy.data(), copy.size()), 0);
    EXPECT_EQ(stream.s->ReleaseFrame(held), S_OK);
    EXPECT_TRUE(answered) << "the stream stayed held while the host held a frame";
    EXPECT_TRUE(other.get());
    EXPECT_EQ(stream.s->ReleaseFrame(held), E_INVALIDARG);
    EXPECT_EQ(stream.s->ReleaseFrame(nullptr), S_OK);
}

// The stream's references are the read file's; once the owner is gone every call answers
// E_UNEXPECTED, the held frame can still be given back, and the last release frees the stream.
TEST_F(VideoStream, ReferencesAndDetach) {
    auto clip = MakeClip(8, 3, ClipXml("", "16:9"));
    ASSERT_TRUE(clip);
    FakeOwner owner;
    CFfpExampleReadVideoStream* s = nullptr;
    ASSERT_EQ(CFfpExampleReadVideoStream::Open(&owner, clip->video.c_str(), 0, 0, 2, 0, &s), S_OK);
    sf32::ISfReadVideoStream* video = nullptr;
    ASSERT_EQ(s->QueryInterface(sf32::IID_ISfReadVideoStream, reinterpret_cast<void**>(&video)), S_OK);
    sf32::ISfReadStream* plain = nullptr;
    ASSERT_EQ(s->QueryInterface(sf32::IID_ISfReadStream, reinterpret_cast<void**>(&plain)), S_OK);
    void* other = nullptr;
    EXPECT_EQ(s->QueryInterface(sf32::IID_ISfReadMeta, &other), E_NOINTERFACE);
    EXPECT_EQ(owner.file.refs, 2);
    sf32::ISfReadFile* file = nullptr;
    ASSERT_EQ(s->GetFile(&file), S_OK);
    EXPECT_EQ(file, &owner.file);
    EXPECT_EQ(owner.file.refs, 3);
    file->Release();
    plain->Release();
    EXPECT_EQ(owner.file.refs, 1);
    LONG kind = 0, pair = -1, index = -1;
    ASSERT_EQ(s->GetStreamKind(&kind, &pair, &index), S_OK);
    EXPECT_EQ(kind, 2);

    Delivered held;
    ASSERT_EQ(held.From(video, 0), S_OK);
    s->Detach();
    LONGLONG count = 0;
    EXPECT_EQ(video->GetFrameCount(&count), E_UNEXPECTED);
    EXPECT_EQ(video->SetScale(0.5), E_UNEXPECTED);
    Delivered more;
    EXPECT_EQ(more.From(video, 1), E_UNEXPECTED);
    void* unknown = nullptr;
    EXPECT_EQ(video->QueryInterface(IID_IUnknown, &unknown), E_UNEXPECTED);
    EXPECT_EQ(video->ReleaseFrame(held.buffer), S_OK);
    EXPECT_EQ(video->Release(), 0u); // the stream is freed here (the sanitizers see a leak otherwise)
    EXPECT_EQ(owner.file.refs, 1);   // nothing passed on after the owner went

    // Without references but with a frame held, the stream goes when the frame comes back.
    ASSERT_EQ(CFfpExampleReadVideoStream::Open(&owner, clip->video.c_str(), 0, 0, 2, 0, &s), S_OK);
    Delivered last;
    ASSERT_EQ(last.From(s, 1), S_OK);
    s->Detach();
    EXPECT_EQ(s->ReleaseFrame(last.buffer), S_OK);
}

// Damaged files give clean failures: a FIFO named like a clip, essence cut short, a descriptor whose
// frame count does not fit, and a file cut after the stream was opened.
TEST_F(VideoStream, DamagedFiles) {
    TempFolder folder;
    const std::string fifo = folder.File("0001AA.MXF");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CFfpExampleReadVideoStream* s = nullptr;
    FakeOwner owner;
    EXPECT_EQ(CFfpExampleReadVideoStream::Open(&owner, fifo.c_str(), 0, 0, 2, 0, &s),
              sf32::SF_E_CANNOTOPENINPUT);
    EXPECT_EQ(CFfpExampleReadVideoStream::Open(&owner, folder.File("none.MXF").c_str(), 0, 0, 2, 0, &s),
              sf32::SF_E_CANNOTOPENINPUT);
    EXPECT_EQ(s, nullptr);

    auto clip = MakeClip(8, 3, ClipXml("", "16:9"));
    ASSERT_TRUE(clip);
    const std::vector<uint8_t> whole = ReadBytes(clip->video);
    const size_t frameBytes = clip->frames[0].size();
    struct Case {
        const char* what;
        size_t keep;
    } cuts[] = {
        {"essence cut in its first frame", 32768 + 100}, {"no essence at all", 32768}, {"header only", 2000}};
    for (const Case& c : cuts) {
        SCOPED_TRACE(c.what);
        WriteBytes(clip->video, std::vector<uint8_t>(whole.begin(), whole.begin() + long(c.keep)));
        Stream stream(clip->video);
        ASSERT_EQ(stream.opened, S_OK);
        BITMAPINFOHEADER input{};
        LONG bytes = 0;
        EXPECT_EQ(stream.s->GetFormat(&input, sizeof input, &bytes, nullptr, 0, nullptr), E_FAIL);
        HRESULT result = S_OK;
        EXPECT_FALSE(stream.Read(0, &result));
        EXPECT_EQ(result, S_FALSE);
        char16_t text[16] = u"x";
        EXPECT_EQ(stream.s->GetVideoDescription(text, 16, 2), S_FALSE);
        EXPECT_EQ(text[0], u'\0');
    }

    // A duration far beyond the essence: the descriptor's duration item (tag 0x3002) made huge.
    {
        std::vector<uint8_t> bytes = whole;
        const size_t descriptor = FindSet(bytes, 0x28);
        ASSERT_NE(descriptor, std::string::npos);
        const size_t duration = FindItem(bytes, descriptor, 0x3002);
        ASSERT_NE(duration, std::string::npos);
        for (int i = 0; i < 8; ++i)
            bytes[duration + size_t(i)] = i == 0 ? 0x00 : 0x7F;
        WriteBytes(clip->video, bytes);
        Stream stream(clip->video);
        BITMAPINFOHEADER input{};
        LONG size = 0;
        EXPECT_EQ(stream.s->GetFormat(&input, sizeof input, &size, nullptr, 0, nullptr), E_FAIL);
    }

    // An essence whose length gives no whole frame of a thousand bytes per frame of the duration,
    // and one that claims frames ten times the size the file holds.
    for (const uint64_t claimed : {uint64_t(2999), uint64_t(30 * frameBytes)}) {
        SCOPED_TRACE(claimed);
        std::vector<uint8_t> bytes = whole;
        const auto key = std::search(bytes.begin(), bytes.end(), DvDifElementKey, DvDifElementKey + 16);
        ASSERT_NE(key, bytes.end());
        const size_t length = size_t(key - bytes.begin()) + 16;
        const int n = bytes[length] & 0x7F; // the writer's long-form length
        ASSERT_GE(n, 6);
        for (int i = 0; i < n; ++i)
            bytes[length + 1 + size_t(i)] = uint8_t(claimed >> (8 * (n - 1 - i)));
        WriteBytes(clip->video, bytes);
        Stream stream(clip->video);
        BITMAPINFOHEADER input{};
        LONG size = 0;
        EXPECT_EQ(stream.s->GetFormat(&input, sizeof input, &size, nullptr, 0, nullptr), E_FAIL);
    }

    // Cut short after the formats were built: the read of a missing frame says what it got.
    {
        WriteBytes(clip->video, whole);
        Boxes boxes;
        Stream stream(clip->video);
        stream.Input();
        ASSERT_EQ(truncate(clip->video.c_str(), off_t(32768 + 2 * frameBytes + 1000)), 0);
        HRESULT result = S_OK;
        EXPECT_FALSE(stream.Read(2, &result));
        EXPECT_EQ(result, S_FALSE);
        EXPECT_TRUE(boxes.Has("Could not read frame from Quenlith MXF file (" + std::to_string(frameBytes) +
                              ", 1000)"));
        EXPECT_TRUE(stream.Read(1));
    }
}

// Header values no clip has, each one changed in a DVCPRO50 clip as written: the stream's formats
// are refused before anything is reckoned from them, and the log names the file and the reason.
// The picture coding label is not needed: the picture's size tells the format.
TEST_F(VideoStream, DamagedHeaderValuesAreRefusedWithTheirReason) {
    using namespace damagedclip;
    struct Case {
        const char* what;
        std::function<bool(std::vector<uint8_t>&)> damage;
        HRESULT formats;
        ClipRefusal reason; // None: no reason is looked for
    } cases[] = {
        {"as written", [](std::vector<uint8_t>&) { return true; }, S_OK, ClipRefusal::None},
        {"a rate of one frame in 2147483647 seconds",
         [](std::vector<uint8_t>& b) { return SetPictureItem(b, 0x3001, 0x000000017FFFFFFFull); }, E_FAIL,
         ClipRefusal::FrameRate},
        {"a rate of 2147483647 frames a second",
         [](std::vector<uint8_t>& b) { return SetPictureItem(b, 0x3001, 0x7FFFFFFF00000001ull); }, E_FAIL,
         ClipRefusal::FrameRate},
        {"a stored height of 2147483647",
         [](std::vector<uint8_t>& b) { return SetPictureItem(b, 0x3202, 0x7FFFFFFF); }, E_FAIL,
         ClipRefusal::PictureSize},
        // A file that stores the whole frame's height rather than a field's.
        {"a stored height of the whole frame",
         [](std::vector<uint8_t>& b) { return SetPictureItem(b, 0x3202, 480); }, S_OK, ClipRefusal::None},
        {"a stored width no format has",
         [](std::vector<uint8_t>& b) { return SetPictureItem(b, 0x3203, 700); }, E_FAIL,
         ClipRefusal::PictureSize},
        {"a duration of the largest count",
         [](std::vector<uint8_t>& b) { return SetPictureItem(b, 0x3002, 0x7FFFFFFFFFFFFFFFull); }, E_FAIL,
         ClipRefusal::None},
        {"cut inside its first frame", [](std::vector<uint8_t>& b) { return CutIntoEssence(b, 1000); },
         E_FAIL, ClipRefusal::NoWholeFrame},
        {"the picture coding label's tag turned to 3280",
         [](std::vector<uint8_t>& b) { return RetagPictureItem(b, 0x3201, 0x3280); }, S_OK,
         ClipRefusal::None},
    };
    auto clip = MakeClip(8, 3, std::nullopt);
    ASSERT_TRUE(clip);
    const std::vector<uint8_t> whole = ReadBytes(clip->video);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = whole;
        ASSERT_TRUE(c.damage(bytes));
        WriteBytes(clip->video, bytes);
        std::vector<std::string> log;
        winapi::SetDebugOutputHook([&log](const std::string& line) { log.push_back(line); });
        HRESULT formats = E_UNEXPECTED;
        {
            Stream stream(clip->video);
            ASSERT_EQ(stream.opened, S_OK);
            BITMAPINFOHEADER input{};
            LONG size = 0;
            formats = stream.s->GetFormat(&input, sizeof input, &size, nullptr, 0, nullptr);
            if (formats == S_OK) {
                EXPECT_EQ(input.biWidth, 720);
                EXPECT_EQ(input.biHeight, 480);
            }
        }
        winapi::SetDebugOutputHook({});
        EXPECT_EQ(formats, c.formats);
        if (c.reason == ClipRefusal::None)
            continue;
        const std::string reason = clip->video + ": " + ClipRefusalText(c.reason);
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&reason](const std::string& line) {
            return line.find(reason) != std::string::npos;
        })) << reason;
    }
}

// A card copy cut short inside a frame opens with the whole frames it holds: its formats and start
// time as the whole clip's, its count the frames it holds, each the codec's decode of that frame,
// the frames from the cut on refused as frames past the end are (no box). With pulldown the cut is
// in file frames: "2:3" host frames 0, 1, 2, 3 read file frames 0, 2, 5, 7.
TEST_F(VideoStream, CutCopyReadsTheWholeFramesItHolds) {
    struct Case {
        int code;
        int frames;
        const char* pulldown;
        size_t heldFileFrames;
        LONGLONG count, firstRefused;
    } cases[] = {{8, 10, "", 9, 9, 9}, {2, 10, "2:3", 7, 3, 3}, {2, 10, "2:3", 8, 4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.pulldown + " holding " +
                     std::to_string(c.heldFileFrames));
        auto clip = MakeClip(c.code, c.frames, ClipXml(c.pulldown, "16:9"), Timecode(1, 2, 3, 4));
        ASSERT_TRUE(clip);
        Stream whole(clip->video);
        const BITMAPINFOHEADER input = whole.Input();
        const Stream::Record record = whole.GetRecord();
        const size_t frameBytes = clip->frames[0].size();
        ASSERT_EQ(
            truncate(clip->video.c_str(), off_t(32768 + c.heldFileFrames * frameBytes + frameBytes / 3)), 0);

        Boxes boxes;
        Stream cut(clip->video);
        ASSERT_EQ(cut.opened, S_OK);
        const BITMAPINFOHEADER cutInput = cut.Input();
        EXPECT_EQ(0, std::memcmp(&cutInput, &input, sizeof input));
        const Stream::Record cutRecord = cut.GetRecord();
        EXPECT_EQ(0, std::memcmp(&cutRecord, &record, sizeof record));
        LONGLONG count = 0;
        ASSERT_EQ(cut.s->GetFrameCount(&count), S_OK);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(cut.owner.timesSet, 1);
        EXPECT_EQ(cut.owner.start, whole.owner.start);
        EXPECT_GT(cut.owner.start, 0);
        // The clip ends at its last whole frame.
        EXPECT_LT(cut.owner.end, whole.owner.end);
        LONGLONG wholeCount = 0;
        ASSERT_EQ(whole.s->GetFrameCount(&wholeCount), S_OK);
        for (LONGLONG host = 0; host < wholeCount; ++host) {
            HRESULT result = E_FAIL;
            auto frame = cut.Read(host, &result);
            if (host < c.firstRefused) {
                ASSERT_TRUE(frame) << host;
                auto expected = whole.Read(host);
                ASSERT_TRUE(expected);
                EXPECT_TRUE(frame->second == expected->second) << host;
            } else {
                EXPECT_FALSE(frame) << host;
                EXPECT_EQ(result, S_FALSE) << host;
            }
        }
        EXPECT_TRUE(boxes.shown.empty());
    }
}

// The clip XML is found from the real path, whatever its separators and the video folder's case.
TEST(ClipXmlPath, BuiltFromTheRealPath) {
    struct Case {
        const char* video;
        const char* clip;
    } cases[] = {
        {"/card/CONTENTS/VIDEO/0001AA.MXF", "/card/CONTENTS/CLIP/0001AA.XML"},
        {"C:\\P2\\CONTENTS\\VIDEO\\0001AA.MXF", "C:\\P2\\CONTENTS\\CLIP\\0001AA.XML"},
        {"/card/CONTENTS/video/0001AA.mxf", "/card/CONTENTS/CLIP/0001AA.XML"},
        {"VIDEO/0001AA", "CLIP/0001AA.XML"},
        {"/card/CONTENTS/VIDEOS/0001AA.MXF", ""},
        {"/card/0001AA.MXF", ""},
        {"0001AA.MXF", ""},
        {"", ""},
        {"/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vegas32::ClipXmlPathInClipFolder(c.video), c.clip) << c.video;
    EXPECT_EQ(vegas32::ClipXmlPathBeside("/a.b/0001AA.MXF"), "/a.b/0001AA.XML");
    EXPECT_EQ(vegas32::ClipXmlPathBeside("/a.b/0001AA"), "/a.b/0001AA.XML");
}

// The clip XML of a clip in a "video" folder is the card's; without it the one beside the file; with
// neither the DV aspect is 16:9.
TEST_F(VideoStream, ClipXmlInTheClipFolderOrBesideTheFile) {
    auto clip = MakeClip(8, 3, ClipXml("", "4:3"), std::nullopt, "video");
    ASSERT_TRUE(clip);
    const std::filesystem::path cardXml = clip->folder.Path() / "CONTENTS" / "CLIP" / "0001AA.XML";
    const std::string besideXml = vegas32::ClipXmlPathBeside(clip->video);
    const std::string text = ClipXml("", "4:3");
    struct Step {
        const char* what;
        bool card, beside;
        int fieldOrder;
        double aspect;
    } steps[] = {{"card", true, false, 2, 0.9091},
                 {"beside", false, true, 2, 0.9091},
                 {"none", false, false, 0, 1.2121}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::filesystem::remove(cardXml);
        std::filesystem::remove(besideXml);
        if (step.card)
            WriteBytes(cardXml.string(), std::vector<uint8_t>(text.begin(), text.end()));
        if (step.beside)
            WriteBytes(besideXml, std::vector<uint8_t>(text.begin(), text.end()));
        Stream stream(clip->video);
        const Stream::Record r = stream.GetRecord();
        EXPECT_EQ(r.fieldOrder, step.fieldOrder);
        EXPECT_EQ(r.aspect, step.aspect);
    }
}

// The clip XML is found in whatever case the card names it: the export writes "CLIP/0001AA.xml",
// other copies lower-case the folder too. Its pulldown, aspect and field order all apply.
TEST_F(VideoStream, ClipXmlNamedInAnyCase) {
    struct Case {
        int code;
        int frames;
        const char* folder;
        const char* name;
        const char* pulldown;
        const char* aspect;
        LONGLONG count;
        double rate;
        int fieldOrder;
        double pixelAspect;
    } cases[] = {
        {2, 100, "CLIP", "0001AA.xml", "2:3", "16:9", 40, 24000.0 / 1001, 0, 1.0},
        {7, 3, "CLIP", "0001AA.xml", "", "4:3", 3, 25.0, 2, 1.0926},
        {8, 3, "clip", "0001aa.xml", "", "4:3", 3, 30000.0 / 1001, 2, 0.9091},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + "/" + c.name);
        auto clip = MakeClip(c.code, c.frames, std::nullopt);
        ASSERT_TRUE(clip);
        const std::filesystem::path contents = clip->folder.Path() / "CONTENTS";
        std::filesystem::remove_all(contents / "CLIP");
        std::filesystem::create_directories(contents / c.folder);
        const std::string text = ClipXml(c.pulldown, c.aspect);
        WriteBytes((contents / c.folder / c.name).string(), std::vector<uint8_t>(text.begin(), text.end()));
        Stream stream(clip->video);
        const Stream::Record r = stream.GetRecord();
        LONGLONG count = 0;
        double rate = 0;
        ASSERT_EQ(stream.s->GetFrameCount(&count), S_OK);
        ASSERT_EQ(stream.s->GetFrameRate(&rate), S_OK);
        EXPECT_EQ(count, c.count);
        EXPECT_NEAR(rate, c.rate, 0.0005);
        EXPECT_EQ(r.fieldOrder, c.fieldOrder);
        EXPECT_EQ(r.aspect, c.pixelAspect);
    }
}

// Two readers hold two clips at once, each reading its own frames.
TEST_F(VideoStream, EssenceReadersKeepTheirOwnState) {
    auto a = MakeClip(8, 3, std::nullopt);
    auto b = MakeClip(2, 3, std::nullopt);
    ASSERT_TRUE(a && b);
    EssenceReader first, second;
    MxfEssenceInfo infoA, infoB;
    ASSERT_EQ(first.Open(a->video.c_str(), infoA), 1);
    ASSERT_EQ(second.Open(b->video.c_str(), infoB), 1);
    EXPECT_EQ(infoA.frameSize, int(a->frames[0].size()));
    EXPECT_EQ(infoB.frameSize, int(b->frames[0].size()));
    for (size_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> frameA(a->frames[0].size()), frameB(b->frames[0].size());
        ASSERT_TRUE(first.ReadNextEssenceFrame(frameA.data(), frameA.size()));
        ASSERT_TRUE(second.ReadNextEssenceFrame(frameB.data(), frameB.size()));
        EXPECT_TRUE(frameA == a->frames[i]) << i;
        EXPECT_TRUE(frameB == b->frames[i]) << i;
    }
    std::vector<uint8_t> more(a->frames[0].size());
    EXPECT_FALSE(first.ReadNextEssenceFrame(more.data(), more.size()));
    EXPECT_FALSE(second.ReadNextEssenceFrame(more.data(), 10));
    first.Close();
    EXPECT_FALSE(first.ReadNextEssenceFrame(more.data(), more.size()));
}

// The render side linked directly: the template lists and their records, the render file's slots, how
// a render picks its P2 format and cuts the timeline into chunks (watched through a stand-in for the
// export), and the iterators over the host's streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "export/HostIterators.h"
#include "HostStreams.h"
#include "PluginGlobals.h"
#include "RegistryValues.h"
#include "PassThroughCache.h"
#include "export/RenderFile.h"
#include "export/RenderFileClass.h"
#include "export/RenderTemplates.h"
#include "message_capture.h"
#include "vegas64_test_support.h"
#include "winapi/debugout.h"
#include "winapi/msgbox.h"

namespace {

using renderhost::HostAudioStream;
using renderhost::HostProgress;
using renderhost::HostVideoStream;
using renderhost::VideoFormat;

using vegas64test::Capture;

// Copies four bytes out of the record with memcpy, so the offset need not be aligned; the value
// comes back in the machine's byte order, which is how the class wrote it.
uint32_t U32(const uint8_t* record, size_t offset) {
    uint32_t value;
    std::memcpy(&value, record + offset, 4);
    return value;
}

double F64(const uint8_t* record, size_t offset) {
    double value;
    std::memcpy(&value, record + offset, 8);
    return value;
}

// Reads a terminated UTF-16 string starting at the offset, one 2-byte unit at a time.
std::u16string Text(const uint8_t* record, size_t offset) {
    std::u16string text;
    // The comma expression copies the next unit, at offset + 2 × the length so far, and then stops
    // on zero. Nothing bounds the loop, so the record must hold a terminator after the text.
    for (char16_t c; std::memcpy(&c, record + offset + 2 * text.size(), 2), c != 0;)
        text.push_back(c);
    return text;
}

// A template record of the class's, freed with the host's task memory.
struct Record {
    // Stays null until Out() is passed to one of the class's allocating calls; the destructor
    // frees whatever was written here.
    uint8_t* bytes = nullptr;
    Record() = default;
    // Copies are deleted so that each record is freed exactly once.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() { CoTaskMemFree(bytes); }
    // Gives the address of bytes as the void** out-parameter that GetTemplate, AllocateTemplate,
    // CopyTemplate and GetProjectTemplate fill.
    void** Out() { return reinterpret_cast<void**>(&bytes); }
};

// The render class with "Output60i" as the test sets it; the setting goes back to 0 afterwards.
class RenderClassTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderClass = new CRenderFileClass();
        renderClass->AddRef();
    }
    // Puts the registry value and the 10-bit global back, so the next test starts on the 50 Hz
    // list with 8-bit records whatever this test set.
    void TearDown() override {
        renderClass->Release();
        RegWriteInt(u"Output60i", 0);
        Yuv10BitOutput = false;
    }
    // ASSERT_EQ in a helper returns only from the helper, so a failed write is reported but the
    // calling test keeps running.
    static void Output60(bool on) { ASSERT_EQ(RegWriteInt(u"Output60i", on ? 1 : 0), 0); }

    CRenderFileClass* renderClass = nullptr;
    // Collects the message boxes and debug output the code under test shows; later tests read
    // capture.boxes and capture.debug.
    Capture capture;
};

// One expected list entry. format is the P2 format code, which the record stores shifted into the
// upper 16 bits of two words.
struct TemplateCase {
    bool output60;
    LONG index;
    const char16_t* name;
    int32_t width, height, format;
    double rate;
    uint32_t fieldOrder;
    double pixelAspect;
};

// The list switches with Output60i: 14 entries when it is set, 10 when not. Index 0 is the project
// default in both, and the last entry of each list repeats the picture of the entry before it
// under a name that points to the other setting.
TEST_F(RenderClassTest, BothListsHoldTheirEntriesByOutput60i) {
    const TemplateCase cases[] = {
        {true, 0, u"Project Default", 1920, 1080, 0, 30000.0 / 1001, 0, 1.0},
        {true, 1, u"DVCPROHD 1080i60", 1920, 1080, 1, 30000.0 / 1001, 1, 1.0},
        {true, 3, u"DVCPROHD 1080p24", 1920, 1080, 1, 24000.0 / 1001, 0, 1.0},
        {true, 4, u"DVCPROHD 720p60", 1280, 720, 2, 60000.0 / 1001, 0, 1.0},
        {true, 7, u"DVCPRO50 NTSC 60i 4:3", 720, 480, 8, 30000.0 / 1001, 2, 0.9091},
        {true, 12, u"DVCPRO50 NTSC 24p 16:9", 720, 480, 8, 24000.0 / 1001, 0, 1.2121},
        {true, 13, u"For 50Hz formats set Quenlith Control 50i/50p option", 720, 480, 8, 24000.0 / 1001, 0,
         1.2121},
        {false, 0, u"Project Default", 1920, 1080, 0, 30000.0 / 1001, 0, 1.0},
        {false, 1, u"DVCPROHD 1080i50", 1920, 1080, 3, 25.0, 1, 1.0},
        {false, 3, u"DVCPROHD 720p50", 1280, 720, 4, 50.0, 0, 1.0},
        {false, 5, u"DVCPRO50 PAL 50i 4:3", 720, 576, 7, 25.0, 2, 1.0926},
        {false, 8, u"DVCPRO50 PAL 25p 16:9", 720, 576, 7, 25.0, 0, 1.4568},
        {false, 9, u"For 60Hz formats set Quenlith Control 60i/60p option", 720, 576, 7, 25.0, 0, 1.4568},
    };
    // Output60i is written before every read, so each case sees its own list even though the cases
    // alternate between the two.
    for (const TemplateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.output60 << " " << c.index);
        Output60(c.output60);
        LONG count = 0;
        ASSERT_EQ(renderClass->GetTemplateCount(&count), S_OK);
        EXPECT_EQ(count, c.output60 ? 14 : 10);
        Record record;
        ASSERT_EQ(renderClass->GetTemplate(c.index, record.Out()), S_OK);
        const uint8_t* r = record.bytes;
        // Each record carries its own list index at offset 12.
        EXPECT_EQ(U32(r, 12), uint32_t(c.index));
        EXPECT_EQ(U32(r, 268), uint32_t(c.width));
        EXPECT_EQ(U32(r, 272), uint32_t(c.height));
        // The same code sits in both words; for example, 720p50 is format 4, stored as 4 << 16 =
        // 0x40000.
        EXPECT_EQ(U32(r, 288), uint32_t(c.format) << 16);
        EXPECT_EQ(U32(r, 292), uint32_t(c.format) << 16);
        EXPECT_EQ(U32(r, 316), c.fieldOrder);
        EXPECT_DOUBLE_EQ(F64(r, 320), c.rate);
        EXPECT_DOUBLE_EQ(F64(r, 328), c.pixelAspect);
        // The name starts at offset 552, and the description follows directly after its
        // terminator.
        EXPECT_EQ(Text(r, 552), c.name);
    }
}

TEST_F(RenderClassTest, TemplateRecordFieldsSitAtTheirOffsets) {
    Output60(true);
    Record record;
    ASSERT_EQ(renderClass->GetTemplate(1, record.Out()), S_OK);
    const uint8_t* r = record.bytes;
    const std::u16string name = u"DVCPROHD 1080i60";
    const std::u16string description =
        u"Video: Uncompressed 1920x1080x32 Audio: Uncompressed 48000 kHz; 16 bit; Stereo";
    // The first word is the record's total size: the 16 also stored at offset 8, 540 fixed bytes,
    // and both texts as UTF-16 with terminators. Here that is 16 + 540 + 2 × 17 + 2 × 79 = 748.
    EXPECT_EQ(U32(r, 0), 16 + 540 + 2 * (name.size() + 1) + 2 * (description.size() + 1));
    EXPECT_EQ(U32(r, 4), 0x2020000u);
    EXPECT_EQ(U32(r, 8), 16u);
    EXPECT_EQ(U32(r, 12), 1u);
    const uint8_t classId[16] = {0x08, 0xAA, 0xE5, 0x1A, 0xC9, 0xB1, 0xF5, 0x43,
                                 0x9F, 0x67, 0x0F, 0x4D, 0x64, 0xD3, 0x35, 0x1C};
    EXPECT_EQ(std::memcmp(r + 24, classId, 16), 0);
    EXPECT_EQ(U32(r, 56), 200u);
    EXPECT_EQ(U32(r, 60), 1u);
    // PCM, 2 channels, 48000 a second, 192000 bytes a second, blocks of 4, 16 bits.
    const uint8_t wave[18] = {1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0, 4, 0, 16, 0, 0, 0};
    EXPECT_EQ(std::memcmp(r + 72, wave, sizeof wave), 0);
    EXPECT_EQ(U32(r, 256), 200u);
    EXPECT_EQ(U32(r, 260), 1u);
    EXPECT_EQ(U32(r, 264), 40u);
    EXPECT_EQ(U32(r, 276), 1u | 32u << 16); // planes, bits
    EXPECT_EQ(U32(r, 280), 0u);             // compression
    EXPECT_EQ(U32(r, 284), 1080u * 5760u);  // 3 x 1920 rows
    EXPECT_EQ(U32(r, 288), 65536u);
    EXPECT_EQ(U32(r, 292), 65536u);
    EXPECT_EQ(U32(r, 304), 64u);
    EXPECT_EQ(U32(r, 308), 0xFFFFFFFFu);
    EXPECT_EQ(U32(r, 316), 1u);
    // The eight words from 336 up to 368 are all zero.
    for (size_t at = 336; at < 368; at += 4)
        EXPECT_EQ(U32(r, at), 0u) << at;
    // A second 40-byte picture header at 368 repeats the first one at 264, except for the
    // compression word at 384, which is checked on its own.
    EXPECT_EQ(std::memcmp(r + 368, r + 264, 16), 0);
    EXPECT_EQ(U32(r, 384), 0u);
    EXPECT_EQ(std::memcmp(r + 388, r + 284, 20), 0);
    EXPECT_EQ(U32(r, 432), 1u);
    // Counted in UTF-16 units with both terminators: 17 + 79 = 96.
    EXPECT_EQ(U32(r, 528), name.size() + 1 + description.size() + 1);
    EXPECT_EQ(U32(r, 536), 8008u);
    EXPECT_EQ(U32(r, 540), 1u);
    EXPECT_EQ(U32(r, 544), 0u);
    EXPECT_EQ(Text(r, 552), name);
    EXPECT_EQ(Text(r, 552 + 2 * (name.size() + 1)), description);
}

TEST_F(RenderClassTest, TenBitRecordsCarryV210Rows) {
    // The global switches every record to v210 rows; TearDown sets it back to false.
    Yuv10BitOutput = true;
    Record record;
    ASSERT_EQ(renderClass->GetTemplate(3, record.Out()), S_OK); // 720p50 in the 50 Hz list
    EXPECT_EQ(U32(record.bytes, 276), 1u | 20u << 16);
    EXPECT_EQ(U32(record.bytes, 280), 0x30313276u); // "v210"
    // The image size is 720 rows of 3424 bytes, replacing the 32-bit row size.
    EXPECT_EQ(U32(record.bytes, 284), 720u * 3424u);
    // The 10-bit record carries format code 4 in its format word.
    EXPECT_EQ(U32(record.bytes, 288), 4u << 16);
    EXPECT_EQ(U32(record.bytes, 384), 0u); // the copy's compression is the compressor key
}

// Valid indexes run from 0 to the count minus one for the list in force, so the top valid index is
// 13 with Output60i set and 9 without, and negatives are refused.
TEST_F(RenderClassTest, IndexesPastTheListAreRefused) {
    struct {
        bool output60;
        LONG index;
        HRESULT expected;
    } cases[] = {{true, 14, E_INVALIDARG},
                 {false, 10, E_INVALIDARG},
                 {true, 13, S_OK},
                 {false, 9, S_OK},
                 {false, -1, E_INVALIDARG}};
    for (const auto& c : cases) {
        Output60(c.output60);
        Record record;
        EXPECT_EQ(renderClass->GetTemplate(c.index, record.Out()), c.expected) << c.index;
        // A refused index hands out no record, so there is nothing to free.
        EXPECT_EQ(record.bytes != nullptr, c.expected == S_OK);
    }
    // Null out-parameters are refused for both calls rather than dereferenced.
    EXPECT_EQ(renderClass->GetTemplate(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(renderClass->GetTemplateCount(nullptr), E_INVALIDARG);
}

TEST_F(RenderClassTest, TemplateIdsFindTheFirstMatchingEntry) {
    const GUID first = {0x34C844B1, 0xBDD7, 0x44B8, {0x8C, 0xF3, 0xB6, 0x82, 0x8F, 0xB9, 0x1F, 0xB3}};
    const GUID other = {0xC777FB1A, 0x8D2A, 0x45C3, {0x8E, 0xC5, 0x09, 0xD7, 0xF3, 0xA2, 0x34, 0x19}};
    LONG index = -1;
    // The two ids map to entries 0 and 1, while the class's own class id matches no entry and
    // gives E_FAIL.
    EXPECT_EQ(renderClass->FindTemplateIndex(&first, &index), S_OK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(renderClass->FindTemplateIndex(&other, &index), S_OK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(renderClass->FindTemplateIndex(&CLSID_QuenlithRenderFileClass, &index), E_FAIL);
    EXPECT_EQ(renderClass->FindTemplateIndex(nullptr, &index), E_INVALIDARG);
    EXPECT_EQ(renderClass->FindTemplateIndex(&first, nullptr), E_INVALIDARG);
}

TEST_F(RenderClassTest, AllocatedRecordsHoldTheirTexts) {
    Record record;
    ASSERT_EQ(renderClass->AllocateTemplate(record.Out(), 16, u"ab", u"cde"), S_OK);
    // The 16 is extra size held at offset 8. The total is 16 + 540 + 2 × 3 ("ab" with its
    // terminator) + 2 × 4 ("cde" with its terminator) = 570.
    EXPECT_EQ(U32(record.bytes, 0), 570u);
    EXPECT_EQ(U32(record.bytes, 4), 0x2020000u);
    EXPECT_EQ(U32(record.bytes, 8), 16u);
    // The text length is counted in units with terminators: 3 + 4 = 7.
    EXPECT_EQ(U32(record.bytes, 528), 7u);
    Record bare;
    // Null texts with no extra size give only the 540 fixed bytes.
    ASSERT_EQ(renderClass->AllocateTemplate(bare.Out(), 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(U32(bare.bytes, 0), 540u);
    EXPECT_EQ(renderClass->AllocateTemplate(nullptr, 16, nullptr, nullptr), E_INVALIDARG);
    Record refused;
    // A negative extra size is refused, and no memory is handed out.
    EXPECT_EQ(renderClass->AllocateTemplate(refused.Out(), -1, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(refused.bytes, nullptr);
}

TEST_F(RenderClassTest, CopiesTakeAMissingPictureFromTheDefaults) {
    Record defaults, source;
    // TearDown left Output60i at 0, so index 3 is the 50 Hz 720p50 entry.
    ASSERT_EQ(renderClass->GetTemplate(3, defaults.Out()), S_OK); // 1280 x 720
    ASSERT_EQ(renderClass->GetTemplate(1, source.Out()), S_OK);
    // Clears the width and height words at 268 and 272.
    std::memset(source.bytes + 268, 0, 8);  // no width, no height
    std::memset(source.bytes + 368, 0, 40); // no second header
    Record copy;
    ASSERT_EQ(renderClass->CopyTemplate(copy.Out(), source.bytes, defaults.bytes), S_OK);
    // The copy keeps the source's size word and its texts.
    EXPECT_EQ(U32(copy.bytes, 0), U32(source.bytes, 0));
    // A zero width or height in the source is taken from the defaults record.
    EXPECT_EQ(U32(copy.bytes, 268), 1280u);
    EXPECT_EQ(U32(copy.bytes, 272), 720u);
    // The cleared second header is rebuilt from the copy's first header, all 40 bytes.
    EXPECT_EQ(std::memcmp(copy.bytes + 368, copy.bytes + 264, 40), 0);
    EXPECT_EQ(Text(copy.bytes, 552), u"DVCPROHD 1080i50");

    Record refused;
    EXPECT_EQ(renderClass->CopyTemplate(nullptr, source.bytes, defaults.bytes), E_INVALIDARG);
    EXPECT_EQ(renderClass->CopyTemplate(refused.Out(), nullptr, defaults.bytes), E_INVALIDARG);
    EXPECT_EQ(renderClass->CopyTemplate(refused.Out(), source.bytes, nullptr), E_INVALIDARG);
    // A record claiming less than a record's fixed part is not read.
    uint8_t tiny[8] = {8, 0, 0, 0};
    // The first word, 8, claims a size smaller than the fixed part, so CopyTemplate refuses before
    // reading further.
    EXPECT_EQ(renderClass->CopyTemplate(refused.Out(), tiny, defaults.bytes), E_INVALIDARG);
    EXPECT_EQ(refused.bytes, nullptr);
}

TEST_F(RenderClassTest, ProjectTemplatesCopyTheProjectsFormats) {
    Record project;
    ASSERT_EQ(renderClass->GetTemplate(5, project.Out()), S_OK); // PAL 50i 4:3
    // Clears the project's second header, to show that the result rebuilds it from the first
    // header.
    std::memset(project.bytes + 368, 0, 40);
    Record made;
    // A null out-parameter gives E_POINTER here, not E_INVALIDARG as in the other calls.
    EXPECT_EQ(renderClass->GetProjectTemplate(nullptr, project.bytes, 2), E_POINTER);
    // A stream count of 1 is refused; 2 is accepted.
    EXPECT_EQ(renderClass->GetProjectTemplate(made.Out(), project.bytes, 1), E_INVALIDARG);
    ASSERT_EQ(renderClass->GetProjectTemplate(made.Out(), project.bytes, 2), S_OK);
    const uint8_t* r = made.bytes;
    EXPECT_EQ(Text(r, 552), u"Project Settings");
    // The description begins after "Project Settings", which is 16 units plus a terminator, so 2 ×
    // 17 bytes on.
    EXPECT_EQ(Text(r, 552 + 2 * 17), u"Render Audio and Video");
    EXPECT_EQ(U32(r, 12), 5u);
    // The 18-byte wave format, the 40-byte picture header and the 64 bytes from 304 are copied
    // from the project, and the second header is made from the project's first header.
    EXPECT_EQ(std::memcmp(r + 72, project.bytes + 72, 18), 0);
    EXPECT_EQ(std::memcmp(r + 264, project.bytes + 264, 40), 0);
    EXPECT_EQ(std::memcmp(r + 304, project.bytes + 304, 64), 0);
    EXPECT_EQ(std::memcmp(r + 368, project.bytes + 264, 40), 0);
    // The class id in the result is the render class's own.
    EXPECT_EQ(std::memcmp(r + 24, &CLSID_QuenlithRenderFileClass, 16), 0);
    // The words at 60 and 260 are the two stream counts, and together they equal the 2 passed in.
    EXPECT_EQ(U32(r, 60) + U32(r, 260), 2u);
}

TEST_F(RenderClassTest, AboutShowsItsBox) {
    EXPECT_EQ(renderClass->About(nullptr), S_OK);
    ASSERT_EQ(capture.boxes.size(), 1u);
    EXPECT_EQ(capture.boxes[0].text, "My render example about text:\n Hello,world");
    EXPECT_EQ(capture.boxes[0].caption, "About");
}

// ---- Render, with the export stood in for ----

struct ChunkCall {
    int64_t frames;
    int32_t format;
    int32_t frameBytes;
    float aspect;
    int32_t progressive;
    int32_t timecodeBase;
    int32_t counterBefore;
};

// The stand-in export: records each chunk and, per frame, asks the caller and (when told to) pulls
// a picture and one frame's sound, as the export does.
struct FakeExport {
    static inline std::vector<ChunkCall> calls;
    // When false, Run fails at once without counting any frame.
    static inline bool answer = true;
    // Sets caller->aborted on that failure, so a test can check that only a real cancel from the
    // host turns into E_ABORT.
    static inline bool abortOnFailure = false; // as the export does when it fails
    // When false, Run reports success having counted no frame, which the render must treat as a
    // failure.
    static inline bool countFrames = true;
    // When set, Run reads one picture and one frame's sound for each frame, and picture and sound
    // must be sized beforehand.
    static inline bool pull = false;
    // Bytes of sound asked for per frame: 1601 stereo 16-bit samples.
    static inline int32_t audioBytes = 1601 * 4;
    static inline std::vector<uint8_t> picture;
    static inline std::vector<uint8_t> sound;
    static inline std::vector<int32_t> strides;
    // Holds the first byte of each picture read; the host stream fills the whole frame with its
    // index & 0xFF.
    static inline std::vector<uint8_t> firstBytes;
    // Holds the left half of each 4-byte sample received, in order across all chunks.
    static inline std::vector<int16_t> leftSamples;

    static bool Run(MxfSource& source, const TCHAR*, VideoIterator* video, AudioIterator* audio,
                    CCaller* caller, int32_t* counter) {
        // Records the chunk before anything else, so a chunk that fails at once is still counted.
        calls.push_back({source.frameCount, source.format, source.firstFrameBytes, source.aspectRatio,
                         source.progressive, source.timecodeBase, *counter});
        if (!answer) {
            caller->aborted = abortOnFailure;
            return false;
        }
        // countFrames in the loop condition ends the chunk before its first frame while still
        // returning true.
        for (int64_t i = 0; i < source.frameCount && countFrames; ++i) {
            // Progress is reported with the counter before the frame, so a chunk's last report is
            // one less than the total; a false return stops the chunk there.
            if (!caller->Continue(0, *counter))
                return false;
            if (pull) {
                uint8_t* buffers[1] = {picture.data()};
                int32_t stride = 0, received = 0;
                if (!video->Next(buffers, nullptr, &stride))
                    return false;
                strides.push_back(stride);
                firstBytes.push_back(picture[0]);
                uint8_t* at = sound.data();
                // received is set to the bytes delivered; each 4 bytes is one stereo sample, and
                // only its first 2 bytes are kept.
                audio->Next(at, &received, audioBytes);
                for (int32_t k = 0; k < received / 4; ++k) {
                    int16_t left;
                    std::memcpy(&left, sound.data() + 4 * k, 2);
                    leftSamples.push_back(left);
                }
            }
            // The counter is shared across chunks, so it ends at the render's total frame count.
            ++*counter;
        }
        return true;
    }
    // audioBytes, picture and sound are not cleared here and keep what a test last set.
    static void Reset() {
        calls.clear();
        answer = true;
        abortOnFailure = false;
        countFrames = true;
        pull = false;
        strides.clear();
        firstBytes.clear();
        leftSamples.clear();
    }
};

class RenderTest : public RenderClassTest {
protected:
    void SetUp() override {
        RenderClassTest::SetUp();
        FakeExport::Reset();
        // SetChunkExport returns the export that was installed, and TearDown puts it back.
        previous = SetChunkExport(&FakeExport::Run);
        // Set to -1 so a test can see whether the render wrote the flag and what value it wrote.
        DifWidescreenFlag = -1;
    }
    void TearDown() override {
        SetChunkExport(previous);
        RenderClassTest::TearDown();
    }

    // Renders the streams to a path no test writes, with the template (none when null).
    HRESULT Render(const VideoFormat& format, const uint8_t* templateRecord, HostProgress* progress,
                   bool withVideo = true, bool withAudio = true) {
        // Every byte of frame n is n & 0xFF, so a picture shows which frame was read.
        video = HostVideoStream::Create(format, [](int64_t index, uint8_t* out, size_t bytes) {
            std::memset(out, int(index & 0xFF), bytes);
            return true;
        });
        // Sound for every frame and a second more; a second for a stream without a usable rate.
        const bool usable =
            std::isfinite(format.frameRate) && format.frameRate >= 1 && format.frameRate < 1000;
        // For example, 10 frames at 25 give ceil(10 × 48000 / 25) + 48000 = 67200 samples. A rate
        // of zero, NaN or a huge value skips the division and gives 48000 samples.
        const int64_t samples =
            (usable ? int64_t(std::ceil(format.frames * 48000 / format.frameRate)) : 0) + 48000;
        // Both channels of sample k hold k & 0x7FFF, so the left channel shows any gap or repeat.
        audio = HostAudioStream::Create(samples, [](int64_t first, int16_t* out, int64_t count) {
            for (int64_t k = 0; k < count; ++k)
                out[2 * k] = out[2 * k + 1] = int16_t((first + k) & 0x7FFF);
            return count;
        });
        std::vector<ISfReadStream*> streams;
        if (withVideo)
            streams.push_back(video);
        if (withAudio)
            streams.push_back(audio);
        ISfRenderFile* file = nullptr;
        // The export is replaced, so nothing is ever written to this path.
        HRESULT hr = renderClass->CreateRenderFile(&file, u"/nonexistent/render/out.mxf",
                                                   LONG(streams.size()), streams.data(), templateRecord);
        if (hr == S_OK) {
            hr = file->Render(progress);
            file->Release();
        }
        return hr;
    }
    // Render overwrites video and audio without releasing them, so tests that render more than
    // once call this in between; the destructor releases the last pair.
    void TearDownStreams() {
        if (video)
            video->Release();
        if (audio)
            audio->Release();
        video = nullptr;
        audio = nullptr;
    }
    ~RenderTest() override { TearDownStreams(); }

    std::vector<int64_t> ChunkFrames() const {
        std::vector<int64_t> frames;
        for (const ChunkCall& call : FakeExport::calls)
            frames.push_back(call.frames);
        return frames;
    }

    ChunkExportFunction previous = nullptr;
    HostVideoStream* video = nullptr;
    HostAudioStream* audio = nullptr;
};

TEST_F(RenderTest, TheFormatComesFromTheTemplateOrThePictureHeight) {
    struct {
        LONG templateIndex; // 50 Hz list
        int32_t height;
        double rate;
        int32_t format;
        int32_t frameBytes;
        bool box;
    } cases[] = {
        {0, 1080, 25.0, 3, 576000, false},          {0, 1080, 30000.0 / 1001, 1, 480000, false},
        {0, 720, 50.0, 4, 288000, false},           {0, 720, 60000.0 / 1001, 2, 240000, false},
        {0, 576, 25.0, 7, 288000, false},           {0, 480, 30000.0 / 1001, 8, 240000, false},
        {0, 486, 30000.0 / 1001, 2, 240000, true},  {1, 1080, 30000.0 / 1001, 3, 576000, false},
        {3, 480, 30000.0 / 1001, 4, 288000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.templateIndex << " " << c.height << " " << c.rate);
        FakeExport::Reset();
        capture.boxes.clear();
        Record record;
        ASSERT_EQ(renderClass->GetTemplate(c.templateIndex, record.Out()), S_OK);
        HostProgress progress;
        // The fourth field is 0 throughout, and every case comes out progressive, unlike the 1
        // used in the 1080i60 chunk test.
        EXPECT_EQ(Render({8, c.height, c.rate, 0, 1.0, 10}, record.bytes, &progress), S_OK);
        TearDownStreams();
        ASSERT_EQ(FakeExport::calls.size(), 1u);
        EXPECT_EQ(FakeExport::calls[0].format, c.format);
        EXPECT_EQ(FakeExport::calls[0].frameBytes, c.frameBytes);
        // The timecode base is the rate rounded down after adding 0.1: 29.97 gives 30, 59.94 gives
        // 60, and 25 stays 25.
        EXPECT_EQ(FakeExport::calls[0].timecodeBase, int32_t(c.rate + 0.1));
        EXPECT_EQ(FakeExport::calls[0].progressive, 1);
        // Only height 486 with the default template fails to match a format; it falls back to
        // format 2 and shows a box. A named template fixes the format whatever the picture: index
        // 1 gives 3 even at 29.97, and index 3 gives 4 at height 480.
        ASSERT_EQ(capture.boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(capture.boxes[0].text, "Unable to determine desired P2 format; using 720/60P");
            EXPECT_EQ(capture.boxes[0].caption, "Quenlith Apex");
            EXPECT_EQ(capture.boxes[0].type & MB_SYSTEMMODAL, MB_SYSTEMMODAL);
        }
    }
}

TEST_F(RenderTest, ChunksKeepEachClipBelowFourGigabytes) {
    // 8940 frames of 480000 bytes are 4,291,200,000 bytes, just under 2^32 = 4,294,967,296.
    EXPECT_EQ(RenderChunkFrames(480000), 8940);
    EXPECT_EQ(RenderChunkFrames(576000), 7445);
    EXPECT_EQ(RenderChunkFrames(120000), 35775);
    // A frame size of zero gives a chunk of zero frames, not a division by zero.
    EXPECT_EQ(RenderChunkFrames(0), 0);
    Output60(true);
    Record record;
    ASSERT_EQ(renderClass->GetTemplate(1, record.Out()), S_OK); // 1080i60
    HostProgress progress;
    ASSERT_EQ(Render({8, 1080, 30000.0 / 1001, 1, 1.0, 20000}, record.bytes, &progress), S_OK);
    // 20000 = 8940 + 8940 + 2120; only the last chunk is short.
    EXPECT_EQ(ChunkFrames(), (std::vector<int64_t>{8940, 8940, 2120}));
    ASSERT_EQ(FakeExport::calls.size(), 3u);
    EXPECT_EQ(FakeExport::calls[1].counterBefore, 8940);
    EXPECT_EQ(FakeExport::calls[2].counterBefore, 17880);
    EXPECT_EQ(FakeExport::calls[0].progressive, 0);
    EXPECT_EQ(progress.Total(), 20000);
    // The last report is made before frame 19999 is counted, as in the export's loop.
    EXPECT_EQ(progress.Done(), 19999);
}

TEST_F(RenderTest, AChunkLimitCutsSmallerChunks) {
    const int64_t before = SetRenderChunkLimit(4);
    HostProgress progress;
    EXPECT_EQ(Render({8, 1080, 25.0, 1, 1.0, 10}, nullptr, &progress), S_OK);
    // SetRenderChunkLimit returns the limit that was in force, so this checks that 4 applied and
    // restores the earlier limit.
    EXPECT_EQ(SetRenderChunkLimit(before), 4);
    EXPECT_EQ(ChunkFrames(), (std::vector<int64_t>{4, 4, 2}));
}

TEST_F(RenderTest, ACancelStopsTheChunkAndNoFurtherChunkStarts) {
    Output60(true);
    Record record;
    ASSERT_EQ(renderClass->GetTemplate(1, record.Out()), S_OK);
    // Progress built with 100 cancels when frame 100 is reported, which falls inside the first
    // chunk.
    HostProgress progress(100);
    EXPECT_EQ(Render({8, 1080, 30000.0 / 1001, 1, 1.0, 20000}, record.bytes, &progress), E_ABORT);
    // The cancel ends the first chunk early, and no second chunk is started.
    EXPECT_EQ(ChunkFrames(), (std::vector<int64_t>{8940}));
    EXPECT_EQ(progress.Done(), 100);
    EXPECT_EQ(progress.Cancels(), 1);
}

TEST_F(RenderTest, AFailedChunkFailsTheRender) {
    // The export marks its own failures as aborts too: only the host's cancel makes a cancelled render.
    FakeExport::answer = false;
    FakeExport::abortOnFailure = true;
    HostProgress progress;
    // A failed chunk gives E_FAIL even though the export set aborted, because the host never
    // cancelled.
    EXPECT_EQ(Render({8, 1080, 25.0, 1, 1.0, 20000}, nullptr, &progress), E_FAIL);
    EXPECT_EQ(FakeExport::calls.size(), 1u);
    // A chunk that exports no frame ends the render too, rather than starting the same chunk again.
    FakeExport::Reset();
    FakeExport::countFrames = false;
    TearDownStreams();
    capture.boxes.clear();
    // The progress object from the failed render is reused; only the export's behavior matters for
    // this render.
    EXPECT_EQ(Render({8, 1080, 25.0, 1, 1.0, 20000}, nullptr, &progress), E_FAIL);
    EXPECT_EQ(FakeExport::calls.size(), 1u);
    ASSERT_EQ(capture.boxes.size(), 1u);
    // The box text ends in CR LF.
    EXPECT_EQ(capture.boxes[0].text, "A chunk of the render wrote no frame: the render stops there\r\n");
}

TEST_F(RenderTest, StandardDefinitionAspectFollowsThePixelAspect) {
    struct {
        double pixelAspect;
        float aspect;
        int flag;
    } cases[] = {{1.2121, 16.0f / 9.0f, 1}, {0.9091, 4.0f / 3.0f, 0}, {1.4568, 16.0f / 9.0f, 1}};
    for (const auto& c : cases) {
        FakeExport::Reset();
        HostProgress progress;
        // With no template and height 480 at 29.97, the format is the NTSC standard-definition
        // one, so the aspect and the flag apply.
        EXPECT_EQ(Render({8, 480, 30000.0 / 1001, 2, c.pixelAspect, 3}, nullptr, &progress), S_OK);
        TearDownStreams();
        ASSERT_EQ(FakeExport::calls.size(), 1u);
        EXPECT_FLOAT_EQ(FakeExport::calls[0].aspect, c.aspect) << c.pixelAspect;
        EXPECT_EQ(DifWidescreenFlag.load(), c.flag) << c.pixelAspect;
    }
    // HD formats are 16:9 and leave the flag alone.
    DifWidescreenFlag = 7;
    HostProgress progress;
    EXPECT_EQ(Render({8, 720, 50.0, 0, 1.0, 3}, nullptr, &progress), S_OK);
    EXPECT_FLOAT_EQ(FakeExport::calls.back().aspect, 16.0f / 9.0f);
    EXPECT_EQ(DifWidescreenFlag.load(), 7);
}

TEST_F(RenderTest, RequestsTheExportCannotServeAreRefused) {
    HostProgress progress;
    // A render needs both a video and an audio stream; one without the other is refused.
    EXPECT_EQ(Render({8, 1080, 25.0, 1, 1.0, 10}, nullptr, &progress, true, false), E_INVALIDARG);
    TearDownStreams();
    EXPECT_EQ(Render({8, 1080, 25.0, 1, 1.0, 10}, nullptr, &progress, false, true), E_INVALIDARG);
    TearDownStreams();
    // Rates of zero, NaN and 1e300 are refused before any chunk is exported.
    EXPECT_EQ(Render({8, 1080, 0.0, 1, 1.0, 10}, nullptr, &progress), E_INVALIDARG);
    TearDownStreams();
    EXPECT_EQ(Render({8, 1080, std::nan(""), 1, 1.0, 10}, nullptr, &progress), E_INVALIDARG);
    TearDownStreams();
    EXPECT_EQ(Render({8, 1080, 1e300, 1, 1.0, 10}, nullptr, &progress), E_INVALIDARG);
    TearDownStreams();

    // A template carrying a code with no frame size (unassigned, or AVC-Intra, which is never
    // encoded, before any clip of it was read).
    ClearPassThroughCacheForTests();
    for (uint32_t code : {20u, 33u, 44u}) {
        Record record;
        ASSERT_EQ(renderClass->GetTemplate(0, record.Out()), S_OK);
        const uint32_t pels = code << 16;
        // The code is written into the word at 288 only; the word at 292 keeps the default's code.
        std::memcpy(record.bytes + 288, &pels, 4);
        capture.boxes.clear();
        EXPECT_EQ(Render({8, 1080, 25.0, 1, 1.0, 10}, record.bytes, &progress), E_INVALIDARG) << code;
        TearDownStreams();
        // Only code 33 brings a box; 20 and 44 are refused silently, although debug output is
        // written.
        EXPECT_EQ(capture.boxes.size(), code == 33 ? 1u : 0u) << code;
    }
    EXPECT_EQ(capture.debug.empty(), false);
    EXPECT_TRUE(FakeExport::calls.empty());
}

TEST_F(RenderTest, IteratorsGoOnFromChunkToChunk) {
    // 8943 frames of 1080/59.94: one full chunk and three frames more.
    FakeExport::pull = true;
    // The picture buffer is the export's full input frame size, large enough for any frame of the
    // host.
    FakeExport::picture.assign(ExportInputFrameBytes, 0);
    // The sound buffer is larger than the 1601 × 4 bytes asked for each frame, so reads never run
    // past it.
    FakeExport::sound.assign(5 * 1602 * 4 + 100, 0);
    HostProgress progress;
    ASSERT_EQ(Render({8, 1080, 30000.0 / 1001, 1, 1.0, 8943}, nullptr, &progress), S_OK);
    EXPECT_EQ(ChunkFrames(), (std::vector<int64_t>{8940, 3}));
    // Each frame index is read once and in order across both chunks, so the iterators continue
    // from chunk to chunk rather than restarting.
    const std::vector<int64_t> reads = video->Reads();
    ASSERT_EQ(reads.size(), 8943u);
    for (size_t i = 0; i < reads.size(); ++i)
        ASSERT_EQ(reads[i], int64_t(i));
    // Each frame read is released again.
    EXPECT_EQ(video->Releases(), 8943);
    ASSERT_EQ(FakeExport::firstBytes.size(), 8943u);
    // Frame 8940 is the second chunk's first frame, and its first byte is 8940 & 0xFF.
    EXPECT_EQ(FakeExport::firstBytes[8940], uint8_t(8940 & 0xFF));
    // A row of 8 pixels at 4 bytes each is 32 bytes.
    EXPECT_EQ(FakeExport::strides.front(), 32);
    // Sound runs on without a gap or a repeat across the chunk boundary.
    ASSERT_EQ(FakeExport::leftSamples.size(), 8943u * 1601);
    for (size_t k = 0; k < FakeExport::leftSamples.size(); ++k)
        ASSERT_EQ(FakeExport::leftSamples[k], int16_t(k & 0x7FFF)) << k;
}

// ---- The iterators on their own ----

TEST(VegasVideoIterator, APictureLargerThanTheBufferIsRefused) {
    auto* stream = HostVideoStream::Create({8, 8, 25.0, 0, 1.0, 4}, [](int64_t, uint8_t* out, size_t bytes) {
        std::memset(out, 0x5A, bytes);
        return true;
    });
    // The 64 bytes past the 256 the iterator is told of must stay untouched.
    std::vector<uint8_t> buffer(256 + 64, 0);
    int32_t stride = 0;
    {
        VegasVideoIterator frames(stream, 256);
        // 8 × 8 pixels at 4 bytes fill exactly 256 bytes: byte 255 is written and byte 256 is not.
        EXPECT_TRUE(frames.ReadAt(buffer.data(), nullptr, 0, &stride));
        EXPECT_EQ(stride, 32);
        EXPECT_EQ(buffer[255], 0x5A);
        EXPECT_EQ(buffer[256], 0);
    }
    {
        // The stream's format claims more than the buffer holds: nothing is read.
        stream->ClaimImageSize(300, 0);
        VegasVideoIterator frames(stream, 256);
        EXPECT_FALSE(frames.ReadAt(buffer.data(), nullptr, 1, &stride));
        // Still one read: the size the format claims is checked before the host is asked for a
        // frame.
        EXPECT_EQ(stream->Reads().size(), 1u);
    }
    {
        // The frame record claims more than the buffer holds: nothing is copied.
        stream->ClaimImageSize(0, 4096);
        std::fill(buffer.begin(), buffer.end(), 0);
        VegasVideoIterator frames(stream, 256);
        EXPECT_FALSE(frames.ReadAt(buffer.data(), nullptr, 2, &stride));
        EXPECT_EQ(buffer[0], 0);
        // The frame was fetched and released without being copied, so the releases now stand at 2.
        EXPECT_EQ(stream->Releases(), 2);
    }
    {
        // No picture size at all.
        stream->ClaimImageSize(0, 0);
        // A stream with no size and no generator is refused before any read.
        auto* empty = HostVideoStream::Create({0, 0, 25.0, 0, 1.0, 4}, {});
        VegasVideoIterator frames(empty, 256);
        EXPECT_FALSE(frames.ReadAt(buffer.data(), nullptr, 0, &stride));
        empty->Release();
    }
    stream->Release();
}

TEST(VegasVideoIterator, NextReadsTheFramesInOrder) {
    auto* stream =
        HostVideoStream::Create({4, 2, 25.0, 0, 1.0, 2}, [](int64_t index, uint8_t* out, size_t bytes) {
            std::memset(out, int(index + 1), bytes);
            return true;
        });
    std::vector<uint8_t> buffer(32, 0);
    uint8_t* buffers[1] = {buffer.data()};
    // 4 × 2 pixels at 4 bytes fill the 32-byte buffer exactly.
    VegasVideoIterator frames(stream, buffer.size());
    EXPECT_TRUE(frames.Next(buffers, nullptr, nullptr));
    EXPECT_EQ(buffer[0], 1);
    EXPECT_TRUE(frames.Next(buffers, nullptr, nullptr));
    EXPECT_EQ(buffer[0], 2);
    // Index 2 is still asked of the host, as Reads shows, but the stream has only two frames, so
    // Next fails.
    EXPECT_FALSE(frames.Next(buffers, nullptr, nullptr)); // past the end
    EXPECT_EQ(stream->Reads(), (std::vector<int64_t>{0, 1, 2}));
    stream->Release();
}

// One case of a single ReadAt: answer and received are the expected results, and realBytes counts
// the bytes taken from the host before zero padding begins.
struct AudioCase {
    const char* what;
    LONG blockAlign;
    int64_t delivers; // samples the host gives per read at most
    int32_t wanted;
    bool answer;
    int32_t received;
    size_t realBytes; // bytes of the host's samples before the silence
};

TEST(VegasAudioIterator, ShortReadsArePaddedWithSilence) {
    // Samples are 4 bytes. A short read of 60 samples gives 240 real bytes padded to 400. An empty
    // read is zero-filled but still fails. A block size of 0 reads like 4. 402 bytes gives 100
    // whole samples and 2 zero bytes. A negative block size or a request for nothing fails with 0
    // received and the buffer untouched.
    const AudioCase cases[] = {
        {"full read", 4, 1000, 400, true, 400, 400},      {"short read", 4, 60, 400, true, 400, 240},
        {"empty read", 4, 0, 400, false, 400, 0},         {"no block size", 0, 1000, 400, true, 400, 400},
        {"odd byte count", 4, 1000, 402, true, 402, 400}, {"negative block size", -4, 1000, 400, false, 0, 0},
        {"nothing wanted", 4, 1000, 0, false, 0, 0},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t most = c.delivers;
        auto* stream = HostAudioStream::Create(1 << 20, [most](int64_t first, int16_t* out, int64_t count) {
            const int64_t n = std::min(count, most);
            for (int64_t k = 0; k < n; ++k)
                out[2 * k] = out[2 * k + 1] = int16_t(first + k + 1);
            return n;
        });
        stream->ClaimBlockAlign(c.blockAlign);
        // The 0xAA fill marks bytes the read never touched.
        std::vector<uint8_t> buffer(512, 0xAA);
        VegasAudioIterator sound(stream);
        int32_t received = -7;
        EXPECT_EQ(sound.ReadAt(buffer.data(), &received, c.wanted), c.answer);
        EXPECT_EQ(received, c.received);
        for (size_t i = 0; i < c.realBytes; ++i)
            ASSERT_NE(buffer[i], 0xAA) << i;
        for (size_t i = c.realBytes; i < size_t(c.received); ++i)
            ASSERT_EQ(buffer[i], 0) << i;
        // Nothing past the bytes received is written.
        for (size_t i = size_t(std::max(c.received, 0)); i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xAA) << i;
        stream->Release();
    }
}

TEST(VegasAudioIterator, TheNextReadStartsAfterAllThatWasAskedFor) {
    auto* stream = HostAudioStream::Create(1 << 20, [](int64_t first, int16_t* out, int64_t count) {
        // The host gives at most 10 samples per read, so each request of 100 samples is mostly
        // padding.
        const int64_t n = std::min<int64_t>(count, 10);
        for (int64_t k = 0; k < n; ++k)
            out[2 * k] = out[2 * k + 1] = int16_t(first + k);
        return n;
    });
    std::vector<uint8_t> buffer(400);
    VegasAudioIterator sound(stream);
    int32_t received = 0;
    uint8_t* at = buffer.data();
    EXPECT_TRUE(sound.Next(at, &received, 400));
    // The position moves by all 100 samples asked for, not only the 10 delivered.
    EXPECT_EQ(sound.Position(), 100);
    EXPECT_TRUE(sound.Next(at, &received, 400));
    int16_t first;
    std::memcpy(&first, buffer.data(), 2);
    // The second read starts at sample 100, so padded samples are skipped, never delivered late.
    EXPECT_EQ(first, 100);
    EXPECT_EQ(sound.GetCount(), 2);
    stream->Release();
}

TEST(MxfCaller, TheHostsCancelAbortsTheExport) {
    // Built with 5, the progress lets reports through until frame 5 is reported, then cancels.
    HostProgress progress(5);
    MxfCaller caller(&progress);
    EXPECT_TRUE(caller.Continue(0, 4));
    EXPECT_EQ(progress.Done(), 4);
    EXPECT_FALSE(caller.aborted);
    // The refused report also marks the caller aborted, which the render reads as the host's
    // cancel.
    EXPECT_FALSE(caller.Continue(0, 5));
    EXPECT_TRUE(caller.aborted);
    MxfCaller withoutProgress(nullptr);
    // With no progress object the caller always continues.
    EXPECT_TRUE(withoutProgress.Continue(0, 1));
}

} // namespace

namespace {

// The stream count is the record's two counts added; counts from a damaged record (negative, or a
// sum past 32 bits) give no count at all rather than a wrapped one.
TEST_F(RenderClassTest, StreamCountOfAnyRecord) {
    struct Case {
        int32_t audio, video;
        HRESULT result;
        LONG count;
    };
    // INT32_MAX + 1 and the doubled negative pair both overflow 32 bits, and -1 makes the sum
    // negative; each gives E_FAIL with a count of 0.
    for (const Case c : {Case{1, 1, S_OK, 2}, Case{0, 1, S_OK, 1}, Case{-1, 1, E_FAIL, 0},
                         Case{INT32_MAX, 1, E_FAIL, 0}, Case{-1684300901, -1684300901, E_FAIL, 0}}) {
        SCOPED_TRACE(testing::Message() << c.audio << " + " << c.video);
        Record record;
        ASSERT_EQ(renderClass->GetTemplate(1, record.Out()), S_OK);
        // Overwrites the audio and video stream counts in a valid 1080i60 record.
        std::memcpy(record.bytes + TemplateRecord::AudioCount, &c.audio, 4);
        std::memcpy(record.bytes + TemplateRecord::VideoCount, &c.video, 4);
        ISfRenderFile* file = nullptr;
        // The render file is created with no streams at all; GetStreamCount reads only the record.
        ASSERT_EQ(renderClass->CreateRenderFile(&file, u"/nonexistent/out.mxf", 0, nullptr, record.bytes),
                  S_OK);
        LONG count = 0;
        EXPECT_EQ(file->GetStreamCount(&count), c.result);
        EXPECT_EQ(count, c.count);
        file->Release();
    }
}

} // namespace

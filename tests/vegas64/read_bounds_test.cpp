// Clips whose header claims what no clip of their format holds, opened by the read side as the host
// opens them: each is refused within a small bound of memory, nothing sized from the claim, while
// the same clip as written opens.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "ClipLimits.h"
#include "FormatProfile.h"
#include "MxfFile.h"
#include "damaged_clip.h"
#include "read/ReadFile.h"
#include "message_capture.h"
#include "mxf_builder.h"
#include "sanitized.h"

// Named: the test programs are built as unity sources, whose files share one anonymous namespace.
namespace readbounds {
namespace {

using namespace mxftest;

constexpr int ClipFormat = FormatDVCPRO525;

struct ClaimCase {
    const char* what;
    uint32_t indexBytes;   // the index's edit unit byte count
    uint64_t essenceBytes; // the essence key's length
    int32_t rateNumerator;
    int32_t rateDenominator;
    uint64_t duration;
    bool opens;
};

// A DVCPRO 525 clip of one frame of the format's size: its index, essence key and descriptor claim
// what the case says.
Bytes Clip(const ClaimCase& c) {
    const MxfFormatLabels& labels = ProfileOf(ClipFormat).mxf;
    MxfBuilder b;
    b.HeaderPartition()
        .Picture(labels.coding[0], labels.coding[1], labels.coding[2], c.duration, c.rateNumerator,
                 c.rateDenominator, 480, 720)
        .Timecode(30, 108000, 1)
        .Index(c.indexBytes)
        .Raw(Bytes(DvEssenceKey.begin(), DvEssenceKey.end()));
    Bytes ber = {0x88};
    for (int i = 7; i >= 0; --i)
        ber.push_back(uint8_t(c.essenceBytes >> (8 * i)));
    b.Raw(ber).Raw(Pattern(size_t(ProfileOf(ClipFormat).frameBytes), 7));
    return b.bytes();
}

// Opens the clip in a child whose address space may grow by no more than 256 MB (in the plain build;
// the sanitizers' shadow memory leaves no such bound to set): 0 refused, 1 opened, 2 and up set-up.
int OpenInChild(const std::string& path) {
    const pid_t child = fork();
    if (child != 0) {
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return 9;
        return WEXITSTATUS(status);
    }
#ifndef ORV_SANITIZED
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        _exit(2);
    std::fclose(statm);
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
    const rlimit address{limit, limit};
    if (setrlimit(RLIMIT_AS, &address) != 0)
        _exit(3);
#endif
    vegas64test::Capture capture;
    auto* file = new CReadFile(nullptr);
    file->AddRef();
    const std::u16string wide(path.begin(), path.end());
    file->SetPath(wide.c_str());
    if (file->CreateStreams() != S_OK)
        _exit(4);
    const bool opened = file->Open() == S_OK;
    file->Close();
    file->Release();
    _exit(opened ? 1 : 0);
}

TEST(ReadBounds, ClaimsNoClipOfTheFormatHoldsAreRefusedWithoutSizingAnything) {
    const uint32_t frame = uint32_t(ProfileOf(ClipFormat).frameBytes);
    const uint32_t beyond = uint32_t(LargestFrameBytes(ClipFormat)) + 1;
    const ClaimCase cases[] = {
        {"as written", frame, frame, 30000, 1001, 1, true},
        {"a copy cut short after its first frame", frame, 3ull * frame, 30000, 1001, 3, true},
        {"2 GB edit units, the essence to match", 0x7FFFFFF0u, 0x7FFFFFF0u, 30000, 1001, 1, false},
        {"edit units one byte past the format's largest frame", beyond, beyond, 30000, 1001, 1, false},
        {"a rate of 2147483647 frames a second", frame, frame, 2147483647, 1, 1, false},
        {"a rate of one frame in 2147483647 seconds", frame, frame, 1, 2147483647, 1, false},
        {"no rate", frame, frame, 0, 1, 1, false},
        {"more frames than a card's file holds", frame, uint64_t(frame) << 33, 30000, 1001, uint64_t(1) << 33,
         false},
    };
    TempDir folder;
    for (const ClaimCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder / "0001AB.MXF";
        WriteFile(path, Clip(c));
        EXPECT_EQ(OpenInChild(path), c.opens ? 1 : 0);
    }
}

// Three whole frames of a DVCPRO 525 clip, as a camera writes them, or of an AVC-Intra 50 clip.
Bytes ThreeFrameDifClip() {
    const MxfFormatLabels& labels = ProfileOf(ClipFormat).mxf;
    const uint32_t frame = uint32_t(ProfileOf(ClipFormat).frameBytes);
    MxfBuilder b;
    b.HeaderPartition()
        .Picture(labels.coding[0], labels.coding[1], labels.coding[2], 3, 30000, 1001, 480, 720)
        .Timecode(30, 108000, 1)
        .Index(frame)
        .Essence(DvEssenceKey, Pattern(3 * size_t(frame), 7));
    return b.bytes();
}

struct DamageCase {
    const char* what;
    Bytes (*clip)();
    std::function<bool(Bytes&)> damage;
    const char* reason; // what the refusal says; null when the clip opens
};

// Opens the clip as the host does; the boxes shown go into boxes.
HRESULT OpenClip(const std::string& path, std::vector<winapi::MessageBoxRequest>& boxes) {
    vegas64test::Capture capture;
    auto* file = new CReadFile(nullptr);
    file->AddRef();
    const std::u16string wide(path.begin(), path.end());
    file->SetPath(wide.c_str());
    HRESULT opened = file->CreateStreams();
    if (opened == S_OK)
        opened = file->Open();
    file->Close();
    file->Release();
    boxes = capture.boxes;
    return opened;
}

TEST(ReadBounds, AClipNoFrameCanBeShownOfIsRefusedAtOpenWithTheReason) {
    using namespace damagedclip;
    const std::string rate = ClipRefusalText(ClipRefusal::FrameRate);
    const DamageCase cases[] = {
        {"DIF clip as written", ThreeFrameDifClip, [](Bytes&) { return true; }, nullptr},
        {"AVC-Intra clip as written", ThreeFrameAvcFile, [](Bytes&) { return true; }, nullptr},
        {"the picture coding label's tag 3201 turned to 3280", ThreeFrameAvcFile,
         [](Bytes& b) { return RetagPictureItem(b, 0x3201, 0x3280); }, ClipRefusalText(ClipRefusal::Format)},
        {"a DIF clip's label gone", ThreeFrameDifClip,
         [](Bytes& b) { return RetagPictureItem(b, 0x3201, 0x3280); }, ClipRefusalText(ClipRefusal::Format)},
        {"cut inside its first frame", ThreeFrameDifClip, [](Bytes& b) { return CutIntoEssence(b, 1000); },
         ClipRefusalText(ClipRefusal::NoWholeFrame)},
        {"an AVC-Intra clip cut inside its first frame", ThreeFrameAvcFile,
         [](Bytes& b) { return CutIntoEssence(b, 1000); }, ClipRefusalText(ClipRefusal::NoWholeFrame)},
        {"a rate of one frame in 2147483647 seconds", ThreeFrameDifClip,
         [](Bytes& b) { return SetPictureItem(b, 0x3001, 0x000000017FFFFFFFull); }, rate.c_str()},
        {"a rate of 2147483647 frames a second", ThreeFrameDifClip,
         [](Bytes& b) { return SetPictureItem(b, 0x3001, 0x7FFFFFFF00000001ull); }, rate.c_str()},
        {"a duration of the largest count", ThreeFrameDifClip,
         [](Bytes& b) { return SetPictureItem(b, 0x3002, 0x7FFFFFFFFFFFFFFFull); },
         MxfParseErrorText(MxfFrameSizeMismatch)},
        // The picture's height is the format's: the stored one is not read.
        {"a stored height of 2147483647", ThreeFrameDifClip,
         [](Bytes& b) { return SetPictureItem(b, 0x3202, 0x7FFFFFFF); }, nullptr},
        {"a header never finished", ThreeFrameDifClip,
         [](Bytes& b) {
             b[2] = 0;
             return true;
         },
         ClipRefusalText(ClipRefusal::Unfinished)},
    };
    TempDir folder;
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes clip = c.clip();
        ASSERT_TRUE(c.damage(clip));
        const std::string path = folder / "0001AB.MXF";
        WriteFile(path, clip);
        std::vector<winapi::MessageBoxRequest> boxes;
        const HRESULT opened = OpenClip(path, boxes);
        if (c.reason == nullptr) {
            EXPECT_EQ(opened, S_OK);
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        EXPECT_EQ(opened, E_FAIL);
        // One box, naming the file and the reader's reason.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].text.find(path), std::string::npos) << boxes[0].text;
        EXPECT_NE(boxes[0].text.find(c.reason), std::string::npos) << boxes[0].text;
    }
}

} // namespace
} // namespace readbounds

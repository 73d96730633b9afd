// Clips whose header claims what no clip of their format holds, opened by the read side as the host
// opens them: each is refused within a small bound of memory, nothing sized from the claim, while
// the same clip as written opens.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "FormatProfile.h"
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

} // namespace
} // namespace readbounds

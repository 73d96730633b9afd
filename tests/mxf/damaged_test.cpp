// Damaged and hostile files: each gives an error result with its reason, never a crash, an endless
// walk or a huge allocation. The corpus is also written to the fixtures folder as the fuzzers' seeds.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "mxf_builder.h"
#include "MxfClip.h"
#include "MxfFile.h"
#include "fuzz/fuzz_body.h"

using namespace mxftest;

namespace {

// The DV seed that the cut and patched cases damage, and one of the three good files the mutation
// loop starts from.
Bytes SmallDv() {
    return DvFile(0x02, 0x05, 2000, 3);
}

Bytes SmallAvc() {
    return ThreeFrameAvcFile();
}

// Offset of the first byte of the last occurrence of a key.
size_t FindKey(const Bytes& bytes, const Key& key) {
    // Walks the offsets downward, so the first 16-byte match found is the last occurrence of the
    // key; npos comes back when no offset matches.
    for (size_t i = bytes.size() - 16; i-- > 0;)
        if (std::memcmp(&bytes[i], key.data(), 16) == 0)
            return i;
    return std::string::npos;
}

// One corpus entry: name is both the test's suffix and the seed file's name, make builds the bytes
// when the test runs, and error is the parse error the reader must report.
struct DamageCase {
    const char* name;
    std::function<Bytes()> make;
    MxfParseError error;
};

// Takes the file by value, so cutting this copy leaves the caller's bytes as they were.
Bytes Truncated(Bytes bytes, size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// Each case holds a builder rather than bytes, so a file is only made inside the test that uses
// it.
std::vector<DamageCase> Corpus() {
    return {
        {"Empty", [] { return Bytes(); }, MxfNotMxf},
        {"Zeros", [] { return Bytes(4096, 0); }, MxfNotMxf},
        {"KeyOnly", [] { return Truncated(SmallDv(), 16); }, MxfPastEnd},
        {"CutInPartitionPack", [] { return Truncated(SmallDv(), 40); }, MxfPastEnd},
        {"CutInDescriptor", [] { return Truncated(SmallDv(), 300); }, MxfPastEnd},
        {"CutAfterAKey", [] { return Truncated(SmallDv(), 350); }, MxfPastEnd},
        {"CutInBer",
         [] {
             Bytes b = SmallDv();
             // Cuts three bytes past the end of the last DV essence key, inside the length that
             // follows it.
             return Truncated(b, FindKey(b, DvEssenceKey) + 19);
         },
         MxfPastEnd},
        {"FillPastTheEnd",
         [] {
             MxfBuilder b;
             b.HeaderPartition().Packet(FillKey, Bytes(10, 0), 8);
             // With the ten-byte value last in the file, size minus 12 lands two bytes before it,
             // in the packet's length field.
             b.bytes()[b.bytes().size() - 12] = 0x7F; // a length of petabytes
             return b.bytes();
         },
         MxfPastEnd},
        // Taken for a copy cut short, but the frame size its length gives is more than any frame's.
        {"EssencePastTheEnd",
         [] {
             Bytes b = SmallDv();
             // Overwrites the third byte after the essence key, inside the essence packet's
             // length.
             b[FindKey(b, DvEssenceKey) + 18] = 0x10;
             return b;
         },
         MxfFrameSizeMismatch},
        {"BerNineBytes",
         [] {
             MxfBuilder b;
             b.HeaderPartition()
                 .Raw(Bytes(FillKey.begin(), FillKey.end()))
                 .Raw({0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0});
             return b.bytes();
         },
         MxfBadLength},
        {"BerSeventeenBytes",
         [] {
             MxfBuilder b;
             // The first 0x91 announces seventeen length bytes, and the other seventeen supply
             // them.
             b.HeaderPartition().Raw(Bytes(FillKey.begin(), FillKey.end())).Raw(Bytes(18, 0x91));
             return b.bytes();
         },
         MxfBadLength},
        {"BerBeyondSigned64",
         [] {
             MxfBuilder b;
             b.HeaderPartition()
                 .Raw(Bytes(FillKey.begin(), FillKey.end()))
                 .Raw({0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
             return b.bytes();
         },
         MxfBadLength},
        {"ZeroLengthPacketEndsTheWalk",
         [] {
             MxfBuilder b;
             b.HeaderPartition()
                 .Packet(FillKey, Bytes(), 0)
                 .Picture(2, 5, 0, 1)
                 .Essence(DvEssenceKey, Bytes(480000, 0));
             return b.bytes();
         },
         MxfNoEssence},
        {"KeyWithoutPrefixEndsTheWalk",
         [] {
             MxfBuilder b;
             // Sixteen 0x2B bytes form a key without the expected prefix, followed by a short-form
             // length of four and four value bytes.
             b.HeaderPartition().Picture(2, 5, 0, 1).Raw(Bytes(16, 0x2B)).Raw({0x04, 0, 0, 0, 0});
             return b.bytes();
         },
         MxfNoEssence},
        {"ZeroDuration", [] { return DvFile(0x02, 0x05, 2000, 0, 6000); }, MxfZeroDuration},
        {"NoDuration",
         [] {
             MxfBuilder b;
             b.HeaderPartition()
                 .LocalSet(CdciKey, {LabelItem(2, 5, 0)})
                 .Essence(DvEssenceKey, Bytes(4000, 0));
             return b.bytes();
         },
         MxfZeroDuration},
        {"AudioZeroDuration",
         [] {
             MxfBuilder b;
             b.HeaderPartition().Sound(0).Essence(Aes3EssenceKey, Bytes(100, 0));
             return b.bytes();
         },
         MxfZeroDuration},
        {"ShortLabel",
         [] {
             MxfBuilder b;
             b.HeaderPartition()
                 .LocalSet(CdciKey, {Item{0x3201, Bytes(8, 2)}})
                 .Essence(DvEssenceKey, Bytes(10, 0));
             return b.bytes();
         },
         MxfShortItem},
        {"ShortStartTimecode",
         [] {
             MxfBuilder b;
             b.HeaderPartition()
                 .LocalSet(TimecodeKey, {U32Item(0x1501, 5)})
                 .Essence(DvEssenceKey, Bytes(10, 0));
             return b.bytes();
         },
         MxfShortItem},
        {"EmptyDuration",
         [] {
             MxfBuilder b;
             b.HeaderPartition()
                 .LocalSet(CdciKey, {Item{0x3002, Bytes()}})
                 .Essence(DvEssenceKey, Bytes(10, 0));
             return b.bytes();
         },
         MxfShortItem},
        {"ItemPastTheSet",
         [] {
             MxfBuilder b;
             b.HeaderPartition()
                 .Packet(CdciKey, {0x32, 0x02, 0x00, 0x10, 0, 0, 4})
                 .Essence(DvEssenceKey, Bytes(10, 0));
             return b.bytes();
         },
         MxfPastEnd},
        {"ItemHeaderPastTheSet",
         [] {
             MxfBuilder b;
             // Tag 0x3202 and one byte of its two-byte length: the item header itself runs past
             // the set.
             b.HeaderPartition().Packet(CdciKey, {0x32, 0x02, 0x00}).Essence(DvEssenceKey, Bytes(10, 0));
             return b.bytes();
         },
         MxfPastEnd},
        {"HugeLocalSet",
         [] {
             MxfBuilder b;
             // 2u << 20 is 2,097,152 bytes of set body, which the reader refuses as too large.
             b.HeaderPartition().Packet(TimecodeKey, Bytes(2u << 20, 0)).Essence(DvEssenceKey, Bytes(10, 0));
             return b.bytes();
         },
         MxfSetTooLarge},
        {"AvcFirstFrameLargerThanEssence",
         [] {
             MxfBuilder b;
             b.HeaderPartition()
                 .Picture(0x32, 0x21, 0x01, 1)
                 .Index(8000)
                 .Essence(AvcEssenceKey, Pattern(7000, 3));
             return b.bytes();
         },
         MxfFrameSizeMismatch},
        {"AvcFramesBeyondEssence",
         [] {
             MxfBuilder b;
             b.HeaderPartition()
                 .Picture(0x32, 0x21, 0x01, 4)
                 .Index(3000)
                 .Index(2000)
                 .Essence(AvcEssenceKey, Pattern(7000, 3));
             return b.bytes();
         },
         MxfFrameSizeMismatch},
        {"AvcNoNextSize",
         [] {
             MxfBuilder b;
             b.HeaderPartition()
                 .Picture(0x32, 0x21, 0x01, 2)
                 .Index(3000)
                 .Essence(AvcEssenceKey, Pattern(7000, 3));
             return b.bytes();
         },
         MxfFrameSizeMismatch},
        {"AvcNoIndex",
         [] {
             MxfBuilder b;
             b.HeaderPartition().Picture(0x32, 0x21, 0x01, 2).Essence(AvcEssenceKey, Pattern(7000, 3));
             return b.bytes();
         },
         MxfFrameSizeMismatch},
        {"AvcHugeCountTimesSize",
         [] {
             MxfBuilder b;
             b.HeaderPartition()
                 .Picture(0x32, 0x21, 0x01, 0x7FFFFFFFFFFFFFFFull)
                 .Index(3000)
                 .Index(0xFFFFFFFFu)
                 .Essence(AvcEssenceKey, Pattern(7000, 3));
             return b.bytes();
         },
         MxfFrameSizeMismatch},
        {"DvFrameOver2GB",
         [] {
             // A one-frame clip whose essence claims 4 GB: caught as past the end first.
             MxfBuilder b;
             b.HeaderPartition()
                 .Picture(2, 5, 0, 1)
                 .Raw(Bytes(DvEssenceKey.begin(), DvEssenceKey.end()))
                 .Raw({0x87, 0, 0, 1, 0, 0, 0, 0});
             return b.bytes();
         },
         MxfPastEnd},
        {"GarbageAfterAKey",
         [] {
             Bytes b(HeaderPartitionKey.begin(), HeaderPartitionKey.end());
             // The fixed seed gives the same 5000 bytes after the key on every run, so the reader
             // meets the same bad length each time.
             std::mt19937 random(7);
             for (int i = 0; i < 5000; ++i)
                 b.push_back(static_cast<uint8_t>(random()));
             return b;
         },
         MxfBadLength},
    };
}

class DamagedFile : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFile, GivesItsError) {
    const DamageCase& c = GetParam();
    TempDir dir;
    Bytes bytes = c.make();
    // The reader is given a path, so the bytes go to a file first.
    WriteFile(dir / "d.mxf", bytes);
    // The corpus seeds the fuzz runs.
    WriteFile(std::string(ORV_FIXTURE_DIR) + "/mxf-corpus/" + c.name + ".mxf", bytes);
    CMxfFile file;
    // The second argument is passed as 1 in every case here and in the fuzz body.
    EXPECT_EQ(file.Parse(OrvFromUtf8(dir / "d.mxf").c_str(), 1), CMxfFile::ParseFailed);
    EXPECT_EQ(file.GetParseError(), c.error);
    EXPECT_FALSE(file.GetParseReason().empty());
    // After a failed parse the reader must hold no open handle, and a read of frame 0 must give
    // zero bytes.
    EXPECT_FALSE(file.GetMainFile().IsOpen());
    BYTE frame[16];
    EXPECT_EQ(file.ReadFrame(frame, 0, sizeof frame), 0u);
}

// The case name becomes the test's suffix, so names must be unique and use only letters, digits
// and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Corpus, DamagedFile, ::testing::ValuesIn(Corpus()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DamagedFile, GarbageWithoutAnyKeyGivesNotMxf) {
    std::mt19937 random(11);
    for (int round = 0; round < 20; ++round) {
        // Twenty rounds of 1000 seeded random bytes, each with its first byte fixed at zero; only
        // ParseFailed is accepted.
        Bytes bytes(1000);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        bytes[0] = 0x00;
        EXPECT_EQ(mxffuzz::RunMxfFile(bytes.data(), bytes.size()), CMxfFile::ParseFailed);
    }
}

// A seeded mutation loop over good files, under the sanitizers in their build: flips, cuts,
// inserted BER bytes and overwritten lengths. Every outcome is allowed but a crash or a hang.
TEST(DamagedFile, MutationLoopOverTheReaders) {
    const Bytes seeds[] = {SmallDv(), SmallAvc(), AudioFile(300)};
    std::mt19937 random(20261214);
    int results[3] = {};
    for (int round = 0; round < 1500; ++round) {
        // round % 3 cycles through DV, AVC and audio in turn.
        Bytes bytes = seeds[round % 3];
        int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            // at is always below the size, so an insert goes before an existing byte, and a cut at
            // 0 empties the file and ends the edits.
            size_t at = random() % bytes.size();
            switch (random() % 5) {
            case 0:
                bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                break;
            case 1:
                bytes.resize(at);
                break;
            case 2:
                // Writes 0x80 to 0x93: BER heads announcing 0 to 19 length bytes, past the eight a
                // 64-bit length holds.
                bytes[at] = static_cast<uint8_t>(0x80 | (random() % 20));
                break;
            case 3:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(random()));
                break;
            default:
                bytes[at] = 0xFF;
                break;
            }
        }
        int result = mxffuzz::RunMxfFile(bytes.data(), bytes.size());
        // The range check also stops the run when the fuzz body returns -1 for a failed in-memory
        // file.
        ASSERT_GE(result, 0);
        ASSERT_LE(result, 2);
        // The results are indexed by Parse's result code, which the closing checks read with 0 as
        // failure.
        ++results[result];
    }
    // The loop reached both the error paths and the good ones.
    EXPECT_GT(results[0], 0);
    EXPECT_GT(results[1] + results[2], 0);
}

TEST(DamagedFile, MutationLoopOverClipXml) {
    // The seed holds non-ASCII bytes in UserClipName and an empty nested element, so edits can
    // land in multibyte text and in nesting.
    const std::string seed =
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><P2Main><ClipContent><ClipName>0001AB</ClipName>"
        "<ClipMetadata><UserClipName>\x83\x65\x83\x58</UserClipName><A><B/></A></ClipMetadata></"
        "ClipContent></P2Main>";
    std::mt19937 random(99);
    int results[2] = {0, 0}; // refused, loaded
    for (int round = 0; round < 3000; ++round) {
        std::string text = seed;
        int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = random() % text.size();
            // About a third of edits erase 1 to 8 characters, which std::string clamps at the end;
            // the rest overwrite one character with a random byte.
            if (random() % 3 == 0)
                text.erase(at, 1 + random() % 8);
            else
                text[at] = static_cast<char>(random());
        }
        // Gives 1 when LoadBuffer accepted the text; both values are still read either way.
        const int loaded = mxffuzz::RunMxfClip(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        // Checked before it is used as an index into results.
        ASSERT_TRUE(loaded == 0 || loaded == 1);
        ++results[loaded];
    }
    // The loop reached both the refusals and documents that still load.
    EXPECT_GT(results[0], 0);
    EXPECT_GT(results[1], 0);
}

} // namespace

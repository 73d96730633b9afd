// libFuzzer target (clang only): DIF video segments through the engine's block decoders. The input
// is a 4-byte choice of what to decode followed by 80-byte video DIF blocks, five a segment, in the
// order the decoder reads them:
//   byte 0  FrameFormat: 1, 2, 3, 4, 5, 7, 8, 9, 10 (byte % 9)
//   byte 1  bits 0-2 scale 1, 2, 4, 8, 16 (% 5); bits 3-4 output 16 (YUY2), 24, 32, 32 bits;
//           bit 5 bottom-up; bit 6 MaxQuality (the spill passes at scale 1); bit 7 BT.709
//   byte 2  decode row (% the format's rows)
//   byte 3  bits 0-1 channel (DVCPRO HD); bits 2-6 first segment (% 27); bit 7 display width (the
//           picture that DVCPRO HD widening or the planar writer fills)
// The blocks are laid over a plain frame the engine's own encoder made at start-up (a segment the
// input does not fill takes its other blocks from there), the named segments of the row decoded into
// a picture that ends where its buffer ends, and the frame restored. Whole frames, whose decode takes
// far longer, are the driver target's part. With ORV_FUZZ_SEEDS set, the first segments of a row of
// every format's textured frame are written there as seeds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "DV50Decode.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "fuzz_frames.h"
#include "fuzz_seeds.h"
#include "HDDecode.h"

namespace {

constexpr int Formats[] = {1, 2, 3, 4, 5, 7, 8, 9, 10};
constexpr int Scales[] = {1, 2, 4, 8, 16};
constexpr int Depths[] = {16, 24, 32, 32};
constexpr size_t ChoiceBytes = 4;
constexpr int SegmentsPerRow = 27;
constexpr int BlocksPerSegment = 5;
// A whole row of blocks at most; longer inputs are cut here. The seeds carry a few segments, and
// scripts/fuzz-all keeps inputs that short: a segment decodes on its own, and short inputs run fast.
constexpr size_t MaxBlocks = size_t(SegmentsPerRow) * BlocksPerSegment;
constexpr int SeedSegments = 3;

// Rows of a format's decode; code 3's channel 0 has one more (the top picture row and the bottom strip).
int RowCount(int format, int channel) {
    if (IsHDFormat(format))
        return DecodeRowsTable[format] + (format == FormatHD1080_50 && channel == 0 ? 1 : 0);
    return DecodeRowsTable[format];
}

// The frame offset of macroblock p of segment k in decode row s, as the block decoders find it.
uint32_t BlockOffset(int format, int channel, int s, int k, int p) {
    const MacroblockPlace* places = DifPlaceTable[format];
    if (IsHDFormat(format))
        return places[HDPlaceIndex(channel, s, p, k)].offset;
    const int rows = DecodeRowsTable[format];
    const int* rowOffset = IsDV50Format(format) ? DV50RowOffset : DVRowOffset;
    return places[DVPlaceIndex(SuperblockColumn[p], (s + rowOffset[p]) % rows, k)].offset;
}

struct State {
    std::vector<uint8_t> frames[EngineFormatCount]; // the encoder's frame of each format
    std::vector<uint8_t> picture;                   // the largest picture; targets end where it ends
    HDDecoder hd;
    DV50Decoder dv;
};

State& Fuzz() {
    static State* state = new State;
    return *state;
}

// One seed: the choice bytes and the blocks of row 0's first SeedSegments segments of a textured frame.
std::vector<uint8_t> RowSeed(int formatIndex, const std::vector<uint8_t>& frame, uint8_t options,
                             uint8_t place) {
    const int format = Formats[formatIndex];
    std::vector<uint8_t> seed = {uint8_t(formatIndex), options, 0, place};
    for (int k = 0; k < SeedSegments; ++k)
        for (int p = 0; p < BlocksPerSegment; ++p) {
            const uint32_t at = BlockOffset(format, 0, 0, k, p);
            seed.insert(seed.end(), frame.begin() + at, frame.begin() + at + DifBlockBytes);
        }
    return seed;
}

void WriteSeeds(const std::string& folder) {
    for (int i = 0; i < int(std::size(Formats)); ++i) {
        const std::vector<uint8_t> frame = fuzzframes::EncodeFrame(Formats[i], true);
        const std::string name = "segments-" + std::to_string(Formats[i]);
        // Full size RGB24 with the spill passes; quarter size RGB32; half size YUY2 bottom-up; full
        // size RGB32 at the display width.
        fuzzseeds::Write(folder, name + "-full", RowSeed(i, frame, 0x08 | 0x40, 0));
        fuzzseeds::Write(folder, name + "-quarter", RowSeed(i, frame, 0x02 | 0x10, 0));
        fuzzseeds::Write(folder, name + "-half", RowSeed(i, frame, 0x01 | 0x20, 0));
        fuzzseeds::Write(folder, name + "-display", RowSeed(i, frame, 0x10, 0x80));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One processor: the decodes run on the calling thread, in the same order every time.
    SetProcessorCountOverride(1);
    StartHDEngine();
    StartDV50Engine();
    State& state = Fuzz();
    for (int format : Formats)
        state.frames[format] = fuzzframes::EncodeFrame(format, false);
    state.picture.resize(ScratchBufferBytes);
    const std::string folder = fuzzseeds::Folder();
    if (!folder.empty())
        WriteSeeds(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < ChoiceBytes)
        return 0;
    State& state = Fuzz();
    const int format = Formats[data[0] % std::size(Formats)];
    const int scale = Scales[(data[1] & 7) % std::size(Scales)];
    const int depth = Depths[(data[1] >> 3) & 3];
    const bool bottomUp = (data[1] & 0x20) != 0, maxQuality = (data[1] & 0x40) != 0;
    ColourMatrixSelector = (data[1] & 0x80) != 0 ? 256 : 0;
    const int channel = IsHDFormat(format) ? data[3] & 3 : 0;
    const int row = data[2] % RowCount(format, channel);
    const int firstSegment = ((data[3] >> 2) & 31) % SegmentsPerRow;
    const bool displayWidth = (data[3] & 0x80) != 0;

    // Lay the blocks over the frame, keeping what they cover.
    std::vector<uint8_t>& frame = state.frames[format];
    const size_t blocks = std::min((size - ChoiceBytes) / DifBlockBytes, MaxBlocks);
    const int lastSegment =
        std::min(SegmentsPerRow - 1,
                 firstSegment + std::max(int((blocks + BlocksPerSegment - 1) / BlocksPerSegment), 1) - 1);
    std::vector<uint8_t> kept;
    std::vector<uint32_t> offsets;
    for (size_t b = 0; b < blocks; ++b) {
        const int k = firstSegment + int(b / BlocksPerSegment);
        if (k > lastSegment)
            break;
        const uint32_t at = BlockOffset(format, channel, row, k, int(b % BlocksPerSegment));
        offsets.push_back(at);
        kept.insert(kept.end(), frame.begin() + at, frame.begin() + at + DifBlockBytes);
        std::memcpy(frame.data() + at, data + ChoiceBytes + b * DifBlockBytes, DifBlockBytes);
    }

    const int width = (displayWidth ? DisplayWidthTable[format] : CodedWidthTable[format]) / scale;
    const int height = FrameHeightTable[format] / scale;
    const size_t pictureBytes = size_t(DVOutputStride(width, depth)) * size_t(height);
    // The picture ends where its buffer ends, so AddressSanitizer sees a write past it.
    uint8_t* picture = state.picture.data() + state.picture.size() - pictureBytes;
    const DecodeJob rows{.firstRow = row,
                         .lastRow = row,
                         .channel = channel,
                         .output = picture,
                         .outWidth = width,
                         .outHeight = height,
                         .frame = frame.data(),
                         .yuy2 = depth == 16 ? 1 : 0,
                         .frameFormat = format,
                         .flip = bottomUp ? 1 : 0,
                         .bitsPerPixel = depth,
                         .outputSize = pictureBytes};
    if (IsHDFormat(format)) {
        state.hd.SetFrame(bottomUp ? 1 : 0, scale, displayWidth ? 1 : 0, 0, depth, maxQuality ? 1 : 0);
        state.hd.SetSegments(firstSegment, lastSegment);
        state.hd.DecodeRows(rows);
    } else {
        state.dv.SetFrame(bottomUp ? 1 : 0, scale, 0, 0, depth, maxQuality ? 1 : 0);
        state.dv.SetSegments(firstSegment, lastSegment);
        state.dv.DecodeRows(rows);
    }

    // Backwards, so a block laid twice gets its own bytes back last.
    for (size_t b = offsets.size(); b-- > 0;)
        std::memcpy(frame.data() + offsets[b], kept.data() + b * DifBlockBytes, DifBlockBytes);
    return 0;
}

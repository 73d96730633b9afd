// Frame format codes, their geometry, and the macroblock tables that tie each macroblock of a
// picture to its compressed data (place) and to its spot in the picture (position).
#pragma once

#include <cstdint>

// The geometry tables: one copy, shared with the MXF layer (codec/formats).
#include "FrameGeometry.h"

// Per-format tables of the engine's own codes 0-10, as views of the format profiles.
constexpr int EngineFormatCount = 11;
using EngineTable = std::array<int32_t, EngineFormatCount>;
// Channels a frame.
inline constexpr EngineTable ChannelTable =
    format_profile_detail::MakeColumn<EngineFormatCount>(&FormatProfile::channels);
inline constexpr EngineTable SequencesPerChannelTable =
    format_profile_detail::MakeColumn<EngineFormatCount>(&FormatProfile::sequencesPerChannel);
// The rows a decode is split into: DIF sequences for DV (both DVCPRO50 channels counted,
// interleaved), macroblock rows of one channel for DVCPRO HD. Code 6 has none: it is not decoded.
inline constexpr EngineTable DecodeRowsTable =
    format_profile_detail::MakeColumn<EngineFormatCount>(&FormatProfile::decodeRows);

inline bool IsEngineFormat(int format) {
    return format >= 1 && format < EngineFormatCount;
}
inline bool IsHDFormat(int format) {
    return IsDvcproHDCode(format);
}
// The DV-family formats the engine decodes and encodes (IEC DV 625/50 is only passed on).
inline bool IsDVFormat(int format) {
    return IsDVFamilyCode(format) && ProfileOf(format).decodeRows > 0;
}
inline bool IsDV50Format(int format) {
    return ProfileOf(format).family == FormatFamily::Dvcpro50;
}

// Byte offset of video DIF block b (0-134) within its DIF sequence.
constexpr uint32_t VideoBlockOffset(uint32_t b) {
    return 560 + 80 * (b % 15) + 1280 * (b / 15);
}
constexpr uint32_t DifSequenceBytes = 12000;
constexpr uint32_t DifBlockBytes = 80;

struct MacroblockPlace {
    uint16_t sequence; // DIF sequence within the channel
    uint16_t block;    // video block within that sequence, 0-134
    uint32_t offset;   // byte offset of that DIF block from the frame start, channel base included
};
static_assert(sizeof(MacroblockPlace) == 8);

struct MacroblockPosition {
    int32_t x; // left edge in luminance pixels of the coded picture
    int32_t y; // top edge in picture lines
};
static_assert(sizeof(MacroblockPosition) == 8);

// Flat tables with their logical index layouts:
//   HD place    [channel 0-3][row 0-15][position 0-7][segment 0-31]
//   HD position [channel 0-3][position 0-7][row 0-15][segment 0-31]
//   DV place    [superblock column 0-7][superblock row 0-31][macroblock 0-31]
//   DV position [position 0-7][row 0-31][segment 0-31]
constexpr int HDTableEntries = 4 * 16 * 8 * 32;
constexpr int DVTableEntries = 8 * 32 * 32;
constexpr int HDPlaceIndex(int channel, int row, int position, int segment) {
    return ((channel * 16 + row) * 8 + position) * 32 + segment;
}
constexpr int HDPositionIndex(int channel, int position, int row, int segment) {
    return ((channel * 8 + position) * 16 + row) * 32 + segment;
}
constexpr int DVPlaceIndex(int column, int row, int macroblock) {
    return (column * 32 + row) * 32 + macroblock;
}
constexpr int DVPositionIndex(int position, int row, int segment) {
    return (position * 32 + row) * 32 + segment;
}

// Indexed by FrameFormat 0-10; entries 0 and 6 are null, 5 and 10 share their tables. Filled by the
// engine start-ups and never changed afterwards.
extern const MacroblockPlace* DifPlaceTable[EngineFormatCount];
extern const MacroblockPosition* PicturePositionTable[EngineFormatCount];

// Fill the tables of each half. Each builds once per process, however often it is called.
void BuildHDTables();
void BuildDVTables();

// The superblock column of each position within a video segment, and the row offsets by which a
// decode row finds the superblock row of each position.
constexpr int SuperblockColumn[5] = {2, 1, 3, 0, 4};
constexpr int DVRowOffset[5] = {2, 6, 8, 0, 4};
constexpr int DV50RowOffset[5] = {4, 12, 16, 0, 8};

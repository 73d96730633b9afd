/*
 * Writes one MXF file per writer, either the picture of a DIF-family or AVC-Intra clip or one
 * channel of its sound. Init resets the writer, and SetStartTimecode and ClearComplete are called
 * before the header if needed. WriteHeader or WriteAvcIntraHeaders then builds the whole header in
 * memory to a fixed layout: partition pack, primer, metadata sets, index, fill, body partition,
 * essence key and an eight-byte length. WriteFrame is then called once a frame; PrepareFrame
 * rewrites the DIF timecode and channel data in place and m_filePosition tracks the end.
 * EndClipAfter may shorten the clip and PadAudio fills missing sound; WriteFooter patches the
 * header's offsets, lengths and durations, appends the footer and cuts the file, and MarkComplete
 * sets the completion byte last. m_failed and m_error carry the first failure through every step.
 */
#include "MxfWriter.h"

#include <unistd.h>

#include <bit>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <functional>
#include <random>
#include <atomic>
#include <chrono>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "DifSequence.h"
#include "FrameFormat.h"
#include "UnbufferedFile.h"
#include "winapi/byteorder.h"
#include "winapi/clock.h"
#include "winapi/file.h"
#include "winapi/msgbox.h"
#include "winapi/utf.h"

namespace {

// A KLV packet or a file region being built: big-endian values appended to a byte array.
class Bytes {
public:
    // The bytes built so far. When it holds the header it is built from file offset 0, so an index
    // into it is also the offset in the file.
    std::vector<uint8_t> data;
    void Put8(uint8_t v) { data.push_back(v); }
    void Put16(uint16_t v) { PutN(v, 2); }
    void Put32(uint32_t v) { PutN(v, 4); }
    void Put64(uint64_t v) { PutN(v, 8); }
    // Every fixed-width writer funnels through here with a width of 2, 4 or 8, so all numbers in a
    // packet share one byte order.
    void PutN(uint64_t v, int n) { winapi::AppendBE(data, v, n); }
    void Put(const uint8_t* p, size_t n) { data.insert(data.end(), p, p + n); }
    void Zeros(size_t n) { data.insert(data.end(), n, 0); }
    size_t Size() const { return data.size(); }
    // Overwrites n bytes already in data; at + n must not pass Size(), so a patch can only target
    // a field that was appended earlier.
    void PatchN(size_t at, uint64_t v, int n) { winapi::WriteBE(data.data() + at, v, n); }
    // The four-byte BER length of the header's packets.
    void Ber4(uint32_t length) {
        // 0x83 says three length bytes follow, so every length written this way takes four bytes
        // whatever its value. This keeps the header's offsets fixed, and the length must stay
        // below 2^24.
        Put8(0x83);
        PutN(length, 3);
    }
};

using UL = uint8_t[16];

// Sixteen-byte keys and labels written verbatim into packets; nothing in this file derives or
// checks them, so a changed byte goes to disk as it stands.
const UL PartitionKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                         0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
const UL PrimerKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                      0x0D, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00};
const UL IndexKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                     0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
const UL FillKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01,
                    0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
const UL OperationalPattern = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02,
                               0x0D, 0x01, 0x02, 0x01, 0x10, 0x02, 0x00, 0x00};
const UL AudioContainer = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                           0x0D, 0x01, 0x03, 0x01, 0x02, 0x06, 0x04, 0x00};
const UL VideoElementKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                            0x0D, 0x01, 0x03, 0x01, 0x18, 0x01, 0x02, 0x01};
const UL AudioElementKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                            0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x04, 0x01};
const UL TimecodeDefinition = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                               0x01, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00};
const UL PictureDefinition = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                              0x01, 0x03, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00};
const UL SoundDefinition = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                            0x01, 0x03, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00};
// Identities written into the Identification set of DIF-family files; the AVC-Intra pair further
// down takes their place when the header is written with avcIntra.
const UL ThisGenerationUid = {0x89, 0x3E, 0x6C, 0x52, 0xD4, 0x65, 0x4C, 0x78,
                              0xBA, 0xBB, 0x8B, 0x2D, 0x28, 0xB6, 0x48, 0x44};
const UL ProductUid = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x09,
                       0x0E, 0x0E, 0x01, 0x01, 0x01, 0x00, 0x00, 0x01};
// What an AVC-Intra video file names differently: its essence (MPEG-4 AVC, clip-wrapped), the
// element its frames are in, and the generation and product that wrote it.
const UL AvcIntraContainer = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                              0x0D, 0x01, 0x03, 0x01, 0x02, 0x10, 0x60, 0x02};
const UL AvcIntraElementKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                               0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x06, 0x01};
const UL AvcIntraGenerationUid = {0x3F, 0x60, 0xB6, 0x28, 0xA1, 0xAA, 0x40, 0xC1,
                                  0xA0, 0x1C, 0xEC, 0x55, 0xC4, 0x13, 0xE4, 0x42};
const UL AvcIntraProductUid = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x09,
                               0x0E, 0x0E, 0x01, 0x01, 0x01, 0x00, 0x00, 0x01};

// Every primer UL is this seven-byte prefix, then the entry's version byte, then its eight bytes:
// 7 + 1 + 8 = 16.
constexpr uint8_t PrimerUlPrefix[7] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01};
// One local tag and the UL it stands for, written as an 18-byte primer entry: a two-byte tag and a
// sixteen-byte UL.
struct PrimerEntry {
    uint16_t tag;
    uint8_t version;
    uint8_t ul[8];
};
// Entries are written in this order. Inserting one before the seventieth shifts which tags the
// card writer's shorter primer holds, and the static_assert below notices that only through its
// last entry.
constexpr PrimerEntry Primer[] = {
    {0x3C0A, 0x01, {0x01, 0x01, 0x15, 0x02, 0x00, 0x00, 0x00, 0x00}},
    {0x3B02, 0x02, {0x07, 0x02, 0x01, 0x10, 0x02, 0x04, 0x00, 0x00}},
    {0x3B05, 0x02, {0x03, 0x01, 0x02, 0x01, 0x05, 0x00, 0x00, 0x00}},
    {0x3B06, 0x02, {0x06, 0x01, 0x01, 0x04, 0x06, 0x04, 0x00, 0x00}},
    {0x3B03, 0x02, {0x06, 0x01, 0x01, 0x04, 0x02, 0x01, 0x00, 0x00}},
    {0x3B09, 0x05, {0x01, 0x02, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00}},
    {0x3B0A, 0x05, {0x01, 0x02, 0x02, 0x10, 0x02, 0x01, 0x00, 0x00}},
    {0x3B0B, 0x05, {0x01, 0x02, 0x02, 0x10, 0x02, 0x02, 0x00, 0x00}},
    {0x3C09, 0x02, {0x05, 0x20, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00}},
    {0x3C01, 0x02, {0x05, 0x20, 0x07, 0x01, 0x02, 0x01, 0x00, 0x00}},
    {0x3C02, 0x02, {0x05, 0x20, 0x07, 0x01, 0x03, 0x01, 0x00, 0x00}},
    {0x3C04, 0x02, {0x05, 0x20, 0x07, 0x01, 0x05, 0x01, 0x00, 0x00}},
    {0x3C05, 0x02, {0x05, 0x20, 0x07, 0x01, 0x07, 0x00, 0x00, 0x00}},
    {0x3C06, 0x02, {0x07, 0x02, 0x01, 0x10, 0x02, 0x03, 0x00, 0x00}},
    {0x1901, 0x02, {0x06, 0x01, 0x01, 0x04, 0x05, 0x01, 0x00, 0x00}},
    {0x1902, 0x02, {0x06, 0x01, 0x01, 0x04, 0x05, 0x02, 0x00, 0x00}},
    {0x2701, 0x02, {0x06, 0x01, 0x01, 0x06, 0x01, 0x00, 0x00, 0x00}},
    {0x3F05, 0x04, {0x04, 0x06, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00}},
    {0x3F06, 0x04, {0x01, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00}},
    {0x3F07, 0x04, {0x01, 0x03, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00}},
    {0x3F08, 0x04, {0x04, 0x04, 0x04, 0x01, 0x01, 0x00, 0x00, 0x00}},
    {0x3F09, 0x05, {0x04, 0x04, 0x04, 0x01, 0x06, 0x00, 0x00, 0x00}},
    {0x3F0A, 0x05, {0x04, 0x04, 0x04, 0x02, 0x05, 0x00, 0x00, 0x00}},
    {0x3F0B, 0x05, {0x05, 0x30, 0x04, 0x06, 0x00, 0x00, 0x00, 0x00}},
    {0x3F0C, 0x05, {0x07, 0x02, 0x01, 0x03, 0x01, 0x0A, 0x00, 0x00}},
    {0x3F0D, 0x05, {0x07, 0x02, 0x02, 0x01, 0x01, 0x02, 0x00, 0x00}},
    {0x4401, 0x01, {0x01, 0x01, 0x15, 0x10, 0x00, 0x00, 0x00, 0x00}},
    {0x4402, 0x01, {0x01, 0x03, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00}},
    {0x4405, 0x02, {0x07, 0x02, 0x01, 0x10, 0x01, 0x03, 0x00, 0x00}},
    {0x4404, 0x02, {0x07, 0x02, 0x01, 0x10, 0x02, 0x05, 0x00, 0x00}},
    {0x4403, 0x02, {0x06, 0x01, 0x01, 0x04, 0x06, 0x05, 0x00, 0x00}},
    {0x4801, 0x02, {0x01, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}},
    {0x4804, 0x02, {0x01, 0x04, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00}},
    {0x4B01, 0x02, {0x05, 0x30, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00}},
    {0x4B02, 0x02, {0x07, 0x02, 0x01, 0x03, 0x01, 0x03, 0x00, 0x00}},
    {0x4803, 0x02, {0x06, 0x01, 0x01, 0x04, 0x02, 0x04, 0x00, 0x00}},
    {0x0201, 0x02, {0x04, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0x0202, 0x02, {0x07, 0x02, 0x02, 0x01, 0x01, 0x03, 0x00, 0x00}},
    {0x1001, 0x02, {0x06, 0x01, 0x01, 0x04, 0x06, 0x09, 0x00, 0x00}},
    {0x1502, 0x02, {0x04, 0x04, 0x01, 0x01, 0x02, 0x06, 0x00, 0x00}},
    {0x1501, 0x02, {0x07, 0x02, 0x01, 0x03, 0x01, 0x05, 0x00, 0x00}},
    {0x1503, 0x01, {0x04, 0x04, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00}},
    {0x1201, 0x02, {0x07, 0x02, 0x01, 0x03, 0x01, 0x04, 0x00, 0x00}},
    {0x1101, 0x02, {0x06, 0x01, 0x01, 0x03, 0x01, 0x00, 0x00, 0x00}},
    {0x1102, 0x02, {0x06, 0x01, 0x01, 0x03, 0x02, 0x00, 0x00, 0x00}},
    {0x4701, 0x02, {0x06, 0x01, 0x01, 0x04, 0x02, 0x03, 0x00, 0x00}},
    {0x3001, 0x01, {0x04, 0x06, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}},
    {0x3002, 0x01, {0x04, 0x06, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00}},
    {0x3004, 0x02, {0x06, 0x01, 0x01, 0x04, 0x01, 0x02, 0x00, 0x00}},
    {0x3006, 0x05, {0x06, 0x01, 0x01, 0x03, 0x05, 0x00, 0x00, 0x00}},
    {0x3201, 0x02, {0x04, 0x01, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00}},
    {0x320C, 0x01, {0x04, 0x01, 0x03, 0x01, 0x04, 0x00, 0x00, 0x00}},
    {0x3203, 0x01, {0x04, 0x01, 0x05, 0x02, 0x02, 0x00, 0x00, 0x00}},
    {0x3202, 0x01, {0x04, 0x01, 0x05, 0x02, 0x01, 0x00, 0x00, 0x00}},
    {0x320E, 0x01, {0x04, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00}},
    {0x320D, 0x02, {0x04, 0x01, 0x03, 0x02, 0x05, 0x00, 0x00, 0x00}},
    {0x3301, 0x02, {0x04, 0x01, 0x05, 0x03, 0x0A, 0x00, 0x00, 0x00}},
    {0x3302, 0x01, {0x04, 0x01, 0x05, 0x01, 0x05, 0x00, 0x00, 0x00}},
    {0x3308, 0x02, {0x04, 0x01, 0x05, 0x01, 0x10, 0x00, 0x00, 0x00}},
    {0x3D03, 0x05, {0x04, 0x02, 0x03, 0x01, 0x01, 0x01, 0x00, 0x00}},
    {0x3D07, 0x05, {0x04, 0x02, 0x01, 0x01, 0x04, 0x00, 0x00, 0x00}},
    {0x3D01, 0x04, {0x04, 0x02, 0x03, 0x03, 0x04, 0x00, 0x00, 0x00}},
    {0x3D02, 0x04, {0x04, 0x02, 0x03, 0x01, 0x04, 0x00, 0x00, 0x00}},
    {0x3D06, 0x02, {0x04, 0x02, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}},
    {0x3D0A, 0x05, {0x04, 0x02, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00}},
    {0x3D09, 0x05, {0x04, 0x02, 0x03, 0x03, 0x05, 0x00, 0x00, 0x00}},
    {0x3D0D, 0x05, {0x04, 0x02, 0x05, 0x01, 0x06, 0x00, 0x00, 0x00}},
    {0x3D10, 0x05, {0x04, 0x02, 0x05, 0x01, 0x02, 0x00, 0x00, 0x00}},
    {0x3D11, 0x05, {0x04, 0x02, 0x05, 0x01, 0x03, 0x00, 0x00, 0x00}},
    {0x3B08, 0x04, {0x06, 0x01, 0x01, 0x04, 0x01, 0x08, 0x00, 0x00}},
    {0x6101, 0x05, {0x06, 0x01, 0x01, 0x04, 0x02, 0x0C, 0x00, 0x00}},
    {0x8001, 0x07, {0x03, 0x01, 0x01, 0x02, 0x02, 0x13, 0x00, 0x00}},
    {0x8002, 0x05, {0x06, 0x01, 0x01, 0x04, 0x05, 0x40, 0x04, 0x00}},
    {0x8003, 0x03, {0x01, 0x05, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00}},
    {0x8004, 0x05, {0x06, 0x01, 0x01, 0x04, 0x02, 0x40, 0x22, 0x00}},
    {0x8005, 0x05, {0x06, 0x01, 0x01, 0x04, 0x05, 0x40, 0x13, 0x00}},
    {0x8006, 0x08, {0x01, 0x01, 0x15, 0x40, 0x01, 0x01, 0x00, 0x00}},
    {0x8007, 0x03, {0x02, 0x30, 0x05, 0x01, 0x01, 0x00, 0x00, 0x00}},
    {0x8008, 0x05, {0x06, 0x01, 0x01, 0x04, 0x05, 0x40, 0x14, 0x00}},
    {0x8009, 0x08, {0x01, 0x01, 0x15, 0x40, 0x01, 0x02, 0x00, 0x00}},
    {0x800A, 0x03, {0x02, 0x30, 0x06, 0x03, 0x01, 0x01, 0x01, 0x00}},
    {0x800B, 0x03, {0x02, 0x30, 0x06, 0x03, 0x01, 0x02, 0x01, 0x00}},
    {0x800C, 0x05, {0x06, 0x01, 0x01, 0x04, 0x03, 0x40, 0x14, 0x00}},
    {0x800D, 0x05, {0x06, 0x01, 0x01, 0x04, 0x02, 0x40, 0x21, 0x00}},
    {0x800E, 0x02, {0x01, 0x03, 0x01, 0x06, 0x00, 0x00, 0x00, 0x00}},
    {0x800F, 0x05, {0x01, 0x03, 0x01, 0x08, 0x01, 0x00, 0x00, 0x00}},
    {0x8010, 0x01, {0x01, 0x05, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0x8011, 0x01, {0x01, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0x8012, 0x05, {0x03, 0x02, 0x05, 0x04, 0x00, 0x00, 0x00, 0x00}},
    {0x4901, 0x02, {0x05, 0x30, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}},
    {0x0601, 0x02, {0x07, 0x02, 0x01, 0x03, 0x03, 0x03, 0x00, 0x00}},
};
// The full primer's value is 8 + 18 × 91 = 1646 bytes and is part of the header's fixed layout; a
// change here moves every later offset and must be absorbed by the fill.
static_assert(sizeof(Primer) / sizeof(Primer[0]) == 91);
// The card writer's primer stops after PrimaryPackage: the tags its files use and a few more.
constexpr uint32_t CardPrimerEntries = 70;
// Fails to compile if entries added or moved ahead of the cut make the card primer end on another
// tag.
static_assert(Primer[CardPrimerEntries - 1].tag == 0x3B08);

// The essence container, picture coding and line map of each format are in its profile; codes
// without a container label (0, AVC-Intra, unassigned) are not written as video.
bool HasLabel(int format) {
    const MxfFormatLabels& labels = ProfileOf(format).mxf;
    // Either byte being non-zero counts, so a container whose first byte is 0 still has a label.
    return labels.container[0] != 0 || labels.container[1] != 0;
}

// The essence container label of a file: its sound, its AVC-Intra or its DIF format's.
std::array<uint8_t, 16> ContainerLabel(int kind, int format, bool avcIntra) {
    std::array<uint8_t, 16> label{};
    // Audio files, and video whose code has no DIF label, get the sound container. WriteHeaderAs
    // refuses such video earlier, but the footer builds its label from whatever format it is
    // passed.
    if (kind == MxfWriter::KindAudio || (!avcIntra && !HasLabel(format))) {
        std::memcpy(label.data(), AudioContainer, 16);
    } else if (avcIntra) {
        std::memcpy(label.data(), AvcIntraContainer, 16);
    } else {
        // The DIF container labels share these fourteen bytes and differ only in the last two,
        // which come from the format's profile.
        const uint8_t prefix[14] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01,
                                    0x01, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x02};
        std::memcpy(label.data(), prefix, 14);
        std::memcpy(label.data() + 14, ProfileOf(format).mxf.container, 2);
    }
    return label;
}

// A header set: its key (byte 14 names the set) and its four-byte length.
void BeginSet(Bytes& b, uint8_t setByte, uint32_t length) {
    // All header metadata sets share this key except byte 14, so a set is named by one byte. The
    // length is a constant each caller passes and must equal the size of the items it then
    // appends.
    const uint8_t key[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01,    0x01,
                             0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, setByte, 0x00};
    b.Put(key, 16);
    b.Ber4(length);
}
// A local set item is a two-byte tag, a two-byte length and then the value; the helpers below
// differ only in the value's width.
void Tag(Bytes& b, uint16_t tag, uint16_t length) {
    b.Put16(tag);
    b.Put16(length);
}
void Item16(Bytes& b, uint16_t tag, uint16_t v) {
    Tag(b, tag, 2), b.Put16(v);
}
void Item32(Bytes& b, uint16_t tag, uint32_t v) {
    Tag(b, tag, 4), b.Put32(v);
}
void Item64(Bytes& b, uint16_t tag, uint64_t v) {
    Tag(b, tag, 8), b.Put64(v);
}
void ItemBytes(Bytes& b, uint16_t tag, const uint8_t* p, uint16_t n) {
    Tag(b, tag, n), b.Put(p, n);
}
void ItemRational(Bytes& b, uint16_t tag, uint32_t num, uint32_t den) {
    Tag(b, tag, 8);
    b.Put32(num);
    b.Put32(den);
}
// A batch is its count, the element size 16 and then the UIDs. An empty list still writes eight
// bytes of value with count 0, as the Preface's 0x3B0B item does.
void ItemBatch(Bytes& b, uint16_t tag, std::initializer_list<const uint8_t*> uids) {
    Tag(b, tag, uint16_t(8 + 16 * uids.size()));
    b.Put32(uint32_t(uids.size()));
    b.Put32(16);
    for (const uint8_t* uid : uids)
        b.Put(uid, 16);
}
// Eight bytes: the year in two, then month, day, hour, minute and second in one each, then a zero
// byte; the milliseconds are not written.
void ItemStamp(Bytes& b, uint16_t tag, const MxfDateTime& t) {
    Tag(b, tag, 8);
    b.Put16(uint16_t(t.year));
    b.Put8(uint8_t(t.month));
    b.Put8(uint8_t(t.day));
    b.Put8(uint8_t(t.hour));
    b.Put8(uint8_t(t.minute));
    b.Put8(uint8_t(t.second));
    b.Put8(0);
}

// Draws one instance UID from the writer's source.
using UidSource = std::function<void(uint8_t out[16])>;
struct Uid {
    uint8_t b[16];
    // The id is drawn in the constructor, so ids are drawn in the order the Uids are declared; a
    // repeatable source then gives the same ids for the same header.
    explicit Uid(const UidSource& draw) { draw(b); }
};

// The fields of a partition pack that differ from one partition to the next.
struct PartitionPack {
    const uint8_t* key = nullptr;
    uint64_t thisPartition = 0;
    uint64_t previousPartition = 0;
    uint64_t footerPartition = 0;
    uint64_t headerByteCount = 0;
    uint64_t indexByteCount = 0;
    uint32_t indexSid = 0;
    uint32_t bodySid = 0;
    const uint8_t* container = nullptr; // 16 bytes
};

// Always 16 + 4 + 104 = 124 bytes. FooterPartition lands at 44, HeaderByteCount at 52 and
// IndexByteCount at 60, the offsets the header and footer patch. Byte 13 of the key names the
// partition kind, and callers overwrite it after the call.
void PutPartitionPack(Bytes& b, const PartitionPack& p) {
    b.Put(p.key, 16);
    b.Ber4(104);
    b.Put16(1);
    b.Put16(2);
    b.Put32(1);
    b.Put64(p.thisPartition);
    b.Put64(p.previousPartition);
    b.Put64(p.footerPartition);
    b.Put64(p.headerByteCount);
    b.Put64(p.indexByteCount);
    b.Put32(p.indexSid);
    b.Put64(0);
    b.Put32(p.bodySid);
    b.Put(OperationalPattern, 16);
    b.Put32(1);
    b.Put32(16);
    b.Put(p.container, 16);
}

// An index table segment of edit units of one size: from start for duration units (0: all of them).
// Answers where in b its duration lies.
size_t PutIndexSegment(Bytes& b, const UidSource& draw, uint32_t rateNumerator, uint32_t rateDenominator,
                       uint32_t editUnitBytes, uint64_t start = 0, uint64_t duration = 0) {
    // Always 20 + 80 = 100 bytes: the key, a four-byte length, then seven items of 20, 12, 12, 12,
    // 8, 8 and 8 bytes. The footer's IndexByteCount of 100 or 200 is one or two of these segments.
    Uid uid(draw);
    b.Put(IndexKey, 16);
    b.Ber4(80);
    ItemBytes(b, 0x3C0A, uid.b, 16);
    ItemRational(b, 0x3F0B, rateNumerator, rateDenominator);
    Item64(b, 0x3F0C, start);
    // Adding 4 skips the item's tag and length, so the returned offset is that of the eight
    // duration bytes, which WriteFooterAs rewrites when a clip ends early.
    const size_t durationAt = b.Size() + 4;
    Item64(b, 0x3F0D, duration);
    Item32(b, 0x3F05, editUnitBytes);
    Item32(b, 0x3F06, 1);
    Item32(b, 0x3F07, 2);
    return durationAt;
}

// A file package UMID: the material number behind the given prefix, byte 23 marking the package.
void MakePackageUmid(uint8_t out[32], uint8_t materialType, const uint8_t materialNumber[16],
                     uint8_t byte23) {
    // Each package UMID differs from the clip's material UMID only in byte 10 and byte 23. Byte 23
    // lies in the copied material number and is overwritten.
    MxfWriter::MakeUmid(out, materialNumber);
    out[10] = materialType;
    out[23] = byte23;
}

// "Panasonic", "P2": UTF-16BE in a 32-byte field whose last two bytes are 00 30.
void PutIdentificationName(Bytes& b, uint16_t tag, const char* text) {
    // Each character is widened to sixteen bits. A two-character name fills 4 bytes and zeros fill
    // 28; bytes 30 and 31 are then overwritten whatever the text put there.
    Tag(b, tag, 32);
    const size_t at = b.Size();
    for (const char* p = text; *p; ++p)
        b.Put16(uint16_t(static_cast<unsigned char>(*p)));
    b.Zeros(32 - (b.Size() - at));
    b.data[at + 30] = 0x00;
    b.data[at + 31] = 0x30;
}

constexpr uint32_t FooterPartitionGuess = 39392768; // a camera's value, patched by WriteFooter
constexpr uint32_t AvcIntraFooterGuess = 107424256; // the AVC-Intra files' value, patched likewise
constexpr int64_t FooterFieldOffset = 44;           // of FooterPartition within a partition pack
// The fill's length is FillTarget minus the size once its key is in. Adding the key S, the four
// length bytes and the fill (FillTarget − S) gives S + 4 + (FillTarget − S) = FillTarget + 4,
// where the body partition pack is written.
constexpr uint32_t FillTarget = 32616;

// Where a 720p frame's video segment t of sequence s lies within its half.
size_t SegmentOffset(int n) {
    // n counts the 270 segments of a half. s = n / 27 picks one of ten sequences 12000 bytes
    // apart, and t = n % 27 picks a 400-byte slot in rows of three, 1280 bytes per row after a
    // 560-byte start. For n = 31, s = 1 and t = 4, giving 12000 + 560 + 400 + 1280 = 14240.
    const int s = n / 27, t = n % 27;
    return size_t(12000 * s + 560 + 400 * (t % 3) + 1280 * (t / 3));
}
constexpr int SegmentsPerHalf = 270;
constexpr size_t SegmentBytes = 400;
// Channel codes of bits 2-3 of byte 1, and the channel each code stands for.
constexpr uint8_t ChannelCode[4] = {1, 3, 0, 2};
// CodeChannel undoes ChannelCode. Channel 0 is written as code 1 and code 1 reads back as channel
// 0; likewise 1 and 3, 2 and 0, and 3 and 2.
constexpr int CodeChannel[4] = {2, 0, 3, 1};

} // namespace

// Resets what a previous file left: counters, the timecode defaults (start 0, base 30, non-drop),
// the error state and the duration offsets. m_complete starts true, so a header written without
// ClearComplete carries its completion byte at once, and any kind other than audio becomes video.
void MxfWriter::Init(int kind) {
    m_kind = kind == KindAudio ? KindAudio : KindVideo;
    m_expectedAudioSamples = m_expectedEssenceBytes = m_audioBytesWritten = m_filePosition = 0;
    m_nominalRate = 0;
    m_channelPair = 0;
    m_startTimecode = 0;
    m_timecodeBase = 30;
    m_dropFrame = 0;
    m_complete = true;
    m_failed = false;
    m_error = 0;
    m_avcIntra = false;
    m_framesPrepared = m_headerFrames = 0;
    m_clipFrames = -1;
    m_durationFields.clear();
}

bool MxfWriter::IsLittleEndianHost() {
    return std::endian::native == std::endian::little;
}

// UTC wall-clock time from the platform, used for the header's timestamps when no clock source is
// set.
MxfDateTime MxfWriter::GetSystemDateTime() {
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    MxfDateTime t;
    t.year = utc.wYear;
    t.month = utc.wMonth;
    t.day = utc.wDay;
    t.hour = utc.wHour;
    t.minute = utc.wMinute;
    t.second = utc.wSecond;
    t.milliseconds = utc.wMilliseconds;
    return t;
}

void MxfWriter::MakeRandomBytes(uint8_t* out, size_t count) {
    // The system's random source, never a generator seeded from the clock: two renders started in
    // the same second, or processes forked from one, would otherwise write the same ids. Made for
    // each call, so no thread shares it and no descriptor stays open.
    try {
        std::random_device system;
        for (size_t i = 0; i < count;) {
            // Each 32-bit draw gives four bytes, low byte first, and the inner loop stops mid-word
            // once count is reached; a sixteen-byte uid takes four draws.
            const uint32_t word = system();
            for (int k = 0; k < 4 && i < count; ++k, ++i)
                out[i] = uint8_t(word >> (8 * k));
        }
        return;
    } catch (const std::exception&) {
        // No random source at all: the instant, the process and a count of the draws, mixed, still
        // differ from process to process and from draw to draw.
    }
    // Shared by every thread and atomic, so two draws in the same clock tick still start from
    // different states.
    static std::atomic<uint64_t> draws{0};
    uint64_t state = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (uint64_t(getpid()) << 32) ^ (draws.fetch_add(1) * 0x9E3779B97F4A7C15u);
    // Each byte comes from advancing the state by a constant and mixing the result with two
    // shift-xor-multiply rounds and a final shift-xor; only the low byte of each mixed word is
    // kept.
    for (size_t i = 0; i < count; ++i) {
        state += 0x9E3779B97F4A7C15u;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        out[i] = uint8_t(z ^ (z >> 31));
    }
}

void MxfWriter::MakeRandomUid(uint8_t out[16]) {
    MakeRandomBytes(out, 16);
}

// When m_sources.makeUid is set it supplies every id of the header and footer; otherwise each id
// is 16 random bytes.
void MxfWriter::DrawUid(uint8_t out[16]) const {
    if (m_sources.makeUid)
        m_sources.makeUid(out);
    else
        MakeRandomUid(out);
}

MxfDateTime MxfWriter::Now() const {
    return m_sources.now ? m_sources.now() : GetSystemDateTime();
}

unsigned MxfWriter::MessageStyle() const {
    return m_revision == MxfRevision::CardWriter ? MB_OK : MB_OK | MB_SYSTEMMODAL;
}

// Sixteen fixed bytes, then the material number. Byte 23, which lies in the material number's
// copy, is then set to 0x41, so material numbers that differ only in their eighth byte give the
// same UMID.
void MxfWriter::MakeUmid(uint8_t out[32], const uint8_t materialNumber[16]) {
    const uint8_t prefix[16] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                0x01, 0x01, 0x0D, 0x43, 0x13, 0x00, 0x00, 0x00};
    std::memcpy(out, prefix, 16);
    std::memcpy(out + 16, materialNumber, 16);
    out[23] = 0x41;
}

// The first error wins: later failures keep the cause recorded first. Only Init and WriteHeaderAs
// clear it.
void MxfWriter::KeepError(int error) {
    if (m_error == 0)
        m_error = error;
}

void MxfWriter::FailWith(int error) {
    m_failed = true;
    KeepError(error);
}

bool MxfWriter::WriteAll(int fd, const uint8_t* data, size_t bytes) {
    // Cleared first so that a failure which sets errno can be told apart from one that leaves it
    // alone.
    errno = 0;
    if (!winapi::WriteAll(fd, data, bytes)) {
        // A write that takes nothing sets no errno: the disk had no room for it.
        FailWith(errno != 0 ? errno : ENOSPC);
        return false;
    }
    return true;
}

// Loops until every byte is down. A call interrupted by a signal is retried, a short write
// continues from where it stopped, and a write that takes nothing counts as a full disk.
bool MxfWriter::WriteAllAt(int fd, int64_t offset, const uint8_t* data, size_t bytes) {
    if (fd < 0) {
        FailWith(EBADF);
        return false;
    }
    for (size_t done = 0; done < bytes;) {
        const int64_t put = winapi::WriteAt(fd, offset + int64_t(done), data + done, bytes - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            FailWith(put < 0 ? errno : ENOSPC);
            return false;
        }
        done += size_t(put);
    }
    return true;
}

// Picks the fewest length bytes but never fewer than three. 0x1234 writes 83 00 12 34, and
// 0x900000 is past the three-byte bound here, so it writes 84 00 90 00 00.
int MxfWriter::WriteBerLength(int fd, uint64_t length) {
    Bytes b;
    int n;
    const uint64_t high = length >> 32;
    if (length < 0x800000)
        n = 3;
    else if (length < 0x80000000)
        n = 4;
    else if (high < 0x80)
        n = 5;
    else if (high <= 0x7FFF)
        n = 6;
    else if (high <= 0x7FFFFF)
        n = 7;
    else
        n = 8;
    b.Put8(uint8_t(0x80 + n));
    b.PutN(length, n);
    // Returns the byte count written (4 to 9) or 0 on failure, so a caller can add it to a running
    // offset.
    return WriteAll(fd, b.data.data(), b.Size()) ? int(b.Size()) : 0;
}

// Writes seven length bytes unless the value reaches 2^55, which needs eight. WriteHeaderAs
// accepts only a result of 8, so the essence length always has the 0x87 form that WriteFooterAs
// later overwrites in place.
int MxfWriter::WriteBerLength8(int fd, uint64_t length) {
    Bytes b;
    const int n = (length >> 32) > 0x7FFFFF ? 8 : 7;
    b.Put8(uint8_t(0x80 + n));
    b.PutN(length, n);
    return WriteAll(fd, b.data.data(), b.Size()) ? int(b.Size()) : 0;
}

int MxfWriter::Write16(int fd, uint16_t value) {
    Bytes b;
    b.Put16(value);
    return WriteAll(fd, b.data.data(), 2) ? 2 : 0;
}
int MxfWriter::Write32(int fd, uint32_t value) {
    Bytes b;
    b.Put32(value);
    return WriteAll(fd, b.data.data(), 4) ? 4 : 0;
}
int MxfWriter::Write64(int fd, uint64_t value) {
    Bytes b;
    b.Put64(value);
    return WriteAll(fd, b.data.data(), 8) ? 8 : 0;
}

// Writes eight bytes at an absolute offset. A negative offset fails without recording an error
// code.
bool MxfWriter::PatchAt(int fd, int64_t offset, uint64_t value) {
    Bytes b;
    b.Put64(value);
    if (offset < 0) {
        m_failed = true;
        return false;
    }
    return WriteAllAt(fd, offset, b.data.data(), 8);
}

// Derives a DIF format's picture fields from its profile; an out-of-range code returns the spec as
// default-constructed. For an interlaced profile of height 480, storedHeight is 240 (one field)
// and the layout is 1; a 720-line profile keeps its full height and layout 0.
MxfHeaderSpec MxfPictureFields(int format) {
    MxfHeaderSpec headerFields;
    if (format <= 0 || format >= FrameFormatCount)
        return headerFields;
    const FormatProfile& p = ProfileOf(format);
    const bool hd = p.family == FormatFamily::DvcproHD;
    const bool progressive = p.lines720;
    headerFields.format = format;
    // A negative frame size in the profile becomes 0 here, and WriteHeader refuses 0 for video.
    headerFields.frameBytes = uint32_t(std::max(p.frameBytes, 0));
    headerFields.width = p.displayWidth;
    headerFields.storedHeight = progressive ? p.height : p.height / 2;
    headerFields.frameLayout = progressive ? 0 : 1;
    headerFields.componentDepth = hd ? 10 : 8;
    // 4:1:1 for 525-line DV and both DVCPRO 25 formats, 4:2:0 for 625-line DV, 4:2:2 for the rest.
    headerFields.horizontalSubsampling =
        format == FormatDV525 || format == FormatDVCPRO625 || format == FormatDVCPRO525 ? 4 : 2;
    headerFields.verticalSubsampling = format == FormatDV625 ? 2 : 1;
    headerFields.aspectNumerator = hd ? 16 : 4;
    headerFields.aspectDenominator = hd ? 9 : 3;
    return headerFields;
}

bool MxfWriter::WriteHeader(int fd, const MxfHeaderSpec& headerFields) {
    return WriteHeaderAs(fd, headerFields, false);
}

bool MxfWriter::WriteAvcIntraHeaders(int fd, const MxfHeaderSpec& fields) {
    return WriteHeaderAs(fd, fields, true);
}

// Counts the 48 kHz samples before a frame, rounded down, as frame × 48000 × den / num; negative
// or empty inputs give 0. At 30000/1001, frame 5 gives 5 × 48000 × 1001 / 30000 = 8008.
int64_t SoundSamplesBefore(int64_t frame, int rateNumerator, int rateDenominator) {
    if (frame < 0 || rateNumerator <= 0 || rateDenominator <= 0)
        return 0;
    // A frame count of up to 2^63 times 48000 times a 31-bit rate needs more than 64 bits.
    __extension__ using Wide = __int128;
    return int64_t(Wide(frame) * 48000 * rateDenominator / rateNumerator);
}

// Taking the difference of two rounded-down counts keeps chunk boundaries exact. At 30000/1001
// starting at frame 1, two frames give 4804 − 1601 = 3203 samples, and the counts of consecutive
// chunks add up to the whole.
int64_t MxfWriter::MaterialSamples(int64_t frames) const {
    const int64_t samples =
        SoundSamplesBefore(m_firstRenderFrame + frames, m_rateNumerator, m_rateDenominator) -
        SoundSamplesBefore(m_firstRenderFrame, m_rateNumerator, m_rateDenominator);
    // An AVC-Intra video file's material package gives its sound tracks one sample more.
    return m_avcIntra ? samples + 1 : samples;
}

// Audio is its sample count times the sample size. AVC-Intra is the first frame plus the later
// size for each other frame: three frames of 1000 then 900 bytes make 2800. DIF video is one size
// times the frame count.
int64_t MxfWriter::EssenceBytes(int64_t frames) const {
    if (m_kind == KindAudio)
        return MaterialSamples(frames) * AudioSampleBytes;
    if (m_avcIntra)
        return frames > 0 ? int64_t(m_firstFrameBytes) + (frames - 1) * int64_t(m_nextFrameBytes) : 0;
    return int64_t(m_firstFrameBytes) * frames;
}

// Every count comes from m_clipFrames once EndClipAfter has set it, and from the header's duration
// otherwise. The same call gives the header's values while writing and the shortened ones when the
// footer patches.
uint64_t MxfWriter::DurationValue(DurationOf what) const {
    const int64_t frames = m_clipFrames >= 0 ? m_clipFrames : m_headerFrames;
    switch (what) {
    case DurationOf::Frames:
        return uint64_t(frames);
    case DurationOf::TimecodeFrames:
        // Field-rate clips count their timecode in frames of the field pair.
        return uint64_t(m_rateNumerator == 50 || m_rateNumerator == 60000 ? frames / 2 : frames);
    case DurationOf::MaterialSamples:
        return uint64_t(MaterialSamples(frames));
    case DurationOf::FileDuration:
        return uint64_t(m_kind == KindAudio ? MaterialSamples(frames) : frames);
    // These split the clip for the two AVC-Intra index segments: 0 frames give 0 and 0, and 10
    // frames give 1 and 9.
    case DurationOf::FirstUnit:
        return uint64_t(std::min<int64_t>(frames, 1));
    case DurationOf::LaterUnits:
        return uint64_t(std::max<int64_t>(frames - 1, 0));
    }
    return 0;
}

bool MxfWriter::WriteHeaderAs(int fd, const MxfHeaderSpec& headerFields, bool avcIntra) {
    const uint32_t frameBytes = headerFields.frameBytes;
    const uint32_t nextFrameBytes = headerFields.nextFrameBytes ? headerFields.nextFrameBytes : frameBytes;
    const int format = headerFields.format;
    const int64_t duration = headerFields.duration;
    const int rateNumerator = headerFields.rateNumerator, rateDenominator = headerFields.rateDenominator;
    const int audioChannel = headerFields.audioChannel;
    const uint8_t* materialNumber = headerFields.materialNumber.data();
    // Set before any check, so a refused or broken header leaves the writer failed; it is cleared
    // only just before the final write.
    m_failed = true; // until the header is down
    m_error = 0;
    const bool video = m_kind == KindVideo;
    const bool card = m_revision == MxfRevision::CardWriter;
    const bool exportFile = m_revision == MxfRevision::Export;
    // Only the export revision takes its sound-track count from the spec and allows channels up to
    // 7; the other revisions always write four sound tracks and channels 0 to 3.
    const int soundTracks = exportFile ? headerFields.soundTracks : 4;
    const int channels = exportFile ? 8 : 4;
    // The duration must fit 32 bits, an audio file's channel must be one of the sound tracks, and
    // video needs a frame size. A refused call changes nothing but the error state.
    if (fd < 0 || rateNumerator <= 0 || rateDenominator <= 0 || duration < 0 || duration > 0xFFFFFFFFLL ||
        audioChannel < 0 || audioChannel >= channels || soundTracks < 0 || soundTracks > 8 ||
        (!video && audioChannel >= soundTracks) || (video && frameBytes == 0) ||
        (exportFile && (headerFields.firstRenderFrame < 0 || headerFields.firstRenderFrame > 0xFFFFFFFFLL)))
        return false;
    // AVC-Intra is accepted only for export video with an AVC-Intra code, and DIF video needs a
    // code with a container label. Audio passes with any code.
    if (avcIntra ? !exportFile || !video || !IsAvcIntraCode(format) : video && !HasLabel(format))
        return false;

    m_avcIntra = avcIntra;
    m_firstFrameBytes = frameBytes;
    // DIF formats have one frame size. AVC-Intra keeps a second size for every frame after the
    // first, and that size falls back to the first when the spec gives 0.
    m_nextFrameBytes = avcIntra ? nextFrameBytes : frameBytes;
    m_rateNumerator = rateNumerator;
    m_rateDenominator = rateDenominator;
    m_headerFrames = duration;
    m_firstRenderFrame = exportFile ? headerFields.firstRenderFrame : 0;
    m_clipFrames = -1;
    m_framesPrepared = 0;
    m_durationFields.clear();
    const int64_t samples = MaterialSamples(duration);
    const int64_t essenceBytes = EssenceBytes(duration);
    if (essenceBytes >= (int64_t(1) << 56))
        return false; // the fixed eight-byte length form cannot hold it
    // Rounds the rate: 30000/1001 gives 29.97 + 0.1, truncated to 30, and 25/1 gives 25.
    m_nominalRate = int(double(rateNumerator) / rateDenominator + 0.1);
    // AVC-Intra frames carry both fields or the pair of 720p frames one timecode counts.
    if (avcIntra && (m_nominalRate == 60 || m_nominalRate == 50))
        m_nominalRate /= 2;
    m_expectedAudioSamples = samples;
    m_expectedEssenceBytes = essenceBytes;

    const MxfDateTime now = Now();
    const UidSource draw = [this](uint8_t out[16]) { DrawUid(out); };
    // The material package and each file package have identities of their own, all from the
    // clip's material number (the export's from its UMID): readers match packages by them.
    uint8_t materialUmid[32], videoUmid[32], audioUmid[8][32];
    if (exportFile) {
        std::memcpy(materialUmid, headerFields.umid.data(), 32);
        // A file package UMID is the material UMID with byte 10 set to the package kind, and byte
        // 23 set to the material's byte 23 plus an offset with its top two bits forced on. If byte
        // 23 is 0x05, video gets 0xC6 and the eight sound packages get 0xC6 to 0xCD, so the first
        // sound package differs from video only in byte 10.
        auto derive = [&](uint8_t out[32], uint8_t materialType, int add) {
            std::memcpy(out, materialUmid, 32);
            out[10] = materialType;
            out[23] = uint8_t((materialUmid[23] + add) | 0xC0);
        };
        derive(videoUmid, 0x06, 1);
        for (int i = 0; i < 8; ++i)
            derive(audioUmid[i], 0x08, i + 1);
    } else {
        MakeUmid(materialUmid, materialNumber);
        // Outside export, video shares byte 23 (0x41) with the material package and differs from
        // it in byte 10; sound channel k gets 0x42 + k.
        MakePackageUmid(videoUmid, 0x06, materialNumber, 0x41);
        for (int k = 0; k < 4; ++k)
            MakePackageUmid(audioUmid[k], 0x08, materialNumber, uint8_t(0x42 + k));
    }
    // The package whose essence this file holds: the video package, or the package of the sound
    // channel this audio file carries.
    const uint8_t* filePackageUmid = video ? videoUmid : audioUmid[audioChannel];
    const uint32_t rateNum = uint32_t(rateNumerator), rateDen = uint32_t(rateDenominator);
    const uint64_t frames = uint64_t(duration);
    const std::array<uint8_t, 16> label = ContainerLabel(m_kind, format, avcIntra);
    const uint32_t footerGuess = avcIntra ? AvcIntraFooterGuess : FooterPartitionGuess;

    Bytes b;
    std::vector<DurationField> durations;
    // Notes where the value of the Item64 about to be written lies.
    auto note = [&](DurationOf what) { durations.push_back({int64_t(b.Size()) + 4, what}); };
    try {
        // The header is built whole in memory and written with a single call only after the layout
        // check, so a refused layout writes nothing.
        b.data.reserve(size_t(EssenceOffset));
        // Header partition pack; the completion byte is the one MarkComplete writes last.
        PutPartitionPack(b, {.key = PartitionKey,
                             .thisPartition = 0,
                             .previousPartition = 0,
                             .footerPartition = footerGuess,
                             .headerByteCount = 4674,
                             .indexByteCount = 27822,
                             .indexSid = 1,
                             .bodySid = 0,
                             .container = label.data()});
        // Cleared after ClearComplete, so a file left unfinished can be recognised by IsUnfinished
        // until MarkComplete sets the byte.
        b.data[2] = m_complete ? 0x2B : 0x00;
        const size_t headerStart = b.Size();

        // The card writer writes 70 entries (8 + 18 × 70 = 1268 bytes of value) and the other
        // revisions write all 91 (1646); the fill absorbs the difference.
        const uint32_t primerEntries = card ? CardPrimerEntries : uint32_t(std::size(Primer));
        b.Put(PrimerKey, 16);
        b.Ber4(8 + 18 * primerEntries);
        b.Put32(primerEntries);
        b.Put32(18);
        for (const PrimerEntry& e : std::span(Primer, primerEntries)) {
            b.Put16(e.tag);
            b.Put(PrimerUlPrefix, 7);
            b.Put8(e.version);
            b.Put(e.ul, 8);
        }

        // Preface.
        Uid preface(draw), filePackage(draw), identification(draw), contentStorage(draw);
        // 166 = 20 (id) + 12 (stamp) + 6 + 20 + 28 (one-uid batch) + 20 + 20 + 28 + 12 (empty
        // batch). A new item must raise it, or the set's length no longer matches its items.
        BeginSet(b, 0x2F, 166);
        ItemBytes(b, 0x3C0A, preface.b, 16);
        ItemStamp(b, 0x3B02, now);
        Item16(b, 0x3B05, 0x0102);
        ItemBytes(b, 0x3B08, filePackage.b, 16);
        ItemBatch(b, 0x3B06, {identification.b});
        ItemBytes(b, 0x3B03, contentStorage.b, 16);
        ItemBytes(b, 0x3B09, OperationalPattern, 16);
        ItemBatch(b, 0x3B0A, {label.data()});
        ItemBatch(b, 0x3B0B, {});

        // Identification.
        BeginSet(b, 0x30, 156);
        ItemBytes(b, 0x3C0A, identification.b, 16);
        ItemBytes(b, 0x3C09, avcIntra ? AvcIntraGenerationUid : ThisGenerationUid, 16);
        PutIdentificationName(b, 0x3C01, "Panasonic");
        PutIdentificationName(b, 0x3C02, "P2");
        // Eight bytes of UTF-16: '2', '.', '0' and a fourth unit, '0' for AVC-Intra files and 0
        // otherwise.
        Tag(b, 0x3C04, 8);
        for (char c : {'2', '.', '0'})
            b.Put16(uint16_t(c));
        b.Put16(avcIntra ? uint16_t('0') : 0);
        ItemBytes(b, 0x3C05, avcIntra ? AvcIntraProductUid : ProductUid, 16);
        ItemStamp(b, 0x3C06, now);

        // Content storage and essence container data.
        Uid materialPackage(draw), containerData(draw);
        // Content storage is 20 + 44 (two-uid batch) + 28 = 92 bytes; the essence container data
        // set below is 20 + 36 + 8 + 8 = 72.
        BeginSet(b, 0x18, 92);
        ItemBytes(b, 0x3C0A, contentStorage.b, 16);
        ItemBatch(b, 0x1901, {materialPackage.b, filePackage.b});
        ItemBatch(b, 0x1902, {containerData.b});
        BeginSet(b, 0x23, 72);
        ItemBytes(b, 0x3C0A, containerData.b, 16);
        ItemBytes(b, 0x2701, filePackageUmid, 32);
        Item32(b, 0x3F06, 1);
        Item32(b, 0x3F07, 2);

        // Material package: a timecode track, the picture track and the sound tracks.
        std::vector<Uid> tracks;
        // Two tracks (timecode and picture) plus one per sound track. Their ids are drawn before
        // the package so its track batch can list them.
        for (int t = 0; t < soundTracks + 2; ++t)
            tracks.emplace_back(draw);
        // The card writer's name field holds the clip id and, for sound, the file's channel.
        const uint16_t nameBytes = card ? 16 : 400;
        // The fixed items, the name and the track batch come to 192 plus nameBytes when there are
        // four sound tracks, and each other track adds or takes 16. Eight export tracks give 192 +
        // 400 + 64 = 656.
        BeginSet(b, 0x36, 192u + nameBytes + 16u * uint32_t(soundTracks - 4));
        ItemBytes(b, 0x3C0A, materialPackage.b, 16);
        ItemBytes(b, 0x4401, materialUmid, 32);
        Tag(b, 0x4402, nameBytes);
        {
            // At most six UTF-16 units of the clip name are kept. The card writer pads to 12 bytes
            // and adds two units, '0' and the channel digit for sound (channel 2 ends "02") or two
            // zeros for video; zeros then fill the field.
            const std::u16string name = winapi::ToUtf16(headerFields.clipName.c_str());
            const size_t at = b.Size();
            for (size_t i = 0; i < name.size() && i < 6; ++i)
                b.Put16(uint16_t(name[i]));
            if (card) {
                b.Zeros(12 - (b.Size() - at));
                b.Put16(video ? 0 : uint16_t('0'));
                b.Put16(video ? 0 : uint16_t('0' + audioChannel));
            }
            b.Zeros(nameBytes - (b.Size() - at));
        }
        ItemStamp(b, 0x4405, now);
        ItemStamp(b, 0x4404, now);
        Tag(b, 0x4403, uint16_t(8 + 16 * tracks.size()));
        b.Put32(uint32_t(tracks.size()));
        b.Put32(16);
        for (const Uid& track : tracks)
            b.Put(track.b, 16);

        // A track set is 20 + 8 + 8 + 12 + 12 + 20 = 80 bytes. Its origin is always 0, and its id,
        // number and rate come from the caller.
        auto putTrack = [&](const Uid& uid, uint32_t trackId, uint32_t trackNumber, uint32_t num,
                            uint32_t den, const Uid& sequence) {
            BeginSet(b, 0x3B, 80);
            ItemBytes(b, 0x3C0A, uid.b, 16);
            Item32(b, 0x4801, trackId);
            Item32(b, 0x4804, trackNumber);
            ItemRational(b, 0x4B01, num, den);
            Item64(b, 0x4B02, 0);
            ItemBytes(b, 0x4803, sequence.b, 16);
        };
        // A sequence set is 20 + 20 + 12 + 28 = 80 bytes. Its duration's offset is noted so a
        // shortened clip can be rewritten.
        auto putSequence = [&](const Uid& uid, const uint8_t* definition, DurationOf what,
                               const Uid& component) {
            BeginSet(b, 0x0F, 80);
            ItemBytes(b, 0x3C0A, uid.b, 16);
            ItemBytes(b, 0x0201, definition, 16);
            note(what);
            Item64(b, 0x0202, DurationValue(what));
            ItemBatch(b, 0x1001, {component.b});
        };
        // A source clip set is 20 + 20 + 12 + 12 + 36 + 8 = 108 bytes. Its start is always 0, and
        // it points at a package UMID and track.
        auto putSourceClip = [&](const Uid& uid, const uint8_t* definition, DurationOf what,
                                 const uint8_t* package, uint32_t trackId) {
            BeginSet(b, 0x11, 108);
            ItemBytes(b, 0x3C0A, uid.b, 16);
            ItemBytes(b, 0x0201, definition, 16);
            Item64(b, 0x1201, 0);
            note(what);
            Item64(b, 0x0202, DurationValue(what));
            ItemBytes(b, 0x1101, package, 32);
            Item32(b, 0x1102, trackId);
        };

        {
            Uid sequence(draw), component(draw);
            // Timecode runs at the timecode base, written as base × 1000 over the denominator when
            // the rate is fractional. Base 30 with 30000/1001 gives 30000/1001, and with
            // denominator 1 it gives 30/1.
            const uint32_t tcNum = rateDen != 1 ? uint32_t(m_timecodeBase) * 1000 : uint32_t(m_timecodeBase);
            putTrack(tracks[0], 0, 1, tcNum, rateDen != 1 ? rateDen : 1, sequence);
            putSequence(sequence, TimecodeDefinition, DurationOf::TimecodeFrames, component);
            // A timecode component is 20 + 20 + 12 + 6 + 12 + 5 = 75 bytes. Its duration is noted
            // as a plain frame count, and its start is the count SetStartTimecode stored.
            BeginSet(b, 0x14, 75);
            ItemBytes(b, 0x3C0A, component.b, 16);
            ItemBytes(b, 0x0201, TimecodeDefinition, 16);
            note(DurationOf::Frames);
            Item64(b, 0x0202, frames);
            Item16(b, 0x1502, uint16_t(m_timecodeBase));
            Item64(b, 0x1501, uint64_t(m_startTimecode));
            Tag(b, 0x1503, 1);
            b.Put8(m_dropFrame ? 1 : 0);
        }
        {
            Uid sequence(draw), clip(draw);
            putTrack(tracks[1], 1, 1, rateNum, rateDen, sequence);
            putSequence(sequence, PictureDefinition, DurationOf::Frames, clip);
            putSourceClip(clip, PictureDefinition, DurationOf::Frames, videoUmid, 1);
        }
        // Track ids run from 2 to soundTracks + 1 and track numbers from 1 to soundTracks, all at
        // 48000/1. Each track's clip points at the file package of its own channel.
        for (int k = 1; k <= soundTracks; ++k) {
            Uid sequence(draw), clip(draw);
            putTrack(tracks[size_t(k + 1)], uint32_t(k + 1), uint32_t(k), 48000, 1, sequence);
            putSequence(sequence, SoundDefinition, DurationOf::MaterialSamples, clip);
            putSourceClip(clip, SoundDefinition, DurationOf::MaterialSamples, audioUmid[k - 1],
                          uint32_t(k + 1));
        }

        // The file package of this file's essence and its descriptor.
        Uid track(draw), sequence(draw), clip(draw), descriptor(draw);
        // A file package is 20 + 36 + 12 + 12 + 28 + 20 = 128 bytes.
        BeginSet(b, 0x37, 128);
        ItemBytes(b, 0x3C0A, filePackage.b, 16);
        ItemBytes(b, 0x4401, filePackageUmid, 32);
        ItemStamp(b, 0x4405, now);
        ItemStamp(b, 0x4404, now);
        ItemBatch(b, 0x4403, {track.b});
        ItemBytes(b, 0x4701, descriptor.b, 16);
        const uint8_t* definition = video ? PictureDefinition : SoundDefinition;
        // Each file track number equals the last four bytes of the element key its essence is
        // written under: VideoElementKey, AvcIntraElementKey or AudioElementKey.
        const uint32_t videoTrackNumber = avcIntra ? 0x15010601 : 0x18010201;
        putTrack(track, video ? 1 : uint32_t(audioChannel + 2), video ? videoTrackNumber : 0x16010401,
                 video ? rateNum : 48000, video ? rateDen : 1, sequence);
        putSequence(sequence, definition, DurationOf::FileDuration, clip);
        // The file package's clip ends the chain, with a zero package UMID and track 0.
        const uint8_t noPackage[32] = {};
        putSourceClip(clip, definition, DurationOf::FileDuration, noPackage, 0);

        if (video) {
            const FormatProfile& profile = ProfileOf(format);
            const MxfFormatLabels& f = profile.mxf;
            // AVC-Intra: the descriptor names the picture the format shows, whatever was coded.
            uint32_t lineMap[2] = {f.lineMap[0], f.lineMap[1]};
            if (avcIntra) {
                lineMap[0] = profile.lines720 ? 26 : 21;
                // Only the interlaced codes (variants 01 and 02) have a second field.
                lineMap[1] = !profile.lines720 && f.coding[2] <= 0x02 ? 584 : 0;
            }
            // 161 bytes hold thirteen items, the same in both descriptor kinds, so one length
            // serves DIF and AVC-Intra.
            BeginSet(b, avcIntra ? 0x51 : 0x28, 161);
            ItemBytes(b, 0x3C0A, descriptor.b, 16);
            ItemRational(b, 0x3001, rateNum, rateDen);
            note(DurationOf::FileDuration);
            Item64(b, 0x3002, frames);
            ItemBytes(b, 0x3004, label.data(), 16);
            Tag(b, 0x320C, 1);
            // AVC-Intra always writes layout 1, whatever the spec holds.
            b.Put8(uint8_t(avcIntra ? 1 : headerFields.frameLayout));
            // The width comes from DisplayWidthTable and the height from the spec's storedHeight,
            // which is one field's height for interlaced DIF formats.
            Item32(b, 0x3203, uint32_t(DisplayWidthTable[format]));
            Item32(b, 0x3202, uint32_t(headerFields.storedHeight));
            ItemRational(b, 0x320E, uint32_t(headerFields.aspectNumerator),
                         uint32_t(headerFields.aspectDenominator));
            Tag(b, 0x320D, 16);
            b.Put32(2);
            b.Put32(4);
            b.Put32(lineMap[0]);
            b.Put32(lineMap[1]);
            // The coding label is a 13-byte prefix, one for DIF and one for AVC-Intra, followed by
            // the profile's three coding bytes. These are the bytes 13 to 15 that
            // FormatFromCodingLabel matches when a file is read.
            const uint8_t codingPrefix[13] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01,
                                              0x01, 0x04, 0x01, 0x02, 0x02, 0x02};
            const uint8_t avcCodingPrefix[13] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01,
                                                 0x0A, 0x04, 0x01, 0x02, 0x02, 0x01};
            Tag(b, 0x3201, 16);
            b.Put(avcIntra ? avcCodingPrefix : codingPrefix, 13);
            b.Put(f.coding, 3);
            // For AVC-Intra, depth 10 and both subsampling values of 2 are fixed, and the spec's
            // values are not read.
            Item32(b, 0x3301, uint32_t(avcIntra ? 10 : headerFields.componentDepth));
            Item32(b, 0x3302, uint32_t(avcIntra ? 2 : headerFields.horizontalSubsampling));
            Item32(b, 0x3308, uint32_t(avcIntra ? 2 : headerFields.verticalSubsampling));
        } else {
            // 111 = 20 + 12 + 12 + 20 + 12 + 5 + 8 + 8 + 6 + 8.
            BeginSet(b, 0x47, 111);
            ItemBytes(b, 0x3C0A, descriptor.b, 16);
            ItemRational(b, 0x3001, 48000, 1);
            note(DurationOf::FileDuration);
            Item64(b, 0x3002, uint64_t(samples));
            ItemBytes(b, 0x3004, AudioContainer, 16);
            ItemRational(b, 0x3D03, 48000, 1);
            Tag(b, 0x3D02, 1);
            b.Put8(1);
            Item32(b, 0x3D07, 1);
            Item32(b, 0x3D01, 16);
            Item16(b, 0x3D0A, 2);
            // 96000 = 48000 × 2, the rate and the two-byte value written just above.
            Item32(b, 0x3D09, 96000);
        }
        const size_t indexStart = b.Size();
        // Counts from the primer to the end of the metadata, the partition pack itself left out,
        // and is patched into its place at 52 in the pack.
        b.PatchN(52, indexStart - headerStart, 8); // HeaderByteCount

        if (avcIntra) {
            // The first frame carries the stream's parameter sets and is longer than the rest.
            durations.push_back({int64_t(PutIndexSegment(b, draw, rateNum, rateDen, frameBytes, 0,
                                                         DurationValue(DurationOf::FirstUnit))),
                                 DurationOf::FirstUnit});
            durations.push_back({int64_t(PutIndexSegment(b, draw, rateNum, rateDen, nextFrameBytes, 1,
                                                         DurationValue(DurationOf::LaterUnits))),
                                 DurationOf::LaterUnits});
        } else if (video) {
            // DIF video and audio write one segment with duration 0, which stands for all units,
            // so it needs no patch when the clip ends early.
            PutIndexSegment(b, draw, rateNum, rateDen, frameBytes);
        } else {
            PutIndexSegment(b, draw, AudioSampleRate, 1, AudioSampleBytes);
        }
        b.Put(FillKey, 16);
        const uint32_t fill = FillTarget - uint32_t(b.Size());
        b.Ber4(fill);
        // Counts everything from the index to the body partition, fill included, and is patched
        // into place at 60.
        b.PatchN(60, uint64_t(BodyPartitionOffset) - indexStart, 8); // IndexByteCount
        b.Zeros(fill);

        PutPartitionPack(b, {.key = PartitionKey,
                             .thisPartition = uint64_t(BodyPartitionOffset),
                             .previousPartition = 0,
                             .footerPartition = footerGuess,
                             .headerByteCount = 0,
                             .indexByteCount = 0,
                             .indexSid = 0,
                             .bodySid = 2,
                             .container = label.data()});
        // The body partition's pack has the same layout, so its kind byte is 13 bytes into it.
        b.data[BodyPartitionOffset + 13] = 0x03; // body partition
        // The essence key ends the built layout; its length follows separately in the eight-byte
        // form.
        b.Put(avcIntra ? AvcIntraElementKey : video ? VideoElementKey : AudioElementKey, 16);
    } catch (const std::bad_alloc&) {
        MessageBoxA(nullptr, "Could not allocate memory for MXF fill buffer", nullptr, MessageStyle());
        return false;
    }
    if (b.Size() != size_t(EssenceKeyOffset + 16))
        return false; // the fixed layout did not come out: never write a file readers would misread
    // Cleared just before the write, so a failed write sets it again along with the errno.
    m_failed = false;
    if (!WriteAll(fd, b.data.data(), b.Size()) || WriteBerLength8(fd, uint64_t(essenceBytes)) != 8) {
        m_failed = true;
        return false;
    }
    // Duration offsets are adopted only now, so a failed header leaves none for the footer to
    // patch.
    m_durationFields = std::move(durations);
    m_filePosition = EssenceOffset;
    m_audioBytesWritten = 0;
    // The 720p channel pair starts at 0, so each file's first frame goes to the first pair.
    m_channelPair = 0;
    return true;
}

// Each value keeps only its last two decimal digits, split into tens and units, and negatives
// become 0. 125 minutes gives tens 2 and units 5.
DifTimecodeState MakeDifTimecode(int hours, int minutes, int seconds, int frames, bool dropFrame) {
    auto digit = [](int v) { return v < 0 ? 0 : v % 100; };
    DifTimecodeState s;
    s.hourTens = digit(hours) / 10;
    s.hourUnits = digit(hours) % 10;
    s.minuteTens = digit(minutes) / 10;
    s.minuteUnits = digit(minutes) % 10;
    s.secondTens = digit(seconds) / 10;
    s.secondUnits = digit(seconds) % 10;
    s.frameTens = digit(frames) / 10;
    s.frameUnits = digit(frames) % 10;
    s.dropFrame = dropFrame ? 1 : 0;
    return s;
}

void MxfWriter::SetDifTimecode(int hours, int minutes, int seconds, int frames, int dropFrame) {
    m_difTimecode = MakeDifTimecode(hours, minutes, seconds, frames, false);
    // The drop-frame value is stored as given rather than reduced to 0 or 1.
    m_difTimecode.dropFrame = dropFrame;
}

// Adds one frame and carries into seconds, minutes and hours, wrapping after 23 hours. At base 25,
// 23:59:59:24 becomes 00:00:00:00. No frame numbers are skipped for drop frame; the flag is only
// carried along.
void MxfWriter::AdvanceDifTimecode(int format, int nominalRate) {
    const FormatProfile& profile = ProfileOf(format);
    // Base 24 applies only when the profile allows it and the nominal rate is 24; otherwise the
    // profile's own base is used.
    const int base = profile.difTimecode24 && nominalRate == 24 ? 24 : profile.difTimecodeBase;
    const DifTimecodeState s = m_difTimecode;
    int frames = s.frameTens * 10 + s.frameUnits + 1;
    int seconds = s.secondTens * 10 + s.secondUnits;
    int minutes = s.minuteTens * 10 + s.minuteUnits;
    int hours = s.hourTens * 10 + s.hourUnits;
    if (frames >= base) {
        frames = 0;
        if (++seconds >= 60) {
            seconds = 0;
            if (++minutes >= 60) {
                minutes = 0;
                if (++hours > 23)
                    hours = 0;
            }
        }
    }
    SetDifTimecode(hours, minutes, seconds, frames, s.dropFrame);
}

void MxfWriter::StampDifTimecode(int format, int dropFrame, uint8_t* frame, size_t bytes) const {
    if (!frame || format < 0 || format >= FrameFormatCount)
        return;
    const DifTimecodeState& s = m_difTimecode;
    // Only whole sequences within both the format's frame size and bytes are stamped, and packs
    // that do not start with the expected id are left as they are.
    const size_t frameBytes = std::min<size_t>(size_t(std::max(FrameBytesTable[format], 0)), bytes);
    const auto stamp = [&](uint8_t* p) {
        // Tens go in the high nibble and units in the low one. Each byte's top bit (top two in the
        // hour byte) is kept, and the drop-frame bit is set as passed; PrepareFrame passes 0.
        p[1] = uint8_t((p[1] & 0x80) | (dropFrame ? 0x40 : 0) | (s.frameTens & 3) << 4 | (s.frameUnits & 15));
        p[2] = uint8_t((p[2] & 0x80) | (s.secondTens & 7) << 4 | (s.secondUnits & 15));
        p[3] = uint8_t((p[3] & 0x80) | (s.minuteTens & 7) << 4 | (s.minuteUnits & 15));
        p[4] = uint8_t((p[4] & 0xC0) | (s.hourTens & 3) << 4 | (s.hourUnits & 15));
    };
    for (size_t i = 0; i < frameBytes / DifSequenceBytes; ++i) {
        uint8_t* sequence = frame + DifSequenceBytes * i;
        // The timecode packs (0x13) sit in the six sync blocks of each of the two subcode blocks;
        // the recording-time packs (0x63) of the three VAUX blocks carry the same time.
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 6; ++k) {
                // Subcode blocks start at 80 and 160 and each pack is 8 bytes apart from byte 6;
                // for j = 1 and k = 2 that is 80 + 80 + 6 + 16 = 182. VAUX packs start at 240, 320
                // and 400 and are 5 bytes apart from byte 3.
                uint8_t* p = sequence + 80 + 80 * j + 6 + 8 * k;
                if (p[0] == 0x13)
                    stamp(p);
            }
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 15; ++k) {
                uint8_t* p = sequence + 240 + 80 * j + 3 + 5 * k;
                if (p[0] == 0x63)
                    stamp(p);
            }
    }
}

// Moves whole 400-byte segments among the five groups of n mod 5. They are gathered group by
// group, then written back with each group moved to group + shift mod 5. With shift 1, group 0's
// 54 segments fill the places of group 1.
bool MxfWriter::RotateSegments(uint8_t* half, int frameChannel) {
    std::vector<uint8_t> work;
    try {
        // Scratch of 270 × 400 = 108000 bytes, taken for each call.
        work.resize(SegmentsPerHalf * SegmentBytes);
    } catch (const std::bad_alloc&) {
        MessageBoxA(nullptr, "Could not allocate memory for shuffle block buffer", nullptr, MessageStyle());
        return false;
    }
    // Gather into five groups by n mod 5, each in rising order.
    size_t at = 0;
    for (int group = 0; group < 5; ++group)
        for (int n = group; n < SegmentsPerHalf; n += 5, at += SegmentBytes)
            std::memcpy(work.data() + at, half + SegmentOffset(n), SegmentBytes);
    // Shift 1 when the frame's channel is below the pair being written, 4 otherwise; 4 is the same
    // as moving back one group.
    const int shift = frameChannel < m_channelPair ? 1 : 4;
    at = 0;
    for (int group = 0; group < 5; ++group) {
        const int target = (group + shift) % 5;
        for (int n = target; n < SegmentsPerHalf; n += 5, at += SegmentBytes)
            std::memcpy(half + SegmentOffset(n), work.data() + at, SegmentBytes);
    }
    // A moved segment's blocks still carry the sequence and block numbers of where they came from;
    // readers that check the block IDs refuse such a frame, so each block gets those of its place.
    for (int n = 0; n < SegmentsPerHalf; ++n) {
        const int sequence = n / 27, segment = n % 27;
        uint8_t* block = half + SegmentOffset(n);
        for (int i = 0; i < 5; ++i, block += DifBlockBytes) {
            // The high nibble of byte 1 becomes the sequence number and the low nibble is kept.
            // Byte 2 becomes the block's index in its sequence: segment t's blocks get 5t to 5t +
            // 4, so t = 26 gets 130 to 134.
            block[1] = uint8_t((sequence << 4) | (block[1] & 0x0F));
            block[2] = uint8_t(5 * segment + i);
        }
    }
    return true;
}

// A 720p frame is two halves written as channels p and p + 1 of the current pair. Each half's DIF
// sequences are rewritten and every block's channel code is set; a frame marked for another
// channel then has its segments rotated. The pair alternates 0, 2, 0 from frame to frame.
bool MxfWriter::Write720p(uint8_t* frame, int format, uint32_t bytes) {
    const size_t half = bytes / 2;
    // The last segment ends at SegmentOffset(269) + 400 = 108000 + 560 + 800 + 10240 + 400 =
    // 120000, so each half needs at least that many bytes.
    if (half < size_t(SegmentOffset(SegmentsPerHalf - 1) + SegmentBytes) || half < 561)
        return false;
    const int p = m_channelPair;
    // The channel the frame was made for, read from bits 2 and 3 of byte 1 of the block at offset
    // 560 and decoded with CodeChannel.
    const int frameChannel = CodeChannel[(frame[561] >> 2) & 3];
    for (int h = 0; h < 2; ++h) {
        uint8_t* start = frame + h * half;
        // Every sequence of the channel, those without picture (two of 720/50p's twelve) as well:
        // each carries the frame's timecode.
        for (int s = 0; s < ProfileOf(format).sequencesPerChannel; ++s)
            if (!WriteDifSequence(start, half, p + h, s, format, BinaryGroupData::Keep, m_difTimecode))
                return false;
        // Bits 2 and 3 of each block's byte 1 take the channel code, bits 0 and 1 are set, and
        // bits 4 to 7 are kept.
        const uint8_t code = uint8_t(ChannelCode[p + h] << 2);
        for (size_t block = 0; block + DifBlockBytes <= half; block += DifBlockBytes)
            start[block + 1] = uint8_t(code | (start[block + 1] & 0xF3) | 3);
    }
    if (frameChannel != p)
        for (int h = 0; h < 2; ++h)
            if (!RotateSegments(frame + h * half, frameChannel))
                return false;
    m_channelPair = p == 0 ? 2 : 0;
    return true;
}

// Returns the byte count to write, or −1 with m_failed set for a frame that cannot go in. DIF
// frames are edited in place before WriteFrame writes them.
int64_t MxfWriter::PrepareFrame(uint8_t* frame, int format, uint32_t bytes) {
    if (!frame && bytes) {
        m_failed = true;
        return -1;
    }
    if (m_kind == KindAudio) {
        // Sound is taken as it comes but never past the header's length: with 100 bytes left a
        // 400-byte block yields 100, and once the length is reached every block yields 0.
        const int64_t remaining = m_expectedEssenceBytes - m_audioBytesWritten;
        return std::min<int64_t>(std::max<int64_t>(remaining, 0), bytes);
    }
    if (m_avcIntra && IsAvcIntraCode(format)) {
        // AVC-Intra frames go in as they are; only their sizes are the header's.
        if (!frame || bytes != (m_framesPrepared == 0 ? m_firstFrameBytes : m_nextFrameBytes)) {
            m_failed = true;
            return -1;
        }
        ++m_framesPrepared;
        return bytes;
    }
    // A DIF frame must match its format's table size exactly and the format must have a container
    // label.
    if (!frame || !HasLabel(format) || bytes != uint32_t(FrameBytesTable[format]) || bytes == 0) {
        m_failed = true;
        return -1;
    }
    bool advance = true;
    const FormatProfile& profile = ProfileOf(format);
    // For interlaced DVCPRO HD the frame is four channel areas, each a quarter of it, and each of
    // their sequences is rewritten with the running timecode.
    if (profile.family == FormatFamily::DvcproHD && !profile.lines720) {
        const size_t area = bytes / 4;
        const int sequences = profile.sequencesPerChannel;
        for (int c = 0; c < 4; ++c)
            for (int s = 0; s < sequences; ++s)
                if (!WriteDifSequence(frame + c * area, area, c, s, format, BinaryGroupData::Keep,
                                      m_difTimecode)) {
                    m_failed = true;
                    return -1;
                }
    } else if (profile.family == FormatFamily::DvcproHD) {
        if (!Write720p(frame, format, bytes)) {
            m_failed = true;
            return -1;
        }
        // At 59.94 and 50 frames a second a pair of 720p frames shares one timecode; at the lower
        // rates every frame is an edit unit of its own.
        if (m_nominalRate == 60 || m_nominalRate == 50)
            advance = m_channelPair != 2;
    } else {
        // The other DIF formats keep their data and only have their timecode packs restamped.
        StampDifTimecode(format, 0, frame, bytes);
    }
    // The increment comes after the stamp, so each frame carries the timecode held before it; the
    // first frame carries what SetDifTimecode set.
    if (advance)
        AdvanceDifTimecode(format, m_nominalRate);
    return bytes;
}

void MxfWriter::Written(int64_t bytes) {
    if (m_kind == KindAudio)
        m_audioBytesWritten += bytes;
    // Audio also counts its own bytes, which PrepareFrame and the footer check against the
    // expected length.
    m_filePosition += bytes;
}

bool MxfWriter::WriteFrame(UnbufferedFile& output, uint8_t* frame, int format, uint32_t bytes) {
    const int64_t n = PrepareFrame(frame, format, bytes);
    if (n < 0)
        return false;
    DWORD written = 0;
    // This form writes through output.Write with no offset, while the descriptor form writes at
    // m_filePosition. Both advance m_filePosition in the same way.
    if (n > 0 && (!output.Write(frame, DWORD(n), &written) || written != DWORD(n))) {
        m_failed = true;
        return false;
    }
    Written(n);
    return true;
}

bool MxfWriter::WriteFrame(int fd, uint8_t* frame, int format, uint32_t bytes) {
    const int64_t n = PrepareFrame(frame, format, bytes);
    if (n < 0)
        return false;
    // Written at m_filePosition, so after EndClipAfter has moved it back, the next frame
    // overwrites from the clip's new end.
    if (n > 0 && !WriteAllAt(fd, m_filePosition, frame, size_t(n)))
        return false;
    Written(n);
    return true;
}

bool MxfWriter::WriteFooter(int fd, uint32_t editUnitByteCount, int rateNumerator, int rateDenominator,
                            int format) {
    // DIF video and audio use one unit size over the clip's frames, or the header's count when the
    // clip was not shortened.
    const int64_t frames = m_clipFrames >= 0 ? m_clipFrames : m_headerFrames;
    return WriteFooterAs(fd, false, editUnitByteCount, editUnitByteCount, frames, rateNumerator,
                         rateDenominator, format);
}

bool MxfWriter::WriteAvcIntraFooter(int fd, uint32_t firstFrameBytes, uint32_t nextFrameBytes,
                                    int64_t frameCount, int rateNumerator, int rateDenominator, int format) {
    if (!m_avcIntra || m_kind != KindVideo || !IsAvcIntraCode(format)) {
        m_failed = true;
        return false;
    }
    // The index describes the clip the header and the frames made; other values would make it lie.
    const bool same = firstFrameBytes == m_firstFrameBytes &&
                      (nextFrameBytes ? nextFrameBytes : firstFrameBytes) == m_nextFrameBytes &&
                      (frameCount == m_headerFrames || frameCount == m_clipFrames);
    // The footer is written from the header's own sizes and frame count either way; a mismatch
    // only makes the call fail and marks the writer failed.
    const bool ok = WriteFooterAs(fd, true, m_firstFrameBytes, m_nextFrameBytes,
                                  m_clipFrames >= 0 ? m_clipFrames : m_headerFrames, rateNumerator,
                                  rateDenominator, format);
    if (!same)
        m_failed = true;
    return ok && same;
}

bool MxfWriter::EndClipAfter(int64_t frames) {
    // Only export files can be shortened, only after the header is written, and only to a count
    // between 0 and the header's.
    if (m_revision != MxfRevision::Export || m_filePosition < EssenceOffset || frames < 0 ||
        frames > m_headerFrames)
        return false;
    m_clipFrames = frames;
    m_expectedAudioSamples = MaterialSamples(frames);
    m_expectedEssenceBytes = EssenceBytes(frames);
    // Essence already written beyond the new end is dropped: the footer goes where the clip ends.
    if (m_filePosition - EssenceOffset > m_expectedEssenceBytes) {
        m_filePosition = EssenceOffset + m_expectedEssenceBytes;
        if (m_kind == KindAudio)
            m_audioBytesWritten = m_expectedEssenceBytes;
    }
    return true;
}

bool MxfWriter::WriteFooterAs(int fd, bool avcIntra, uint32_t firstUnitBytes, uint32_t laterUnitBytes,
                              int64_t frames, int rateNumerator, int rateDenominator, int format) {
    // Starts from the writer's failure state, so earlier errors also make the footer's result
    // false even though it is still written.
    bool ok = !m_failed;
    if (fd < 0 || m_filePosition < EssenceOffset) {
        m_failed = true;
        return false;
    }
    // Moves the descriptor to the end of the essence, where the footer is appended with WriteAll.
    if (winapi::SetFilePosition(fd, m_filePosition, FILE_BEGIN) != m_filePosition) {
        FailWith(errno);
        return false;
    }
    if (m_kind == KindAudio && m_audioBytesWritten != m_expectedEssenceBytes) {
        MessageBoxA(nullptr, "Missing/extra audio samples", nullptr, MessageStyle());
        ok = false;
    }
    const int64_t essence = m_filePosition - EssenceOffset;
    if (m_kind == KindVideo && essence != m_expectedEssenceBytes)
        ok = false; // frames missing: the file is readable but not whole
    const uint64_t footer = uint64_t(m_filePosition);
    PatchAt(fd, FooterFieldOffset, footer);
    // The body partition pack holds the same field at the same place within it.
    PatchAt(fd, m_bodyPartitionOffset + FooterFieldOffset, footer);
    // The essence element tells the length it has, not the one the header hoped for.
    {
        Bytes length;
        // 0x87 and seven bytes, the same width WriteBerLength8 gave the header, so the patch fits
        // exactly over it.
        length.Put8(0x87);
        length.PutN(uint64_t(essence), 7);
        WriteAllAt(fd, EssenceKeyOffset + 16, length.data.data(), 8);
    }
    // A clip ended early says so wherever the header gave its length.
    if (m_clipFrames >= 0)
        for (const DurationField& field : m_durationFields)
            PatchAt(fd, field.offset, DurationValue(field.what));

    Bytes b;
    const std::array<uint8_t, 16> label = ContainerLabel(m_kind, format, avcIntra);
    PutPartitionPack(b, {.key = PartitionKey,
                         .thisPartition = footer,
                         .previousPartition = uint64_t(m_bodyPartitionOffset),
                         .footerPartition = footer,
                         .headerByteCount = 0,
                         .indexByteCount = avcIntra ? 200u : 100u,
                         .indexSid = 1,
                         .bodySid = 0,
                         .container = label.data()});
    b.data[13] = 0x04; // footer partition
    // The footer's index repeats the header's: readers take the segments as one table.
    const UidSource draw = [this](uint8_t out[16]) { DrawUid(out); };
    const uint32_t rateNum = uint32_t(rateNumerator), rateDen = uint32_t(rateDenominator);
    if (m_kind == KindAudio) {
        PutIndexSegment(b, draw, AudioSampleRate, 1, AudioSampleBytes);
    } else if (avcIntra) {
        PutIndexSegment(b, draw, rateNum, rateDen, firstUnitBytes, 0, uint64_t(std::min<int64_t>(frames, 1)));
        PutIndexSegment(b, draw, rateNum, rateDen, laterUnitBytes, 1,
                        uint64_t(std::max<int64_t>(frames - 1, 0)));
    } else {
        PutIndexSegment(b, draw, rateNum, rateDen, firstUnitBytes);
    }
    WriteAll(fd, b.data.data(), b.Size());
    // An older, longer file at this path ends here too.
    if (!winapi::SetFileLength(fd, m_filePosition + int64_t(b.Size())))
        FailWith(errno);
    if (m_failed)
        ok = false;
    if (!ok)
        m_failed = true;
    return ok;
}

// Tops an audio file up to the header's length with silence, one second (96000 bytes) at a time.
// Each block goes through WriteFrame, so PrepareFrame caps the last one: 150000 bytes short gives
// 96000 then 54000.
bool MxfWriter::PadAudio(int fd) {
    if (m_kind != KindAudio || m_audioBytesWritten >= m_expectedEssenceBytes)
        return true;
    constexpr size_t BlockBytes = 96000; // one second of sound
    std::vector<uint8_t> zeros;
    try {
        zeros.resize(BlockBytes);
    } catch (const std::bad_alloc&) {
        MessageBoxA(nullptr, "Could not allocate memory for audio buffer", nullptr, MB_OK);
        return false;
    }
    while (m_audioBytesWritten < m_expectedEssenceBytes) {
        const int64_t part = std::min<int64_t>(m_expectedEssenceBytes - m_audioBytesWritten, BlockBytes);
        // Format 0 is passed because PrepareFrame ignores the format for audio.
        if (!WriteFrame(fd, zeros.data(), 0, uint32_t(part)))
            return false;
    }
    return true;
}

bool MxfWriter::Close(int fd) {
    if (fd < 0)
        return false;
    if (winapi::CloseDescriptor(fd))
        return true;
    KeepError(errno); // a write the system put off may fail only here (a full disk on a network)
    return false;
}

// The start timecode as a frame count: 01:00:00:00 at base 30, non-drop, is 108000. It must be set
// before the header, since WriteHeaderAs writes it into the timecode component.
bool MxfWriter::SetStartTimecode(int64_t startFrames, int timecodeBase, int dropFrame) {
    if (startFrames < 0 || startFrames > int64_t(UINT32_MAX) || timecodeBase < 1 || timecodeBase > 255)
        return false;
    m_startTimecode = uint32_t(startFrames);
    m_timecodeBase = timecodeBase;
    m_dropFrame = dropFrame ? 1 : 0;
    return true;
}

// Takes effect only if called before the header, whose completion byte is taken from m_complete
// when it is built.
void MxfWriter::ClearComplete() {
    m_complete = false;
}

// Reads four bytes of the first key. Three must match PartitionKey and the completion byte must be
// zero, which tells a file started after ClearComplete and never finished from a complete one or
// an unrelated file.
bool MxfWriter::IsUnfinished(int fd) {
    uint8_t key[4];
    if (fd < 0 || winapi::ReadAt(fd, 0, key, sizeof key) != int64_t(sizeof key))
        return false;
    // The key's first bytes as written, the completion byte among them still clear.
    return key[0] == PartitionKey[0] && key[1] == PartitionKey[1] && key[CompletionByteOffset] == 0x00 &&
           key[3] == PartitionKey[3];
}

// Writes PartitionKey's own byte back at CompletionByteOffset after the footer. A failed writer is
// refused, so a broken file stays marked unfinished.
bool MxfWriter::MarkComplete(int fd) {
    if (m_failed || fd < 0)
        return false;
    const uint8_t plus = 0x2B;
    const int64_t put = winapi::WriteAt(fd, CompletionByteOffset, &plus, 1);
    if (put != 1) {
        KeepError(put < 0 ? errno : ENOSPC);
        return false;
    }
    m_complete = true;
    return true;
}

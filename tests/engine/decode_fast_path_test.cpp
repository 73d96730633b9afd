// The decoder's fast paths against plain forms of the same rules: the 64-bit bit reader, the
// partial and out-of-place transforms, the reduced-scale macroblock writer, the vector rows of the
// DV writer and the 16-bit colour sums of the stretch pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "BlockBits.h"
#include "BlockDecode.h"
#include "DV50Decode.h"
#include "DifVlc.h"
#include "DvTables.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "HDDecode.h"
#include "Idct.h"
#include "Stretch.h"
#include "engine_test_support.h"

namespace {

// The block reader written out bit by bit: a 32-bit window of the held-back bits and then the
// area's bits (zeros past its end), one code at a time.
void PlainDecodeBlock(BlockState& b, AreaCursor& a) {
    if (b.next == 0)
        return;
    auto areaBit = [&](uint32_t at) {
        return at < a.end ? (a.difBlock[at >> 3] >> (7 - (at & 7))) & 1u : 0u;
    };
    for (;;) {
        const uint32_t areaLeft = a.end > a.position ? a.end - a.position : 0;
        const uint32_t available = uint32_t(b.savedCount) + areaLeft;
        if (available == 0)
            return;
        uint32_t window = 0;
        for (int i = 0; i < 32; ++i) {
            const uint32_t bit = i < b.savedCount ? (b.savedBits >> (b.savedCount - 1 - i)) & 1u
                                                  : areaBit(a.position + uint32_t(i - b.savedCount));
            window = window << 1 | bit;
        }
        const DvVlcEntry e = LookUpDvVlc(window);
        if (e.length == 0 || e.length > available) {
            if (e.length == 0 && available >= DvVlcPeekBits) {
                b.next = 0;
                return;
            }
            b.savedBits = window >> (32 - available);
            b.savedCount = int(available);
            a.position = a.end;
            return;
        }
        const int fromSaved = std::min<int>(e.length, b.savedCount);
        b.savedCount -= fromSaved;
        b.savedBits &= b.savedCount ? (1u << b.savedCount) - 1 : 0u;
        a.position += uint32_t(e.length - fromSaved);
        if (e.advance == 0) {
            b.next = 0;
            return;
        }
        const int at = b.next + e.advance - 1;
        if (at > 63) {
            b.next = 0;
            return;
        }
        b.coefficients[b.zigzag[at]] = e.amplitude;
        b.acStored |= e.amplitude;
        b.next = at + 1;
    }
}

// A DIF block of random bits: mostly short codes (small leading bytes), every third trial anything.
std::vector<uint8_t> RandomDifBlock(std::mt19937& random, int trial) {
    std::vector<uint8_t> dif(DifBlockBytes);
    const bool plain = trial % 3 == 0;
    for (uint8_t& byte : dif)
        byte = uint8_t(plain ? random() : random() & (random() % 2 ? 0x7F : 0xFF));
    return dif;
}

struct ReaderRun {
    int16_t coefficients[64] = {};
    BlockState block{};
    std::vector<AreaCursor> areas;
};

TEST(FastBitReader, ContinuesBlocksAcrossAreasAsThePlainReader) {
    ASSERT_TRUE(BuildDvVlcTable());
    std::mt19937 random(4);
    for (int trial = 0; trial < 3000; ++trial) {
        const std::vector<uint8_t> dif = RandomDifBlock(random, trial);
        // Areas of 0 to 14 bytes at random bit offsets, some reaching the DIF block's end.
        std::vector<AreaCursor> areas;
        const int count = 1 + int(random() % 6);
        for (int i = 0; i < count; ++i) {
            const uint32_t bits = uint32_t(random() % 113);
            const uint32_t start = uint32_t(random() % (8 * DifBlockBytes - bits + 1));
            areas.push_back({dif.data(), start, start + bits});
        }
        ReaderRun fast, plainRun;
        for (ReaderRun* run : {&fast, &plainRun}) {
            run->block.coefficients = run->coefficients;
            run->block.zigzag = Zigzag88;
            run->block.next = 1;
            run->areas = areas;
        }
        for (int i = 0; i < count; ++i) {
            DecodeBlockFrom(fast.block, fast.areas[size_t(i)]);
            PlainDecodeBlock(plainRun.block, plainRun.areas[size_t(i)]);
            ASSERT_EQ(fast.areas[size_t(i)].position, plainRun.areas[size_t(i)].position)
                << trial << " area " << i;
            ASSERT_EQ(fast.block.next, plainRun.block.next) << trial << " area " << i;
            ASSERT_EQ(fast.block.savedCount, plainRun.block.savedCount) << trial << " area " << i;
            ASSERT_EQ(fast.block.savedBits, plainRun.block.savedBits) << trial << " area " << i;
        }
        ASSERT_EQ(fast.block.acStored != 0, plainRun.block.acStored != 0) << trial;
        ASSERT_EQ(0, std::memcmp(fast.coefficients, plainRun.coefficients, sizeof(fast.coefficients)))
            << trial;
    }
}

// The spill passes read the leftovers of many areas as one run of bits: blocks continued from that
// run, one after another, must end exactly as when each continues area by area in turn, codes cut
// off at an area's end carried into the next. The blocks start as the first pass leaves them, from
// areas of their own (some cut off mid-code, some damaged, some complete).
TEST(FastBitReader, SpillPoolContinuesBlocksAsAreaByArea) {
    ASSERT_TRUE(BuildDvVlcTable());
    std::mt19937 random(21);
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<std::vector<uint8_t>> difs;
        for (int d = 0; d < 5; ++d)
            difs.push_back(RandomDifBlock(random, trial + d));
        const auto randomArea = [&](uint32_t most) {
            const std::vector<uint8_t>& dif = difs[random() % difs.size()];
            const uint32_t bits = uint32_t(random() % (most + 1));
            const uint32_t start = uint32_t(random() % (8 * DifBlockBytes - bits + 1));
            return AreaCursor{dif.data(), start, start + bits};
        };
        const int blockCount = 1 + int(random() % 8);
        const size_t runs = size_t(blockCount);
        std::vector<ReaderRun> byArea(runs), pooled(runs);
        for (int i = 0; i < blockCount; ++i) {
            AreaCursor own = randomArea(60);
            for (ReaderRun* run : {&byArea[size_t(i)], &pooled[size_t(i)]}) {
                run->block.coefficients = run->coefficients;
                run->block.zigzag = Zigzag88;
                run->block.next = 1;
                AreaCursor copy = own;
                PlainDecodeBlock(run->block, copy);
            }
        }
        std::vector<AreaCursor> leftovers;
        const int areaCount = 1 + int(random() % 10);
        for (int i = 0; i < areaCount; ++i)
            leftovers.push_back(randomArea(112));

        uint32_t leftoverBits = 0;
        for (const AreaCursor& a : leftovers)
            leftoverBits += a.end - a.position;
        blockbits::SpillPool<5 * DifBlockBytes> pool;
        std::memset(pool.bytes, 0xA5, sizeof pool.bytes); // what the pool's memory held before
        pool.Clear();
        for (const AreaCursor& a : leftovers)
            pool.Append(a);
        ASSERT_EQ(pool.bits, leftoverBits) << trial;
        AreaCursor run = pool.Cursor();
        uint32_t consumed = 0;
        for (int i = 0; i < blockCount; ++i) {
            for (AreaCursor& a : leftovers) {
                const uint32_t before = a.position;
                if (byArea[size_t(i)].block.next != 0 && blockbits::HasBits(a))
                    PlainDecodeBlock(byArea[size_t(i)].block, a);
                consumed += a.position - before;
            }
            if (pooled[size_t(i)].block.next != 0 && blockbits::HasBits(run))
                blockbits::DecodeBlockBits<false, decltype(pool)::Bytes>(pooled[size_t(i)].block, run);
            const BlockState& want = byArea[size_t(i)].block;
            const BlockState& got = pooled[size_t(i)].block;
            ASSERT_EQ(run.position, consumed) << trial << " block " << i;
            ASSERT_EQ(got.next, want.next) << trial << " block " << i;
            ASSERT_EQ(got.savedCount, want.savedCount) << trial << " block " << i;
            ASSERT_EQ(got.savedBits, want.savedBits) << trial << " block " << i;
            ASSERT_EQ(got.acStored != 0, want.acStored != 0) << trial << " block " << i;
            ASSERT_EQ(0, std::memcmp(got.coefficients, want.coefficients, sizeof(int16_t) * 64))
                << trial << " block " << i;
        }
    }
}

// Without the spill passes a block reads its own area once, alone or beside another block: what
// it stores must be what the plain reader stores from that area alone (codes cut off at the end,
// damaged bits, runs past the end).
TEST(FastBitReader, OwnAreaReaderStoresWhatThePlainReaderStores) {
    ASSERT_TRUE(BuildDvVlcTable());
    std::mt19937 random(9);
    for (int trial = 0; trial < 5000; ++trial) {
        const std::vector<uint8_t> dif = RandomDifBlock(random, trial);
        const uint32_t bits = uint32_t(random() % 113);
        const uint32_t start = uint32_t(random() % (8 * DifBlockBytes - bits + 1));
        ReaderRun plainRun;
        plainRun.block.coefficients = plainRun.coefficients;
        plainRun.block.zigzag = Zigzag88;
        plainRun.block.next = 1;
        AreaCursor area{dif.data(), start, start + bits};
        PlainDecodeBlock(plainRun.block, area);
        int16_t own[64] = {};
        blockbits::ReadOwnArea(dif.data(), start, start + bits,
                               [&](int at, int amplitude) { own[Zigzag88[at]] = int16_t(amplitude); });
        ASSERT_EQ(0, std::memcmp(own, plainRun.coefficients, sizeof(own))) << trial;

        // Read side by side with another block, it comes out the same, and so does the other.
        const uint32_t otherBits = uint32_t(random() % 113);
        const uint32_t otherStart = uint32_t(random() % (8 * DifBlockBytes - otherBits + 1));
        int16_t other[64] = {}, pairOwn[64] = {}, pairOther[64] = {};
        blockbits::ReadOwnArea(dif.data(), otherStart, otherStart + otherBits,
                               [&](int at, int amplitude) { other[Zigzag88[at]] = int16_t(amplitude); });
        blockbits::OwnAreaWindow a, b;
        blockbits::OpenOwnArea(a, dif.data(), start, start + bits);
        blockbits::OpenOwnArea(b, dif.data(), otherStart, otherStart + otherBits);
        blockbits::ReadOwnAreaPair(
            a, [&](int at, int amplitude) { pairOwn[Zigzag88[at]] = int16_t(amplitude); }, b,
            [&](int at, int amplitude) { pairOther[Zigzag88[at]] = int16_t(amplitude); });
        ASSERT_EQ(0, std::memcmp(own, pairOwn, sizeof(own))) << trial;
        ASSERT_EQ(0, std::memcmp(other, pairOther, sizeof(other))) << trial;
    }
}

// Coefficient blocks of the kinds a decoder meets: DC only, a few low frequencies, a few anywhere,
// dense, and values at the ends of the 16-bit range.
std::vector<std::vector<int16_t>> TestBlocks() {
    std::mt19937 random(11);
    std::vector<std::vector<int16_t>> blocks;
    for (int kind = 0; kind < 5; ++kind)
        for (int i = 0; i < 200; ++i) {
            std::vector<int16_t> c(64, 0);
            c[0] = int16_t(int(random() % 4096) - 2048);
            const int count = kind == 0 ? 0 : kind == 1 ? 3 : kind == 2 ? 8 : 64;
            for (int n = 0; n < count; ++n) {
                const int at = kind == 1 ? int(random() % 10) : int(random() % 64);
                const int range = kind == 4 ? 65536 : 600;
                c[size_t(at)] = int16_t(int(random() % uint32_t(range)) - range / 2);
            }
            blocks.push_back(c);
        }
    return blocks;
}

// The rows asked for are computed on their own, so they may be one off the whole transform's where
// the exact value lies next to a rounding boundary; a block with only its DC is its mean either way.
TEST(PartialTransform, TheRowsItWritesAreWithinOneOfTheWholeTransform) {
    const unsigned masks[] = {0x01, 0x11, 0x55, 0xFF, 0x80, 0x3C};
    for (const auto& block : TestBlocks()) {
        std::vector<int16_t> whole = block;
        InverseDct88(whole.data());
        for (unsigned rows : masks) {
            std::vector<int16_t> part = block;
            InverseDct88Rows(part.data(), rows);
            std::vector<int16_t> coefficients = block, samples(64, 0x5A5A);
            InverseDct88Into(coefficients.data(), samples.data(), rows);
            const bool flat = std::all_of(block.begin() + 1, block.end(), [](int16_t v) { return v == 0; });
            for (int r = 0; r < 8; ++r)
                for (int x = 0; x < 8; ++x) {
                    const size_t at = size_t(8 * r + x);
                    if (flat) {
                        // A block with only its DC is filled whole.
                        ASSERT_EQ(part[at], whole[at]) << "rows " << rows << " at " << at;
                        ASSERT_EQ(samples[at], whole[at]) << "rows " << rows << " at " << at;
                    } else if (rows & (1u << r)) {
                        ASSERT_LE(std::abs(part[at] - whole[at]), 1) << "rows " << rows << " at " << at;
                        ASSERT_LE(std::abs(samples[at] - whole[at]), 1) << "rows " << rows << " at " << at;
                    } else {
                        ASSERT_EQ(part[at], block[at]) << "row " << r << " was not asked for";
                        ASSERT_EQ(samples[at], 0x5A5A) << "row " << r << " was not asked for";
                    }
                }
            for (int16_t c : coefficients)
                ASSERT_EQ(c, 0) << "the transform leaves its coefficients zero";
        }
    }
}

// The reduced-scale rules block row by block row: every scale-th row of each block, reduced by
// the block-row writer, at the line the DCT mode gives it.
void PlainReducedMacroblock(const TargetPicture& t, const ColourConstants& k, int scale,
                            MacroblockPosition pos, int16_t (*blk)[64], int mode) {
    const int h = scale == 2 ? 1 : scale == 4 ? 2 : 3;
    const int rowStep = std::min(scale, 8);
    for (int b = 0; b < 4; ++b)
        for (int r = 0, i = 0; r < 8; r += rowStep, ++i) {
            const int column = ((b & 1) * 8 + pos.x) >> h;
            const int line = mode == 0 ? (((b / 2) * 8 + pos.y) >> h) + i : (pos.y >> h) + b / 2 + 2 * i;
            int16_t cr[8], cb[8];
            for (int j = 0; j < 8; ++j) {
                cr[j] = blk[4 + b / 2][8 * r + 4 * (b & 1) + j / 2];
                cb[j] = blk[6 + b / 2][8 * r + 4 * (b & 1) + j / 2];
            }
            WriteBlockRowAt(t, k, scale, line, column, blk[b] + 8 * r, cr, cb);
        }
}

TEST(ReducedWriter, MacroblocksFollowTheBlockRowRules) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 600; ++trial) {
        const int scale = 2 << (trial % 3);
        const int bits = 16 + 8 * ((trial / 3) % 3);
        const int mode = (trial / 9) % 2;
        const bool flip = (trial / 18) % 2 != 0;
        const int colour = (trial / 36) % 2 ? 256 : 0;
        alignas(32) int16_t blk[8][64];
        for (auto& b : blk)
            for (int16_t& v : b)
                v = int16_t(int(random() % 1400) - 700); // past both ends of the pixel range
        // A small picture; macroblocks inside it, at its right and bottom edges and partly below.
        const int width = 16 + int(random() % 8), height = 3 + int(random() % 6);
        const MacroblockPosition pos{16 * int(random() % 4), 16 * int(random() % 3)};
        const int stride = DVOutputStride(width, bits);
        std::vector<uint8_t> fast(size_t(stride) * size_t(height), 0xCD), plain = fast;
        HDBlockJob job{};
        job.format = FormatHD1080_5994;
        job.scale = scale;
        job.colourSelector = colour;
        job.target = {fast.data(), fast.size(), width, height, stride, bits, flip};
        WriteHDMacroblock(job, ColourConstantsFor(colour), pos, blk, mode);
        const TargetPicture plainTarget{plain.data(), plain.size(), width, height, stride, bits, flip};
        PlainReducedMacroblock(plainTarget, ColourConstantsFor(colour), scale, pos, blk, mode);
        ASSERT_EQ(fast, plain) << "scale " << scale << " bits " << bits << " mode " << mode << " flip "
                               << flip << " at " << pos.x << "," << pos.y;
    }
}

// Planar to RGB, sharpening and 2-to-3 widening of one row, written out plainly.
std::vector<uint8_t> PlainWidenedRow(const std::vector<uint8_t>& planar, int width, int coded, int bpp,
                                     const ColourConstants& k) {
    auto chroma = [&](int plane, int i) {
        int16_t v;
        std::memcpy(&v, planar.data() + size_t(plane * width + 2 * i), 2);
        return int(v);
    };
    const int pairs = coded / 2;
    std::vector<int> rgb(size_t(coded) * size_t(bpp), 0);
    for (int x = 0; x < coded; ++x) {
        const int i = x / 2, following = std::min(i + 1, pairs - 1);
        const int cr = x % 2 ? int16_t((chroma(1, i) + chroma(1, following)) >> 1) : chroma(1, i);
        const int cb = x % 2 ? int16_t((chroma(2, i) + chroma(2, following)) >> 1) : chroma(2, i);
        const int ys = planar[size_t(x)] * k.KL + k.rounding;
        rgb[size_t(x * bpp)] = std::clamp((k.KBU * cb + ys) >> 6, 0, 255);
        rgb[size_t(x * bpp + 1)] = std::clamp((k.KGU * cb + k.KGV * cr + ys) >> 6, 0, 255);
        rgb[size_t(x * bpp + 2)] = std::clamp((k.KRV * cr + ys) >> 6, 0, 255);
    }
    std::vector<int> sharp = rgb;
    for (int i = bpp; i < (coded - 1) * bpp; ++i)
        sharp[size_t(i)] =
            std::clamp((18 * rgb[size_t(i)] - rgb[size_t(i - bpp)] - rgb[size_t(i + bpp)]) >> 4, 0, 255);
    if (bpp == 4)
        for (int x = 0; x < coded; ++x)
            sharp[size_t(4 * x + 3)] = 0;
    std::vector<uint8_t> out(size_t(width) * size_t(bpp));
    for (int g = 0; g < coded / 2; ++g)
        for (int c = 0; c < bpp; ++c) {
            const int si = 2 * g;
            auto s = [&](int p) { return sharp[size_t(p * bpp + c)]; };
            const int prev = si == 0 ? s(si) : s(si - 1), s2 = si + 2 < coded ? s(si + 2) : s(si + 1);
            out[size_t((3 * g) * bpp + c)] = uint8_t((53 * s(si) + 11 * prev) >> 6);
            out[size_t((3 * g + 1) * bpp + c)] = uint8_t((s(si) + s(si + 1) + 1) >> 1);
            out[size_t((3 * g + 2) * bpp + c)] = uint8_t((53 * s(si + 1) + 11 * s2) >> 6);
        }
    return out;
}

TEST(PlanarColourSums, SixteenBitSumsMatchTheFormulasAndFarChromaFallsBack) {
    constexpr int coded = 1280, width = 1920;
    std::mt19937 random(3);
    // Chroma spans: typical, up to the 16-bit sums' limit, just past it, and anything at all.
    const int spans[] = {128, 254, 255, 40000};
    // Both vector widths where the processor has the wider one.
    for (bool narrow : {false, true})
        for (int colour : {0, 256})
            for (int bpp : {3, 4})
                for (int span : spans)
                    for (int trial = 0; trial < 4; ++trial) {
                        std::vector<uint8_t> planar(size_t(width) * 3, 0);
                        for (int x = 0; x < coded; ++x)
                            planar[size_t(x)] = uint8_t(random());
                        for (int plane = 1; plane <= 2; ++plane)
                            for (int i = 0; i < coded / 2; ++i) {
                                const int wide = int(random() % uint32_t(2 * span + 1)) - span;
                                const int16_t v = int16_t(
                                    std::clamp(trial == 0 ? (i % 2 ? span : -span) : wide, -32768, 32767));
                                std::memcpy(planar.data() + size_t(plane * width + 2 * i), &v, 2);
                            }
                        std::vector<uint8_t> out(size_t(width) * size_t(bpp), 0xCD);
                        enginetest::RowJob row(planar, out, width, bpp, false, FormatHD1080_5994, 1, true, 1,
                                               false, true);
                        ColourMatrixSelector = colour;
                        SetStretchNarrowVectorsForTests(narrow);
                        StretchRow(row.job, 0);
                        SetStretchNarrowVectorsForTests(false);
                        ColourMatrixSelector = 0;
                        ASSERT_EQ(out, PlainWidenedRow(planar, width, coded, bpp, ColourConstantsFor(colour)))
                            << "narrow " << narrow << " colour " << colour << " bpp " << bpp << " span "
                            << span << " trial " << trial;
                    }
}

// The full-size rows of the DV and DVCPRO50 writer have vector forms (YUY2 on any x86-64
// processor, 24 and 32 bits where it has AVX2): they must write the bytes the plain rows write, on both
// chroma layouts, in either colour matrix and orientation, for sound frames and for damaged ones, whose wild
// coefficients push the colour sums far past both ends of the pixel range.
TEST(VectorRows, WriteWhatThePlainRowsWrite) {
    SetProcessorCountOverride(2);
    StartDV50Engine();
    std::mt19937 random(5);
    for (int format : {5, 7, 8, 9, 10}) {
        const auto frames = enginetest::LoadFixtureFrames(format);
        ASSERT_FALSE(frames.empty());
        std::vector<uint8_t> damaged = frames[0];
        for (int i = 0; i < 20000; ++i)
            damaged[random() % damaged.size()] = uint8_t(random());
        const int w = CodedWidthTable[format], h = FrameHeightTable[format];
        const std::vector<uint8_t>* sources[] = {&frames[0], &damaged};
        for (const std::vector<uint8_t>* frame : sources)
            for (int colour : {0, 256})
                for (int bits : {16, 24, 32})
                    for (int sign : {-1, 1}) {
                        // Exactly the picture's bytes, so that a stray store shows in the sanitizer build.
                        const size_t size =
                            size_t(DVOutputStride(w, bits)) * size_t(h - 1) + size_t(w) * size_t(bits / 8);
                        std::vector<uint8_t> plain(size, 0xCD), vector(size, 0x5A);
                        ColourMatrixSelector = colour;
                        for (auto* out : {&plain, &vector}) {
                            SetDVPlainRowsForTests(out == &plain);
                            ASSERT_EQ(DecodeDV50(out->data(), out->size(), w, sign * h, frame->data(),
                                                 frame->size(), nullptr, 1, bits == 16, 0, format, bits, 1,
                                                 0),
                                      EngineOk);
                        }
                        SetDVPlainRowsForTests(false);
                        ColourMatrixSelector = 0;
                        const bool sound = frame == &frames[0];
                        ASSERT_EQ(plain, vector)
                            << "format " << format << (sound ? " sound" : " damaged") << " colour " << colour
                            << " bits " << bits << " sign " << sign;
                        if (!sound) {
                            ASSERT_NE(std::find(plain.begin(), plain.end(), 0), plain.end());
                            ASSERT_NE(std::find(plain.begin(), plain.end(), 255), plain.end());
                        }
                    }
    }
}

} // namespace

/*
 * Builds, once per process for each family, two tables for each frame format. One gives every
 * macroblock a place: a sequence number, a block number and a byte offset. The other gives the
 * pixel position of its top-left corner. Each table is filled by loops over channel, row,
 * superblock column and macroblock, storing at the index HDPlaceIndex, HDPositionIndex,
 * DVPlaceIndex or DVPositionIndex gives. DifPlaceTable and PicturePositionTable map a format code
 * to its tables, which hold nothing until BuildHDTables or BuildDVTables has run.
 */
#include "FrameFormat.h"

#include <mutex>

#include "DvTables.h"

namespace {

// Indexed by format code directly, so entry 0 of each stays unfilled.
MacroblockPlace hdPlace[5][HDTableEntries];       // codes 1-4
MacroblockPosition hdPosition[5][HDTableEntries]; // codes 1-4
MacroblockPlace dvPlace525[DVTableEntries];       // codes 5 and 10
MacroblockPlace dvPlace625[DVTableEntries];       // code 9
MacroblockPlace dv50Place625[DVTableEntries];     // code 7
MacroblockPlace dv50Place525[DVTableEntries];     // code 8
MacroblockPosition dvPosition525[DVTableEntries];
MacroblockPosition dvPosition625[DVTableEntries];
MacroblockPosition dv50Position625[DVTableEntries];
MacroblockPosition dv50Position525[DVTableEntries];

std::once_flag hdBuilt;
std::once_flag dvBuilt;

// % keeps the sign of a, so a negative rotation is folded back: Mod(-6, 10) = 4.
int Mod(int a, int n) {
    return ((a % n) + n) % n;
}

void FillHDPlaces() {
    // Codes 1, 2 and 4: ten rows a channel, two passes of the channel's blocks.
    for (int c = 0; c < 4; ++c)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 27; ++k)
                for (int l = 0; l < 5; ++l)
                    for (int p = 0; p < 5; ++p) {
                        // t counts block numbers across the channel's sequences, 135 to a
                        // sequence: j = 1 and k = l = 0 give t = 675, sequence 5, block 0.
                        const int s = (j + 4 * c + 2 * l) % 10;
                        const int t = 5 * l + 25 * k + 675 * j;
                        const int q = t / 135, m = t % 135;
                        const uint32_t local = DifSequenceBytes * q + VideoBlockOffset(m + p);
                        const int i = HDPlaceIndex(c, s, p, k);
                        hdPlace[1][i] = {uint16_t(q), uint16_t(m + p), 120000u * c + local};
                        hdPlace[2][i] = {uint16_t(q), uint16_t(m + p), 120000u * (c % 2) + local};
                        hdPlace[4][i] = {uint16_t(q), uint16_t(m + p), 144000u * (c % 2) + local};
                    }
    // Code 3: eleven rows a channel, and channel 0's extra row 11.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 27; ++k)
            for (int n = 0; n < 11; ++n)
                for (int p = 0; p < 5; ++p) {
                    // At most t = 50 + 1430 = 1480, sequence 10, block 130, so m + p stays below
                    // 135.
                    const int s = (n + 4 * c) % 11;
                    const int t = 5 * n + 55 * k;
                    const int q = t / 135, m = t % 135;
                    hdPlace[3][HDPlaceIndex(c, s, p, k)] = {uint16_t(q), uint16_t(m + p),
                                                            144000u * c + DifSequenceBytes * q +
                                                                VideoBlockOffset(m + p)};
                }
    for (int k = 0; k < 27; ++k)
        for (int p = 0; p < 5; ++p)
            hdPlace[3][HDPlaceIndex(0, 11, p, k)] = {11, uint16_t(5 * k + p),
                                                     11 * DifSequenceBytes + VideoBlockOffset(5 * k + p)};
}

constexpr int HDRowOffset[5] = {2, 6, 8, 0, 4};

// The 27 macroblocks of a superblock form three rows of nine; channels 1 and 3 take the right nine
// of each 18-column group and channels 2 and 3 the odd rows. Except for FormatHD1080_50, columns
// from 80 on are folded into ten-column strips: C2 = 85, R2 = 5 lands at x = 16 x 15 = 240, y =
// 16.
MacroblockPosition HD1080Position(int format, int c, int p, int s, int k) {
    const int n = DecodeRowsTable[format];
    const int r = (s + HDRowOffset[p]) % n;
    const int R = 3 * r + k / 9;
    const int C = 9 * SuperblockColumn[p] + k % 9;
    const int C2 = 18 * (C / 9) + C % 9 + ((c == 1 || c == 3) ? 9 : 0);
    const int R2 = 2 * R + ((c == 2 || c == 3) ? 1 : 0);
    if (format == FormatHD1080_50)
        return {16 * C2, 16 * (R2 + 1)};
    if (C2 < 80)
        return {16 * C2, 16 * (R2 + 4)};
    if (R2 < 32)
        return {16 * (C2 - 80 + 10 * (R2 / 4)), 16 * (R2 % 4)};
    if (R2 < 56)
        return {16 * (C2 - 80 + 10 * ((R2 - 32) / 3)), 16 * (64 + (R2 - 32) % 3)};
    return {16 * (C2 - 80 + 10 * (R2 - 56)), 1072};
}

MacroblockPosition HD720Position(int c, int p, int s, int k) {
    const int r = (s + HDRowOffset[p]) % 10;
    int R, C;
    // The superblocks of an even and the following odd row interlock: the even one puts k = 24-26
    // in columns 0-2 of its fifth row, the odd one puts k = 0-2 in columns 3-5 of that same row.
    if (r % 2 == 0) {
        R = 9 * (r / 2) + k / 6;
        C = 6 * SuperblockColumn[p] + k % 6;
    } else {
        R = 9 * (r / 2) + 4 + (k + 3) / 6;
        C = 6 * SuperblockColumn[p] + (k + 3) % 6;
    }
    const int C2 = 12 * (C / 6) + C % 6 + (c % 2 == 1 ? 6 : 0);
    return {16 * C2, 16 * R};
}

void FillHDPositions() {
    for (int c = 0; c < 4; ++c)
        for (int p = 0; p < 5; ++p)
            for (int k = 0; k < 27; ++k) {
                for (int s = 0; s < 10; ++s) {
                    hdPosition[1][HDPositionIndex(c, p, s, k)] = HD1080Position(1, c, p, s, k);
                    hdPosition[2][HDPositionIndex(c, p, s, k)] = HD720Position(c, p, s, k);
                    hdPosition[4][HDPositionIndex(c, p, s, k)] = HD720Position(c, p, s, k);
                }
                for (int s = 0; s < 11; ++s)
                    hdPosition[3][HDPositionIndex(c, p, s, k)] = HD1080Position(3, c, p, s, k);
            }
    for (int p = 0; p < 5; ++p)
        for (int k = 0; k < 27; ++k) {
            // Channel 0's row 11 lays its 135 macroblocks in a line: the first 90 across the top,
            // the rest along y = 1072.
            const int C = 27 * p + k;
            hdPosition[3][HDPositionIndex(0, p, 11, k)] =
                C < 90 ? MacroblockPosition{16 * C, 0} : MacroblockPosition{16 * (C - 90), 1072};
        }
}

void FillDVPlaces(MacroblockPlace* table, int n, bool twoChannels) {
    constexpr int d[5] = {0, 6, 2, 8, 4};
    constexpr int v[5] = {3, 1, 0, 2, 4};
    for (int i = 0; i < n; ++i)
        for (int p = 0; p < 5; ++p)
            for (int u = 0; u < 27; ++u) {
                // Example: n = 10, i = 0, p = 1 gives sequence B = 4 and blocks w = 5u + 1.
                const int B = Mod(i - d[p], n);
                const int w = 5 * u + v[p];
                const uint32_t local = VideoBlockOffset(w);
                if (!twoChannels) {
                    table[DVPlaceIndex(p, i, u)] = {uint16_t(B), uint16_t(w), DifSequenceBytes * B + local};
                } else {
                    table[DVPlaceIndex(p, 2 * i, u)] = {uint16_t(B), uint16_t(w),
                                                        DifSequenceBytes * B + local};
                    table[DVPlaceIndex(p, 2 * i + 1, u)] = {uint16_t(B), uint16_t(w),
                                                            DifSequenceBytes * (n + B) + local};
                }
            }
}

// Vertical serpentine within a column of a superblock: down, up, down...
int Serpentine(int k, int height) {
    const int column = k / height, within = k % height;
    return column % 2 == 0 ? within : height - 1 - within;
}

void FillDV50Positions(MacroblockPosition* table, int rows) {
    constexpr int f[5] = {4, 12, 16, 0, 8};
    for (int j = 0; j < rows; ++j)
        for (int p = 0; p < 5; ++p)
            for (int k = 0; k < 27; ++k) {
                // Each entry is 16 pixels wide and 8 high: the 27 macroblocks cover nine columns
                // by three rows.
                const int r = (j + f[p]) % rows;
                table[DVPositionIndex(p, j, k)] = {16 * (9 * SuperblockColumn[p] + k / 3),
                                                   8 * (3 * r + Serpentine(k, 3))};
            }
}

void FillDV411Positions(MacroblockPosition* table, int n) {
    for (int j = 0; j < n; ++j)
        for (int p = 0; p < 5; ++p)
            for (int k = 0; k < 27; ++k) {
                const int r = (j + DVRowOffset[p]) % n;
                const int col = SuperblockColumn[p];
                int X, Y;
                // Columns 0 and 2 start their serpentine at unit X = 0 or 9; columns 1 and 3 start
                // it three entries in, at X = 4 or 13, so unit column 4 holds column 0's last
                // three (rows 0-2) and column 1's first three (rows 3-5).
                if (col == 0 || col == 2) {
                    Y = 6 * r + Serpentine(k, 6);
                    X = 9 * (col / 2) + k / 6;
                } else if (col == 1 || col == 3) {
                    const int k2 = k + 3;
                    Y = 6 * r + Serpentine(k2, 6);
                    X = 9 * ((col - 1) / 2) + 4 + k2 / 6;
                } else {
                    // Column 4 sits at X = 18-22: odd groups of six run upward, even ones
                    // downward, and the last three, k = 24-26, go to rows 0, 2 and 4 of their unit
                    // column.
                    if ((k / 6) % 2 == 1)
                        Y = 6 * r + 5 - k % 6;
                    else
                        Y = k < 24 ? 6 * r + k % 6 : 6 * r + 2 * k - 48;
                    X = 18 + k / 6;
                }
                // Units are 32 pixels wide and 8 high.
                table[DVPositionIndex(p, j, k)] = {32 * X, 8 * Y};
            }
}

} // namespace

// Codes 0 and 6 have no tables; codes 5 and 10 share the 525 ones.
const MacroblockPlace* DifPlaceTable[EngineFormatCount] = {nullptr,      hdPlace[1], hdPlace[2], hdPlace[3],
                                                           hdPlace[4],   dvPlace525, nullptr,    dv50Place625,
                                                           dv50Place525, dvPlace625, dvPlace525};
const MacroblockPosition* PicturePositionTable[EngineFormatCount] = {
    nullptr, hdPosition[1],   hdPosition[2],   hdPosition[3], hdPosition[4], dvPosition525,
    nullptr, dv50Position625, dv50Position525, dvPosition625, dvPosition525};

void BuildHDTables() {
    std::call_once(hdBuilt, [] {
        FillHDPlaces();
        FillHDPositions();
    });
}

void BuildDVTables() {
    std::call_once(dvBuilt, [] {
        FillDVPlaces(dvPlace525, 10, false);
        FillDVPlaces(dvPlace625, 12, false);
        FillDVPlaces(dv50Place625, 12, true);
        FillDVPlaces(dv50Place525, 10, true);
        BuildDvDequantisationTables();
        FillDV411Positions(dvPosition525, 10);
        FillDV411Positions(dvPosition625, 12);
        FillDV50Positions(dv50Position625, 24);
        FillDV50Positions(dv50Position525, 20);
    });
}

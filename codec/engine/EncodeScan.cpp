/*
 * ZigzagScan copies the 64 coefficients into scan order through Zigzag88. On x86-64 GCC builds the
 * first call picks, once, either a plain loop or an SSSE3 version. That version loads the block's
 * eight rows and builds each run of eight outputs by byte-shuffling only the rows that run draws
 * from. Its masks are derived once from Zigzag88, so both paths give the same order.
 */
#include "EncodeScan.h"

#include "DvTables.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#define ENCODE_SCAN_SHUFFLE 1
#endif

namespace {

void ScanPortable(const int16_t* block, int16_t* scan) {
    for (int p = 0; p < 64; ++p)
        scan[p] = block[Zigzag88[p]];
}

#if defined(ENCODE_SCAN_SHUFFLE)

// Each run of eight scan positions gathers its coefficients from a few rows of the block: one byte
// shuffle a contributing row, the results ORed.
struct ShuffleTable {
    int count[8] = {};
    int row[8][8] = {};
    alignas(16) uint8_t mask[8][8][16] = {};
};

const ShuffleTable& Shuffles() {
    static const ShuffleTable table = [] {
        ShuffleTable t;
        for (int run = 0; run < 8; ++run)
            for (int row = 0; row < 8; ++row) {
                bool used = false;
                uint8_t mask[16];
                for (int lane = 0; lane < 8; ++lane) {
                    const int from = Zigzag88[8 * run + lane];
                    const bool here = from / 8 == row;
                    used |= here;
                    // A coefficient is two bytes, so lane l takes bytes 2(from%8) and 2(from%8)+1
                    // of its row; 0x80 makes the shuffle write zero, leaving lanes owned by other
                    // rows clear for the OR.
                    mask[2 * lane] = here ? uint8_t(2 * (from % 8)) : 0x80;
                    mask[2 * lane + 1] = here ? uint8_t(2 * (from % 8) + 1) : 0x80;
                }
                if (!used)
                    continue;
                const int n = t.count[run]++;
                t.row[run][n] = row;
                for (int b = 0; b < 16; ++b)
                    t.mask[run][n][b] = mask[b];
            }
        return t;
    }();
    return table;
}

__attribute__((target("ssse3"))) void ScanShuffled(const int16_t* block, int16_t* scan) {
    const ShuffleTable& t = Shuffles();
    __m128i rows[8];
    for (int r = 0; r < 8; ++r)
        rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    for (int run = 0; run < 8; ++run) {
        __m128i out = _mm_setzero_si128();
        for (int n = 0; n < t.count[run]; ++n)
            out = _mm_or_si128(
                out, _mm_shuffle_epi8(rows[t.row[run][n]],
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(t.mask[run][n]))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scan + 8 * run), out);
    }
}

using ScanFunction = void (*)(const int16_t*, int16_t*);

ScanFunction ChooseScan() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("ssse3"))
        return ScanPortable;
    // Builds the masks before the shuffled path is handed out, so no scan pays for the build.
    Shuffles();
    return ScanShuffled;
}

#endif

} // namespace

void ZigzagScan(const int16_t* block, int16_t* scan) {
#if defined(ENCODE_SCAN_SHUFFLE)
    // Chosen on the first call; a function-local static is initialised once even with concurrent
    // callers.
    static const ScanFunction scanFunction = ChooseScan();
    scanFunction(block, scan);
#else
    ScanPortable(block, scan);
#endif
}

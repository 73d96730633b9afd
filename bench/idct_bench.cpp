// Nanoseconds per block of the engine's inverse transforms, on one thread, for the kinds of blocks
// a decoder meets: dense (noise), low frequencies only, a DC and a few terms, a DC alone; the
// whole 8-8 transform, its reduced-row forms for the quarter- and smaller-size decodes, and 2-4-8;
// the last columns are the portable version.
// Every call starts from fresh coefficients (the transforms work in place or clear their input),
// so the copy is timed alone too and taken off.
// Usage: quenlith_idct_bench [seconds-per-case]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "BenchTiming.h"
#include "ForwardDct.h"
#include "Idct.h"

namespace {

constexpr int Blocks = 1024; // per batch: 256 KiB of coefficients and samples stay in L2

struct alignas(32) Block {
    int16_t c[64];
};

enum class Kind { Dense, LowFrequency, Sparse, DcOnly };

std::vector<Block> MakeBlocks(Kind kind) {
    std::mt19937 random(5);
    ForwardDct dct;
    std::vector<Block> blocks(Blocks);
    for (Block& b : blocks) {
        // Coefficients of a noise block: what a textured picture gives before quantisation.
        for (int16_t& s : b.c)
            s = int16_t(int(random() % 256) - 128);
        dct.Transform(b.c);
        if (kind == Kind::LowFrequency) {
            for (int i = 0; i < 64; ++i)
                if (i / 8 >= 4 || i % 8 >= 4)
                    b.c[i] = 0;
        } else if (kind == Kind::Sparse || kind == Kind::DcOnly) {
            const int16_t dc = b.c[0];
            std::memset(b.c, 0, sizeof(b.c));
            b.c[0] = dc;
            if (kind == Kind::Sparse)
                for (int n = 0; n < 3; ++n)
                    b.c[1 + random() % 17] = int16_t(int(random() % 200) - 100);
        }
    }
    return blocks;
}

// Best nanoseconds per block over a few rounds of transform(work, samples) after a fresh copy.
template <typename F> double NsPerBlock(const std::vector<Block>& source, double seconds, F transform) {
    std::vector<Block> work(source.size()), samples(source.size());
    const std::vector<int> batch{0};
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        const double rate = bench::Measure(batch, seconds / 3, [&](int) {
            std::memcpy(work.data(), source.data(), source.size() * sizeof(Block));
            for (size_t i = 0; i < work.size(); ++i)
                transform(work[i].c, samples[i].c);
        });
        best = std::max(best, rate);
    }
    return 1e9 / (best * double(source.size()));
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::max(0.05, std::atof(argv[1])) : 0.6;
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {{"dense", Kind::Dense},
                          {"low 4x4", Kind::LowFrequency},
                          {"DC+3", Kind::Sparse},
                          {"DC only", Kind::DcOnly}};
    struct Transform {
        const char* name;
        void (*run)(int16_t*, int16_t*);
    };
    const Transform transforms[] = {
        {"copy", [](int16_t*, int16_t*) {}},
        {"88", [](int16_t* c, int16_t*) { InverseDct88(c); }},
        {"Into FF", [](int16_t* c, int16_t* s) { InverseDct88Into(c, s, 0xFF); }},
        {"Into 55", [](int16_t* c, int16_t* s) { InverseDct88Into(c, s, 0x55); }},
        {"Into 11", [](int16_t* c, int16_t* s) { InverseDct88Into(c, s, 0x11); }},
        {"Into 01", [](int16_t* c, int16_t* s) { InverseDct88Into(c, s, 0x01); }},
        {"Rows 11", [](int16_t* c, int16_t*) { InverseDct88Rows(c, 0x11); }},
        {"248", [](int16_t* c, int16_t*) { InverseDct248(c); }},
        // The plain C++ version that processors without AVX2 run.
        {"p 88", [](int16_t* c, int16_t*) { idct_portable::InverseDct88Rows(c, 0xFF); }},
        {"p Into11", [](int16_t* c, int16_t* s) { idct_portable::InverseDct88Into(c, s, 0x11); }},
    };
    std::printf("ns per block, copy of the coefficients taken off (the copy column is that copy)\n");
    std::printf("%-9s", "blocks");
    for (const Transform& t : transforms)
        std::printf("%9s", t.name);
    std::printf("\n");
    for (const Case& c : cases) {
        const std::vector<Block> blocks = MakeBlocks(c.kind);
        std::printf("%-9s", c.name);
        const double copy = NsPerBlock(blocks, seconds, transforms[0].run);
        std::printf("%9.2f", copy);
        for (size_t t = 1; t < std::size(transforms); ++t)
            std::printf("%9.2f", NsPerBlock(blocks, seconds, transforms[t].run) - copy);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}

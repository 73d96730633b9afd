// Fixtures for the AVC-Intra tests: x264 streams split into frames, and libavcodec as the oracle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace avctest {

using Bytes = std::vector<uint8_t>;

struct Stream {
    int code = 0;
    std::vector<Bytes> frames; // as x264 wrote them: every frame starts with the 512-byte header
};

const std::string& FixtureDir();
bool HaveTools();
// Makes the x264 streams of scripts/make-avci-fixtures once (two frames of every code 32-43, and 30
// different frames of code 43).
void EnsureFixtures();
// Splits an Annex B file into frames at its access unit delimiters.
std::vector<Bytes> SplitAccessUnits(const Bytes& stream);
// The stream of frames frames of the code (2, or a longer one the script makes).
Stream LoadStream(int code, int frames = 2);

// Planes decoded by a libavcodec context of the test's own, single-threaded, one per frame, in the
// gapless layout of the glue.
struct Planes {
    int width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;
    std::vector<uint16_t> samples;
};
std::vector<Planes> OracleDecode(const std::vector<Bytes>& frames);

int RunCommand(const std::string& command);

} // namespace avctest

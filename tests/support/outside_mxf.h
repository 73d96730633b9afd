// MXF files made by another writer (ffmpeg's OP-Atom and OP1a muxers) around ffmpeg's own DV,
// DVCPRO50 and DVCPRO HD frames, for the tests of how our readers take files they did not write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testtools {

struct OutsideMxf {
    const char* name;   // test name and file name
    const char* size;   // the picture ffmpeg encodes
    const char* pixFmt; // picks the DV profile with the size
    const char* rate;
    const char* muxer; // mxf_opatom or mxf
    bool picture;      // false: a sound-only file
    bool sound;        // a 48 kHz 16-bit channel beside (or instead of) the picture
    int code;          // the FrameFormat of the frames ffmpeg makes (0 for sound only)
};

// Every kind of file the tests try, three frames each.
const std::vector<OutsideMxf>& OutsideMxfFiles();

// Those whose pictures are clip-wrapped, one essence stream per file (ffmpeg's OP-Atom).
std::vector<OutsideMxf> ClipWrappedPictures();

// The file as ffmpeg makes it ("" when ffmpeg failed). Made once into the fixture folder and made
// again when the ffmpeg on PATH is another version than the one that made it.
std::string OutsideMxfFixture(const OutsideMxf& kind);

// The DV frames of the fixture's video as ffmpeg's stream copy gives them (empty for sound only).
std::vector<uint8_t> OutsideMxfFrames(const OutsideMxf& kind);

// Gives the clip-wrapped DV essence element of an ffmpeg OP-Atom file the key a P2 camera writes
// (ffmpeg numbers its element differently), leaving ffmpeg's header as it is. False when the file
// does not hold exactly one such element.
bool GiveP2EssenceKey(const std::string& path);

// ffmpeg keeps the duration in its tracks, not in the picture descriptor where a camera puts it:
// puts a ContainerDuration of frames into the descriptor in place of its VideoLineMap (which no
// reader of ours takes), the sets keeping their sizes. False when there is no such item.
bool PutDurationInDescriptor(const std::string& path, uint64_t frames);

} // namespace testtools

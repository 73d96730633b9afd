// Hand-made AVI files for the reader's tests and fuzz seeds: chunks and lists as bytes, with the
// headers the reader looks at, so a test can lay out exactly the case it means.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace avibuild {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Chunk(const char* id, const Bytes& data);
// A chunk whose length field says length, whatever data holds.
Bytes ChunkClaiming(const char* id, uint32_t length, const Bytes& data);
Bytes List(const char* type, std::initializer_list<Bytes> parts);
Bytes ListOf(const char* type, const Bytes& body);
Bytes Riff(const char* form, const Bytes& body);

Bytes Avih(uint32_t frames, int width, int height, uint32_t suggestedBuffer = 0);
Bytes Strh(const char* type, const char* handler, uint32_t scale, uint32_t rate);
Bytes VideoStrf(int width, int height, const char* compression, uint16_t bitCount = 24);
Bytes SoundStrf(uint16_t channels, uint32_t samplesPerSecond, uint16_t bits, uint16_t tag = 1,
                size_t size = 18);
Bytes Odml(uint32_t totalFrames);

// A frame of n bytes whose every byte says which frame it is.
Bytes Frame(int index, size_t n);
// Interleaved 16-bit stereo sound: sample pairs that differ per chunk and per channel.
Bytes Sound(int index, size_t pairs);

struct Simple {
    int frames = 3;
    size_t frameBytes = 1000;
    size_t soundPairs = 0;       // a sound chunk before each frame when not 0
    uint32_t declaredFrames = 0; // 0: frames
    bool odml = false;
    uint32_t odmlFrames = 0;
};
// hdrl (avih, a vids strl for "QNLT" 25 fps, a 48 kHz stereo sound strl when there is sound, odml
// when asked) and one movi list of the frames.
Bytes SimpleAvi(const Simple& s);

} // namespace avibuild

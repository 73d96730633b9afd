/*
 * Assembles AVI byte images from little-endian RIFF chunks. Put16, Put32 and PutCode append to a
 * byte vector, and Chunk and ChunkClaiming wrap data in an id and a length. ListOf, List and Riff
 * put a four-character type in front of a body before wrapping it. The header builders fill
 * fixed-size avih, strh, strf and dmlh records, and SimpleAvi combines them with Frame and Sound
 * payloads into a whole file of hdrl and movi lists.
 */
#include "avi_builder.h"

#include <cstring>

namespace avibuild {

namespace {

void Put32(Bytes& b, uint32_t v) {
    // Least significant byte first, as RIFF stores lengths and fields.
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Copies exactly four characters, so code must point to at least four bytes; no terminator is
// written.
void PutCode(Bytes& b, const char* code) {
    b.insert(b.end(), code, code + 4);
}

} // namespace

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Data is copied as is and never padded to an even length, so an odd-sized chunk is followed
// directly by the next one.
Bytes ChunkClaiming(const char* id, uint32_t length, const Bytes& data) {
    Bytes out;
    PutCode(out, id);
    Put32(out, length);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes Chunk(const char* id, const Bytes& data) {
    return ChunkClaiming(id, uint32_t(data.size()), data);
}

// The LIST length counts the four-byte type plus the body.
Bytes ListOf(const char* type, const Bytes& body) {
    Bytes inner;
    PutCode(inner, type);
    inner.insert(inner.end(), body.begin(), body.end());
    return Chunk("LIST", inner);
}

Bytes List(const char* type, std::initializer_list<Bytes> parts) {
    return ListOf(type, Cat(parts));
}

Bytes Riff(const char* form, const Bytes& body) {
    Bytes inner;
    PutCode(inner, form);
    inner.insert(inner.end(), body.begin(), body.end());
    return Chunk("RIFF", inner);
}

Bytes Avih(uint32_t frames, int width, int height, uint32_t suggestedBuffer) {
    Bytes d;
    Put32(d, 40000); // microseconds per frame
    Put32(d, 0);
    Put32(d, 0);
    Put32(d, 0x10); // has index
    Put32(d, frames);
    Put32(d, 0);
    // The stream count is written as 2, whatever strl lists follow.
    Put32(d, 2);
    Put32(d, suggestedBuffer);
    Put32(d, uint32_t(width));
    Put32(d, uint32_t(height));
    // The remaining fields are zeroed up to the 56-byte main header.
    d.resize(56, 0);
    return Chunk("avih", d);
}

Bytes Strh(const char* type, const char* handler, uint32_t scale, uint32_t rate) {
    Bytes d;
    PutCode(d, type);
    // An empty handler becomes four zero bytes rather than a code.
    if (handler[0] == '\0')
        Put32(d, 0);
    else
        PutCode(d, handler);
    Put32(d, 0); // flags
    Put32(d, 0); // priority, language
    Put32(d, 0); // initial frames
    // Rate over scale gives the stream's rate: 25/1 frames a second, or 48000/1 samples a second.
    Put32(d, scale);
    Put32(d, rate);
    d.resize(56, 0);
    return Chunk("strh", d);
}

Bytes VideoStrf(int width, int height, const char* compression, uint16_t bitCount) {
    Bytes d;
    // The first field is the header's own size, 40.
    Put32(d, 40);
    Put32(d, uint32_t(width));
    Put32(d, uint32_t(height));
    Put16(d, 1);
    Put16(d, bitCount);
    if (compression[0] == '\0')
        Put32(d, 0);
    else
        PutCode(d, compression);
    d.resize(40, 0);
    return Chunk("strf", d);
}

Bytes SoundStrf(uint16_t channels, uint32_t samplesPerSecond, uint16_t bits, uint16_t tag, size_t size) {
    Bytes d;
    Put16(d, tag);
    Put16(d, channels);
    Put32(d, samplesPerSecond);
    // Average bytes a second and block align follow from the format: 2 channels of 16 bits at
    // 48000 Hz give 192000 and 4.
    Put32(d, samplesPerSecond * channels * bits / 8);
    Put16(d, uint16_t(channels * bits / 8));
    Put16(d, bits);
    Put16(d, 0);
    // The seven fields fill 18 bytes, so the default size keeps the record exact; a larger size
    // appends 0xEE bytes and a smaller one cuts it short.
    d.resize(size, 0xEE);
    return Chunk("strf", d);
}

Bytes Odml(uint32_t totalFrames) {
    Bytes d;
    Put32(d, totalFrames);
    // dmlh holds the total frame count followed by zeros up to 248 bytes.
    d.resize(248, 0);
    return List("odml", {Chunk("dmlh", d)});
}

Bytes Frame(int index, size_t n) {
    // Indexes above 223 wrap the byte value modulo 256.
    return Bytes(n, uint8_t(0x20 + index));
}

Bytes Sound(int index, size_t pairs) {
    Bytes d;
    for (size_t i = 0; i < pairs; ++i) {
        Put16(d, uint16_t(index * 1000 + int(i)));
        // The right sample is the left one negated modulo 65536: index 2, pair 3 gives 2003 and
        // 63533.
        Put16(d, uint16_t(-(index * 1000 + int(i))));
    }
    return d;
}

Bytes SimpleAvi(const Simple& s) {
    Bytes streams = List("strl", {Strh("vids", "QNLT", 1, 25), VideoStrf(1440, 1080, "QNLT")});
    if (s.soundPairs)
        streams = Cat({streams, List("strl", {Strh("auds", "", 1, 48000), SoundStrf(2, 48000, 16)})});
    Bytes hdrl = Cat(
        {Avih(s.declaredFrames ? s.declaredFrames : uint32_t(s.frames), 1440, 1080, uint32_t(s.frameBytes)),
         streams});
    if (s.odml)
        hdrl = Cat({hdrl, Odml(s.odmlFrames)});
    Bytes movi;
    for (int i = 0; i < s.frames; ++i) {
        // When there is sound, each frame's sound chunk comes right before its video chunk.
        if (s.soundPairs)
            movi = Cat({movi, Chunk("01wb", Sound(i, s.soundPairs))});
        movi = Cat({movi, Chunk("00dc", Frame(i, s.frameBytes))});
    }
    return Riff("AVI ", Cat({ListOf("hdrl", hdrl), ListOf("movi", movi)}));
}

} // namespace avibuild

/*
 * Test helpers that read fields back out of written MXF files and write whole clips the way the
 * tray program does. BigEndian, FindSet and FindItem read back header bytes: a set's key is found
 * first, then an item inside that set by its tag. WriteVideoClip and WriteAudioClip each keep one
 * MxfWriter across three phases: the header through a descriptor, the header and essence through
 * WriteBody's unbuffered writer, then the footer and completion mark on a reopened descriptor.
 * WriteCardClipEssence builds a card's CONTENTS tree from these writers.
 */
#include "write_support.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "FrameFormat.h"
#include "MxfWriter.h"
#include "UnbufferedFile.h"

namespace mxfwrite {

// Reads n bytes from at, most significant first, and throws std::out_of_range past the end; for
// example, bytes {0x01, 0x02} with n = 2 give 0x0102 = 258.
uint64_t BigEndian(const std::vector<uint8_t>& bytes, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | bytes.at(at + size_t(i));
    return v;
}

// Scans only offsets below EssenceOffset with room for a 16-byte key plus a 4-byte length. Because
// of short-circuiting, n counts down only on key matches, so n = 0 returns the first match and n =
// 1 the second.
size_t FindSet(const std::vector<uint8_t>& f, uint8_t setByte, int n) {
    const uint8_t prefix[14] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01,
                                0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01};
    for (size_t at = 0; at + 20 <= f.size() && at < size_t(MxfWriter::EssenceOffset); ++at)
        if (std::memcmp(f.data() + at, prefix, 14) == 0 && f[at + 14] == setByte && n-- == 0)
            return at;
    return std::string::npos;
}

// Reads the set's value length from the three bytes after the 16-byte key and one length byte. It
// then walks items that each have a 2-byte tag and a 2-byte length, stopping once fewer than 4
// bytes remain in the value.
size_t FindItem(const std::vector<uint8_t>& f, size_t setOffset, uint16_t tag) {
    const size_t length = size_t(BigEndian(f, setOffset + 17, 3));
    size_t at = setOffset + 20;
    const size_t end = at + length;
    while (at + 4 <= end) {
        const uint16_t t = uint16_t(BigEndian(f, at, 2));
        const size_t n = size_t(BigEndian(f, at + 2, 2));
        if (t == tag)
            return at + 4;
        // An item of length 16 moves the cursor 20 bytes on, to the next tag.
        at += 4 + n;
    }
    return std::string::npos;
}

DifTimecodeState Timecode(int hours, int minutes, int seconds, int frames, bool dropFrame) {
    return MakeDifTimecode(hours, minutes, seconds, frames, dropFrame);
}

namespace {
// Every clip written here gets these same 16 bytes as its material number.
const uint8_t MaterialNumber[16] = {0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
                                    0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30};

// The part after the header: the header copied through an unbuffered writer, then the essence.
template <typename WriteEssence> bool WriteBody(const std::string& path, WriteEssence writeEssence) {
    // The header is everything before EssenceOffset, so writing it from offset 0 leaves the
    // essence to start exactly at EssenceOffset.
    std::vector<uint8_t> header(MxfWriter::EssenceOffset);
    {
        auto in = UnbufferedFile::Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL);
        DWORD got = 0;
        // A short read counts as a failure, so a header shorter than EssenceOffset is never
        // copied.
        if (!in || !in->Read(header.data(), DWORD(header.size()), &got) || got != header.size() ||
            !in->Close())
            return false;
    }
    auto out = UnbufferedFile::Open(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    DWORD put = 0;
    if (!out || !out->Write(header.data(), DWORD(header.size()), &put))
        return false;
    const bool ok = writeEssence(*out);
    // Close runs even when the essence failed, and the essence result is checked only after it.
    return out->Close() && ok;
}
} // namespace

bool WriteVideoClip(const std::string& path, std::vector<std::vector<uint8_t>>& frames,
                    const ClipOptions& o) {
    MxfWriter writer;
    writer.Init(MxfWriter::KindVideo);
    if (o.sources)
        writer.SetSources(*o.sources);
    if (o.clearComplete)
        writer.ClearComplete();
    const uint32_t frameBytes = uint32_t(FrameBytesTable[o.format]);
    // A negative duration falls back to the number of frames given.
    const int64_t duration = o.duration >= 0 ? o.duration : int64_t(frames.size());
    const bool hd = IsHDFormat(o.format);
    const bool p720 = o.format == 2 || o.format == 4;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    MxfHeaderSpec headerFields;
    headerFields.frameBytes = frameBytes;
    headerFields.width = DisplayWidthTable[o.format];
    // Formats 2 and 4 store 720 lines and other HD formats 540; standard-definition formats take
    // their height from the table.
    headerFields.storedHeight = hd ? (p720 ? 720 : 540) : FrameHeightTable[o.format];
    headerFields.frameLayout = p720 ? 0 : 1;
    headerFields.componentDepth = 10;
    headerFields.horizontalSubsampling = 2;
    headerFields.verticalSubsampling = 1;
    headerFields.format = o.format;
    headerFields.aspectNumerator = hd ? 16 : 4;
    headerFields.aspectDenominator = hd ? 9 : 3;
    headerFields.clipName = "0001AA";
    headerFields.duration = duration;
    headerFields.rateNumerator = o.rateNumerator;
    headerFields.rateDenominator = o.rateDenominator;
    std::copy(std::begin(MaterialNumber), std::end(MaterialNumber), headerFields.materialNumber.begin());
    // Without an explicit timecode, the writer gets the process's current DIF timecode state.
    writer.SetDifTimecode(o.timecode ? *o.timecode : LoadDifTimecodeState());
    bool ok = writer.WriteHeader(fd, headerFields);
    if (o.directWrites) {
        // One descriptor from header to footer, each frame one positioned write.
        for (auto& frame : frames)
            ok = ok && writer.WriteFrame(fd, frame.data(), o.format, uint32_t(frame.size()));
        // The footer is still written after a failed frame, and the earlier failure is kept by the
        // trailing && ok.
        ok = writer.WriteFooter(fd, frameBytes, o.rateNumerator, o.rateDenominator, o.format) && ok;
        if (ok && o.markComplete)
            ok = writer.MarkComplete(fd);
        return writer.Close(fd) && ok;
    }
    // The header descriptor is closed before WriteBody reopens the file by path.
    ok = writer.Close(fd) && ok;
    if (!ok)
        return false;
    ok = WriteBody(path, [&](UnbufferedFile& out) {
        for (auto& frame : frames)
            if (!writer.WriteFrame(out, frame.data(), o.format, uint32_t(frame.size())))
                return false;
        return true;
    });
    // Reopening without O_TRUNC keeps the header and essence that were just written.
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Even when WriteBody failed, the footer is still attempted on the reopened descriptor.
    ok = writer.WriteFooter(fd, frameBytes, o.rateNumerator, o.rateDenominator, o.format) && ok;
    if (ok && o.markComplete)
        ok = writer.MarkComplete(fd);
    return writer.Close(fd) && ok;
}

MxfHeaderSpec PictureHeader(int format, int64_t duration, int rateNumerator, int rateDenominator) {
    struct Picture {
        int format;
        uint32_t frameBytes;
        int width, storedHeight, componentDepth, aspectNumerator, aspectDenominator;
    };
    static const Picture Pictures[] = {
        {1, 480000, 1920, 540, 10, 16, 9},
        {7, 288000, 720, 288, 8, 4, 3},
        {9, 144000, 720, 576, 8, 4, 3},
    };
    // A format missing from Pictures throws std::invalid_argument instead of returning a partial
    // header.
    const auto picture = std::find_if(std::begin(Pictures), std::end(Pictures),
                                      [&](const Picture& p) { return p.format == format; });
    if (picture == std::end(Pictures))
        throw std::invalid_argument("no picture header for format " + std::to_string(format));
    return {.frameBytes = picture->frameBytes,
            .width = picture->width,
            .storedHeight = picture->storedHeight,
            .frameLayout = 1,
            .componentDepth = picture->componentDepth,
            .horizontalSubsampling = 2,
            .verticalSubsampling = 1,
            .format = format,
            .aspectNumerator = picture->aspectNumerator,
            .aspectDenominator = picture->aspectDenominator,
            .clipName = "0001AA",
            .duration = duration,
            .rateNumerator = rateNumerator,
            .rateDenominator = rateDenominator};
}

bool WriteAudioClip(const std::string& path, const std::vector<int16_t>& samples, int64_t duration,
                    int rateNumerator, int rateDenominator, int channel, const FooterValues& footer,
                    const MxfWriterSources* sources) {
    MxfWriter writer;
    writer.Init(MxfWriter::KindAudio);
    if (sources)
        writer.SetSources(*sources);
    // Audio clips are always written unfinished and then marked complete at the end, whatever the
    // caller wants.
    writer.ClearComplete();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    MxfHeaderSpec headerFields;
    headerFields.clipName = "0001AA";
    headerFields.duration = duration;
    headerFields.rateNumerator = rateNumerator;
    headerFields.rateDenominator = rateDenominator;
    headerFields.audioChannel = channel;
    std::copy(std::begin(MaterialNumber), std::end(MaterialNumber), headerFields.materialNumber.begin());
    bool ok = writer.WriteHeader(fd, headerFields);
    ok = writer.Close(fd) && ok;
    if (!ok)
        return false;
    std::vector<uint8_t> bytes;
    // Each sample goes low byte first, so -2 (0xFFFE) becomes FE FF.
    for (int16_t s : samples) {
        bytes.push_back(uint8_t(s & 0xFF)); // AES3 clip-wrapped samples are little-endian
        bytes.push_back(uint8_t(uint16_t(s) >> 8));
    }
    ok = WriteBody(path, [&](UnbufferedFile& out) {
        // Blocks of a video frame's worth of samples, as a caller feeding audio per frame would.
        for (size_t at = 0; at < bytes.size(); at += 3204)
            if (!writer.WriteFrame(out, bytes.data() + at, 0,
                                   uint32_t(std::min<size_t>(3204, bytes.size() - at))))
                return false;
        return true;
    });
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // By default the footer describes 2-byte edit units at 48000/1, unless the caller passes the
    // video's values.
    ok = writer.WriteFooter(fd, footer.editUnitByteCount, footer.rateNumerator, footer.rateDenominator,
                            footer.format) &&
         ok;
    if (ok)
        ok = writer.MarkComplete(fd);
    return writer.Close(fd) && ok;
}

// Stops at the first clip that fails to write, so a false result can leave some files already on
// disk.
bool WriteCardClipEssence(const std::filesystem::path& contents) {
    for (const char* sub : {"VIDEO", "AUDIO", "CLIP", "ICON"})
        std::filesystem::create_directories(contents / sub);
    ClipOptions options;
    options.format = 3;
    options.rateNumerator = 25;
    options.rateDenominator = 1;
    // The DifFrames temporary binds to the rvalue overload of WriteVideoClip, so the in-place
    // rewrite of the frames is discarded.
    if (!WriteVideoClip((contents / "VIDEO/0001AA.MXF").string(), DifFrames(3), options))
        return false;
    // All zeros: 1920 samples for each of the CardClipFrames frames.
    const std::vector<int16_t> samples(size_t(CardClipFrames) * 1920, 0);
    // Files 0001AA00 to 0001AA03 are written, each with its own channel number in the header.
    for (int channel = 0; channel < 4; ++channel)
        if (!WriteAudioClip((contents / ("AUDIO/0001AA0" + std::to_string(channel) + ".MXF")).string(),
                            samples, CardClipFrames, 25, 1, channel))
            return false;
    return true;
}

} // namespace mxfwrite

/*
 * Finds the first video frame of a RIFF AVI, checks that a reference frame's source file can still
 * be opened, and decodes the frame to 24-bit RGB through the QNLT video codec. ReadFirstFrame
 * checks the RIFF header and hands the first RIFF segment to Walker. Walker descends through LIST
 * chunks, takes the handler and the format header from the first video stream's strh and strf, and
 * stops at that stream's first data chunk. CheckReferencedSource and DecodeFrame then work on the
 * VideoFrame that ReadFirstFrame filled. CodecMissing only probes whether the codec opens.
 */
#include "AviFirstFrame.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "ProxyCodec.h"
#include "ReferenceBlock.h"
#include "winapi/byteorder.h"
#include "winapi/file.h"
#include "winapi/registry.h"
#include "winapi/vfw.h"

namespace firstframe {

namespace {

using winapi::ReadLE16;
using winapi::ReadLE32;
// Reads the four characters as a little-endian word, the same way chunk ids are read from the
// file, so the two compare directly.
uint32_t Fourcc(const char* text) {
    return ReadLE32(reinterpret_cast<const uint8_t*>(text));
}

// Limit on LIST nesting, so lists inside lists cannot recurse without bound.
constexpr int MaxDepth = 8;

// State is kept across the recursive walk. m_inStrl and m_strlVideo describe the stream list being
// read, m_streamIndex counts finished strl lists, and m_videoStream holds the first video stream's
// number, which picks out its data chunks.
class Walker {
public:
    Walker(int fd, uint64_t fileSize, VideoFrame& frame) : m_fd(fd), m_fileSize(fileSize), m_frame(frame) {}

    bool Found() const { return m_found; }
    const std::string& Error() const { return m_error; }

    // Walks the chunks in [begin, end).
    bool Walk(uint64_t begin, uint64_t end, int depth) {
        if (depth > MaxDepth)
            return Fail("lists nested too deeply");
        uint64_t at = begin;
        // The loop ends once a frame is found, or when fewer than 8 bytes remain, so trailing
        // bytes too short for a header are ignored.
        while (!m_found && at + 8 <= end) {
            // The 12 bytes hold the 8-byte chunk header and then a list's 4-byte type.
            uint8_t head[12];
            if (!ReadAt(at, head, 8))
                return Fail("cannot read a chunk header");
            const uint32_t id = ReadLE32(head);
            const uint64_t size = ReadLE32(head + 4);
            const uint64_t body = at + 8;
            // Comparing against end - body avoids adding size to body, so a chunk longer than what
            // is left of its list is refused without overflow.
            if (size > end - body)
                return Fail("a chunk runs past its list");
            if (id == Fourcc("LIST")) {
                if (size < 4)
                    return Fail("a list too short for its type");
                if (!ReadAt(body, head + 8, 4))
                    return Fail("cannot read a list type");
                const uint32_t type = ReadLE32(head + 8);
                // Entering a stream list resets the video flag, so a strf is taken only when this
                // list's own strh named video.
                if (type == Fourcc("strl")) {
                    m_inStrl = true;
                    m_strlVideo = false;
                }
                if (!Walk(body + 4, body + size, depth + 1))
                    return false;
                // Stream numbers count strl lists in order from 0, the same numbers that data
                // chunk names carry.
                if (type == Fourcc("strl")) {
                    m_inStrl = false;
                    ++m_streamIndex;
                }
            } else if (!Chunk(id, body, uint32_t(size))) {
                return false;
            }
            // Chunk bodies are padded to an even length: a 5-byte body is followed by one pad
            // byte, so the next header starts at body + 6.
            at = body + size + (size & 1);
        }
        return true;
    }

private:
    bool Fail(const std::string& reason) {
        m_error = reason;
        return false;
    }

    // The range is checked against the file size first, in a form that cannot overflow; then the
    // call seeks and requires a full read.
    bool ReadAt(uint64_t at, uint8_t* out, size_t count) {
        if (at > m_fileSize || count > m_fileSize - at)
            return false;
        return winapi::SetFilePosition(m_fd, int64_t(at), FILE_BEGIN) == int64_t(at) &&
               winapi::ReadUpTo(m_fd, out, count) == count;
    }

    bool Chunk(uint32_t id, uint64_t body, uint32_t size) {
        if (m_inStrl && id == Fourcc("strh")) {
            uint8_t h[8];
            if (size < 8 || !ReadAt(body, h, 8))
                return Fail("a stream header too short");
            // Only the first vids stream is taken. A later video stream leaves m_videoStream
            // unchanged, and its strf is skipped.
            m_strlVideo = ReadLE32(h) == Fourcc("vids") && m_videoStream < 0;
            if (m_strlVideo) {
                m_videoStream = m_streamIndex;
                m_frame.handler = ReadLE32(h + 4);
            }
        } else if (m_inStrl && id == Fourcc("strf") && m_strlVideo) {
            // The first 40 bytes of strf are read field by field as little-endian values. biSize
            // is set to 40 whatever the file says, and the two fields after byte 32 are not
            // copied.
            uint8_t f[40];
            if (size < 40 || !ReadAt(body, f, 40))
                return Fail("a video format record too short");
            BITMAPINFOHEADER& b = m_frame.format;
            b.biSize = 40;
            b.biWidth = LONG(ReadLE32(f + 4));
            b.biHeight = LONG(ReadLE32(f + 8));
            b.biPlanes = ReadLE16(f + 12);
            b.biBitCount = ReadLE16(f + 14);
            b.biCompression = ReadLE32(f + 16);
            b.biSizeImage = ReadLE32(f + 20);
            b.biXPelsPerMeter = LONG(ReadLE32(f + 24));
            b.biYPelsPerMeter = LONG(ReadLE32(f + 28));
            m_haveFormat = true;
        } else if (m_videoStream >= 0 && m_haveFormat && IsVideoChunk(id)) {
            // A zero-size chunk, or one larger than MaxFrameBytes, ends the walk with an error
            // instead of being skipped.
            if (size == 0 || size > MaxFrameBytes)
                return Fail("the first video chunk has a size of " + std::to_string(size));
            m_frame.bytes.resize(size);
            if (!ReadAt(body, m_frame.bytes.data(), size))
                return Fail("cannot read the first video chunk");
            m_found = true;
        }
        return true;
    }

    // Data chunk names are the two-digit stream number followed by db or dc: stream 0 matches 00db
    // and 00dc, and stream 12 matches 12db. The bytes of id are compared in memory order.
    bool IsVideoChunk(uint32_t id) const {
        char name[8];
        std::snprintf(name, sizeof name, "%02d", m_videoStream % 100);
        const uint8_t* c = reinterpret_cast<const uint8_t*>(&id);
        return c[0] == uint8_t(name[0]) && c[1] == uint8_t(name[1]) && c[2] == 'd' &&
               (c[3] == 'b' || c[3] == 'c');
    }

    int m_fd;
    uint64_t m_fileSize;
    VideoFrame& m_frame;
    std::string m_error;
    bool m_found = false;
    bool m_inStrl = false;
    bool m_strlVideo = false;
    bool m_haveFormat = false;
    int m_streamIndex = 0;
    // Stays -1 until a video stream is found.
    int m_videoStream = -1;
};

} // namespace

bool ReadFirstFrame(const std::string& path, VideoFrame& frame, std::string& error) {
    // The frame is reset first, so nothing from an earlier call is left in it after a failure.
    frame = VideoFrame{};
    // Only a regular file is read: a FIFO or a device given as the AVI is refused at once.
    const winapi::MediaFile opened = winapi::OpenMediaFile(path.c_str(), GENERIC_READ);
    const winapi::UniqueFd fd(opened.descriptor);
    if (!fd) {
        error = "cannot open " + path + ": " + winapi::MediaOpenFailureText(opened);
        return false;
    }
    // A negative size from FileSize counts as 0, which then fails the 12-byte check below.
    const uint64_t fileSize = uint64_t(std::max<int64_t>(winapi::FileSize(fd.Get()), 0));
    uint8_t head[12];
    // The 12-byte header must read as RIFF, then a 32-bit size, then the form type AVI followed by
    // a space.
    if (fileSize < 12 || winapi::ReadAt(fd.Get(), 0, head, 12) != 12 || ReadLE32(head) != Fourcc("RIFF") ||
        ReadLE32(head + 8) != Fourcc("AVI ")) {
        error = path + " is not a RIFF AVI file";
        return false;
    }
    // The first segment holds the headers and the first frames; a size past the end is cut to the file.
    const uint64_t riffEnd = std::min<uint64_t>(8 + uint64_t(ReadLE32(head + 4)), fileSize);
    // A RIFF size of 1000 gives an end of 1008, or the file size if that is smaller. The walk
    // starts at 12, just past the form type.
    Walker walker(fd.Get(), fileSize, frame);
    if (!walker.Walk(12, riffEnd, 0)) {
        error = path + ": " + walker.Error();
        return false;
    }
    if (!walker.Found()) {
        error = path + ": no video frame found";
        return false;
    }
    return true;
}

// A frame that is not a reference frame passes at once. A reference frame passes only if its block
// names a path and that file opens for reading; the descriptor is closed on return.
bool CheckReferencedSource(const VideoFrame& frame, std::string& error) {
    const uint8_t* bytes = frame.bytes.data();
    const size_t size = frame.bytes.size();
    if (!IsReferenceFrame(bytes, size))
        return true;
    // A proxy length of 0, any status other than Ok, or an empty path is reported as an unreadable
    // reference.
    const size_t proxyLength = GetProxyFrameLength(bytes, size);
    ReferenceBlockContents block;
    if (proxyLength == 0 ||
        UnpackReferenceBlock(bytes, size, proxyLength, block) != ReferenceBlockStatus::Ok ||
        block.path.empty()) {
        error = "the first frame is a reference frame whose reference to the card's MXF file cannot be read";
        return false;
    }
    const winapi::MediaFile source = winapi::OpenMediaFile(block.path.c_str(), GENERIC_READ);
    const winapi::UniqueFd fd(source.descriptor);
    if (!fd) {
        error = "the first frame's picture lies in " + block.path + ", which cannot be opened (" +
                winapi::MediaOpenFailureText(source) + "): the card the AVI refers to has moved or is gone";
        return false;
    }
    return true;
}

// Opens the codec and closes it straight away, only to learn whether it can be opened.
bool CodecMissing() {
    HIC hic = ICOpen(ICTYPE_VIDEO, MakeFourCC('Q', 'N', 'L', 'T'), ICMODE_DECOMPRESS);
    if (hic)
        ICClose(hic);
    return !hic;
}

bool DecodeFrame(const VideoFrame& frame, Picture& picture, std::string& error) {
    const LONG width = frame.format.biWidth;
    // A negative biHeight is made positive, so the output always has a positive height. Sizes
    // above 8192 on either side are refused before any buffer is allocated.
    const LONG height = frame.format.biHeight < 0 ? -frame.format.biHeight : frame.format.biHeight;
    if (width <= 0 || width > 8192 || height <= 0 || height > 8192) {
        error = "the video format record has no usable size";
        return false;
    }
    constexpr FOURCC QNLT = MakeFourCC('Q', 'N', 'L', 'T');
    // HicCloser lets the unique_ptr close the codec on every return path after a successful open.
    struct HicCloser {
        void operator()(HIC__* hic) const { ICClose(hic); }
    };
    std::unique_ptr<HIC__, HicCloser> hic(ICOpen(ICTYPE_VIDEO, QNLT, ICMODE_DECOMPRESS));
    if (!hic) {
        error = "cannot open the QNLT codec: " + winapi::DriverOpenProblem("vidc", "QNLT");
        return false;
    }
    // The input header is the stream's format, with the compression set to QNLT and the image size
    // set to this chunk's length.
    BITMAPINFOHEADER in = frame.format;
    in.biCompression = QNLT;
    in.biSizeImage = DWORD(frame.bytes.size());
    BITMAPINFOHEADER out{};
    out.biSize = 40;
    out.biWidth = width;
    out.biHeight = height;
    out.biPlanes = 1;
    out.biBitCount = 24;
    out.biCompression = BI_RGB;
    // The output buffer is the row size from DibRowBytes times the height, filled with zeros, and
    // the codec writes the picture into it.
    out.biSizeImage = DibRowBytes(width, 24) * DWORD(height);
    picture.width = width;
    picture.height = height;
    picture.bits.assign(out.biSizeImage, 0);
    // The codec may write into the frame it is given; it gets a copy.
    std::vector<uint8_t> input = frame.bytes;
    // DECOMPRESS_BEGIN and DECOMPRESS_END surround the single ICDecompress call, and END is sent
    // whether or not the decode succeeded.
    ICSendMessage(hic.get(), ICM_DECOMPRESS_BEGIN, DWORD_PTR(&in), DWORD_PTR(&out));
    const LRESULT result = ICDecompress(hic.get(), 0, &in, input.data(), &out, picture.bits.data());
    ICSendMessage(hic.get(), ICM_DECOMPRESS_END, 0, 0);
    // Any result other than ICERR_OK is reported together with its number.
    if (result != ICERR_OK) {
        error = "the codec refused the frame (" + std::to_string(result) + ")";
        return false;
    }
    return true;
}

} // namespace firstframe

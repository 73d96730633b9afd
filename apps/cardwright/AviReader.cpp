#include "AviReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "AviTrace.h"
#include "CardAudio.h"
#include "winapi/byteorder.h"
#include "winapi/file.h"

namespace {

constexpr size_t MainHeaderBytes = 56;
constexpr size_t StreamHeaderBytes = 56;
constexpr size_t VideoFormatBytes = 552;
constexpr size_t SoundFormatBytes = 20;
// Sound chunks go through a buffer of this size, whatever length the file claims.
constexpr size_t PieceBytes = 1 << 20;
constexpr uint16_t WavePcm = 1;
constexpr uint16_t WaveExtensible = 0xFFFE;

bool SameCode(const uint8_t* code, const char* text) {
    return std::memcmp(code, text, 4) == 0;
}

void CodeText(char out[5], const uint8_t* code) {
    std::memcpy(out, code, 4);
    out[4] = '\0';
}

// How a primitive read ended.
enum class Read { Ok, End };

// Where a walk through the movi lists stopped.
enum class Walk {
    Video,      // at the data of a video chunk
    End,        // the file ended where a segment may end
    Cut,        // the file ended inside a chunk, or inside a segment its header says is longer
    BadSegment, // a segment followed that is not an OpenDML extension
};

class AviReader {
public:
    int Open(const char* path, DWORD& frameCount, int& hasSecondRiff);
    void Close();
    DWORD ReadFrame(uint8_t* buffer, size_t bufferSize);

    int Width() const { return int(int32_t(winapi::ReadLE32(m_mainHeader + 32))); }
    int Height() const { return int(int32_t(winapi::ReadLE32(m_mainHeader + 36))); }
    bool Interleaved() const { return m_interleaved; }
    AviVideoDescription& Video() { return m_video; }
    const AviSoundFormat& Sound() const { return m_sound; }
    int LastReadResult() const { return m_readResult; }

private:
    Read Bytes(void* data, size_t n);
    Read Code(uint8_t code[4]) { return Bytes(code, 4); }
    Read Length(int64_t& length);
    // A chunk's code and length in one read: the walk through the frames reads two headers a frame.
    Read Header(uint8_t code[4], int64_t& length);
    Read Skip(int64_t n);
    // Reads min(length, room) bytes into out and skips the rest of the chunk.
    Read Copy(uint8_t* out, size_t room, int64_t length);
    Read HeaderList(int64_t length);
    Read StreamList(int index, int64_t length);
    Read OdmlList(int64_t length);
    bool SoundAccepted() const;
    int Stop(int result, DWORD& frameCount);
    DWORD RepeatLastFrame(uint8_t* buffer, size_t bufferSize);
    bool PassSound(int64_t length);
    bool OwnSound(const uint8_t code[4]) const;
    Walk NextVideoChunk(int64_t& length);
    bool PassRest();
    DWORD Fail(int result) {
        m_readResult = result;
        return 0;
    }

    winapi::UniqueFd m_fd;
    int64_t m_position = 0;
    int64_t m_fileSize = 0; // as last asked: a skip that seems to pass it asks again
    int64_t m_riffLeft = 0;
    int64_t m_listLeft = 0;
    DWORD m_frameCount = 0;
    DWORD m_frameIndex = 0;
    DWORD m_lastFrameLength = 0;
    int64_t m_lastFramePosition = 0;
    uint8_t m_mainHeader[MainHeaderBytes] = {};
    uint8_t m_streamHeaders[2][StreamHeaderBytes] = {};
    uint8_t m_videoFormat[VideoFormatBytes] = {};
    uint8_t m_soundFormat[SoundFormatBytes] = {};
    AviVideoDescription m_video;
    AviSoundFormat m_sound;
    bool m_interleaved = false;
    bool m_soundStream = false; // an "auds" stream header was met
    int m_soundIndex = -1;      // the stream number of the first one, whose chunks are the sound
    int m_result = AviOpenOk;
    int m_readResult = AviReadNotOpen;
    // Not cleared: only what a read puts in is used, and the pages a sound chunk never reaches are
    // never touched.
    std::unique_ptr<uint8_t[]> m_piece;
    AviTrace m_trace;
};

Read AviReader::Bytes(void* data, size_t n) {
    const size_t got = winapi::ReadUpTo(m_fd.Get(), data, n);
    m_position += int64_t(got);
    if (got == n)
        return Read::Ok;
    m_trace.ReadFailed(false);
    return Read::End;
}

Read AviReader::Length(int64_t& length) {
    uint8_t b[4];
    if (Bytes(b, 4) != Read::Ok)
        return Read::End;
    length = winapi::ReadLE32(b);
    return Read::Ok;
}

// A skipped chunk is passed over by moving the position, not read: a file that ends inside it is cut
// as a read would find it, with the position at the end.
Read AviReader::Header(uint8_t code[4], int64_t& length) {
    uint8_t b[8];
    if (Bytes(b, 8) != Read::Ok)
        return Read::End;
    std::memcpy(code, b, 4);
    length = winapi::ReadLE32(b + 4);
    return Read::Ok;
}

Read AviReader::Skip(int64_t n) {
    if (n <= 0)
        return Read::Ok;
    if (n > m_fileSize - m_position)
        m_fileSize = winapi::FileSize(m_fd.Get());
    const bool whole = m_fileSize >= 0 && n <= m_fileSize - m_position;
    const int64_t target = whole ? m_position + n : std::max(m_fileSize, m_position);
    if (winapi::SetFilePosition(m_fd.Get(), target, FILE_BEGIN) != target)
        return Read::End;
    m_position = target;
    if (!whole)
        return Read::End;
    // The trace marks each piece passed over, as a piecewise read of the chunk would.
    if (m_trace.On())
        m_trace.Write("%s\n", std::string(size_t(n / int64_t(PieceBytes)), '.').c_str());
    return Read::Ok;
}

Read AviReader::Copy(uint8_t* out, size_t room, int64_t length) {
    const size_t n = size_t(std::clamp<int64_t>(length, 0, int64_t(room)));
    if (Bytes(out, n) != Read::Ok)
        return Read::End;
    return Skip(length - int64_t(n));
}

Read AviReader::HeaderList(int64_t length) {
    uint8_t code[4];
    int64_t mainLength = 0;
    if (Header(code, mainLength) != Read::Ok)
        return Read::End;
    m_trace.Write("Get header list\n");
    if (Copy(m_mainHeader, MainHeaderBytes, mainLength) != Read::Ok)
        return Read::End;
    m_trace.Write("Number of streams = %d\n", int(winapi::ReadLE32(m_mainHeader + 24)));
    m_frameCount = winapi::ReadLE32(m_mainHeader + 16);
    m_lastFrameLength = winapi::ReadLE32(m_mainHeader + 28);
    // Only strl lists are streams: a JUNK chunk or another list before them takes no stream place.
    int stream = 0;
    for (int64_t left = length - mainLength - 12; left > 0;) {
        int64_t chunkLength = 0;
        if (Header(code, chunkLength) != Read::Ok)
            return Read::End;
        m_trace.Found(AviTrace::Code::Subchunk, code);
        m_trace.Write("Length of chunk = %d\n", int(chunkLength));
        if (!SameCode(code, "LIST")) {
            m_trace.Write("Seek to end of chunk...\n");
            if (Skip(chunkLength) != Read::Ok)
                return Read::End;
        } else {
            uint8_t type[4];
            if (Code(type) != Read::Ok)
                return Read::End;
            m_trace.Found(AviTrace::Code::Type, type);
            Read r;
            if (SameCode(type, "strl"))
                r = StreamList(stream++, chunkLength);
            else if (SameCode(type, "odml"))
                r = OdmlList(chunkLength);
            else
                r = Skip(chunkLength - 4);
            if (r != Read::Ok)
                return Read::End;
        }
        left -= chunkLength + 8;
    }
    m_trace.Write("End get header list\n");
    return Read::Ok;
}

Read AviReader::StreamList(int index, int64_t length) {
    m_trace.Write("Enter strl\n");
    if (index > 1)
        return Skip(length - 4);
    bool video = false;
    bool sound = false;
    for (int64_t left = length - 4; left >= 1;) {
        uint8_t code[4];
        int64_t chunkLength = 0;
        if (Header(code, chunkLength) != Read::Ok)
            return Read::End;
        if (SameCode(code, "strh")) {
            uint8_t* header = m_streamHeaders[index];
            std::memset(header, 0, StreamHeaderBytes);
            if (Copy(header, StreamHeaderBytes, chunkLength) != Read::Ok)
                return Read::End;
            video = SameCode(header, "vids");
            // Only the first sound stream is the clip's sound; a second (another language, a
            // commentary) is no more channels of it.
            sound = SameCode(header, "auds") && !m_soundStream;
            if (sound) {
                m_soundStream = true;
                m_soundIndex = index;
            }
            m_interleaved = SameCode(header, "ivas") || SameCode(header, "iavs");
            if (video) {
                CodeText(m_video.fccHandler, header + 4);
                m_video.uncompressed =
                    header[4] == 0 || SameCode(header + 4, "DIB ") || SameCode(header + 4, "    ");
                m_video.scale = int32_t(winapi::ReadLE32(header + 20));
                m_video.rate = int32_t(winapi::ReadLE32(header + 24));
                if (m_video.scale != 0)
                    m_video.frameRate = float(m_video.rate) / float(m_video.scale);
            }
        } else if (SameCode(code, "strf") && video) {
            std::memset(m_videoFormat, 0, VideoFormatBytes);
            if (Copy(m_videoFormat, VideoFormatBytes, chunkLength) != Read::Ok)
                return Read::End;
            CodeText(m_video.compression, m_videoFormat + 16);
            const bool blank = m_video.compression[0] == '\0' || SameCode(m_videoFormat + 16, "    ");
            if (std::strstr(m_video.compression, "dvsd") || std::strstr(m_video.compression, "DVSD"))
                m_video.uncompressed = false;
            if (m_video.uncompressed && !blank)
                m_video.uncompressed = false;
            if (winapi::ReadLE16(m_videoFormat + 14) > 24 && m_video.uncompressed)
                m_result = AviOpenUncompressed;
        } else if (SameCode(code, "strf")) {
            std::memset(m_soundFormat, 0, SoundFormatBytes);
            if (Copy(m_soundFormat, SoundFormatBytes, chunkLength) != Read::Ok)
                return Read::End;
            if (sound) {
                m_sound.present = true;
                m_sound.formatTag = winapi::ReadLE16(m_soundFormat);
                m_sound.channels = winapi::ReadLE16(m_soundFormat + 2);
                m_sound.samplesPerSecond = winapi::ReadLE32(m_soundFormat + 4);
                // A format record too short to hold the sample size leaves it 0, which is refused.
                m_sound.bitsPerSample = chunkLength >= 16 ? winapi::ReadLE16(m_soundFormat + 14) : 0;
            }
        } else if (Skip(chunkLength) != Read::Ok) {
            return Read::End;
        }
        left -= chunkLength + 8;
    }
    m_trace.Write("End get strl\n");
    return Read::Ok;
}

Read AviReader::OdmlList(int64_t length) {
    m_trace.Write("Get Odml...\n");
    uint8_t code[4];
    int64_t headerLength = 0;
    uint8_t total[4];
    if (Header(code, headerLength) != Read::Ok || Bytes(total, 4) != Read::Ok)
        return Read::End;
    m_frameCount = winapi::ReadLE32(total);
    m_trace.Write("Odml total frame count = %d", int(m_frameCount));
    if (length >= 17)
        return Skip(length - 16);
    return Read::Ok;
}

bool AviReader::SoundAccepted() const {
    if (!m_soundStream)
        return true;
    return m_sound.present && (m_sound.formatTag == WavePcm || m_sound.formatTag == WaveExtensible) &&
           m_sound.channels == 2 && m_sound.samplesPerSecond == 48000 && m_sound.bitsPerSample == 16;
}

void AviReader::Close() {
    m_fd.Reset();
    m_readResult = AviReadNotOpen;
}

int AviReader::Open(const char* path, DWORD& frameCount, int& hasSecondRiff) {
    Close();
    m_video = {};
    m_sound = {};
    m_interleaved = false;
    m_soundStream = false;
    m_soundIndex = -1;
    m_result = AviOpenOk;
    m_frameCount = 0;
    m_frameIndex = 0;
    m_lastFrameLength = 0;
    m_lastFramePosition = 0;
    m_riffLeft = m_listLeft = 0;
    m_position = 0;
    m_fileSize = 0;
    std::memset(m_mainHeader, 0, sizeof m_mainHeader);
    std::memset(m_streamHeaders, 0, sizeof m_streamHeaders);
    std::memset(m_videoFormat, 0, sizeof m_videoFormat);
    std::memset(m_soundFormat, 0, sizeof m_soundFormat);
    hasSecondRiff = 0;
    frameCount = 0;
    m_trace.Begin(path);

    // Read-only: the card writer never changes its source, and a write-protected AVI is as good.
    const winapi::MediaFile file = winapi::OpenMediaFile(path, GENERIC_READ, OPEN_EXISTING);
    if (file.descriptor < 0)
        return m_result = AviOpenCannotOpen;
    m_fd.Reset(file.descriptor);

    bool first = true;
    bool found = false;
    while (!found) {
        uint8_t code[4];
        if (Code(code) != Read::Ok) {
            m_trace.Write("End of file - read code\n");
            return Stop(AviOpenNoMovi, frameCount);
        }
        m_trace.Found(AviTrace::Code::Chunk, code);
        if (!SameCode(code, "RIFF"))
            return Stop(AviOpenNotAvi, frameCount);
        if (Length(m_riffLeft) != Read::Ok) {
            m_trace.Write("End of file - read length\n");
            return Stop(AviOpenNoMovi, frameCount);
        }
        m_trace.Write("Riff length left %lld\n", static_cast<long long>(m_riffLeft));
        if (first) {
            uint8_t next[4];
            hasSecondRiff =
                winapi::ReadAt(m_fd.Get(), m_position + m_riffLeft, next, 4) == 4 && SameCode(next, "RIFF");
            first = false;
        }
        if (Code(code) != Read::Ok)
            return Stop(AviOpenNoMovi, frameCount);
        if (!SameCode(code, "AVI "))
            return Stop(AviOpenNotAvi, frameCount);
        m_riffLeft -= 4;
        while (m_riffLeft > 0) {
            int64_t length = 0;
            if (Header(code, length) != Read::Ok) {
                m_trace.Write("End of file - read code\n");
                return Stop(AviOpenNoMovi, frameCount);
            }
            char text[5];
            CodeText(text, code);
            m_trace.Write("Found %s chunk, ", text);
            m_trace.Write("Length is %d\n", int(length));
            if (!SameCode(code, "LIST")) {
                m_trace.Write("Scan to end of chunk...\n");
                if (Skip(length) != Read::Ok) {
                    m_trace.Write("End of file - seek end of chunk\n");
                    return Stop(AviOpenNoMovi, frameCount);
                }
            } else {
                uint8_t type[4];
                if (Code(type) != Read::Ok)
                    return Stop(AviOpenNoMovi, frameCount);
                CodeText(text, type);
                m_trace.Write("Chunk is type %s\n", text);
                if (SameCode(type, "movi")) {
                    m_riffLeft -= 12;
                    m_listLeft = length - 4;
                    found = true;
                    break;
                }
                const Read r = SameCode(type, "hdrl") ? HeaderList(length)
                               : length >= 5          ? Skip(length - 4)
                                                      : Read::Ok;
                if (r != Read::Ok)
                    return Stop(AviOpenNoMovi, frameCount);
            }
            m_riffLeft -= length + 8;
            m_trace.Write("Riff length left %lld\n", static_cast<long long>(m_riffLeft));
        }
        if (!found)
            m_trace.Write("End of RIFF\n");
    }
    if (m_result == AviOpenOk && m_frameCount == 0)
        m_result = AviOpenNoFrames;
    if (m_result == AviOpenOk && !SoundAccepted())
        m_result = AviOpenUnsupportedSound;
    return Stop(m_result, frameCount);
}

// The headers' count goes out whether or not the walk reached the frames.
int AviReader::Stop(int result, DWORD& frameCount) {
    m_result = result;
    m_readResult = result == AviOpenOk ? AviReadOk : AviReadNotOpen;
    m_frameIndex = 0;
    frameCount = m_frameCount;
    return result;
}

DWORD AviReader::RepeatLastFrame(uint8_t* buffer, size_t bufferSize) {
    if (m_lastFrameLength == 0 || m_lastFrameLength > bufferSize || buffer == nullptr)
        return 0;
    const int64_t got = winapi::ReadAt(m_fd.Get(), m_lastFramePosition, buffer, m_lastFrameLength);
    return got == int64_t(m_lastFrameLength) ? m_lastFrameLength : 0;
}

// Hands a sound chunk to the sink in pieces of whole sample pairs, so a chunk of any claimed length
// needs no more memory than one piece.
bool AviReader::PassSound(int64_t length) {
    if (!m_piece) {
        try {
            m_piece = std::make_unique_for_overwrite<uint8_t[]>(PieceBytes);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    while (length > 0) {
        const size_t step = size_t(std::min<int64_t>(length, int64_t(PieceBytes)));
        if (Bytes(m_piece.get(), step) != Read::Ok)
            return false;
        SplitAudioToChannels(m_piece.get(), DWORD(step));
        length -= int64_t(step);
    }
    return true;
}

// A sound chunk's id begins with the two digits of its stream's number.
bool AviReader::OwnSound(const uint8_t code[4]) const {
    if (m_soundIndex < 0 || code[0] < '0' || code[0] > '9' || code[1] < '0' || code[1] > '9')
        return false;
    return (code[0] - '0') * 10 + (code[1] - '0') == m_soundIndex;
}

// Walks the movi lists from the reading position, across segments, handing the sound chunks to the
// sink, and stops at the data of the next video chunk (length gets its length).
Walk AviReader::NextVideoChunk(int64_t& length) {
    for (;;) {
        uint8_t code[4];
        if (m_riffLeft > 0 && m_listLeft > 0) {
            if (Header(code, length) != Read::Ok)
                return Walk::Cut;
            const char* kind = reinterpret_cast<const char*>(code) + 2;
            if (std::memcmp(kind, "dc", 2) == 0 || std::memcmp(kind, "db", 2) == 0 ||
                std::memcmp(kind, "xx", 2) == 0)
                return Walk::Video;
            const bool ok = std::memcmp(kind, "wb", 2) == 0 && OwnSound(code) ? PassSound(length)
                                                                              : Skip(length) == Read::Ok;
            if (!ok) {
                m_trace.Write("End of file - read audio\n");
                return Walk::Cut;
            }
            m_riffLeft -= length + 8;
            m_listLeft -= length + 8;
            continue;
        }
        if (m_riffLeft > 0) {
            // The rest of the segment, up to its next movi list.
            if (Header(code, length) != Read::Ok)
                return Walk::Cut;
            if (!SameCode(code, "LIST")) {
                if (Skip(length) != Read::Ok)
                    return Walk::Cut;
                m_riffLeft -= length + 8;
                continue;
            }
            uint8_t type[4];
            if (Code(type) != Read::Ok)
                return Walk::Cut;
            m_riffLeft -= 12;
            m_listLeft = length - 4;
            if (!SameCode(type, "movi")) {
                if (Skip(m_listLeft) != Read::Ok)
                    return Walk::Cut;
                m_riffLeft -= m_listLeft;
                m_listLeft = 0;
            }
            continue;
        }
        // The next segment must be an OpenDML extension; the file may end before one.
        uint8_t first[4];
        const size_t got = winapi::ReadUpTo(m_fd.Get(), first, 4);
        m_position += int64_t(got);
        if (got == 0) {
            m_trace.Write("End of file - read RIFF\n");
            return Walk::End;
        }
        if (got < 4)
            return Walk::Cut;
        if (!SameCode(first, "RIFF")) {
            m_trace.Write("Expecting new RIFF - not found\n");
            return Walk::BadSegment;
        }
        if (Length(length) != Read::Ok || Code(code) != Read::Ok)
            return Walk::Cut;
        if (!SameCode(code, "AVIX")) {
            m_trace.Write("Expecting AVIX RIFF - not found\n");
            return Walk::BadSegment;
        }
        m_riffLeft = length - 4;
        m_listLeft = 0;
    }
}

// After the last declared frame: the sound chunks that follow it go to the sink, video chunks past
// the count are passed over. False when the file is cut among them.
bool AviReader::PassRest() {
    for (;;) {
        int64_t length = 0;
        switch (NextVideoChunk(length)) {
        case Walk::Video:
            if (Skip(length) != Read::Ok)
                return false;
            m_riffLeft -= length + 8;
            m_listLeft -= length + 8;
            continue;
        case Walk::Cut:
            return false;
        case Walk::End:
        case Walk::BadSegment: // whatever follows the AVI's segments is no part of it
            return true;
        }
    }
}

DWORD AviReader::ReadFrame(uint8_t* buffer, size_t bufferSize) {
    if (!m_fd || m_result != AviOpenOk)
        return Fail(AviReadNotOpen);
    m_readResult = AviReadOk;
    if (m_frameIndex >= m_frameCount) {
        const DWORD length = RepeatLastFrame(buffer, bufferSize);
        if (length != 0)
            return length;
        const bool unusable = m_lastFrameLength == 0 || m_lastFrameLength > bufferSize || buffer == nullptr;
        return Fail(unusable ? AviReadUnusableFrame : AviReadCut);
    }
    int64_t length = 0;
    m_trace.Write("Reading frame %d at %lld\n", int(m_frameIndex), static_cast<long long>(m_position));
    m_trace.Write("RIFF length %lld, List length %lld\n", static_cast<long long>(m_riffLeft),
                  static_cast<long long>(m_listLeft));
    const Walk walk = NextVideoChunk(length);
    if (walk != Walk::Video)
        return Fail(walk == Walk::BadSegment ? AviReadBadSegment : AviReadCut);
    ++m_frameIndex;
    m_lastFrameLength = DWORD(length);
    m_lastFramePosition = m_position;
    // An empty chunk, or one the buffer cannot hold, is passed over whole and counts as unreadable.
    const bool usable = length > 0 && buffer != nullptr && uint64_t(length) <= bufferSize;
    if ((usable ? Bytes(buffer, size_t(length)) : Skip(length)) != Read::Ok) {
        m_trace.Write("End of file - read frame\n");
        return Fail(AviReadCut);
    }
    m_riffLeft -= length + 8;
    m_listLeft -= length + 8;
    if (m_frameIndex == m_frameCount && !PassRest())
        return Fail(AviReadCut);
    return usable ? DWORD(length) : Fail(AviReadUnusableFrame);
}

AviReader gReader;

} // namespace

const char* AviOpenResultText(int result) {
    switch (result) {
    case AviOpenOk:
        return "";
    case AviOpenNoMovi:
        return "the file ends before its frames";
    case AviOpenNotAvi:
        return "not a RIFF AVI file";
    case AviOpenCannotOpen:
        return "the file cannot be opened";
    case AviOpenUncompressed:
        return "uncompressed video of more than 24 bits per pixel";
    case AviOpenNoFrames:
        return "the AVI holds no frames";
    case AviOpenUnsupportedSound:
        return "the sound is not 48 kHz 16-bit stereo PCM";
    default:
        return "unknown AVI open result";
    }
}

int AviOpen(const char* path, DWORD& frameCount, int& hasSecondRiff) {
    return gReader.Open(path, frameCount, hasSecondRiff);
}

void AviClose() {
    gReader.Close();
}

int AviGetWidth() {
    return gReader.Width();
}

int AviGetHeight() {
    return gReader.Height();
}

bool AviIsInterleavedDv() {
    return gReader.Interleaved();
}

AviVideoDescription& AviVideo() {
    return gReader.Video();
}

const AviSoundFormat& AviSound() {
    return gReader.Sound();
}

DWORD AviReadFrame(uint8_t* buffer, size_t bufferSize) {
    return gReader.ReadFrame(buffer, bufferSize);
}

int AviLastReadResult() {
    return gReader.LastReadResult();
}

const char* AviReadResultText(int result) {
    switch (result) {
    case AviReadOk:
        return "";
    case AviReadCut:
        return "the file is cut short";
    case AviReadUnusableFrame:
        return "the frame is empty or larger than a frame of its format";
    case AviReadBadSegment:
        return "a damaged OpenDML segment";
    case AviReadNotOpen:
        return "the AVI is not open";
    default:
        return "unknown AVI read result";
    }
}

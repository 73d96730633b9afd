#include "AviWriter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "winapi/byteorder.h"
#include "winapi/outputfile.h"

namespace {

constexpr FOURCC VideoChunkId = MakeFourCC('0', '0', 'd', 'b');
constexpr FOURCC AudioChunkId = MakeFourCC('0', '1', 'w', 'b');
constexpr DWORD IndexChunkTotal = avi::IndexChunkSize + 8; // with its chunk header
constexpr size_t SuperIndexHeaderBytes = 24;
constexpr int64_t HundredNsPerSecond = 10000000;

// Zero-filled chunk data of at least this size is left as a hole in the file instead of being
// written: every file starts out empty, so the hole reads back as the same zeros.
constexpr DWORD HoleThreshold = 65536;
constexpr size_t StagingLimit = 1 << 20;

bool AllZero(const uint8_t* data, size_t n) {
    // Word steps for the bulk; frames handed to the writer are large.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        if (w)
            return false;
    }
    for (; i < n; ++i)
        if (data[i])
            return false;
    return true;
}

using winapi::WriteLE;

struct ChunkRecord {
    int64_t dataPosition;
    DWORD size;
    bool video;
};

// The open file and everything remembered for patching it.
struct Writer {
    // Written under its part name and given the AVI's name only when closed whole.
    winapi::OutputFile file;
    bool failed = false;
    std::string error;

    // Sequential output: small pieces are staged and leave in one write; end is the logical end.
    std::vector<uint8_t> staged;
    int64_t stagedStart = 0;
    int64_t end = 0;

    bool audio = false;
    int64_t riffCounter = 0;
    int64_t listCounter = 0;

    int64_t riffSizePos = 0;
    int64_t moviSizePos = 0;
    int64_t avihStart = 0;
    int64_t avihTotalFramesPos = 0;
    int64_t avihBufferPos = 0;
    int64_t videoHandlerPos = 0;
    int64_t videoScalePos = 0;
    int64_t videoRatePos = 0;
    int64_t videoLengthPos = 0;
    int64_t videoBufferPos = 0;
    int64_t videoCompressionPos = 0;
    int64_t audioLengthPos = 0;
    int64_t audioBufferPos = 0;
    int64_t dmlhTotalFramesPos = 0;
    int64_t videoSuperIndexPos = 0; // payload start
    int64_t audioSuperIndexPos = 0;
    int64_t ix00Pos = 0;
    int64_t ix01Pos = 0;
    int64_t firstMoviPlaceholder = 0;

    std::vector<ChunkRecord> videoChunks;
    std::vector<ChunkRecord> audioChunks;
    std::vector<ChunkRecord> allChunks;

    DWORD segmentsClosed = 0;
    DWORD videoSuperEntries = 0;
    DWORD audioSuperEntries = 0;
    DWORD totalFrames = 0;
    uint64_t segmentSamples = 0;
    uint64_t totalSamples = 0;
    DWORD largestVideo = 0;
    DWORD largestAudio = 0;
    bool segmentPending = false;
    DWORD framesPerSegment = 0;

    void Fail(const std::string& why) {
        if (!failed) {
            failed = true;
            error = why;
        }
    }
    // A full disk and the file-size limit read the same: both are a disk that took no more.
    void WriteFailed() {
        Fail("Write AVI file error - disk full, or folder read-only, or file in use by another "
             "application? (" +
             file.ErrorText() + ")");
    }

    // Writes n bytes at offset, whole or not at all as far as the caller is concerned.
    bool WriteAt(int64_t offset, const void* data, size_t n) {
        if (failed || !file.IsOpen())
            return false;
        if (!file.WriteAt(offset, data, n)) {
            WriteFailed();
            return false;
        }
        return true;
    }
    bool WriteAt(int64_t offset, const void* first, size_t n1, const void* second, size_t n2) {
        if (failed || !file.IsOpen())
            return false;
        if (!file.WriteAt(offset, first, n1, second, n2)) {
            WriteFailed();
            return false;
        }
        return true;
    }

    bool Flush() {
        if (staged.empty())
            return !failed;
        const bool ok = WriteAt(stagedStart, staged.data(), staged.size());
        staged.clear();
        stagedStart = end;
        return ok;
    }

    void Count(int64_t n) {
        riffCounter += n;
        listCounter += n;
        end += n;
    }

    void Put(const void* data, size_t n) {
        if (failed)
            return;
        if (staged.empty())
            stagedStart = end;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        staged.insert(staged.end(), p, p + n);
        Count(int64_t(n));
        if (staged.size() >= StagingLimit)
            Flush();
    }
    void PutZeros(size_t n) {
        if (failed)
            return;
        if (staged.empty())
            stagedStart = end;
        staged.resize(staged.size() + n, 0);
        Count(int64_t(n));
        if (staged.size() >= StagingLimit)
            Flush();
    }
    void Put16(uint16_t v) {
        uint8_t b[2];
        winapi::WriteLE16(b, v);
        Put(b, 2);
    }
    void Put32(uint32_t v) {
        uint8_t b[4];
        winapi::WriteLE32(b, v);
        Put(b, 4);
    }
    void Put64(uint64_t v) {
        uint8_t b[8];
        winapi::WriteLE64(b, v);
        Put(b, 8);
    }
    void PutFourCC(FOURCC code) { Put32(code); }
    void PutFourCC(const char* text) { Put(text, 4); }
    // A size field; answers its position for the later patch.
    int64_t PutSize(uint32_t v) {
        const int64_t at = end;
        Put32(v);
        return at;
    }
    // Chunk data straight from the caller's buffer, behind what is staged (its chunk header).
    void PutData(const void* data, DWORD n) {
        if (failed)
            return;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        // Each chunk reaches the file before its call returns, so a failed write shows at once.
        if (n < HoleThreshold) {
            Put(p, n);
            Flush();
            return;
        }
        if (AllZero(p, n)) {
            if (!Flush())
                return;
        } else {
            // The header and the data leave together.
            const bool ok = WriteAt(stagedStart, staged.data(), staged.size(), p, n);
            staged.clear();
            if (!ok)
                return;
        }
        Count(n);
        stagedStart = end;
    }
    // Chunk data copied from another file behind what is staged.
    void PutFromFile(int sourceFd, int64_t sourceOffset, DWORD n) {
        if (!Flush() || n == 0)
            return;
        size_t copied = 0;
        if (!file.CopyFrom(end, sourceFd, sourceOffset, n, copied)) {
            if (file.Failed())
                WriteFailed();
            else
                Fail("The source file ended inside a frame (" + std::to_string(copied) + " of " +
                     std::to_string(n) + " bytes read)");
            return;
        }
        Count(n);
        stagedStart = end;
    }

    bool Patch(int64_t at, uint64_t value, int bytes) {
        if (failed)
            return false;
        if (at >= stagedStart && at + bytes <= stagedStart + int64_t(staged.size())) {
            WriteLE(staged.data() + (at - stagedStart), value, bytes);
            return true;
        }
        if (!Flush())
            return false;
        uint8_t b[8];
        WriteLE(b, value, bytes);
        return WriteAt(at, b, size_t(bytes));
    }
    bool PatchBlock(int64_t at, const std::vector<uint8_t>& bytes) {
        return Flush() && WriteAt(at, bytes.data(), bytes.size());
    }

    // "JUNK" of the index size: the place a standard index is written over at segment close.
    int64_t PutIndexPlaceholder() {
        const int64_t at = end;
        PutFourCC("JUNK");
        Put32(avi::IndexChunkSize);
        PutZeros(avi::IndexChunkSize);
        return at;
    }

    // A NUL-terminated text chunk, padded with a zero byte to an even length.
    void PutTextChunk(const char* id, const std::string& text) {
        PutFourCC(id);
        Put32(DWORD(text.size() + 1));
        Put(text.data(), text.size());
        PutZeros((text.size() + 1) % 2 ? 2 : 1);
    }

    void StartSegment();
    void CloseSegment();
    void PatchTotals();
    // A chunk of length bytes from data, followed by sourceLength bytes of the file sourceFd.
    bool WriteChunk(FOURCC id, const void* data, DWORD length, bool video, int sourceFd = -1,
                    int64_t sourceOffset = 0, DWORD sourceLength = 0);
};

Writer g_writer;
bool g_open = false;

void WriteSuperIndexHeader(Writer& w, FOURCC chunkId, DWORD expectedSegments) {
    w.Put16(4); // longs per entry
    w.Put16(0); // sub type 0, type 0: index of indexes
    w.Put32(expectedSegments);
    w.PutFourCC(chunkId);
    w.PutZeros(12);
    w.PutZeros(avi::IndexChunkSize - SuperIndexHeaderBytes);
}

void Writer::StartSegment() {
    PutFourCC("RIFF");
    riffSizePos = PutSize(0);
    riffCounter = 0;
    PutFourCC("AVIX");
    PutFourCC("LIST");
    moviSizePos = PutSize(0);
    listCounter = 0;
    PutFourCC("movi");
    videoChunks.clear();
    audioChunks.clear();
    allChunks.clear();
    ix00Pos = PutIndexPlaceholder();
    if (audio)
        ix01Pos = PutIndexPlaceholder();
    segmentPending = false;
}

std::vector<uint8_t> StandardIndex(FOURCC indexId, FOURCC chunkId, const std::vector<ChunkRecord>& chunks) {
    const size_t n = std::min<size_t>(chunks.size(), avi::StandardIndexEntries);
    std::vector<uint8_t> b(8 + 24 + n * 8, 0);
    WriteLE(&b[0], indexId, 4);
    WriteLE(&b[4], avi::IndexChunkSize, 4);
    WriteLE(&b[8], 2, 2); // longs per entry
    b[10] = 0;            // sub type
    b[11] = 1;            // index of chunks
    WriteLE(&b[12], n, 4);
    WriteLE(&b[16], chunkId, 4);
    const int64_t base = n ? chunks[0].dataPosition - 8 : 0;
    WriteLE(&b[20], uint64_t(base), 8);
    for (size_t i = 0; i < n; ++i) {
        // Sizes are at most MaxChunkLength, so the key-frame bit (the top bit) stays clear.
        WriteLE(&b[32 + i * 8], uint64_t(chunks[i].dataPosition - base), 4);
        WriteLE(&b[36 + i * 8], chunks[i].size, 4);
    }
    return b;
}

void Writer::CloseSegment() {
    Patch(moviSizePos, uint64_t(listCounter), 4);
    if (segmentsClosed == 0) {
        // The legacy index; its first entry names the first movi placeholder for readers that
        // look for the movi list through it.
        PutFourCC("idx1");
        Put32(DWORD((allChunks.size() + 1) * 16));
        PutFourCC("7Fxx");
        Put32(0);
        Put32(DWORD(firstMoviPlaceholder));
        Put32(0);
        for (const ChunkRecord& c : allChunks) {
            PutFourCC(c.video ? VideoChunkId : AudioChunkId);
            Put32(c.video ? 0x10 : 0);
            Put32(DWORD(c.dataPosition - 8));
            Put32(c.size);
        }
    }
    PatchBlock(ix00Pos, StandardIndex(MakeFourCC('i', 'x', '0', '0'), VideoChunkId, videoChunks));
    if (audio && !audioChunks.empty())
        PatchBlock(ix01Pos, StandardIndex(MakeFourCC('i', 'x', '0', '1'), AudioChunkId, audioChunks));
    Patch(riffSizePos, uint64_t(riffCounter), 4);
    // Each stream's super index gets an entry for every segment that holds chunks of that stream.
    if (!videoChunks.empty() && videoSuperEntries < avi::SuperIndexEntries) {
        const int64_t at = videoSuperIndexPos + SuperIndexHeaderBytes + int64_t(videoSuperEntries) * 16;
        Patch(at, uint64_t(ix00Pos), 8);
        Patch(at + 8, IndexChunkTotal, 4);
        Patch(at + 12, videoChunks.size(), 4);
        ++videoSuperEntries;
        Patch(videoSuperIndexPos + 4, videoSuperEntries, 4);
    }
    if (audio && !audioChunks.empty() && audioSuperEntries < avi::SuperIndexEntries) {
        const int64_t at = audioSuperIndexPos + SuperIndexHeaderBytes + int64_t(audioSuperEntries) * 16;
        Patch(at, uint64_t(ix01Pos), 8);
        Patch(at + 8, IndexChunkTotal, 4);
        Patch(at + 12, std::min<uint64_t>(segmentSamples, 0xFFFFFFFFu), 4);
        ++audioSuperEntries;
        Patch(audioSuperIndexPos + 4, audioSuperEntries, 4);
    }
    ++segmentsClosed;
    videoChunks.clear();
    audioChunks.clear();
    allChunks.clear();
    segmentSamples = 0;
}

void Writer::PatchTotals() {
    Patch(avihTotalFramesPos, totalFrames, 4);
    Patch(dmlhTotalFramesPos, totalFrames, 4);
    Patch(videoLengthPos, totalFrames, 4);
    Patch(videoBufferPos, uint64_t(largestVideo) + 16, 4);
    Patch(avihBufferPos, std::min<uint64_t>(2 * uint64_t(std::max(largestVideo, largestAudio)), 0xFFFFFFFFu),
          4);
    if (audio) {
        Patch(audioLengthPos, std::min<uint64_t>(totalSamples, 0xFFFFFFFFu), 4);
        Patch(audioBufferPos, uint64_t(largestAudio) + 16, 4);
    }
    // A file that ended before its expected segments must not announce entries it never wrote.
    Patch(videoSuperIndexPos + 4, videoSuperEntries, 4);
    if (audio)
        Patch(audioSuperIndexPos + 4, audioSuperEntries, 4);
}

bool Writer::WriteChunk(FOURCC id, const void* data, DWORD headLength, bool video, int sourceFd,
                        int64_t sourceOffset, DWORD sourceLength) {
    if (failed)
        return false;
    const uint64_t total = uint64_t(headLength) + sourceLength;
    if (total > avi::MaxChunkLength) {
        Fail("AVI chunk of " + std::to_string(total) + " bytes is too large");
        return false;
    }
    if ((headLength > 0 && !data) || (sourceLength > 0 && (sourceFd < 0 || sourceOffset < 0))) {
        Fail("AVI chunk without data");
        return false;
    }
    const DWORD length = DWORD(total);
    if (segmentPending) {
        // Every segment needs a super index entry; past the room for them the file cannot grow.
        if (segmentsClosed >= avi::SuperIndexEntries) {
            Fail("AVI file too long: more than " + std::to_string(avi::SuperIndexEntries) + " segments");
            return false;
        }
        StartSegment();
    }
    PutFourCC(id);
    Put32(length);
    const ChunkRecord record{end, length, video};
    if (sourceLength > 0) {
        Put(data, headLength);
        PutFromFile(sourceFd, sourceOffset, sourceLength);
    } else {
        PutData(data, length);
    }
    if (failed)
        return false;
    (video ? videoChunks : audioChunks).push_back(record);
    allChunks.push_back(record);
    if (video) {
        largestVideo = std::max(largestVideo, length);
        ++totalFrames;
    } else {
        largestAudio = std::max(largestAudio, length);
        segmentSamples += length / 4;
        totalSamples += length / 4;
    }
    const size_t ofKind = video ? videoChunks.size() : audioChunks.size();
    if (allChunks.size() > avi::Idx1ChunkLimit || listCounter > int64_t(avi::SegmentDataLimit) ||
        ofKind >= framesPerSegment) {
        CloseSegment();
        segmentPending = true;
    }
    return !failed;
}

// "hh:mm:ss:ff" of a start time, counted in frames of the nominal rate.
std::string StartTimecodeText(int64_t startTime, DWORD scale, DWORD rate) {
    int64_t nominal = (int64_t(scale) / 2 + rate) / scale;
    if (nominal < 1)
        nominal = 1;
    const int64_t t = std::max<int64_t>(startTime, 0);
    const __int128 wide = __int128(t) * nominal;
    const int64_t count =
        int64_t(nominal == 25 || nominal == 50 ? wide / HundredNsPerSecond : wide / 10010000);
    const int64_t hours = count / nominal / 3600;
    const int64_t minutes = count / nominal / 60 - hours * 60;
    const int64_t seconds = count / nominal - (hours * 60 + minutes) * 60;
    const int64_t frames = count - ((hours * 60 + minutes) * 60 + seconds) * nominal;
    char text[64];
    std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ":%02" PRId64, hours, minutes,
                  seconds, frames);
    return text;
}

DWORD MicroSecPerFrame(uint64_t scale, uint64_t rate) {
    return DWORD(std::min<uint64_t>((scale * 1000000 + rate / 2) / rate, 0xFFFFFFFFu));
}

// The INFO list's TAPE text is cut here so the list keeps its fixed size.
constexpr size_t MaxTapeText = 4096;

void WriteHeader(Writer& w, DWORD frames, DWORD scale, DWORD rate, std::string_view sourcePath,
                 int64_t startTime, const BITMAPINFOHEADER& format, bool silent) {
    const DWORD frameSize = format.biSizeImage;
    const DWORD expectedSegments =
        frames == 0 ? 0 : std::min((frames - 1) / w.framesPerSegment + 1, avi::SuperIndexEntries);
    const DWORD streams = silent ? 1 : 2;
    const FOURCC handler = format.biCompression ? format.biCompression : MakeFourCC('D', 'I', 'B', ' ');

    w.PutFourCC("RIFF");
    w.riffSizePos = w.PutSize(0);
    w.riffCounter = 0;
    w.PutFourCC("AVI ");
    w.PutFourCC("LIST");
    w.PutSize(avi::HeaderListSize);
    const int64_t hdrlStart = w.end;
    w.PutFourCC("hdrl");

    w.PutFourCC("avih");
    w.Put32(56);
    w.avihStart = w.end;
    w.Put32(MicroSecPerFrame(scale, rate));
    w.Put32(DWORD(std::min<uint64_t>(uint64_t(frameSize) * rate / scale, 0xFFFFFFFFu)));
    w.Put32(0);     // padding granularity
    w.Put32(0x810); // has index, trust chunk type
    w.avihTotalFramesPos = w.end;
    w.Put32(frames);
    w.Put32(0); // initial frames
    w.Put32(streams);
    w.avihBufferPos = w.end;
    w.Put32(DWORD(std::min<uint64_t>(2 * uint64_t(frameSize), 0xFFFFFFFFu)));
    w.Put32(DWORD(format.biWidth));
    w.Put32(DWORD(format.biHeight));
    w.PutZeros(16);

    // Video stream.
    w.PutFourCC("LIST");
    w.Put32(32332 + 40);
    w.PutFourCC("strl");
    w.PutFourCC("strh");
    w.Put32(56);
    w.PutFourCC("vids");
    w.videoHandlerPos = w.end;
    w.PutFourCC(handler);
    w.Put32(0); // flags
    w.Put16(0); // priority
    w.Put16(0); // language
    w.Put32(0); // initial frames
    w.videoScalePos = w.end;
    w.Put32(scale);
    w.videoRatePos = w.end;
    w.Put32(rate);
    w.Put32(0); // start
    w.videoLengthPos = w.end;
    w.Put32(frames);
    w.videoBufferPos = w.end;
    w.Put32(DWORD(std::min<uint64_t>(uint64_t(frameSize) + 45, 0xFFFFFFFFu)));
    w.Put32(0); // quality
    w.Put32(0); // sample size
    w.Put16(0);
    w.Put16(0);
    w.Put16(uint16_t(format.biWidth));
    w.Put16(uint16_t(format.biHeight));

    w.PutFourCC("strf");
    w.Put32(40);
    w.Put32(40);
    w.Put32(DWORD(format.biWidth));
    w.Put32(DWORD(format.biHeight));
    w.Put16(format.biPlanes);
    w.Put16(format.biBitCount);
    w.videoCompressionPos = w.end;
    w.Put32(format.biCompression);
    w.Put32(DWORD(uint64_t(uint32_t(format.biWidth)) * uint32_t(format.biHeight) * 3));
    w.Put32(DWORD(format.biXPelsPerMeter ? format.biXPelsPerMeter : 2835));
    w.Put32(DWORD(format.biYPelsPerMeter ? format.biYPelsPerMeter : 2835));
    w.Put32(format.biClrUsed);
    w.Put32(format.biClrImportant);

    w.PutFourCC("indx");
    w.Put32(avi::IndexChunkSize);
    w.videoSuperIndexPos = w.end;
    WriteSuperIndexHeader(w, VideoChunkId, expectedSegments);

    if (!silent) {
        w.PutFourCC("LIST");
        w.Put32(32360);
        w.PutFourCC("strl");
        w.PutFourCC("strh");
        w.Put32(56);
        w.PutFourCC("auds");
        w.Put32(0); // handler
        w.Put32(0); // flags
        w.Put16(0);
        w.Put16(0);
        w.Put32(0);      // initial frames
        w.Put32(4);      // scale: one stereo 16-bit sample frame
        w.Put32(192000); // rate: bytes per second
        w.Put32(0);      // start
        w.audioLengthPos = w.end;
        w.Put32(0);
        w.audioBufferPos = w.end;
        w.Put32(200000);
        w.Put32(0); // quality
        w.Put32(4); // sample size
        w.PutZeros(8);

        w.PutFourCC("strf");
        w.Put32(18);
        w.Put16(1); // PCM
        w.Put16(2);
        w.Put32(48000);
        w.Put32(192000);
        w.Put16(4);
        w.Put16(16);
        w.Put16(0);
        w.PutFourCC("JUNK");
        w.Put32(2);
        w.PutZeros(2);

        w.PutFourCC("indx");
        w.Put32(avi::IndexChunkSize);
        w.audioSuperIndexPos = w.end;
        WriteSuperIndexHeader(w, AudioChunkId, expectedSegments);
    }

    w.PutFourCC("LIST");
    w.Put32(260);
    w.PutFourCC("odml");
    w.PutFourCC("dmlh");
    w.Put32(248);
    w.dmlhTotalFramesPos = w.end;
    w.Put32(frames);
    w.PutZeros(244);

    // The header list keeps its fixed size whatever the streams took.
    const int64_t hdrlEnd = hdrlStart + avi::HeaderListSize;
    w.PutFourCC("JUNK");
    w.Put32(DWORD(hdrlEnd - w.end - 4));
    w.PutZeros(size_t(hdrlEnd - w.end));

    // INFO list, also of fixed size.
    const std::string_view path = sourcePath.substr(0, std::min(sourcePath.find('\0'), MaxTapeText));
    const int64_t endTime =
        rate == 0 ? startTime
                  : int64_t(__int128(startTime) + __int128(frames) * scale * HundredNsPerSecond / rate);
    w.PutFourCC("LIST");
    w.Put32(avi::InfoListSize);
    const int64_t infoEnd = w.end + avi::InfoListSize;
    w.PutFourCC("INFO");
    w.PutTextChunk("TAPE", std::string(path));
    w.PutTextChunk("TCOD", std::to_string(startTime));
    w.PutTextChunk("TCDO", std::to_string(endTime));
    w.PutTextChunk("VMAJ", "4");
    w.PutTextChunk("VMIN", "0");
    w.PutFourCC("JUNK");
    w.Put32(DWORD(infoEnd - w.end - 4));
    w.PutZeros(size_t(infoEnd - w.end));

    // Timecode list: start timecode and source name, as editors read them.
    const std::string timecode = StartTimecodeText(startTime, scale, rate);
    char tc[18] = {};
    std::memcpy(tc, timecode.data(), std::min<size_t>(timecode.size(), 17));
    char name[40] = {};
    std::memcpy(name, path.data(), std::min<size_t>(path.size(), 40));
    w.PutFourCC("LIST");
    w.Put32(152);
    w.PutFourCC("Tdat");
    w.PutFourCC("tc_O");
    w.Put32(18);
    w.Put(tc, 18);
    w.PutFourCC("tc_A");
    w.Put32(18);
    w.Put(tc, 18);
    w.PutFourCC("rn_O");
    w.Put32(40);
    w.Put(name, 40);
    w.PutFourCC("rn_A");
    w.Put32(40);
    w.Put(name, 40);
    w.PutFourCC("JUNK");
    w.Put32(96);
    w.PutZeros(96);

    w.PutFourCC("LIST");
    w.moviSizePos = w.PutSize(0);
    w.listCounter = 0;
    w.PutFourCC("movi");
    w.ix00Pos = w.PutIndexPlaceholder();
    w.firstMoviPlaceholder = w.ix00Pos;
    if (!silent)
        w.ix01Pos = w.PutIndexPlaceholder();
}

} // namespace

bool AviWriterOpen(const char* path, DWORD frames, DWORD scale, DWORD rate, float /*aspectRatio*/,
                   std::string_view sourcePath, int64_t startTime, const BITMAPINFOHEADER& format,
                   bool silent) {
    if (g_open) {
        // The one file open stays as it is; a second open would lose it.
        return false;
    }
    g_writer = Writer{};
    Writer& w = g_writer;
    const std::string shownPath = path ? path : "";
    if (!path || rate == 0 || scale == 0 || rate > 0x7FFFFFFF || scale > 0x7FFFFFFF) {
        w.Fail(path ? "Invalid frame rate " + std::to_string(rate) + "/" + std::to_string(scale) + " for " +
                          shownPath
                    : std::string("No AVI path"));
        return false;
    }
    // A new file under the part name: an older file of the AVI's name stays as it is until this one
    // is complete, and then it is replaced whole, leaving no tail of it behind the new data.
    if (!w.file.Create(path)) {
        w.Fail("Could not open " + shownPath + " for writing. (" + w.file.ErrorText() + ")");
        return false;
    }
    g_open = true;
    w.audio = !silent;
    const DWORD frameSize = format.biSizeImage;
    w.framesPerSegment =
        frameSize == 0 ? 178 : std::min(avi::SegmentDataLimit / frameSize, avi::MaxFramesPerSegment);
    // A frame larger than a segment's worth still gets a segment of its own.
    w.framesPerSegment = std::max<DWORD>(w.framesPerSegment, 1);
    WriteHeader(w, frames, scale, rate, sourcePath, startTime, format, silent);
    return w.Flush();
}

bool AviWriteAudioChunk(FOURCC chunkId, const void* data, DWORD length) {
    if (!g_open)
        return false;
    if (!g_writer.audio)
        return !g_writer.failed;
    return g_writer.WriteChunk(chunkId, data, length, false);
}

bool AviWriteVideoFrame(const void* data, DWORD length) {
    if (!g_open)
        return false;
    return g_writer.WriteChunk(VideoChunkId, data, length, true);
}

bool AviWriteVideoFrameFrom(const void* head, DWORD headLength, int sourceFd, int64_t sourceOffset,
                            DWORD sourceLength) {
    if (!g_open)
        return false;
    return g_writer.WriteChunk(VideoChunkId, head, headLength, true, sourceFd, sourceOffset, sourceLength);
}

bool AviSetFrameRate(LONG rate, LONG scale) {
    if (!g_open || rate <= 0 || scale <= 0)
        return false;
    Writer& w = g_writer;
    w.Patch(w.avihStart, MicroSecPerFrame(uint64_t(scale), uint64_t(rate)), 4);
    w.Patch(w.videoRatePos, DWORD(rate), 4);
    // The stream's rate means nothing without its own scale beside it.
    w.Patch(w.videoScalePos, DWORD(scale), 4);
    return !w.failed;
}

namespace {

void ReleaseWriter(Writer& w) {
    g_open = false;
    std::vector<uint8_t>().swap(w.staged);
    w.videoChunks = {};
    w.audioChunks = {};
    w.allChunks = {};
}

} // namespace

bool AviWriterClose() {
    Writer& w = g_writer;
    if (!g_open)
        return !w.failed;
    if (!w.segmentPending)
        w.CloseSegment();
    w.PatchTotals();
    w.Flush();
    // The last chunk may have been left as a hole: the length covers it.
    if (!w.failed && !w.file.SetLength(w.end))
        w.WriteFailed();
    if (w.failed)
        w.file.Discard();
    else if (!w.file.Commit())
        w.WriteFailed();
    ReleaseWriter(w);
    return !w.failed;
}

void AviWriterAbandon() {
    Writer& w = g_writer;
    if (!g_open)
        return;
    w.file.Discard();
    ReleaseWriter(w);
}

bool AviWriterIsOpen() {
    return g_open;
}

bool AviWriteFailed() {
    return g_writer.failed;
}

const std::string& AviWriterLastError() {
    return g_writer.error;
}

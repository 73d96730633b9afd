// Writes one OP-Atom P2 MXF file as cameras write them: the video of a clip (DVCPRO HD, DVCPRO50, DV,
// and for the export AVC-Intra) or one mono 48 kHz 16-bit audio channel. The layout is fixed: header
// partition, primer and header metadata, an index segment at 5560, a fill up to the body partition at 32620,
// the essence element key at 32744 and the first essence byte at 32768, then a footer partition with its
// index segment. All numbers are big-endian.
//
// Per file: (ClearComplete), WriteHeader, Close, WriteFrame for each frame through the caller's
// output, WriteFooter on a reopened descriptor, (MarkComplete), Close. Every step answers whether it
// worked; MarkComplete refuses a file whose run had a failure, so only a clean file is ever marked.
//
// Each writer carries the DIF timecode of its own file, stamped into every frame it writes.
//
// An audio file's index describes its own essence: edit units of one 16-bit sample at 48000/1, in
// the header and the footer alike, whatever clip rate and frame size the caller passes along.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DifSequence.h"

class UnbufferedFile;

struct MxfDateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

// Where a writer's instance UIDs and time stamps come from. An empty member stands for the host's
// own: MakeRandomUid and GetSystemDateTime. Tests set both to get a file that is the same on every
// run; everything else a file holds comes from the caller's arguments and frames.
struct MxfWriterSources {
    std::function<void(uint8_t out[16])> makeUid; // one 16-byte instance UID
    std::function<MxfDateTime()> now;             // the time stamps of a WriteHeader
};

// What WriteHeader writes into a file's header: the picture of the clip (for a sound file too, whose
// material package names the clip's video), its name, length and rate, and which file it is.
struct MxfHeaderSpec {
    uint32_t frameBytes = 0;
    int width = 0; // the display width; the descriptor takes it from the format
    int storedHeight = 0;
    int frameLayout = 0; // 1 interlaced (two fields), 0 progressive
    int componentDepth = 0;
    int horizontalSubsampling = 0;
    int verticalSubsampling = 0;
    int format = 0; // FrameFormat
    int aspectNumerator = 0;
    int aspectDenominator = 0;
    std::string clipName; // the first six characters name the material package
    int64_t duration = 0; // frames
    int rateNumerator = 0;
    int rateDenominator = 0;
    int audioChannel = 0; // 0-3 (the export's 0-7): which sound file (and, for the video file, 0)
    std::array<uint8_t, 16> materialNumber{};
    // The export's files: the clip's UMID, from which every package UMID is made, and the number of
    // sound tracks (0-8) the material package has.
    std::array<uint8_t, 32> umid{};
    int soundTracks = 4;
    // AVC-Intra: the bytes of every frame after the first (0: the same as frameBytes, the first's).
    uint32_t nextFrameBytes = 0;
    // Export revision: the frame of the whole render this clip starts at. A frame's sound is not a
    // whole number of samples (1601.6 at 29.97), so the clip holds the samples of its own frames as
    // counted from the start of the render: no clip of a render starts its sound early or late.
    int64_t firstRenderFrame = 0;
};

// The picture fields of a header for a DIF format, as its profile gives them (frame bytes, display
// width, the stored height of a field or a progressive frame, the layout, depth, subsampling and
// aspect of DV, DVCPRO, DVCPRO50 and DVCPRO HD); the rest is the caller's.
MxfHeaderSpec MxfPictureFields(int format);

// The 48 kHz sound samples before frame `frame` of a clip at rateNumerator / rateDenominator frames a
// second: a frame's fractional share (1601.6 samples at 29.97) is carried along, so the samples of
// any run of frames are exact. 0 for a negative frame or a rate that is not positive.
int64_t SoundSamplesBefore(int64_t frame, int rateNumerator, int rateDenominator);

// A DIF timecode of hours, minutes, seconds and frames (each 0-99).
DifTimecodeState MakeDifTimecode(int hours, int minutes, int seconds, int frames, bool dropFrame = false);

// Which writer's files come out. The camera layout is the tray program's; the card writer's files
// carry a shorter primer and a 16-byte material package name, and its sound files are padded with
// PadAudio. Both make the package UMIDs from the caller's material number and stamp the time of
// writing. The export's files make theirs from the clip's UMID, give the material package as many
// sound tracks as the clip has, take sound channels 0-7, write AVC-Intra video too and can end a
// clip early (EndClipAfter).
enum class MxfRevision {
    Camera,
    CardWriter,
    Export,
};

class MxfWriter {
public:
    static constexpr int KindVideo = 1;
    static constexpr int KindAudio = 2;
    // Where the camera layout puts its index segment; the card writer's shorter header puts it
    // earlier and its fill is longer, so the body partition and the essence stay where they are.
    static constexpr int64_t IndexSegmentOffset = 5560;
    static constexpr int64_t BodyPartitionOffset = 32620;
    static constexpr int64_t EssenceKeyOffset = 32744;
    static constexpr int64_t EssenceOffset = 32768;
    static constexpr int64_t CompletionByteOffset = 2;
    static constexpr uint32_t AudioSampleRate = 48000;
    static constexpr uint32_t AudioSampleBytes = 2;

    // Resets the per-file state; the sources set for this writer stay.
    void Init(int kind);
    // The UID and clock sources of this writer's later files (the host's by default).
    void SetSources(MxfWriterSources sources) { m_sources = std::move(sources); }
    // The layout of this writer's later files (the camera's by default); Init keeps it.
    void SetRevision(MxfRevision revision) { m_revision = revision; }
    MxfRevision GetRevision() const { return m_revision; }

    // Writes everything from offset 0 to the first essence byte. Answers false, writing nothing, for
    // arguments that describe no file this writer makes (a format without a label, a frame size of
    // 0, a rate or duration out of range, an audio channel outside 0-3), and false when a write
    // failed.
    bool WriteHeader(int fd, const MxfHeaderSpec& headerFields);
    // Video: rewrites the frame's DIF structure and timecode in place, then writes its bytes, which
    // must be the frame bytes of the format. Audio: writes up to the bytes still expected. Answers
    // false for a missing frame, a frame of the wrong size and a failed write.
    bool WriteFrame(UnbufferedFile& output, uint8_t* frame, int format, uint32_t bytes);
    // The same written straight from the caller's buffer to fd at the running file position (one
    // positioned write, no copy), for a caller that keeps the essence file open itself.
    bool WriteFrame(int fd, uint8_t* frame, int format, uint32_t bytes);
    // WriteFrame in halves, for a caller that writes the bytes itself (on a thread of its own, say):
    // PrepareFrame checks the frame and rewrites it in place, as WriteFrame does, and answers the
    // bytes to write at GetFilePosition() (-1: refused); Written counts them once they are handed
    // on, and WriteFailed marks a write that failed later, so the file is not marked complete.
    int64_t PrepareFrame(uint8_t* frame, int format, uint32_t bytes);
    void Written(int64_t bytes);
    void WriteFailed() { m_failed = true; }
    // Writes the footer at the running file position, puts the essence length actually written into
    // the essence element, and cuts the file after the footer. Answers false when a write failed or
    // the essence is shorter than the header announced (missing frames or audio samples). The edit
    // unit byte count and rate describe a video file's index; an audio file's index is its own.
    bool WriteFooter(int fd, uint32_t editUnitByteCount, int rateNumerator, int rateDenominator, int format);

    // The export's AVC-Intra video file (formats 32-43): the same layout as WriteHeader's with the
    // AVC-Intra labels, an MPEG descriptor and two index segments (the first frame, then the rest,
    // whose frames are fields.nextFrameBytes long). Frames are then written unchanged; the first must
    // be fields.frameBytes long and every later one the next frame bytes. Answers false, writing
    // nothing, for arguments that describe no such file, and false when a write failed.
    bool WriteAvcIntraHeaders(int fd, const MxfHeaderSpec& fields);
    // Its footer at the running file position: the footer partition with the two index segments of
    // the header's frames (or of those EndClipAfter set), no random index pack; the header's footer
    // fields and essence length patched, the file cut after the footer. Answers false when a write
    // failed, the essence is not the length the frames make, or the sizes and count given are not
    // the header's (the count may also be the early end's).
    bool WriteAvcIntraFooter(int fd, uint32_t firstFrameBytes, uint32_t nextFrameBytes, int64_t frameCount,
                             int rateNumerator, int rateDenominator, int format);
    // The export's clip ends after frames frames (at most the header's duration), as a cancelled or
    // short export does: the samples and essence bytes still expected become those of that many
    // frames (so PadAudio pads to them, and essence written beyond them is dropped by the footer),
    // and the footer rewrites every duration the header wrote to match. Refused (false) for another
    // revision, before a header, or for a count out of range.
    bool EndClipAfter(int64_t frames);
    bool Close(int fd);
    // An audio file's sound ends in silence up to the samples the header announced, so the footer
    // finds none missing: zero bytes at the running file position, in blocks of 96000. Nothing to do
    // for video or a file already whole. Answers false when the zero block cannot be had (after
    // telling the user; nothing is written) or a write failed.
    bool PadAudio(int fd);
    // The start timecode of the timecode component that the next WriteHeader writes: a count of
    // frames at the rounded timecode base (01:00:00:00 at base 30 is 108000). Init sets 0, 30, no
    // drop frame. Refused (false, nothing changed) for a negative start, a start beyond 32 bits or a
    // base outside 1-255.
    bool SetStartTimecode(int64_t startFrames, int timecodeBase, int dropFrame);
    void ClearComplete();
    // Writes the single byte 0x2B at offset 2, the last byte a finished file gets. Refused (false,
    // nothing written) after a failure since WriteHeader.
    bool MarkComplete(int fd);
    // Whether the open file is one a writer began and never marked complete: its header partition
    // key with the completion byte still clear (a file cut short by a kill or a failure).
    static bool IsUnfinished(int fd);

    // Big-endian writers of the descriptor; each answers the bytes written (0 on failure).
    int WriteBerLength(int fd, uint64_t length);
    int WriteBerLength8(int fd, uint64_t length);
    int Write16(int fd, uint16_t value);
    int Write32(int fd, uint32_t value);
    int Write64(int fd, uint64_t value);
    // Writes value big-endian at offset and returns to the position before.
    bool PatchAt(int fd, int64_t offset, uint64_t value);

    static void MakeUmid(uint8_t out[32], const uint8_t materialNumber[16]);
    // Every UMID and instance UID of the suite is drawn here, from the system's random source.
    static void MakeRandomBytes(uint8_t* out, size_t count);
    static void MakeRandomUid(uint8_t out[16]);
    static bool IsLittleEndianHost();
    static MxfDateTime GetSystemDateTime();

    // The DIF timecode of this writer's frames: the next frame written carries it, and every frame
    // written advances it. Init keeps it.
    void SetDifTimecode(int hours, int minutes, int seconds, int frames, int dropFrame);
    void SetDifTimecode(const DifTimecodeState& state) { m_difTimecode = state; }
    void AdvanceDifTimecode(int format, int nominalRate);
    const DifTimecodeState& GetDifTimecode() const { return m_difTimecode; }
    // Stamps the timecode packs of the subcode of every DIF sequence that lies wholly in the frame's
    // bytes.
    void StampDifTimecode(int format, int dropFrame, uint8_t* frame, size_t bytes) const;

    // The system's reason (an errno value) for the first write, seek, cut or close of this writer's
    // file that failed since the last WriteHeader (or Init), so that a failure can be told with its
    // cause after other calls have changed errno; 0 when none failed, or when what failed was no
    // system call (a frame refused, a footer of missing frames).
    int LastError() const { return m_error; }
    bool IsComplete() const { return m_complete; }
    int GetKind() const { return m_kind; }
    int GetNominalRate() const { return m_nominalRate; }
    int GetChannelPair() const { return m_channelPair; }
    int64_t GetFilePosition() const { return m_filePosition; }
    int64_t GetExpectedEssenceBytes() const { return m_expectedEssenceBytes; }
    int64_t GetExpectedAudioSamples() const { return m_expectedAudioSamples; }
    int64_t GetAudioBytesWritten() const { return m_audioBytesWritten; }

    // Which duration of the header a footer of a clip ended early rewrites at an offset.
    enum class DurationOf { Frames, TimecodeFrames, MaterialSamples, FileDuration, FirstUnit, LaterUnits };
    struct DurationField {
        int64_t offset;
        DurationOf what;
    };

private:
    bool WriteHeaderAs(int fd, const MxfHeaderSpec& fields, bool avcIntra);
    bool WriteFooterAs(int fd, bool avcIntra, uint32_t firstUnitBytes, uint32_t laterUnitBytes,
                       int64_t frames, int rateNumerator, int rateDenominator, int format);
    int64_t MaterialSamples(int64_t frames) const;
    int64_t EssenceBytes(int64_t frames) const;
    uint64_t DurationValue(DurationOf what) const;
    bool WriteAll(int fd, const uint8_t* data, size_t bytes);
    // Writes all bytes at offset, the file position left alone; a short write is carried on, so
    // that a failure is the system's own with its reason.
    bool WriteAllAt(int fd, int64_t offset, const uint8_t* data, size_t bytes);
    // Keeps error as LastError unless an earlier one is kept; FailWith marks the file failed too.
    void KeepError(int error);
    void FailWith(int error);
    bool RotateSegments(uint8_t* half, int frameChannel);
    bool Write720p(uint8_t* frame, int format, uint32_t bytes);
    void DrawUid(uint8_t out[16]) const;
    MxfDateTime Now() const;

    unsigned MessageStyle() const;

    MxfWriterSources m_sources;
    MxfRevision m_revision = MxfRevision::Camera;
    DifTimecodeState m_difTimecode;

    int m_kind = KindVideo;
    bool m_complete = true;
    bool m_failed = false; // a failure since WriteHeader: the file is not marked complete
    int m_error = 0;       // LastError
    int m_nominalRate = 0;
    uint32_t m_startTimecode = 0;
    int m_timecodeBase = 30;
    int m_dropFrame = 0;
    int m_channelPair = 0;
    int64_t m_expectedAudioSamples = 0;
    int64_t m_expectedEssenceBytes = 0;
    int64_t m_audioBytesWritten = 0;
    int64_t m_filePosition = 0;
    int64_t m_bodyPartitionOffset = BodyPartitionOffset;

    // The clip the last header described, and where its durations lie.
    bool m_avcIntra = false;
    uint32_t m_firstFrameBytes = 0;
    uint32_t m_nextFrameBytes = 0;
    int64_t m_framesPrepared = 0;
    int64_t m_headerFrames = 0;
    int64_t m_firstRenderFrame = 0;
    int64_t m_clipFrames = -1; // -1: the clip ends where the header said
    int m_rateNumerator = 0;
    int m_rateDenominator = 0;
    std::vector<DurationField> m_durationFields;
};

// The P2 MXF reader: walks the KLV packets of one OP-Atom file of a P2 card (the video of a clip or
// one mono audio channel), takes the few header values the suite needs and stops at the first essence
// element. Around the walk: the clip's audio files, frame and audio reads, and the clip XML.
//
// The reader trusts nothing it reads: every length and offset is checked against the file before it
// is used, and a file that does not add up ends the walk with result 0 and a reason (GetParseError).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "ClipLimits.h"
#include "MxfClip.h"
#include "MxfFormats.h"
#include "MxfSource.h"
#include "ORVString.h"
#include "RandomAccessFile.h"

class Slate;

#ifdef ORV_WIDE
constexpr int MxfAudioSlots = 8; // the 64-bit plug-in reads up to eight channels
#else
constexpr int MxfAudioSlots = 4;
#endif
constexpr int MxfSlateCount = 5;

// Why the last walk gave result 0 (or MxfOk).
enum MxfParseError : int {
    MxfOk = 0,
    MxfCannotOpen,        // the file could not be opened
    MxfNotMxf,            // the first key is missing or does not begin with 06 0E
    MxfBadLength,         // a BER length with more than 8 length bytes, or beyond 63 bits
    MxfPastEnd,           // a packet or local set item that runs past the end of its container
    MxfNoProgress,        // the walk could not move forward
    MxfShortItem,         // a local set item shorter than its tag's value
    MxfSetTooLarge,       // a local set too large to be a header set
    MxfZeroDuration,      // an essence element met with no (or a zero) Duration
    MxfFrameSizeMismatch, // frame sizes that do not fit the essence or the file
    MxfAudioSlotsFull,    // one audio file more than the object has slots for
    MxfNoEssence,         // the walk ended without an essence element
    MxfNotRegular,        // the path names a folder, FIFO, device or socket, not a file
};

// The user's words for a reason (no trailing full stop, no line end).
const char* MxfParseErrorText(MxfParseError error);

class CMxfFile : public MxfSource {
public:
    // Parse results.
    static constexpr int ParseFailed = 0;
    static constexpr int ParseVideo = 1;
    static constexpr int ParseAudio = 2;
    // BER results.
    static constexpr int64_t BerUnreadable = -1;
    static constexpr int64_t BerTooLong = -2;
    // Header sets are a few hundred bytes; larger ones are refused rather than allocated.
    static constexpr int64_t MaxLocalSetBytes = 1 << 20;
    // The word store of one local set item: 256 words.
    static constexpr int ItemWords = 256;

    explicit CMxfFile(const TCHAR* path = nullptr);
    ~CMxfFile() override;
    CMxfFile(const CMxfFile&) = delete;
    CMxfFile& operator=(const CMxfFile&) = delete;

    virtual bool Open(const TCHAR* path, DWORD flags);
    // Parses the file at the stored path for reading. A file that is not a video MXF file is told to
    // the caller (its ShowMessage) and sets the caller's aborted flag; answers false then.
    bool OpenOrReport(CCaller* caller) override;
    int Parse(const TCHAR* path, DWORD flags);
    bool ReadKey();
    int64_t ReadBerLength();
    void Close();
    void CloseAudioFiles();
    void SetCodedWidth(int code);

    int64_t GetDuration() const { return m_videoDuration; }
    DWORD GetFrameSize() const { return m_firstFrameSize; }
    DWORD GetNextFrameSize() const { return m_nextFrameSize; }
    int GetFormat() const { return m_frameFormat; }
    float GetFrameRate() const { return m_frameRate; }

    // Converter.
    int64_t GetAudioDuration() const { return m_audioDuration; }
    float GetAspectRatio() const { return m_aspectRatio; }
    DWORD GetAudioQuantizationBits() const { return m_audioQuantizationBits; }
    DWORD GetAudioBytesPerEditUnit() const { return m_audioBytesPerEditUnit; }
    int64_t GetVideoEssenceOffset() const { return m_videoEssenceOffset; }
    int GetHeight() const { return m_height; }
    int GetWidth() const { return m_width; }
    int GetCodedWidth() const { return m_codedWidth; }
    float GetPixelAspect() const { return m_pixelAspect; }
    float GetAudioSampleRate() const { return m_audioSampleRate; }
    bool IsHdFormat() const { return m_hdFormat; }
    bool MarkHdFormat();
    // Reads frame n into buffer (room for capacity bytes). Answers the bytes read: 0 when the frame
    // lies beyond the essence or does not fit the buffer.
    DWORD ReadFrame(BYTE* buffer, int64_t n, DWORD capacity);
    // Where frame n lies in the main file: its file offset and size, as ReadFrame reads it (a file
    // cut short gives fewer bytes). False when the frame lies beyond the essence.
    bool FrameExtent(int64_t n, int64_t& offset, DWORD& size) const;
    // The four-file rule of the converter; mode 2 wants only the parameters (handles closed again).
    // A file counts only as sound of this clip: sound, not of another clip's material package and,
    // once this object walked the clip's video, holding sound for all its frames.
    bool ReadAllAudioHeaders(const TCHAR* path, int mode);
    DWORD GetMxfAudioL(BYTE* buffer, DWORD count);
    DWORD GetMxfAudioR(BYTE* buffer, DWORD count);

    // Plug-ins. The pair counts by the same rule as the four files above.
    bool ReadAllAudioHeaders(const TCHAR* path, int firstTrack, int secondTrack, int mode);
    // Why the last ReadAllAudioHeaders found no sound in files that are there: the first such
    // file's path and what it holds instead. Empty when the sound was found or is simply missing.
    const std::string& GetAudioRefusal() const { return m_audioRefusal; }
    // Puts both handles of the pair at the same file offset.
    bool ReadAudio(int64_t position, int firstTrack, int secondTrack);
    // Reads count bytes of each track and interleaves their 16-bit samples into out (room for
    // 2 x count bytes); bytesRead receives the bytes read from the second track.
    bool ReadAudioPair(DWORD count, BYTE* out, DWORD* bytesRead, int firstTrack, int secondTrack);
    void OpenClipXml();
    ORVString GetClipValue(const TCHAR* name);
    // Draws the slate of the index once (title and the settings' slate fields with the clip XML's
    // values) and copies it into the frame (bottom-up rows of width x height at bitsPerPixel, 24 or
    // 32). A slate drawn for another frame size is not copied. Answers true.
    bool DrawMetadataSlate(BYTE* frame, int width, int height, int bitsPerPixel, int slateIndex);
    Slate* GetSlate(int index);

    // Timecode and the rest of the walk's findings.
    int64_t GetStartPosition() const { return m_startPosition; }
    int GetTimecodeBase() const { return m_timecodeBase; }
    bool GetDropFrame() const { return m_dropFrame != 0; }
    int GetHours() const { return m_hours; }
    int GetMinutes() const { return m_minutes; }
    int GetSeconds() const { return m_seconds; }
    int GetFrames() const { return m_frames; }
    DWORD GetVideoQuantizationBits() const { return m_videoQuantizationBits; }
    DWORD GetEditUnitSize() const { return m_editUnitSize; }
    int64_t GetVideoEssenceLength() const { return m_videoEssenceLength; }
    int64_t GetAudioEssenceOffset() const { return m_audioEssenceOffset; }
    int64_t GetAudioEssenceLength() const { return m_audioEssenceLength; }
    bool IsHeaderComplete() const { return m_headerComplete; }
    // The file ends inside its essence (a copy cut short): the essence lengths above are what the
    // file holds of it, frames past them are not there, and sound past them reads as silence.
    bool IsEssenceCut() const { return m_essenceCut; }
    // The frames whose bytes all lie in the essence the file holds: the duration unless it is cut.
    int64_t GetHeldFrameCount() const;
    MxfParseError GetParseError() const { return m_parseError; }
    // Why the last walk failed, for the user's log: the reason's text, with the system's own words
    // when the file could not be opened. Empty after a walk that did not fail.
    std::string GetParseReason() const;
    int GetAudioHandleCount() const { return m_audioHandleCount; }
    RandomAccessFile& GetMainFile() { return m_file; }
    RandomAccessFile& GetAudioFile(int slot) { return m_fdAudio[slot]; }
    const uint8_t* GetCurrentKey() const { return m_key; }
    CMxfClip& GetClip() { return m_clip; }
    const ORVString& GetPath() const { return m_strFile; }
#ifdef ORV_WIDE
    // The linked package UMID of the essence container data set.
    const uint8_t* GetLinkedPackageUid() const {
        return m_linkedPackageUid;
    }
#endif

protected:
    ORVString m_strFile;
    RandomAccessFile m_file;
    std::array<RandomAccessFile, MxfAudioSlots> m_fdAudio;
    int m_audioHandleCount = 0;

private:
    // One header item as its handler sees it.
    struct ItemValue {
        const uint8_t* bytes;  // the value as stored
        const uint32_t* words; // the value gathered big-endian into words of four bytes
        bool audio;            // the walk has met the sound descriptor
        int& editUnitCounts;   // the EditUnitByteCount items the walk has met
    };
    // A tag the reader takes: the fewest value bytes it needs and what it does with them.
    struct ItemRow {
        uint16_t tag;
        uint32_t leastSize;
        void (*handle)(CMxfFile& file, const ItemValue& item);
    };
    static const ItemRow ItemRows[];

    int Fail(MxfParseError error);
    bool ReadLocalSet(int64_t length, bool audio, int& editUnitCounts);
    bool DecodeItem(uint16_t tag, const uint8_t* value, uint32_t length, bool audio, int& editUnitCounts);
    void SplitStartTimecode();
    bool TrackPairValid(int firstTrack, int secondTrack) const;
    // Takes the material package's PackageUID; false (nothing read) when the set cannot be read.
    bool ReadMaterialPackage(int64_t length);
    // Walks a candidate sound file of the clip: its result, or 0 when it is not sound of this clip
    // (the reason of the first such file the rule needs is kept for GetAudioRefusal).
    int WalkSound(CMxfFile& sound, const ORVString& path, bool needed);
    // Empty when a walked candidate is sound of this clip, else why not; absent: it is not there.
    std::string SoundRefusal(const CMxfFile& sound, int result, bool& absent) const;
    // Walks one candidate audio file of the clip: first the AUDIO folder beside the clip's folder,
    // then the clip's own folder.
    ORVString AudioPath(const TCHAR* name, bool besideFolder) const;
    DWORD ReadAudioChannel(int slot, BYTE* buffer, DWORD count);

    uint8_t m_key[16] = {};
    int m_height = 0;
    int m_width = 0;
    DWORD m_audioQuantizationBits = 0;
    DWORD m_videoQuantizationBits = 0;
    float m_frameRate = 0.0f;
    float m_audioSampleRate = 0.0f;
    float m_aspectRatio = 0.0f;
    DWORD m_editUnitSize = 0;
    int64_t m_audioEssenceOffset = 0;
    int64_t m_videoEssenceOffset = 0;
    int64_t m_audioEssenceLength = 0;
    int m_converterPair = 0; // the first of the two sound files GetMxfAudioL/R read
    int64_t m_videoEssenceLength = 0;
    DWORD m_audioBytesPerEditUnit = 0;
    DWORD m_firstFrameSize = 0;
    DWORD m_nextFrameSize = 0;
    int m_frameFormat = 0;
    bool m_hdFormat = false;
    float m_pixelAspect = 0.0f;
    int m_codedWidth = 0;
    int64_t m_startPosition = 0;
    int m_timecodeBase = 0;
    int m_dropFrame = 0;
    int m_hours = 0;
    int m_minutes = 0;
    int m_seconds = 0;
    int m_frames = 0;
    int64_t m_audioDuration = 0;
    int64_t m_videoDuration = 0;
    std::array<std::unique_ptr<Slate>, MxfSlateCount> m_slates;
    CMxfClip m_clip;
    bool m_headerComplete = false;
    bool m_essenceCut = false;
    std::array<bool, MxfAudioSlots> m_audioCut{}; // the sound file in that slot is cut short
    MxfParseError m_parseError = MxfOk;
    int m_openError = 0; // the system's error of a failed open
    uint8_t m_materialPackageUid[32] = {};
    bool m_hasMaterialPackage = false;
    std::string m_audioRefusal;
#ifdef ORV_WIDE
    uint8_t m_linkedPackageUid[32] = {};
#endif
};

// The one gate of ClipLimits.h for a walked video file, with the picture the readers show (the
// format's own size): Unfinished for a file whose header was never completed.
ClipRefusal CheckVideoClip(const CMxfFile& file);

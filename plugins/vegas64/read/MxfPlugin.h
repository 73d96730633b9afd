// One P2 MXF clip as the plug-in reads it: the reader of the clip with the editor's view of it (the
// frame rate and count after the clip's pulldown, the host frame to stored frame mapping, field order
// and pixel aspect) and the decode of one host frame into the host's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "MxfFile.h"
#include "QuenlithCodec.h"

class PooledFile;

// The settings a clip's reads follow, taken from the store once, when the clip is opened: a change
// in the settings dialog applies to the next clip opened, and reading a frame or a sound block asks
// the store nothing.
struct ClipReadSettings {
    bool useProxy = false;     // "UseProxy": AVC-Intra clips play reduced from their proxy
    bool blocky = false;       // "Blocky": ... and at full size too
    bool proxyMark = false;    // "ProxyMarkFrame": proxy pictures carry the PROXY mark
    bool noRecompress = false; // "NoRecompress": decoded frames are kept for the export
    int slateFlag = 0;         // "SlateFlag": 1 frame 0, 2 frame 1 shows the slate
    int audioTracks = 0;       // "AudioTracks": 0 tracks 1-2, 1 tracks 3-4, else both pairs
    int native = 0;            // "Native": DVCPRO HD at its coded width and pixel aspect
    QuenlithCodec::Settings codec;
};

// The settings as the store holds them now.
ClipReadSettings ReadClipSettings();

// The host's picture: width x height pixels of bitCount bits (24: bottom-up BGR rows padded to 4
// bytes; 16 with tenBit: v210 rows, top row first) in size bytes.
struct DecodeTarget {
    uint8_t* data = nullptr;
    size_t size = 0;
    int width = 0;
    int height = 0;
    int bitCount = 24;
};

class MxfPlugin : public CMxfFile {
public:
    // Pulldown kinds of the clip XML's "Pulldown" element.
    static constexpr int PulldownNone = 0;
    static constexpr int Pulldown2332 = 1;
    static constexpr int Pulldown23 = 2;
    static constexpr int Pulldown22 = 3;
    // Parses the clip and takes it through the readers' gate (ClipLimits.h); the host's rate and
    // count start as the stored ones. A file whose header is not complete yet (a proxy being
    // written) opens with no frames. The read settings stay as they were given.
    bool Open(const TCHAR* path, DWORD flags) override;
    // Why the last Open failed, in the user's words.
    std::string OpenFailureReason() const;
    void UseSettings(const ClipReadSettings& settings) { m_settings = settings; }
    const ClipReadSettings& Settings() const { return m_settings; }
    // Closes the video and every sound file; the parsed values stay.
    void CloseFiles();

    void ApplyClipPulldown();
    int64_t MapFrameIndex(int64_t hostFrame) const;
    // A proxy holds every stored frame of its clip: its host frames map as the clip's do (the clip's
    // pulldown comes from the clip's XML, which the proxy has none of). Null: by this file's own.
    void MapFramesAs(const MxfPlugin* clip) { m_framesMappedAs = clip; }
    bool HasOffsetInShot();
    int GetFieldOrder() const;
    double GetPixelAspect() const;

    // Decodes host frame hostFrame at 1/divisor size (tenBit: v210 at full size). False when no
    // picture was written.
    bool DecodeFrame(int64_t hostFrame, const DecodeTarget& target, PooledFile* file, int divisor,
                     bool tenBit);

    int GetPulldown() const { return m_pulldown; }
    double GetHostFrameRate() const { return m_hostFrameRate; }
    int64_t GetHostFrameCount() const { return m_hostFrameCount; }
    int64_t GetDuration100ns() const { return m_duration; }
    // Where frame s of the essence lies and how long it is; false past the essence.
    bool FramePlace(int64_t stored, int64_t* offset, DWORD* length) const;

private:
    ClipRefusal m_refusal = ClipRefusal::None;
    int64_t m_duration = 0;
    int m_pulldown = PulldownNone;
    double m_hostFrameRate = 0.0;
    int64_t m_hostFrameCount = 0;
    bool m_pulldownApplied = false;
    const MxfPlugin* m_framesMappedAs = nullptr;
    ClipReadSettings m_settings;
};

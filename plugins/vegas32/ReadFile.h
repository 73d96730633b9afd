// One opened P2 MXF clip as the host sees it: its path, its stream table (the video stream, then one
// or two stereo sound streams by the "AudioTracks" setting), the clip XML through its CMxfFile, and
// the metadata object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "MxfFile.h"
#include "StreamOwner.h"
#include "hostsdk/ComObject.h"
#include "hostsdk/sf32/SfInterfaces32.h"
#include "winapi/file.h"

namespace vegas32 {

class CFfpExampleReadAudioStream;
class CFfpExampleReadVideoStream;
class CFfpExampleReadMeta;

class CFfpExampleReadFile final : public ComObject<CFfpExampleReadFile, sf32::ISfReadFile>,
                                  public StreamOwner {
public:
    static constexpr LONG MaxPathCharacters = 260;
    static constexpr LONG KindAudio = 1;
    static constexpr LONG KindVideo = 2;

    // Made closed, without a path, holding a reference to its class object; the count starts at 0.
    explicit CFfpExampleReadFile(sf32::ISfReadFileClass* owner);

    // The clip's first and last frame times (100 ns units) as the video stream worked them out.
    void ClipTimes(int64_t& start, int64_t& end) const;

    // StreamOwner.
    sf32::ISfReadFile* File() override { return this; }
    void SetClipTimes(int64_t start, int64_t end) override;
    std::string ClipValue(const char* name) override;
    bool DrawSlate(BYTE* frame, int width, int height, int bitsPerPixel, int slateIndex) override;

    HRESULT GetFileClass(sf32::ISfReadFileClass** out) override;
    HRESULT GetFileText(char16_t* buffer, LONG length, LONG kind) override;
    HRESULT GetStreamText(char16_t* buffer, LONG length, LONG stream, LONG kind) override;
    HRESULT GetFileValue(void* buffer, LONG length, LONG kind) override;
    HRESULT Reserved7() override;
    HRESULT Duplicate(sf32::ISfReadFile** out) override;
    HRESULT Close() override;
    HRESULT IsClosed() override;
    // Opens the path; SF_E_CANNOTOPENINPUT when it does not open (a missing file, a folder, a FIFO),
    // the reopened streams' failure when they do not open again (the file is closed again then).
    HRESULT Open() override;
    HRESULT SetPath(const char16_t* path) override;
    HRESULT GetPath(char16_t* buffer, LONG length) override;
    HRESULT GetLength(LONGLONG* length) override;
    HRESULT GetStreamCount(LONG* count) override;
    HRESULT GetFileType(LONG* type) override;
    HRESULT GetStreamFormats(LONG first, LONG count, sf32::SfStreamFormat* records) override;
    HRESULT GetStreamKind(LONG stream, LONG* kind, LONG* pair) override;
    HRESULT FindStream(LONG index, LONG kind, LONG* stream) override;
    HRESULT GetStream(sf32::ISfReadStream** out, LONG kind, LONG index, LONG unused1, LONG unused2,
                      const WAVEFORMATEX* proposed) override;
    HRESULT ProposeFormat(LONG stream, const WAVEFORMATEX* proposed) override;
    HRESULT GetMeta(sf32::ISfReadMeta** out) override;
    void Destroy() override;

private:
    struct StreamEntry {
        LONG kind = 0;
        LONG pair = 0;
        LONGLONG length = 0;
        CFfpExampleReadAudioStream* audio = nullptr;
        CFfpExampleReadVideoStream* video = nullptr;
    };
    static constexpr int MaxStreams = 3;

    friend ComObject;
    ~CFfpExampleReadFile();
    bool IsOpen() const { return bool(m_file); }
    // Whether the stream table was built (at the first open).
    bool BuildStreamTable();
    // Makes the streams of the table: the video stream with its formats, and each sound stream
    // whose pair can be played. False, with why, when the video cannot be read.
    bool OfferStreams(std::string& why);
    // The stream of entry index, made (CreateStream) when missing.
    HRESULT CreateStream(LONG index);
    // A copy of entry index as it stands (the host's threads may be making streams meanwhile).
    StreamEntry EntryAt(LONG index);
    // The table's stream of that index, made when missing: E_INVALIDARG past the table, else what
    // making it answered.
    HRESULT MadeStream(LONG stream, StreamEntry& entry);
    HRESULT ReopenStreams();
    // The clip's FrameFormat from its video file's header (0 when the header cannot be read).
    int ClipFrameFormat();
    // Takes the host's path, and the file's real path the clip's other files are found from.
    void TakePath(const std::u16string& path);

    sf32::ISfReadFileClass* m_owner;
    std::u16string m_path;
    // The file as this system names it: a drive path resolved, separators and "." and ".." steps
    // made plain, and the name as the folder spells it once the file was found.
    std::string m_realPath;
    winapi::UniqueFd m_file;
    // The clip's header and clip XML; the video stream reaches them from the host's reading threads.
    std::mutex m_mxfLock;
    std::unique_ptr<CMxfFile> m_mxf;
    int m_frameFormat = -1; // -1 until the header was read
    mutable std::mutex m_timesLock;
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    const LONGLONG m_fileLength = 0;
    // Guards building the table and making its streams, never a call into a stream: a stream's own
    // lock may be held by a thread that holds a frame of the host's.
    std::mutex m_tableLock;
    std::atomic<bool> m_tableBuilt{false};
    std::atomic<LONG> m_streamCount{0};
    StreamEntry m_streams[MaxStreams];
    std::mutex m_metaLock;
    CFfpExampleReadMeta* m_meta = nullptr;
};

} // namespace vegas32

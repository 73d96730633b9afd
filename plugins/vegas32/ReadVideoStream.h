// The video stream of a read file: the clip's DIF frames decoded through the codec driver, with the
// metadata slate in place of frame 0 or 1, shown to the host at the clip's native rate.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CallMessages.h"
#include "StreamOwner.h"
#include "hostsdk/sf32/SfInterfaces32.h"

class EssenceReader;

namespace vegas32 {

class CFfpExampleReadVideoStream final : public sf32::ISfReadVideoStream {
public:
    // Makes the stream of the video file at path (8-bit) and opens its input:
    // sf32::SF_E_CANNOTOPENINPUT when the file does not open, E_OUTOFMEMORY when the stream cannot be
    // made. The stream is the owner's: it passes its references on to the owner's file and goes only
    // through Detach.
    static HRESULT Open(StreamOwner* owner, const char* path, LONG streamIndex, LONG pair, LONG kind,
                        LONGLONG length, CFfpExampleReadVideoStream** out);
    // The owner is going: every later call answers E_UNEXPECTED, and the stream frees itself now, or
    // at the host's last release of a reference it still holds.
    void Detach();
    // After the owner's file was closed and opened again: reopens the input of path and takes the
    // stream's new index (SF_E_CANNOTOPENINPUT when it does not open).
    HRESULT ReopenVideoInput(const char* path, LONG streamIndex);
    // Builds the formats when they are not built yet: S_OK, or the failure with Refusal() saying why.
    HRESULT EnsureFormats();
    // Why the formats could not be built, in the user's words (empty while they could).
    std::string Refusal();
    // The stream's text of a kind for the read file's stream text: 1 the product, 2 the picture,
    // 3 the data rate; other kinds an empty text and S_FALSE.
    HRESULT GetVideoDescription(char16_t* text, LONG length, LONG kind);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetFileClass(sf32::ISfReadFileClass** out) override;
    HRESULT GetFile(sf32::ISfReadFile** out) override;
    HRESULT GetFlags(DWORD* flags) override;
    HRESULT GetStreamKind(LONG* kind, LONG* pair, LONG* index) override;
    HRESULT GetLength(LONGLONG* length) override;
    HRESULT GetStart(LONGLONG* start, LONGLONG* offset) override;
    HRESULT SetThreadId(DWORD threadId) override;
    HRESULT CloseInput() override;
    HRESULT Reserved11() override;
    HRESULT GetFrameRate(double* rate) override;
    HRESULT GetFrameCount(LONGLONG* count) override;
    HRESULT GetFormat(BITMAPINFOHEADER* format, LONG room, LONG* formatBytes, BYTE* record, LONG recordRoom,
                      LONG* recordBytes) override;
    HRESULT ReadFrame(LONGLONG frame, void** buffer, const BITMAPINFOHEADER** format, const BYTE** record,
                      LONGLONG* position, DWORD flags) override;
    HRESULT ReleaseFrame(void* buffer) override;
    HRESULT Reserved17() override;
    HRESULT Reserved18() override;
    HRESULT Reserved19() override;
    HRESULT SetScale(double scale) override;
    HRESULT GetScale(double* scale) override;
    void Destroy() override;

private:
    // A frame handed to the host: its picture, and the format and record that describe it, all the
    // host's until it gives the picture back.
    struct DeliveredFrame {
        BITMAPINFOHEADER format{};
        BYTE record[64] = {};
        // Not cleared between frames: the decode or the slate writes every byte of the picture.
        std::unique_ptr<uint8_t[]> pixels;
        size_t room = 0;
    };
    // The failures whose boxes a stream shows once: later ones are only logged, so a host reading
    // on is not stopped by a box on every frame.
    enum Failure : unsigned { SeekFailure = 1, ReadFailure = 2, BlockFailure = 4, DecoderFailure = 8 };
    // The messages of one call, shown once the call holds no lock.
    using Messages = CallMessages;

    CFfpExampleReadVideoStream() = default;
    ~CFfpExampleReadVideoStream();

    // True while the owner is there; every host call but ReleaseFrame checks it first.
    bool Attached();
    // E_UNEXPECTED once detached, E_POINTER without out, else value() under the stream's mutex.
    template <typename T, typename F> HRESULT AnswerUnderLock(T* out, F value);
    // E_UNEXPECTED once detached, missing when the owner has no file, else use(file).
    template <typename F> HRESULT WithFile(HRESULT missing, F use);
    // Frees the stream once it is detached and the host holds nothing of it.
    void FreeWhenUnused(std::unique_lock<std::mutex>& life);
    HRESULT OpenInput();
    HRESULT OpenVideoStream();
    // Keeps why the formats cannot be built and answers result.
    HRESULT Refuse(std::string why, HRESULT result = E_FAIL);
    void ComputeStartTime(EssenceReader& reader, int frameSize, int64_t frameCount, double rate);
    void ReadClipXml();
    void ApplyPulldown();
    void BuildOutputFormat();
    void BuildRecord();
    HRESULT ReadFrameUnderLock(LONGLONG frame, void** buffer, const BITMAPINFOHEADER** format,
                               const BYTE** record, LONGLONG* position, DWORD flags, Messages& messages);
    HRESULT SeekVideoFrame(LONGLONG frame, int origin, LONGLONG* position, Messages& messages);
    // The file frame a host frame in [0, frame count) reads.
    int64_t FileFrameOf(int64_t hostFrame) const;
    // The frames the open input holds whole from its first frame on: the clip's own count unless
    // the file was cut short.
    int64_t HeldFileFrames() const;
    // Of the host frames after the pulldown, the first run whose file frames the file holds.
    int64_t HostFramesHeld() const;
    std::string SeekFailureText() const;
    // True the first time the stream meets the failure.
    bool FirstFailure(Failure failure);
    bool ReadCompressedFrame(uint8_t* data, Messages& messages);
    bool Decode(uint8_t* data, DeliveredFrame& frame, LONGLONG hostFrame, Messages& messages);
    // Under decoderLock (hold), which it lets go while it opens the process's decoders.
    bool StartDecoder(std::unique_lock<std::mutex>& hold, Messages& messages);
    void EndDecoder();
    std::unique_ptr<DeliveredFrame> TakeFrameBuffer();

    StreamOwner* m_owner = nullptr;
    // The host's references and the frames it holds, and whether the owner is gone.
    std::mutex m_life;
    ULONG m_refs = 0;
    bool m_detached = false;
    std::map<void*, std::unique_ptr<DeliveredFrame>> m_delivered;
    std::vector<std::unique_ptr<DeliveredFrame>> m_spares; // given-back frames, kept for the next reads

    // The stream's mutex: input, formats, scale and decoder.
    std::recursive_mutex m_mutex;
    int m_hFile = -1;
    LONG m_streamIndex = 0;
    LONG m_pair = 0;
    LONG m_kind = 0;
    LONGLONG m_length = 0;
    DWORD m_threadId = 0;
    int64_t m_duration = 0;
    double m_frameRate = 0.0;
    int64_t m_frameCount = 0;
    int64_t m_fileFrames = 0; // the clip's frames in the file, before any pulldown
    int64_t m_heldFrames = 0; // of those, the frames the file holds (fewer in a copy cut short)
    int64_t m_llFramePos = -1;
    int64_t m_cbStartOfData = 32768;
    int m_cbFrameSize = 0;
    int m_frameFormat = 0;
    bool m_formatsBuilt = false;
    bool m_outputBuilt = false;
    bool m_startComputed = false;
    bool m_clipXmlFound = false;
    unsigned m_failuresShown = 0; // the Failure bits whose boxes were shown
    int m_nativeWidth = 0;        // the coded width kept with "Native", 0 without
    BITMAPINFOHEADER m_input{};
    BITMAPINFOHEADER m_output{};
    int m_divisor = 1;
    BYTE m_record[64] = {};
    std::vector<uint8_t> m_compressed;
    std::string m_path;
    std::string m_pulldown;
    std::string m_aspect;
    std::string m_refusal; // why the formats could not be built
    // The decoder this stream began, and the generation of the process-wide handles it began on.
    void* m_decoder = nullptr;
    uint64_t m_decoderGeneration = 0;
};

// Closes the process-wide decoder handles (when a read-file class is released to zero).
void CloseDecoders();

} // namespace vegas32

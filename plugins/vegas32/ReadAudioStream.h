// One stereo sound stream of a read file: two mono P2 sound files of the clip (channels 1 and 2, or
// 3 and 4) read as interleaved 16-bit pairs.
//
// Each stream reads through channel files of its own, so streams read side by side from the host's
// threads never move each other's file positions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "CallMessages.h"
#include "MxfFile.h"
#include "ReadChild.h"
#include "hostsdk/sf32/SfInterfaces32.h"

namespace vegas32 {

class CFfpExampleReadAudioStream final : public sf32::ISfReadAudioStream {
public:
    // Where the sound of every stream begins in its channel files.
    static constexpr int64_t AudioDataStart = 32768;

    // Makes the stream of the clip whose video file is at path (8-bit) and opens its channel pair
    // (OpenAudioStream). frameFormat: the clip's FrameFormat (0 when unknown). E_FAIL when the pair
    // cannot be had, E_OUTOFMEMORY when the stream cannot be made. The stream passes its references
    // on to file and goes only through Detach.
    // why, when given, receives the reason of a failure.
    static HRESULT Open(sf32::ISfReadFile* file, const char* path, LONG streamIndex, LONG pair, LONG kind,
                        LONGLONG length, int frameFormat, CFfpExampleReadAudioStream** out,
                        std::string* why = nullptr);
    // The file is going: later calls answer E_UNEXPECTED; freed now or at the host's last release.
    void Detach();
    // After the file was closed and opened again: the channel pair opened anew from path, and the
    // stream's index in the file's table.
    HRESULT ReopenAudioInput(const char* path, LONG streamIndex);
    // Why the stream's pair cannot be played (the files it looked for and what they hold instead);
    // empty when it can.
    std::string Refusal();
    // The stream's text of a kind: 1 the coding, 2 rate, bits and layout, 3 the data rate; other
    // kinds an empty text and S_FALSE.
    HRESULT GetAudioDescription(char16_t* text, LONG length, LONG kind);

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
    HRESULT GetSampleCount(LONGLONG* count) override;
    HRESULT GetFormat(WAVEFORMATEX* format, LONG room, LONG* formatBytes, BYTE* extra, LONG extraRoom,
                      LONG* extraBytes) override;
    HRESULT ProposeFormat(const WAVEFORMATEX* proposed, const BYTE* extra) override;
    HRESULT Reserved14() override;
    HRESULT ReadAudio(LONGLONG start, LONGLONG count, void* buffer, LONGLONG* read) override;
    HRESULT Reserved16() override;
    HRESULT Reserved17() override;
    void Destroy() override;

private:
    static constexpr size_t ExtraBytes = 32;

    explicit CFfpExampleReadAudioStream(sf32::ISfReadFile* file) : m_link(file) {}
    ~CFfpExampleReadAudioStream() = default;
    HRESULT OpenAudioStream(const char* path, LONG streamIndex, LONG pair, LONG kind, LONGLONG length,
                            int frameFormat);
    // Under m_lock: opens the pair's channel files from path and checks where their sound lies.
    HRESULT OpenChannelFiles(const char* path);
    // GetFormat and ReadAudio under m_lock; messages: those to show once the lock is released.
    HRESULT FormatUnderLock(WAVEFORMATEX* format, LONG room, LONG* formatBytes, BYTE* extra, LONG extraRoom,
                            LONG* extraBytes, CallMessages& messages);
    HRESULT ReadAudioUnderLock(LONGLONG start, LONGLONG count, void* buffer, LONGLONG* read,
                               CallMessages& messages);
    // Under m_lock: the format from the channel files, once; false when there is none.
    bool InitAudioFormat();
    // Under m_lock: E_UNEXPECTED once the file has gone.
    bool Detached() const { return m_detached; }

    ChildLink m_link;
    // Serialises reads, format and close; the host calls from several threads.
    std::recursive_mutex m_lock;
    bool m_detached = false;
    DWORD m_threadId = 0;
    LONG m_streamIndex = 0;
    LONG m_pair = 0;
    LONG m_kind = 1;
    LONGLONG m_length = 0;
    int m_channels[2] = {0, 1};
    int64_t m_samplePosition = 0;
    int64_t m_totalSamples = 0;
    int64_t m_dataStart = AudioDataStart;
    // The samples both channel files' sound holds, whatever their headers claim.
    int64_t m_heldSamples = 0;
    std::string m_refusal; // why the pair did not open
    // The stream's own reader of its two channel files.
    std::unique_ptr<CMxfFile> m_sound;
    bool m_formatMade = false;
    WAVEFORMATEX m_format{};
    WAVEFORMATEX m_proposed{};
    std::array<BYTE, ExtraBytes> m_extra{};
};

} // namespace vegas32

// One render of the host's timeline to P2: the output path and the host's streams, and the render
// itself, which cuts the timeline into chunks that each become one clip below 4 GiB.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "MxfSource.h"
#include "hostsdk/ComObject.h"
#include "hostsdk/SfInterfaces.h"
#include "hostsdk/SfReadStreams.h"

class CRenderFileClass;

// Set by a render of an SD format from the host's pixel aspect: the DIF writer's 16:9 flag.
extern std::atomic<int> DifWidescreenFlag;

// One chunk of the export; replaceable so the chunking can be watched without writing clips. The
// default runs RunP2Export (ExportRoad.h).
using ChunkExportFunction = bool (*)(MxfSource& source, const TCHAR* outputPath, VideoIterator* video,
                                     AudioIterator* audio, CCaller* caller, int32_t* frameCounter);
// Installs function (null restores the default); returns the one before.
ChunkExportFunction SetChunkExport(ChunkExportFunction function);

// The frames of one chunk: ((0xFFF00000 / frame bytes) - 5) / 5 x 5; 0 for no frame bytes.
int64_t RenderChunkFrames(int64_t frameBytes);
// Makes every chunk at most frames long (0: as large as a clip may be), so a test can watch a render
// cross chunks without writing gigabytes; returns the limit before.
int64_t SetRenderChunkLimit(int64_t frames);
// The compressed frame size of a DIF FrameFormat code (1 to 10); 0 for any other code.
int32_t DifFrameBytes(int32_t frameFormat);

class CRenderFile final : public ComObject<CRenderFile, ISfRenderFile> {
public:
    // Keeps a copy of the template record (its size from its first field); the class is held.
    CRenderFile(CRenderFileClass* owner, const void* templateRecord);
    // False when the stream collection or the template copy could not be made.
    bool Valid() const { return m_streams != nullptr && (m_hadTemplate == !m_template.empty()); }

    HRESULT GetFileClass(ISfRenderFileClass** out) override;
    HRESULT Reserved4() override { return S_OK; }
    HRESULT Reserved5() override { return S_OK; }
    HRESULT Reserved6() override { return S_OK; }
    HRESULT SetPath(const char16_t* path) override;
    HRESULT GetPath(char16_t* buffer, LONG length) override;
    HRESULT GetStreamCount(LONG* count) override;
    HRESULT Reserved10() override { return S_OK; }
    HRESULT Reserved11() override { return S_OK; }
    HRESULT AddStream(ISfReadStream* stream, LONG index) override;
    HRESULT SetHostObject(IUnknown* host) override;
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    HRESULT Render(IUnknown* progress) override;
    HRESULT Reserved17() override { return S_OK; }
    HRESULT SetupStreamWriters() override;
    HRESULT OpenOutput() override;
    HRESULT CreateStreamList(void** out) override;

private:
    friend ComObject;
    ~CRenderFile();
    HRESULT FindStreams(ISfReadAudioStream** audio, ISfHostVideoStream** video) const;
    int32_t TemplateValue(size_t offset) const;

    CRenderFileClass* m_owner; // held
    std::u16string m_path;
    int m_output = -1; // the output file, once opened
    SfReadStreams* m_streams = nullptr;
    IUnknown* m_host = nullptr; // held
    std::vector<uint8_t> m_template;
    bool m_hadTemplate = false;
};

// The video stream of a read file: the clip's DIF frames decoded through the codec driver, with the
// metadata slate in place of frame 0 or 1, shown to the host at the clip's native rate.
#pragma once

#include <cstdint>

#include "StreamOwner.h"
#include "hostsdk/sf32/SfInterfaces32.h"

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
    CFfpExampleReadVideoStream() = default;
    ~CFfpExampleReadVideoStream();
};

// Closes the process-wide decoder handles (when a read-file class is released to zero).
void CloseDecoders();

} // namespace vegas32

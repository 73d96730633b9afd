// Placeholder until the stream is built: every slot answers E_NOTIMPL.
#include "ReadVideoStream.h"

namespace vegas32 {

HRESULT CFfpExampleReadVideoStream::Open(StreamOwner* /*owner*/, const char* /*path*/, LONG /*streamIndex*/,
                                         LONG /*pair*/, LONG /*kind*/, LONGLONG /*length*/,
                                         CFfpExampleReadVideoStream** /*out*/) {
    return E_NOTIMPL;
}
void CFfpExampleReadVideoStream::Detach() {}
HRESULT CFfpExampleReadVideoStream::ReopenVideoInput(const char* /*path*/, LONG /*streamIndex*/) {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::GetVideoDescription(char16_t* /*text*/, LONG /*length*/, LONG /*kind*/) {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::QueryInterface(REFIID /*iid*/, void** /*out*/) {
    return E_NOTIMPL;
}
ULONG CFfpExampleReadVideoStream::AddRef() {
    return 1;
}
ULONG CFfpExampleReadVideoStream::Release() {
    return 1;
}
HRESULT CFfpExampleReadVideoStream::GetFileClass(sf32::ISfReadFileClass** /*out*/) {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::GetFile(sf32::ISfReadFile** /*out*/) {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::GetFlags(DWORD* /*flags*/) {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::GetStreamKind(LONG* /*kind*/, LONG* /*pair*/, LONG* /*index*/) {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::GetLength(LONGLONG* /*length*/) {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::GetStart(LONGLONG* /*start*/, LONGLONG* /*offset*/) {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::SetThreadId(DWORD /*threadId*/) {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::CloseInput() {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::Reserved11() {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::GetFrameRate(double* /*rate*/) {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::GetFrameCount(LONGLONG* /*count*/) {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::GetFormat(BITMAPINFOHEADER* /*format*/, LONG /*room*/,
                                              LONG* /*formatBytes*/, BYTE* /*record*/, LONG /*recordRoom*/,
                                              LONG* /*recordBytes*/) {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::ReadFrame(LONGLONG /*frame*/, void** /*buffer*/,
                                              const BITMAPINFOHEADER** /*format*/, const BYTE** /*record*/,
                                              LONGLONG* /*position*/, DWORD /*flags*/) {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::ReleaseFrame(void* /*buffer*/) {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::Reserved17() {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::Reserved18() {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::Reserved19() {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::SetScale(double /*scale*/) {
    return E_NOTIMPL;
}
HRESULT CFfpExampleReadVideoStream::GetScale(double* /*scale*/) {
    return E_NOTIMPL;
}
void CFfpExampleReadVideoStream::Destroy() {}
CFfpExampleReadVideoStream::~CFfpExampleReadVideoStream() = default;
void CloseDecoders() {}

} // namespace vegas32

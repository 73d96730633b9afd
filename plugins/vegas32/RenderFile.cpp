/*
 * A render object made by the render class that holds a reference on its class, its own copy of a
 * render template, the output path, the host's audio and video read streams and a progress sink.
 * CreateRenderFile sets the path and attaches the streams before handing the object out. Render
 * then calls WriteRenderFile, which creates the output file empty. When the template asks for
 * audio or video and a matching stream is attached, it shows the user's message and reports the
 * full progress range. The template is freed through the service its holder keeps.
 */
#include "RenderFile.h"

#include <new>

#include "HostText.h"
#include "PluginGlobals.h"
#include "winapi/file.h"
#include "winapi/utf.h"

namespace vegas32 {

namespace {

// The progress range of a render; the whole of it is reported when the render is done.
constexpr LONG ProgressRange = 10000;

// Nulls the pointer after releasing it, so a later Drop, or the destructor, never releases it a
// second time.
template <typename Interface> void Drop(Interface*& held) {
    if (held)
        held->Release();
    held = nullptr;
}

// Keeps the stream's interface iid in held instead of what held kept.
template <typename Interface> HRESULT Keep(sf32::ISfReadStream* stream, const IID& iid, Interface*& held) {
    // The old interface is released only after the query succeeds, so a failed query keeps the
    // stream held before.
    void* out = nullptr;
    const HRESULT hr = stream->QueryInterface(iid, &out);
    if (SUCCEEDED(hr)) {
        Drop(held);
        held = static_cast<Interface*>(out);
    }
    return hr;
}

} // namespace

CFfpExampleRenderFile* CFfpExampleRenderFile::New(CFfpExampleRenderFileClass* renderClass,
                                                  HeldTemplate& renderTemplate) {
    // On allocation failure the caller gets null and its holder keeps the template. Otherwise Swap
    // hands the caller the file's empty holder, so the caller's holder frees nothing when it goes.
    auto* file = new (std::nothrow) CFfpExampleRenderFile(renderClass);
    if (file)
        file->m_template.Swap(renderTemplate);
    return file;
}

CFfpExampleRenderFile::CFfpExampleRenderFile(CFfpExampleRenderFileClass* renderClass)
    : ComObject(1), m_class(renderClass) {
    m_class->AddRef();
}

// The template goes back through the service reference its holder keeps, so freeing it does not
// depend on the class still having a service.
CFfpExampleRenderFile::~CFfpExampleRenderFile() {
    Drop(m_audio);
    Drop(m_video);
    Drop(m_progress);
    m_template.Reset();
    m_class->Release();
}

void CFfpExampleRenderFile::Destroy() {
    delete this;
}

HRESULT CFfpExampleRenderFile::GetFileClass(sf32::ISfRenderFileClass** out) {
    if (!out)
        return E_POINTER;
    // The caller owns the returned reference, hence the AddRef.
    m_class->AddRef();
    *out = m_class;
    return S_OK;
}

HRESULT CFfpExampleRenderFile::ClearFlag() {
    m_flag = false;
    return S_OK;
}

HRESULT CFfpExampleRenderFile::IsFlagClear() {
    // Answers S_OK while the flag is clear, which it is from construction until SetFlag, and
    // S_FALSE once set.
    return m_flag ? S_FALSE : S_OK;
}

HRESULT CFfpExampleRenderFile::SetFlag() {
    m_flag = true;
    return S_OK;
}

HRESULT CFfpExampleRenderFile::SetPath(const char16_t* path) {
    if (!path)
        return E_POINTER;
    std::u16string text(path);
    // Keeps at most MAX_PATH - 1 code units. A 300-unit path keeps its first 259.
    if (text.size() >= MAX_PATH)
        text.resize(MAX_PATH - 1);
    m_path = text;
    return S_OK;
}

HRESULT CFfpExampleRenderFile::GetPath(char16_t* buffer, LONG length) {
    if (!buffer)
        return E_POINTER;
    CopyHostText(buffer, length, m_path);
    return S_OK;
}

HRESULT CFfpExampleRenderFile::GetRenderClass(IUnknown** out) {
    if (!out)
        return E_POINTER;
    m_class->AddRef();
    *out = static_cast<sf32::ISfRenderFileClass*>(m_class);
    return S_OK;
}

HRESULT CFfpExampleRenderFile::GetStreamCount(LONG* count) {
    if (!count)
        return E_POINTER;
    // Counts the streams the template asks for, not the ones attached. Without a template the
    // count is 0.
    const sf32::SfRenderTemplate* t = m_template.Get();
    *count = t ? t->audioCount + t->videoCount : 0;
    return S_OK;
}

HRESULT CFfpExampleRenderFile::Reserved11() {
    return E_NOTIMPL;
}

HRESULT CFfpExampleRenderFile::Reserved12() {
    return E_NOTIMPL;
}

HRESULT CFfpExampleRenderFile::CopyTemplate(sf32::SfRenderTemplate** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!m_template.Get())
        return E_FAIL;
    HeldTemplate copy;
    const HRESULT hr = copy.MakeCopy(m_template.Service(), m_template.Get());
    if (FAILED(hr))
        return hr;
    // The host frees the copy (slot 14).
    *out = copy.Detach();
    return S_OK;
}

HRESULT CFfpExampleRenderFile::FreeTemplate(sf32::SfRenderTemplate* target) {
    // A file made with an empty template has no service of its own, so it uses the class's.
    sf32::ISfTemplateService* service =
        m_template.Service() ? m_template.Service() : m_class->TemplateService();
    if (!service)
        return E_UNEXPECTED;
    return service->FreeTemplate(target);
}

HRESULT CFfpExampleRenderFile::AttachStream(sf32::ISfReadStream* stream, LONG /*index*/) {
    if (!stream)
        return E_POINTER;
    LONG kind = 0, pair = 0, streamIndex = 0;
    HRESULT hr = stream->GetStreamKind(&kind, &pair, &streamIndex);
    if (FAILED(hr))
        return hr;
    // Kind 1 is kept as the audio stream and kind 2 as the video stream. A second stream of the
    // same kind replaces the first, and the index is not used.
    if (kind == 1)
        return Keep(stream, sf32::IID_ISfReadAudioStream, m_audio);
    if (kind == 2)
        return Keep(stream, sf32::IID_ISfReadVideoStream, m_video);
    return E_OUTOFMEMORY;
}

HRESULT CFfpExampleRenderFile::SetProgress(sf32::ISfRenderProgress* progress) {
    // AddRef comes before Drop, so setting the same progress object again never lets its count
    // reach zero.
    if (progress)
        progress->AddRef();
    Drop(m_progress);
    m_progress = progress;
    return S_OK;
}

HRESULT CFfpExampleRenderFile::Render(sf32::ISfRenderProgress* progress) {
    // With no stream attached nothing is written, not even an empty file. A progress argument is
    // used in preference to the one stored by SetProgress.
    if (!m_audio && !m_video)
        return S_OK;
    const HRESULT hr = WriteRenderFile(progress ? progress : m_progress);
    if (FAILED(hr) || !m_progress)
        return hr;
    return S_OK;
}

HRESULT CFfpExampleRenderFile::WriteRenderFile(sf32::ISfRenderProgress* progress) {
    if (progress) {
        progress->SetText(u"Writing file");
        progress->SetRange(ProgressRange);
    }
    // The render makes the file of the name anew, as the host's render target must; only a regular
    // file is opened, so a FIFO or device named as the output never holds the render up.
    const std::string path = winapi::ToUtf8(m_path);
    const winapi::MediaFile output =
        winapi::OpenMediaFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    if (output.descriptor < 0)
        return sf32::SF_E_CANNOTCREATEFILE;
    const sf32::SfRenderTemplate* t = m_template.Get();
    // A kind counts as requested only when its stream is attached and the template asks for at
    // least one such stream.
    const bool audioRequested = m_audio && t && t->audioCount != 0;
    const bool videoRequested = m_video && t && t->videoCount != 0;
    // The descriptor is closed before the request checks so that every return after the open
    // leaves it closed. A render that asks for nothing still leaves the empty file behind.
    const bool closed = winapi::CloseDescriptor(output.descriptor);
    if (!audioRequested && !videoRequested)
        return sf32::SF_E_NOTHINGTORENDER;
    if (!closed)
        return sf32::SF_E_CANNOTCREATEFILE;
    ShowPluginMessage(RenderTargetMessage, CodecCaption);
    if (progress)
        progress->SetPosition(ProgressRange);
    return S_OK;
}

HRESULT CFfpExampleRenderFile::Value18() {
    return 0;
}

HRESULT CFfpExampleRenderFile::Reserved19() {
    return E_NOTIMPL;
}

HRESULT CFfpExampleRenderFile::Reserved20() {
    return E_NOTIMPL;
}

} // namespace vegas32

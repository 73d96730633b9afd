/*
 * Implements the host-side objects a test hands the 32-bit plug-in: a template service that keeps
 * every template it makes in a set of live pointers, a host object that records class ids and
 * passes the template-service identity to its member service, a progress recorder, and stream
 * objects that answer only their kind. Each successful QueryInterface adds a reference and Release
 * takes one away, but none of these objects deletes itself, so the test's scope sets their
 * lifetime. The service knows a template by the address of its head, so each call that takes a
 * template looks it up with Find first and refuses pointers it does not hold. StderrCapture points
 * file descriptor 2 at a file for as long as it lives.
 */
#include "host32_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <type_traits>

#include "test_tools.h"
#include "winapi/utf.h"

namespace vegas32test {

namespace {

// Copies at most N - 1 characters and zero-fills the rest, so the field always ends in a
// terminator; a 70-character name in the 64-wide name field keeps its first 63.
template <size_t N> void SetText(char16_t (&field)[N], const std::u16string& text) {
    const size_t count = std::min(text.size(), N - 1);
    std::copy_n(text.begin(), count, field);
    std::fill(field + count, field + N, u'\0');
}

// Truncates to fit and still returns S_OK: with length 4 and "Default", count is min(7, 3) = 3, so
// the buffer gets "Def" and a terminator; length 1 gives an empty string.
HRESULT CopyOut(const char16_t* text, char16_t* buffer, LONG length) {
    if (!buffer || length < 1)
        return E_INVALIDARG;
    const std::u16string value(text);
    const size_t count = std::min(value.size(), size_t(length - 1));
    std::copy_n(value.begin(), count, buffer);
    buffer[count] = u'\0';
    return S_OK;
}

// First line of every saved store; LoadTemplate refuses a file whose first line differs.
constexpr const char* StoreHeader = "quenlith-test-template 1";

} // namespace

// A null pointer gives an empty string rather than a conversion of nothing.
std::string Narrow(const char16_t* text) {
    return text ? winapi::ToUtf8(text) : std::string();
}

// Templates the plug-in made but never freed are deleted here, so none outlive the service.
HostTemplateService::~HostTemplateService() {
    for (HostTemplate* t : m_live)
        delete t;
}

HRESULT HostTemplateService::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Only IUnknown and the template service identity are answered; every other id leaves *out
    // null.
    if (!(iid == IID_IUnknown || iid == sf32::IID_ISfTemplateService))
        return E_NOINTERFACE;
    *out = static_cast<sf32::ISfTemplateService*>(this);
    AddRef();
    return S_OK;
}

// Linear scan comparing head addresses, so a pointer the service did not make, or one already
// freed and erased, gives null.
HostTemplate* HostTemplateService::Find(const sf32::SfRenderTemplate* source) const {
    for (HostTemplate* t : m_live)
        if (&t->head == source)
            return t;
    return nullptr;
}

// The plug-in only ever sees &t->head; the host's name and description sit after it in the same
// allocation.
HRESULT HostTemplateService::CreateTemplate(const char16_t* name, const char16_t* description,
                                            sf32::SfRenderTemplate** out) {
    if (!out)
        return E_POINTER;
    auto* t = new HostTemplate{};
    // size records the whole host record, not just the head the plug-in reads.
    t->head.size = sizeof(HostTemplate);
    t->head.audioCount = newAudioCount;
    t->head.videoCount = newVideoCount;
    SetText(t->name, name ? name : u"");
    SetText(t->description, description ? description : u"");
    // Registering in m_live is what lets Find, FreeTemplate and the destructor recognise this
    // template later.
    m_live.insert(t);
    *out = &t->head;
    return S_OK;
}

HRESULT HostTemplateService::CopyTemplate(sf32::SfRenderTemplate* target,
                                          const sf32::SfRenderTemplate* source) {
    HostTemplate* to = Find(target);
    const HostTemplate* from = Find(source);
    if (!to || !from)
        return E_INVALIDARG;
    // Copying a template onto itself is a no-op that still succeeds; otherwise head, name and
    // description are all overwritten.
    if (to != from)
        *to = *from;
    return S_OK;
}

HRESULT HostTemplateService::SaveTemplate(void* store, const sf32::SfRenderTemplate* source) {
    const HostTemplate* from = Find(source);
    if (!store || !from)
        return E_INVALIDARG;
    // The store is taken as a UTF-8 file path; an existing file is truncated, and a path that
    // cannot be opened makes file.good() false, giving E_FAIL.
    std::ofstream file(static_cast<const char*>(store), std::ios::trunc);
    file << StoreHeader << "\naudio " << from->head.audioCount << "\nvideo " << from->head.videoCount
         << "\nname " << winapi::ToUtf8(from->name) << "\ndescription " << winapi::ToUtf8(from->description)
         << "\n";
    return file.good() ? S_OK : E_FAIL;
}

HRESULT HostTemplateService::LoadTemplate(void* store, sf32::SfRenderTemplate** out) {
    if (!store || !out)
        return E_INVALIDARG;
    *out = nullptr;
    std::ifstream file(static_cast<const char*>(store));
    std::string header, audio, video, name, description;
    // All five lines must be present, in this order, each with its label; any missing line, wrong
    // header or wrong label fails the whole load before anything is made.
    if (!std::getline(file, header) || header != StoreHeader || !std::getline(file, audio) ||
        !std::getline(file, video) || !std::getline(file, name) || !std::getline(file, description) ||
        audio.rfind("audio ", 0) != 0 || video.rfind("video ", 0) != 0 || name.rfind("name ", 0) != 0 ||
        description.rfind("description ", 0) != 0)
        return E_FAIL;
    sf32::SfRenderTemplate* made = nullptr;
    // substr(5) drops "name " and substr(12) drops "description ", so the line "name Wide" yields
    // the name "Wide".
    CreateTemplate(winapi::ToUtf16(name.substr(5)).c_str(), winapi::ToUtf16(description.substr(12)).c_str(),
                   &made);
    // The counts replace the defaults CreateTemplate gave; strtol reads from after "audio " or
    // "video ", so "audio 2" gives 2.
    made->audioCount = LONG(std::strtol(audio.c_str() + 6, nullptr, 10));
    made->videoCount = LONG(std::strtol(video.c_str() + 6, nullptr, 10));
    *out = made;
    return S_OK;
}

// Erasing before deleting keeps m_live free of dangling pointers, so a second free of the same
// template finds nothing and returns E_INVALIDARG.
HRESULT HostTemplateService::FreeTemplate(sf32::SfRenderTemplate* target) {
    HostTemplate* t = Find(target);
    if (!t)
        return E_INVALIDARG;
    m_live.erase(t);
    delete t;
    return S_OK;
}

HRESULT HostTemplateService::GetTemplateName(const sf32::SfRenderTemplate* source, char16_t* buffer,
                                             LONG length) {
    const HostTemplate* t = Find(source);
    return t ? CopyOut(t->name, buffer, length) : E_INVALIDARG;
}

HRESULT HostTemplateService::GetTemplateDescription(const sf32::SfRenderTemplate* source, char16_t* buffer,
                                                    LONG length) {
    const HostTemplate* t = Find(source);
    return t ? CopyOut(t->description, buffer, length) : E_INVALIDARG;
}

HRESULT HostObject::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The template service's own QueryInterface answers, so its reference count rises, not the
    // host object's.
    if (iid == sf32::IID_ISfTemplateService)
        return m_templates.QueryInterface(iid, out);
    if (!(iid == IID_IUnknown))
        return E_NOINTERFACE;
    *out = static_cast<sf32::ISfHostObject*>(this);
    AddRef();
    return S_OK;
}

HRESULT HostObject::UseReadClass(REFCLSID clsid) {
    readClasses.push_back(clsid);
    return S_OK;
}

HRESULT HostObject::UseRenderClass(REFCLSID clsid) {
    renderClasses.push_back(clsid);
    return S_OK;
}

// Answers only IUnknown under its own interface.
HRESULT HostProgress::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown))
        return E_NOINTERFACE;
    *out = static_cast<sf32::ISfRenderProgress*>(this);
    AddRef();
    return S_OK;
}

HRESULT HostProgress::SetText(const char16_t* text) {
    texts.push_back(Narrow(text));
    return S_OK;
}

HRESULT HostProgress::SetRange(LONG value) {
    range = value;
    return S_OK;
}

HRESULT HostProgress::SetPosition(LONG value) {
    position = value;
    return S_OK;
}

template <typename Interface> HRESULT HostStreamBase<Interface>::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Chosen at compile time from Interface: an audio stream answers the audio identity and
    // refuses the video one, and the reverse for a video stream.
    const bool own = std::is_same_v<Interface, sf32::ISfReadAudioStream>
                         ? iid == sf32::IID_ISfReadAudioStream
                         : iid == sf32::IID_ISfReadVideoStream;
    if (!(iid == IID_IUnknown || iid == sf32::IID_ISfReadStream || own))
        return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
}

template <typename Interface>
HRESULT HostStreamBase<Interface>::GetStreamKind(LONG* kind, LONG* pair, LONG* index) {
    // pair and index are always 0; only kind comes from the constructor.
    if (!kind || !pair || !index)
        return E_POINTER;
    *kind = m_kind;
    *pair = 0;
    *index = 0;
    return S_OK;
}

// The out-of-line members of HostStreamBase are defined only in this file, so both instantiations
// the header's stream classes use are emitted here.
template class HostStreamBase<sf32::ISfReadAudioStream>;
template class HostStreamBase<sf32::ISfReadVideoStream>;

StderrCapture::StderrCapture() {
    // Flushes text already buffered so it reaches the old target, not the capture file.
    std::fflush(stderr);
    m_saved = dup(2);
    // If the file cannot be opened, descriptor 2 is left as it was and Text reads nothing.
    FILE* file = std::fopen(m_folder.File("stderr").c_str(), "w");
    if (file) {
        dup2(fileno(file), 2);
        // Closing the FILE is harmless: descriptor 2 now refers to the same open file and keeps it
        // open.
        std::fclose(file);
    }
}

StderrCapture::~StderrCapture() {
    // Flushes captured text into the file before descriptor 2 is pointed back at the saved
    // original.
    std::fflush(stderr);
    if (m_saved >= 0) {
        dup2(m_saved, 2);
        close(m_saved);
    }
}

std::string StderrCapture::Text() const {
    // Pending stderr output must be flushed first or the file would miss it.
    std::fflush(stderr);
    std::ifstream file(m_folder.File("stderr"));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace vegas32test

/*
 * Answers the host's four-character metadata tags for one read file. The two time tags come from
 * the file's ClipTimes, and other tags go through MetaTagList to a clip XML element name and then
 * to ClipValue. References are counted in m_link, which shares the object's lifetime with the
 * file. Every query holds m_lock, so a query in progress finishes before Detach clears m_file.
 */
#include "ReadMeta.h"

#include <string>

#include "ReadFile.h"
#include "HostText.h"

namespace vegas32 {

namespace {

struct MetaTagRow {
    DWORD tag;
    const char* element;
};

// clang-format off
constexpr MetaTagRow MetaTagList[] = {
    {MetaTag("IART"), "Shooter"},      {MetaTag("ICMT"), "ProgramName"}, {MetaTag("ICRD"), "StartDate"},
    {MetaTag("INAM"), "UserClipName"}, {MetaTag("ISFT"), "ProgramName"}, {MetaTag("ISRC"), "DataSource"},
    {MetaTag("TAPE"), "UserClipName"}, {MetaTag("CMNT"), "CreationDate"},
};
// clang-format on

} // namespace

// First match wins; INAM and TAPE both read UserClipName, and ICMT and ISFT both read ProgramName,
// so each pair answers the same text.
const char* MetaTagElement(DWORD tag) {
    for (const MetaTagRow& row : MetaTagList)
        if (row.tag == tag)
            return row.element;
    return nullptr;
}

CFfpExampleReadMeta::CFfpExampleReadMeta(CFfpExampleReadFile* file) : m_file(file), m_link(file) {}

void CFfpExampleReadMeta::Detach() {
    bool freeNow = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        freeNow = m_link.Detach();
        m_file = nullptr;
    }
    // The delete waits until the lock_guard has let go of m_lock, because the mutex is part of the
    // object being freed.
    if (freeNow)
        delete this;
}

HRESULT CFfpExampleReadMeta::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == sf32::IID_ISfReadMeta))
        return E_NOINTERFACE;
    *out = static_cast<sf32::ISfReadMeta*>(this);
    AddRef();
    return S_OK;
}

ULONG CFfpExampleReadMeta::AddRef() {
    return m_link.AddRef();
}

ULONG CFfpExampleReadMeta::Release() {
    bool freeNow = false;
    // m_link decides when the count reaching zero frees the object; the delete happens here,
    // outside m_link.
    const ULONG left = m_link.Release(freeNow);
    if (freeNow)
        delete this;
    return left;
}

HRESULT CFfpExampleReadMeta::Reserved3() {
    return E_NOTIMPL;
}

HRESULT CFfpExampleReadMeta::Reserved4() {
    return E_NOTIMPL;
}

HRESULT CFfpExampleReadMeta::Reserved5() {
    return E_NOTIMPL;
}

HRESULT CFfpExampleReadMeta::GetMetaString(DWORD tag, char16_t* buffer, LONG length) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_file)
        return E_UNEXPECTED;
    std::string text;
    if (tag == MetaTag("TCOD") || tag == MetaTag("TCDO")) {
        int64_t start = 0, end = 0;
        m_file->ClipTimes(start, end);
        // In 100 ns units, as decimal text: a start of 36036000000 is copied as "36036000000".
        text = std::to_string(tag == MetaTag("TCOD") ? start : end);
    } else if (const char* element = MetaTagElement(tag)) {
        text = m_file->ClipValue(element);
    } else {
        // The buffer is left untouched for an unknown tag.
        return sf32::SF_E_UNKNOWNMETATAG;
    }
    CopyHostText(buffer, length, text);
    return S_OK;
}

HRESULT CFfpExampleReadMeta::Reserved7() {
    return sf32::SF_E_NOMETADATA;
}

void CFfpExampleReadMeta::Destroy() {
    // The file frees the object (Detach); a host that destroys it outright while the file still
    // holds it would leave the file a dangling pointer, so only a detached object goes here.
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_file)
        return;
    // Unlocked first, because deleting the object destroys m_lock.
    lock.unlock();
    delete this;
}

} // namespace vegas32

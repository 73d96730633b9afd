/*
 * A reference-counted file object that keeps its path and a counted reference to its class object;
 * most content queries answer E_NOTIMPL, and it never reports itself open.
 */
#include "ReadFile.h"

#include <cstring>

#include "FileClassCommon.h"

CReadFile::CReadFile(ISfReadFileClass* owner) : m_owner(owner) {
    if (m_owner)
        m_owner->AddRef();
}

CReadFile::~CReadFile() {
    if (m_owner)
        m_owner->Release();
}

HRESULT CReadFile::CreateStreams() {
    return S_OK;
}

HRESULT CReadFile::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    // Only these two interfaces are served; the reference added here is the one the caller must
    // release.
    if (iid == IID_ISfReadFile || iid == IID_IUnknown) {
        *out = static_cast<ISfReadFile*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CReadFile::AddRef() {
    return ++m_refCount;
}

ULONG CReadFile::Release() {
    // The decremented value is kept in a local because no member may be read after delete this.
    const ULONG left = --m_refCount;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CReadFile::GetFileClass(ISfReadFileClass** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // Without an owner there is no class object to hand back, and *out stays null.
    if (!m_owner)
        return E_FAIL;
    // The caller releases what it is given.
    return m_owner->QueryInterface(IID_ISfReadFileClass, reinterpret_cast<void**>(out));
}

HRESULT CReadFile::GetFileInfoText(char16_t*, LONG, LONG) {
    return E_NOTIMPL;
}

HRESULT CReadFile::GetStreamText(char16_t*, LONG, LONG, LONG) {
    return E_NOTIMPL;
}

HRESULT CReadFile::GetFileValue(void*, LONG, LONG) {
    return E_NOTIMPL;
}

HRESULT CReadFile::GetStreamInfo(void*, LONG, LONG, LONG) {
    return E_NOTIMPL;
}

HRESULT CReadFile::Duplicate(ISfReadFile**) {
    return E_NOTIMPL;
}

HRESULT CReadFile::Close() {
    return S_OK;
}

HRESULT CReadFile::IsOpen() {
    // S_FALSE because Open answers E_NOTIMPL, so no file ever becomes open.
    return S_FALSE;
}

HRESULT CReadFile::Open() {
    return E_NOTIMPL;
}

HRESULT CReadFile::SetPath(const char16_t* path) {
    // A null path is stored as the empty string rather than rejected.
    m_path = path ? path : u"";
    return S_OK;
}

HRESULT CReadFile::GetPath(char16_t* buffer, LONG length) {
    // The buffer must hold the path and its terminator: a 10-character path needs a length of at
    // least 11, and a shorter buffer is left untouched.
    if (!buffer || length <= 0 || m_path.size() >= size_t(length))
        return E_FAIL;
    std::memcpy(buffer, m_path.c_str(), (m_path.size() + 1) * sizeof(char16_t));
    return S_OK;
}

HRESULT CReadFile::GetDuration(LONGLONG*) {
    return E_NOTIMPL;
}

HRESULT CReadFile::GetStreamCount(LONG*) {
    return E_NOTIMPL;
}

HRESULT CReadFile::GetCapabilities(DWORD* value) {
    return WriteValue(value, 3);
}

HRESULT CReadFile::GetStreamFormats(void*, LONG, LONG) {
    return E_NOTIMPL;
}

HRESULT CReadFile::GetStreamKind(LONG, LONG*, LONG*) {
    return E_NOTIMPL;
}

HRESULT CReadFile::GetStreamNumber(LONG, LONG*) {
    return E_NOTIMPL;
}

HRESULT CReadFile::GetStream(void**, DWORD, LONG) {
    return E_NOTIMPL;
}

HRESULT CReadFile::Reserved21() {
    return S_OK;
}

HRESULT CReadFile::GetMeta(ISfReadMeta**) {
    return E_NOTIMPL;
}

HRESULT CReadFile::Reserved23() {
    return E_NOTIMPL;
}

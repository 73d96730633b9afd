/*
 * Implements the read-file class object the host asks about a file type: its identity, names and
 * capability flags, whether a path or buffer is a clip, and making read files. NewReadFileClass
 * makes the object with a count of 0 and hands it out through QueryInterface, which takes the
 * first reference. The host object from SetHostObject stays referenced until the class is
 * destroyed. At that point the process-wide decoders are closed as well. CreateReadFile sets the
 * new file's path and, when asked, opens it before handing it over.
 */
#include "ReadFileClass.h"

#include <cstring>
#include <new>

#include "PluginGlobals.h"
#include "ReadFile.h"
#include "HostText.h"
#include "ReadVideoStream.h"
#include "winapi/file.h"
#include "winapi/sync.h"
#include "winapi/utf.h"

namespace vegas32 {

HRESULT NewReadFileClass(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* readClass = new (std::nothrow) CFfpExampleReadFileClass();
    if (!readClass)
        return E_OUTOFMEMORY;
    // QueryInterface takes the only reference, so on failure the count is still 0 and Destroy
    // deletes the object directly rather than through Release.
    const HRESULT hr = readClass->QueryInterface(iid, out);
    if (FAILED(hr))
        readClass->Destroy();
    return hr;
}

CFfpExampleReadFileClass::CFfpExampleReadFileClass() {
    DWORD flags = ReadCapabilityFlags.load();
    // compare_exchange_weak reloads flags when it fails, so the loop retries on the current value
    // and keeps any bits another thread changed meanwhile.
    while (!ReadCapabilityFlags.compare_exchange_weak(flags, (flags & ~DWORD(8)) | DWORD(7))) {
    }
}

CFfpExampleReadFileClass::~CFfpExampleReadFileClass() {
    if (m_host)
        m_host->Release();
    // Closing starts a new decoder generation, so a stream that had begun a decoder starts one
    // again on its next decode.
    CloseDecoders();
}

HRESULT CFfpExampleReadFileClass::SetProperty(LONG value) {
    m_property = value;
    return S_OK;
}

HRESULT CFfpExampleReadFileClass::GetProperty(LONG* value) {
    if (!value)
        return E_POINTER;
    *value = m_property;
    return S_OK;
}

HRESULT CFfpExampleReadFileClass::SetHostObject(sf32::ISfHostObject* host) {
    HoldReference(m_host, host);
    return S_OK;
}

HRESULT CFfpExampleReadFileClass::GetClassId(CLSID* clsid) {
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_QuenlithReadFileClass;
    return S_OK;
}

HRESULT CFfpExampleReadFileClass::GetFileType(LONG* type) {
    if (!type)
        return E_POINTER;
    *type = PluginFileType;
    return S_OK;
}

HRESULT CFfpExampleReadFileClass::GetCapabilities(DWORD* flags) {
    if (!flags)
        return E_POINTER;
    *flags = ReadCapabilityFlags.load();
    return S_OK;
}

HRESULT CFfpExampleReadFileClass::PairRenderClass() {
    // E_FAIL until SetHostObject has given a host.
    if (!m_host)
        return E_FAIL;
    return static_cast<sf32::ISfHostObject*>(m_host)->UseRenderClass(CLSID_QuenlithRenderFileClass);
}

HRESULT CFfpExampleReadFileClass::GetNames(char16_t* name, LONG nameLength, char16_t* extensions,
                                           LONG extensionsLength, char16_t* description,
                                           LONG descriptionLength) {
    CopyHostText(name, nameLength, "Quenlith MXF File");
    CopyHostText(extensions, extensionsLength, "*.mxf");
    CopyHostText(description, descriptionLength, "Quenlith MXF File");
    return S_OK;
}

HRESULT CFfpExampleReadFileClass::IsMyBuffer(const BYTE* buffer, LONG length) {
    // A null buffer or fewer bytes than MxfHeaderKey fails on length; otherwise every byte of the
    // key must match.
    return buffer && length >= LONG(sizeof MxfHeaderKey) &&
                   std::memcmp(buffer, MxfHeaderKey, sizeof MxfHeaderKey) == 0
               ? S_OK
               : E_FAIL;
}

HRESULT CFfpExampleReadFileClass::IsMyFile(const char16_t* path) {
    if (!path)
        return E_FAIL;
    const winapi::UniqueFd file(
        winapi::OpenMediaFile(winapi::ToUtf8(path).c_str(), GENERIC_READ, OPEN_EXISTING).descriptor);
    if (!file)
        return E_FAIL;
    BYTE key[sizeof MxfHeaderKey] = {};
    // ReadUpTo may return fewer bytes than the key holds; IsMyBuffer then refuses the file by its
    // length.
    const size_t got = winapi::ReadUpTo(file.Get(), key, sizeof key);
    return IsMyBuffer(key, LONG(got));
}

HRESULT CFfpExampleReadFileClass::CreateReadFile(sf32::ISfReadFile** out, HANDLE file, const char16_t* path,
                                                 BOOL open) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* readFile = new (std::nothrow) CFfpExampleReadFile(this);
    if (!readFile)
        return E_OUTOFMEMORY;
    // This is the reference handed out through out; on failure Release takes the count back to 0.
    readFile->AddRef();
    // The file is opened by path; the host's own handle to it is not kept.
    if (file)
        CloseHandle(file);
    HRESULT hr = readFile->SetPath(path);
    // With open FALSE the file is returned closed, with only its path set.
    if (SUCCEEDED(hr) && open)
        hr = readFile->Open();
    if (FAILED(hr)) {
        readFile->Release();
        return hr;
    }
    *out = readFile;
    return S_OK;
}

HRESULT CFfpExampleReadFileClass::Reserved14() {
    return E_NOTIMPL;
}

void CFfpExampleReadFileClass::Destroy() {
    delete this;
}

} // namespace vegas32

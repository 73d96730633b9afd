/*
 * The class object the host asks to recognise and open clips. It checks a buffer, or a file's
 * first 16 bytes, for an MXF header partition key, and makes CReadFile objects that it hands out
 * holding one reference. Constructing it starts the tray program and both decoding engines and
 * samples the ten-bit registry setting that every later Open reads.
 */
#include "ReadFileClass.h"

#include <new>

#include "ClassFactory.h"
#include "Engine.h"
#include "MxfRecognition.h"
#include "OrvChar.h"
#include "PluginGlobals.h"
#include "ReadFile.h"
#include "RegistryValues.h"
#include "TrayProgram.h"
#include "winapi/file.h"
#include "winapi/msgbox.h"

CReadFileClass::CReadFileClass() {
    EnsureTrayProgram();
    StartHDEngine();
    StartDV50Engine();
    Yuv10BitOutput = RegReadInt(_T("Yuv10BitMode")) != 0;
}

HRESULT CReadFileClass::CreateRenderFileClass(ISfRenderFileClass** out) {
    return MakeRenderFileClass(HostObject(), out);
}

HRESULT CReadFileClass::RecognizesBuffer(const BYTE* buffer, DWORD length) {
    return IsMxfHeaderPartition(buffer, length) ? S_OK : E_FAIL;
}

HRESULT CReadFileClass::RecognizesFile(const char16_t* path) {
    if (!path)
        return E_FAIL;
    const winapi::UniqueFd file(
        winapi::OpenMediaFile(OrvToUtf8(path).c_str(), GENERIC_READ, OPEN_EXISTING).descriptor);
    if (!file)
        return E_FAIL;
    uint8_t key[16];
    // A file that does not open, or yields fewer than 16 bytes, is not recognised.
    const size_t got = winapi::ReadUpTo(file.Get(), key, sizeof(key));
    return got == sizeof(key) && IsMxfHeaderPartition(key, got) ? S_OK : E_FAIL;
}

HRESULT CReadFileClass::Reserved14() {
    return NotImplemented();
}

HRESULT CReadFileClass::CreateAndOpen(const char16_t* path, DWORD flags, ISfReadFile** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ISfReadFile* file = nullptr;
    HRESULT hr = CreateReadFile(&file);
    if (FAILED(hr))
        return hr;
    hr = file->SetPath(path);
    // The file is opened only when flag 1 is set; otherwise it comes back with just its path. On
    // any failure the file's one reference is dropped and *out stays null.
    if (SUCCEEDED(hr) && (flags & 1) != 0)
        hr = file->Open();
    if (FAILED(hr)) {
        file->Release();
        return hr;
    }
    *out = file;
    return hr;
}

HRESULT CReadFileClass::Reserved16() {
    return S_OK;
}

HRESULT CReadFileClass::About(HWND window) {
    return MessageBoxW(window, u"Orvane Quenlith Vegas Plugin", u"About", MB_OK) != 0 ? S_OK : E_FAIL;
}

HRESULT CReadFileClass::Reserved18() {
    return NotImplemented();
}

HRESULT CReadFileClass::CreateReadFile(ISfReadFile** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // The new file's count starts at 0, so the AddRef gives the caller its reference and the
    // Release on failure frees it.
    auto* file = new (std::nothrow) CReadFile(this);
    if (!file)
        return E_OUTOFMEMORY;
    file->AddRef();
    const HRESULT hr = file->CreateStreams();
    if (FAILED(hr)) {
        file->Release();
        return hr;
    }
    *out = file;
    return S_OK;
}

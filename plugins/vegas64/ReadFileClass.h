// The read-side class object: recognises P2 MXF files and makes the opened file objects.
#pragma once

#include "FileClassCommon.h"

class CReadFileClass final : public ISfReadFileClass, public FileClassCommon {
public:
    // Makes sure the tray program runs, starts both halves of the codec engine and takes the 10-bit
    // output choice from the settings. The count starts at 0: the first QueryInterface takes it.
    CReadFileClass();

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT SetProperty(LONG value) override;
    HRESULT GetProperty(LONG* value) override;
    HRESULT SetHostObject(IUnknown* host) override;
    HRESULT GetHostService(void** service) override;
    HRESULT GetClassId(CLSID* clsid) override;
    HRESULT GetCapabilities(DWORD* value) override;
    HRESULT GetFlags(DWORD* value) override;
    HRESULT CreateRenderFileClass(ISfRenderFileClass** out) override;
    HRESULT GetStrings(UINT count, const DWORD* ids, BSTR* strings) override;
    HRESULT RecognizesBuffer(const BYTE* buffer, DWORD length) override;
    HRESULT RecognizesFile(const char16_t* path) override;
    HRESULT Reserved14() override;
    HRESULT CreateAndOpen(const char16_t* path, DWORD flags, ISfReadFile** out) override;
    HRESULT Reserved16() override;
    HRESULT About(HWND window) override;
    HRESULT Reserved18() override;
    HRESULT CreateReadFile(ISfReadFile** out) override;

private:
    ~CReadFileClass() = default;
};

// The class objects' shared "not implemented" body, also the module's register entries.
HRESULT NotImplemented();

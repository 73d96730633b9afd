// The read-side class object: recognises P2 MXF files and makes the opened file objects.
#pragma once

#include "PluginGlobals.h"
#include "PluginStrings.h"
#include "hostsdk/SfFileClassObject.h"

class CReadFileClass final : public SfFileClassObject<CReadFileClass, ISfReadFileClass> {
public:
    static constexpr CLSID ClassId = CLSID_QuenlithReadFileClass;
    static constexpr DWORD Capabilities = 3;
    static constexpr DWORD Flags = 0;
    static BSTR String(DWORD id) { return GetPluginString(id); }

    // Makes sure the tray program runs, starts both halves of the codec engine and takes the 10-bit
    // output choice from the settings. The count starts at 0: the first QueryInterface takes it.
    CReadFileClass();

    HRESULT CreateRenderFileClass(ISfRenderFileClass** out) override;
    HRESULT RecognizesBuffer(const BYTE* buffer, DWORD length) override;
    HRESULT RecognizesFile(const char16_t* path) override;
    HRESULT Reserved14() override;
    HRESULT CreateAndOpen(const char16_t* path, DWORD flags, ISfReadFile** out) override;
    HRESULT Reserved16() override;
    HRESULT About(HWND window) override;
    HRESULT Reserved18() override;
    HRESULT CreateReadFile(ISfReadFile** out) override;

private:
    friend ComObject;
    ~CReadFileClass() = default;
};

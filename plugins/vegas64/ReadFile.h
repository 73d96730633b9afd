// An opened P2 MXF clip as the host sees it. So far it keeps its path and its class object; opening
// the clip, its streams and its metadata are not built yet, and those slots answer E_NOTIMPL.
#pragma once

#include <atomic>
#include <string>

#include "hostsdk/SfInterfaces.h"

class CReadFile final : public ISfReadFile {
public:
    // Holds a reference to its class object, so that the object it hands back through slot 3 lives
    // as long as the file. The count starts at 0.
    explicit CReadFile(ISfReadFileClass* owner);

    // Makes the file's streams (none yet).
    HRESULT CreateStreams();

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetFileClass(ISfReadFileClass** out) override;
    HRESULT GetFileInfoText(char16_t* buffer, LONG length, LONG type) override;
    HRESULT GetStreamText(char16_t* buffer, LONG length, LONG stream, LONG type) override;
    HRESULT GetFileValue(void* buffer, LONG length, LONG type) override;
    HRESULT GetStreamInfo(void* buffer, LONG length, LONG stream, LONG type) override;
    HRESULT Duplicate(ISfReadFile** out) override;
    HRESULT Close() override;
    HRESULT IsOpen() override;
    HRESULT Open() override;
    HRESULT SetPath(const char16_t* path) override;
    HRESULT GetPath(char16_t* buffer, LONG length) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStreamCount(LONG* count) override;
    HRESULT GetCapabilities(DWORD* value) override;
    HRESULT GetStreamFormats(void* records, LONG first, LONG count) override;
    HRESULT GetStreamKind(LONG stream, LONG* kind, LONG* number) override;
    HRESULT GetStreamNumber(LONG stream, LONG* number) override;
    HRESULT GetStream(void** out, DWORD flags, LONG stream) override;
    HRESULT Reserved21() override;
    HRESULT GetMeta(ISfReadMeta** out) override;
    HRESULT Reserved23() override;

private:
    ~CReadFile();

    std::atomic<ULONG> m_refCount{0};
    ISfReadFileClass* m_owner;
    std::u16string m_path;
};

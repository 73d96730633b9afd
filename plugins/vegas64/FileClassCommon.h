// What the read and the render class objects share: their reference count, the integer property the
// host sets and reads, and the host object they keep.
#pragma once

#include <atomic>

#include "hostsdk/SfInterfaces.h"

class FileClassCommon {
public:
    FileClassCommon() = default;
    FileClassCommon(const FileClassCommon&) = delete;
    FileClassCommon& operator=(const FileClassCommon&) = delete;

    ULONG AddRefCommon() { return ++m_refCount; }
    // The count after the release; at zero the held host object has been given back and the caller
    // deletes itself.
    ULONG ReleaseCommon();
    HRESULT SetPropertyCommon(LONG value);
    HRESULT GetPropertyCommon(LONG* value);
    HRESULT SetHostObjectCommon(IUnknown* host);
    HRESULT GetHostServiceCommon(void** service);
    HRESULT GetStringsCommon(UINT count, const DWORD* ids, BSTR* strings);
    IUnknown* HostObject() const { return m_host; }

protected:
    ~FileClassCommon();

private:
    std::atomic<ULONG> m_refCount{0};
    LONG m_property = -1;
    IUnknown* m_host = nullptr; // held with a reference
};

// Slots that write a fixed value.
HRESULT WriteValue(DWORD* out, DWORD value);

// The plug-in information object: tells the host the one file-format entry this module provides.
#pragma once

#include <atomic>

#include "hostsdk/SfInterfaces.h"

class UnsharedFIOPluginInfo final : public ISfUnsharedFIOPluginInfo {
public:
    UnsharedFIOPluginInfo() = default; // the count starts at 0

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Initialize() override;
    HRESULT GetEntryCount(LONG* count) override;
    HRESULT GetEntry(LONG index, CLSID* clsid, char16_t* name, LONG nameLength, LONG* access,
                     LONG* streamType, LONG* value3, LONG* value4, LONG* value5, LONG* value6, void* reserved,
                     LONG* value7) override;

private:
    ~UnsharedFIOPluginInfo() = default;
    std::atomic<ULONG> m_refCount{0};
};

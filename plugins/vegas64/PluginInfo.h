// The plug-in information object: tells the host the one file-format entry this module provides.
#pragma once

#include "hostsdk/ComObject.h"
#include "hostsdk/SfInterfaces.h"

class UnsharedFIOPluginInfo final : public ComObject<UnsharedFIOPluginInfo, ISfUnsharedFIOPluginInfo> {
public:
    UnsharedFIOPluginInfo() = default; // the count starts at 0

    HRESULT Initialize() override;
    HRESULT GetEntryCount(LONG* count) override;
    HRESULT GetEntry(LONG index, CLSID* clsid, char16_t* name, LONG nameLength, LONG* access,
                     LONG* streamType, LONG* value3, LONG* value4, LONG* value5, LONG* value6, void* reserved,
                     LONG* value7) override;

private:
    friend ComObject;
    ~UnsharedFIOPluginInfo() = default;
};

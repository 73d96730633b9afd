/*
 * Answers the host's questions about the one file-format entry this module registers, all taken
 * from a single constant entry; GetEntry fills only the fields the host passes pointers for.
 */
#include "PluginInfo.h"

#include "PluginGlobals.h"

namespace {
struct PluginEntry {
    CLSID clsid;
    const char16_t* name;
    // The seven numbers GetEntry hands out, in the order access, stream type, then value3 to
    // value7.
    LONG values[7];
};
// The access value and stream type are those the 32-bit plug-in registers.
constexpr PluginEntry TheEntry = {
    CLSID_QuenlithPlugin, u"Sony File Format SDK Example", {48, 3, -1, -1, -1, -1, 1}};
} // namespace

HRESULT UnsharedFIOPluginInfo::Initialize() {
    return S_OK;
}

HRESULT UnsharedFIOPluginInfo::GetEntryCount(LONG* count) {
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT UnsharedFIOPluginInfo::GetEntry(LONG index, CLSID* clsid, char16_t* name, LONG nameLength,
                                        LONG* access, LONG* streamType, LONG* value3, LONG* value4,
                                        LONG* value5, LONG* value6, void* /*reserved*/, LONG* value7) {
    if (index != 0)
        return E_INVALIDARG;
    if (clsid)
        *clsid = TheEntry.clsid;
    if (name && nameLength > 0) {
        LONG i = 0;
        // Copies at most nameLength - 1 characters and always ends with a 0, so a buffer of 8 gets
        // seven characters and the terminator.
        for (; i < nameLength - 1 && TheEntry.name[i]; ++i)
            name[i] = TheEntry.name[i];
        name[i] = 0;
    }
    LONG* outs[7] = {access, streamType, value3, value4, value5, value6, value7};
    for (int i = 0; i < 7; ++i)
        if (outs[i])
            *outs[i] = TheEntry.values[i];
    return S_OK;
}

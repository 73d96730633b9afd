/*
 * Maps the host's text ids to fixed strings, each answer a fresh copy made by SysAllocString.
 */
#include "PluginStrings.h"

namespace {
struct PluginString {
    DWORD id;
    const char16_t* text;
};

// clang-format off
constexpr PluginString PluginStrings[] = {
    {1, u"MXF"},
    {2, u"P2 Card Image Format"},
    {3, u""},
    {4, u"*.mxf"},
    {5, u"P2 Card Image Format"},
    {6, u"Quenlith Apex"},
    {7, u"Copyright (c) Orvane. All rights reserved."},
    {8, u"https://www.orvane.com"},
    {9, u"contact Orvane"},
};
// clang-format on
} // namespace

BSTR GetPluginString(DWORD id) {
    // A linear search over a small table whose ids are unique, so the first match is the only one.
    for (const PluginString& s : PluginStrings)
        if (s.id == id)
            return SysAllocString(s.text);
    return nullptr;
}

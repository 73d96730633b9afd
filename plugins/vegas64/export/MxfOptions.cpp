/*
 * Registers the P2 export's options as named text values with their defaults, and reads them back
 * either as a flag, where any value but a lone "0" counts as set, or as the raw text of
 * DesiredFrameSize.
 */
#include "MxfOptions.h"

#include "OrvChar.h"

MxfOptions::MxfOptions() {
    // clang-format off
    AddDefault(_T("AddPulldown"), _T("0"));
    AddDefault(_T("RemovePulldown"), _T("0"));
    AddDefault(_T("Rotation"), _T("0"));
    AddDefault(_T("ShowFrames"), _T("0"));
    AddDefault(_T("DesiredFrameRate"), _T("23.976"));
    AddDefault(_T("DesiredFrameSize"), _T("no conversion"));
    AddDefault(_T("FrameScale"), _T("Half size"));
    AddDefault(_T("CardSize"), _T("16"));
    AddDefault(_T("DestinationFolder"), _T("C:\\quenlithFiles"));
    AddDefault(_T("ReduceNoise"), _T("0"));
    AddDefault(_T("Add32"), _T("0"));
    AddDefault(_T("AddAdvanced"), _T("0"));
    AddDefault(_T("Remove32"), _T("0"));
    AddDefault(_T("RemoveAdvanced"), _T("0"));
    // Of the options that start at 0 or 1, only ShowUpdates starts at 1, so GetFlag gives true for
    // it and false for the rest.
    AddDefault(_T("ShowUpdates"), _T("1"));
    AddDefault(_T("BreadCrumbs"), _T("0"));
    // clang-format on
}

bool MxfOptions::GetFlag(const TCHAR* name) {
    const ORVString* value = Find(name);
    if (!value)
        return false;
    const TCHAR* text = value->GetText();
    return !(text[0] == _T('0') && text[1] == 0);
}

ORVString MxfOptions::GetDesiredFrameSize() {
    return GetString(_T("DesiredFrameSize"));
}

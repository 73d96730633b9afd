// Tooltips of a dialog page: the texts by control id, and the tooltip window made for each control.
#pragma once

#include <map>

#include "ORVString.h"
#include "OrvChar.h"
#include "winapi/window.h"

// The text a tooltip asks its window for when it shows, in the build's character width.
#ifndef LPSTR_TEXTCALLBACK
#ifdef ORV_WIDE
#define LPSTR_TEXTCALLBACK LPSTR_TEXTCALLBACKW
#else
#define LPSTR_TEXTCALLBACK LPSTR_TEXTCALLBACKA
#endif
#endif

class ORVTools {
public:
    // maxTipWidth in pixels; 0 means the page shows no tooltips (the option pages use 300).
    explicit ORVTools(int maxTipWidth);

    // Keeps the text under the id (replacing an earlier one), then gives the control its tooltip:
    // with the text, or with callback set, with the marker that has the text asked for at display
    // time. A missing window or id is logged and gets no tooltip.
    void Add(HWND dialog, int id, const TCHAR* text, bool callback);
    // The text kept under the id, or null.
    const TCHAR* GetText(int id) const;

    int GetMaxTipWidth() const { return m_maxTipWidth; }
    void SetMaxTipWidth(int width) { m_maxTipWidth = width; }

private:
    std::map<int, ORVString> m_tips;
    int m_maxTipWidth;
};

// Makes one always-shown tooltip window owned by the dialog for its control id and adds the control
// as its one tool (text or LPSTR_TEXTCALLBACK). Answers 1, or 0 when the id, the window, the text,
// the control or the tooltip window is missing.
int CreateToolTip(HWND dialog, HINSTANCE instance, int id, const TCHAR* text);

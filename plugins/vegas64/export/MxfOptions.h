// The P2 export's named options with their defaults. Nothing loads or saves them: every export runs
// with the defaults.
#pragma once

#include "ORVString.h"
#include "Preferences.h"

class MxfOptions : public Preferences {
public:
    MxfOptions();

    // True when the value is not the text "0" (compared over two characters, so an empty value or
    // "00" is true); false when the name is missing.
    bool GetFlag(const TCHAR* name);
    // The DesiredFrameSize value, or an empty text when it is missing.
    ORVString GetDesiredFrameSize();
};

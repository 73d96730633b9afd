// What the foundation tests share: a TCHAR text (narrow or wide, by the build) in UTF-8, for
// comparisons and failure messages; a missing string as "<none>".
#pragma once

#include <string>

#include "ORVString.h"
#include "OrvChar.h"

inline std::string U8(const TCHAR* text) {
    return OrvToUtf8(text);
}

inline std::string U8(const ORVString* s) {
    return s ? OrvToUtf8(s->GetText()) : "<none>";
}

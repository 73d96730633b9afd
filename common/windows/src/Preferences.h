// Named string values with typed accessors, filled with defaults and optionally from a text file of
// "name = value" lines. Every operation takes the object's own lock, so one object can be shared
// by threads (the codec's frame thread and its dialog).
#pragma once

#include <mutex>

#include "ORVString.h"
#include "OrvChar.h"
#include "OrvMap.h"

class Preferences {
public:
    Preferences();
    virtual ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    // Reads name = value lines; only names already present change. False when it cannot be opened.
    virtual bool LoadFile(const TCHAR* path);

    // Adds the pair only when the name is not present yet.
    void AddDefault(const TCHAR* name, const TCHAR* value);
    // Walk the values in the order they were first added; the pointers name the stored strings.
    bool GetFirst(ORVString** name, ORVString** value);
    bool GetNext(ORVString** name, ORVString** value);

    // The value read with "%d"; 0 when missing or not a number.
    int GetInt(const TCHAR* name);
    // The stored value string, or null when the name is missing.
    ORVString* Find(const TCHAR* name);
    // A copy of the value, or an empty text when the name is missing.
    ORVString GetString(const TCHAR* name);
    // Change an existing value; a missing name is ignored.
    void SetInt(const TCHAR* name, int value);
    void SetString(const TCHAR* name, const TCHAR* value);
    // True when the value (or the empty text for a missing name) equals text exactly.
    bool IsValue(const TCHAR* name, const TCHAR* text);
    // Like SetString, but a missing name is reported in the log.
    void update(const TCHAR* name, const TCHAR* value);

    ORVString GetFilePath();
    int GetCount();

protected:
    std::recursive_mutex m_lock;
    ORVString m_fallback;
    ORVString m_filePath;
    ORVMap m_values;
};

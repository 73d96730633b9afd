// The clip XML of a P2 clip ("P2Main"), flattened into an ordered map from element name to text:
// the suite only ever asks for the text of named elements.
#pragma once

#include <pugixml.hpp>

#include "ORVString.h"
#include "OrvMap.h"

// Status of LoadXmlFile: 0 is success.
enum XmlLoadError : int {
    XmlLoadOk = 0,
    XmlLoadCannotOpen = 1,
    XmlLoadTooLarge = 2,
    XmlLoadBadEncoding = 3,
    XmlLoadNotWellFormed = 4,
    XmlLoadRootMissing = 5,
};

// A clip XML is a few kilobytes; anything past this is not one.
constexpr size_t MaxClipXmlBytes = 16u << 20;

// Reads the file, guesses its encoding from the first 200 bytes (byte order mark, then the
// declaration's encoding; Shift-JIS and other declared encodings are converted to UTF-8 first) and
// parses it without loading anything external. root receives the top-level element named rootTag
// (an empty node on failure).
int LoadXmlFile(const TCHAR* path, pugi::xml_document& document, pugi::xml_node& root, const char* rootTag);
// The same on text already in memory; exposed for the parser's tests and the fuzz run.
int LoadXmlBuffer(const char* data, size_t size, pugi::xml_document& document, pugi::xml_node& root,
                  const char* rootTag);
// The encoding name the first bytes declare or imply, upper-cased ("UTF-8" when nothing says).
std::string GuessXmlEncoding(const char* data, size_t size);

class CMxfClip {
public:
    explicit CMxfClip(const TCHAR* path = nullptr);
    virtual ~CMxfClip();
    CMxfClip(const CMxfClip&) = delete;
    CMxfClip& operator=(const CMxfClip&) = delete;

    // Loads once: later calls answer false and keep the map.
    bool Load(const TCHAR* path);
    // Loads from memory, under the same once-only rule (the fuzz run and tests).
    bool LoadBuffer(const char* data, size_t size);
    void AddNodeValues(const pugi::xml_node& node);
    void SetValue(const TCHAR* name, const TCHAR* text);
    // "" when the name is not there.
    ORVString GetValue(const TCHAR* name);

    bool IsLoaded() const { return m_loaded; }
    DWORD GetCount() const { return m_values.GetCount(); }
    const ORVString& GetPath() const { return m_path; }
    int GetLoadError() const { return m_loadError; }
    ORVMap& GetValues() { return m_values; }

private:
    bool Flatten(int status);

    ORVMap m_values;
    ORVString m_path;
    pugi::xml_document m_document;
    pugi::xml_node m_root;
    bool m_loaded = false;
    int m_loadError = XmlLoadOk;
};

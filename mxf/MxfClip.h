// The clip XML of a P2 clip ("P2Main"), flattened into an ordered map from element name to text:
// the suite only ever asks for the text of named elements.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <string>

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

// The namespace of the clip XML the export writes, and the stem every version's name begins with.
constexpr const char* ClipMetadataNamespaceV31 = "urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.1";
constexpr const char* ClipMetadataNamespaceStem = "urn:schemas-Professional-Plug-in:P2:ClipMetadata:";

// What of another clip's ClipMetadata is copied into a new clip XML: the source is outside input, so
// a hostile file must not make the copy deep or large. Past these bounds the rest is left out.
constexpr int MaxCopiedDepth = 16;            // levels, the copied element itself being 1
constexpr size_t MaxCopiedNodes = 4096;       // elements and texts
constexpr size_t MaxCopiedBytes = 256u << 10; // names, attribute values and texts
constexpr size_t MaxCopiedNamespaces = 256;   // namespace declarations in scope

// Appends to parent a copy of the element source (a node of a parsed clip XML) that keeps only what
// belongs to the P2 clip metadata (elements in one of its namespaces or in none, attributes in none,
// texts) and takes the new document's namespace: elements and attributes of any other namespace are
// left out with everything under them, as are comments, processing instructions and namespace
// declarations. Texts and attribute values are made XML characters (XmlCharacters). The copy keeps
// within the bounds above. Answers the copy, or an empty node when source is not such an element.
pugi::xml_node CopyClipMetadataElement(const pugi::xml_node& source, pugi::xml_node parent);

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

    // Builds the P2Main document of version 3.1 from the map (replacing the loaded document): the
    // clip's content and essence list, one Audio element per audio channel (at most 16), and either
    // a copy of clipMetadata (CopyClipMetadataElement) when it is an element with children or the
    // clip metadata of a new clip named userClipName, created now (now: the time text; null or empty
    // for the current UTC time). relation is not used.
    bool WriteClipMetadataXml(const TCHAR* userClipName, const pugi::xml_node& clipMetadata,
                              const pugi::xml_node& relation, bool dropFrameApplies, bool dropFrame,
                              int audioChannels, const TCHAR* now = nullptr);
    // Appends an element name under parent whose text is text or, when text is null, the map's value
    // of name.
    pugi::xml_node AddValueElement(pugi::xml_node parent, const TCHAR* name, const TCHAR* text = nullptr);
    const pugi::xml_document& GetDocument() const { return m_document; }
    // The document as UTF-8 text: the declaration and the elements indented by two blanks.
    std::string DocumentText() const;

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

/*
 * Splits a path into drive, folder, name and extension. It keeps these parts next to the full path
 * and the drive-plus-folder text, and rebuilds both from the parts after each edit. Split and Make
 * handle separators, dots and the drive colon the way the runtime's splitter and builder do; names
 * and extensions are cut to MaxPart, folders never. FindNoCase separately repairs the letter case
 * of a path that does not exist as written.
 */
#include "VelFilePath.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "winapi/drives.h"

namespace {

bool IsSeparator(TCHAR c) {
    return c == '\\' || c == '/';
}

// The separator to add to a text: the last one it already uses, else the native one.
TCHAR SeparatorFor(const OrvText& text) {
    for (size_t i = text.size(); i-- > 0;)
        if (IsSeparator(text[i]))
            return text[i];
    return '/';
}

OrvText Cut(const OrvText& text) {
    return text.size() > static_cast<size_t>(VelFilePath::MaxPart) ? text.substr(0, VelFilePath::MaxPart)
                                                                   : text;
}

TCHAR Upper(TCHAR c) {
    return (c >= 'a' && c <= 'z') ? static_cast<TCHAR>(c - 'a' + 'A') : c;
}

struct SplitPath {
    OrvText drive, folder, name, extension;
};

// The runtime's splitter: "X:" drive, folder up to the last separator, name up to the last dot.
SplitPath Split(const OrvText& path) {
    SplitPath parts;
    size_t pos = 0;
    if (path.size() >= 2 && path[1] == ':') {
        parts.drive = path.substr(0, 2);
        pos = 2;
    }
    size_t lastSeparator = OrvText::npos;
    for (size_t i = pos; i < path.size(); ++i)
        if (IsSeparator(path[i]))
            lastSeparator = i;
    if (lastSeparator != OrvText::npos) {
        parts.folder = path.substr(pos, lastSeparator + 1 - pos);
        pos = lastSeparator + 1;
    }
    // The last dot counts only when it lies after the folder: "C:\v1.2\clip" has no extension,
    // while "C:\in\a.b.mov" gives name "a.b" and extension ".mov".
    size_t dot = path.rfind('.');
    if (dot != OrvText::npos && dot >= pos) {
        parts.name = path.substr(pos, dot - pos);
        parts.extension = path.substr(dot);
    } else {
        parts.name = path.substr(pos);
    }
    // A folder is kept whole, however deep: cutting it would send every sibling lookup (the sound
    // files, the clip XML) to a folder that does not exist. A name or extension longer than a file
    // system allows for a whole file name cannot name a file anyway.
    parts.name = Cut(parts.name);
    parts.extension = Cut(parts.extension);
    return parts;
}

// The runtime's builder: a separator after a folder that lacks one, a dot before an extension
// that lacks one.
OrvText Make(const OrvText& drive, const OrvText& folder, const OrvText& name, const OrvText& extension) {
    OrvText path = drive;
    // A drive given without its colon, such as "C", gets one.
    if (!drive.empty() && drive.back() != ':')
        path += ':';
    if (!folder.empty()) {
        path += folder;
        // A folder without a trailing separator gets the last separator it already uses, or "/"
        // when it has none.
        if (!IsSeparator(folder.back()))
            path += SeparatorFor(folder);
    }
    path += name;
    if (!extension.empty()) {
        if (extension[0] != '.')
            path += '.';
        path += extension;
    }
    return path;
}

std::string FoldCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

VelFilePath::VelFilePath(const TCHAR* path, const TCHAR* name, const TCHAR* extension) {
    SetPath(path);
    // Name and extension are applied only when at least one of them is non-empty, and they replace
    // the parts the path gave.
    if ((name && name[0]) || (extension && extension[0]))
        SetParts(nullptr, nullptr, name, extension);
}

void VelFilePath::SetPath(const TCHAR* path) {
    if (!path)
        return;
    m_fullPath = path;
    SplitPath parts = Split(OrvText(path));
    // The drive letter is upper-cased. The drive type is DriveNone without a drive; otherwise it
    // is DriveNoRootDir or DriveFixed, depending on whether winapi::DriveFolder finds a folder for
    // the letter.
    for (TCHAR& c : parts.drive)
        c = Upper(c);
    m_drive = parts.drive.c_str();
    m_folder = parts.folder.c_str();
    m_name = parts.name.c_str();
    m_extension = parts.extension.c_str();
    if (parts.drive.empty()) {
        m_driveType = DriveNone;
    } else {
        char letter = static_cast<char>(parts.drive[0]);
        m_driveType = winapi::DriveFolder(letter).empty() ? DriveNoRootDir : DriveFixed;
    }
    m_driveAndFolder = (parts.drive + parts.folder).c_str();
}

ORVString VelFilePath::SetParts(const TCHAR* drive, const TCHAR* folder, const TCHAR* name,
                                const TCHAR* extension) {
    if (drive)
        m_drive = drive;
    if (folder)
        m_folder = folder;
    if (name) {
        // The name splits at its first dot, not its last: "clip.v2" with no extension gives name
        // "clip" and extension ".v2". A non-empty extension argument overrides that suffix, and
        // only the base is cut to MaxPart.
        OrvText text(name);
        size_t dot = text.find('.');
        OrvText base = Cut(text.substr(0, dot));
        m_name = base.c_str();
        if (dot != OrvText::npos && (!extension || !extension[0]))
            m_extension = text.substr(dot).c_str();
        else if (extension)
            m_extension = extension;
    } else if (extension) {
        m_extension = extension;
    }
    RebuildFullPath();
    return m_fullPath;
}

void VelFilePath::RebuildFullPath() {
    m_fullPath = Make(m_drive.GetText(), m_folder.GetText(), m_name.GetText(), m_extension.GetText()).c_str();
    m_driveAndFolder = (OrvText(m_drive.GetText()) + m_folder.GetText()).c_str();
}

ORVString VelFilePath::AddFolder(const TCHAR* folderName) {
    if (!folderName)
        folderName = _T("");
    // folderName is appended as given. Make supplies the separator before the name in the full
    // path, and AppendBackslash then adds one to the stored folder texts, so folder "\a\" plus "b"
    // becomes "\a\b\".
    m_folder = (OrvText(m_folder.GetText()) + folderName).c_str();
    m_driveAndFolder = (OrvText(m_driveAndFolder.GetText()) + folderName).c_str();
    m_fullPath = Make(m_drive.GetText(), m_folder.GetText(), m_name.GetText(), m_extension.GetText()).c_str();
    AppendBackslash(m_folder);
    AppendBackslash(m_driveAndFolder);
    return m_fullPath;
}

void VelFilePath::UpFolder(ORVString* removed, bool apply, int levels) {
    // The whole folder text is walked, however long: a cut copy would climb from the wrong place.
    OrvText text(m_folder.GetText());
    if (text.empty())
        return;
    // p starts on the last character; each level steps off a separator and walks back to the
    // previous one. With "\a\b\", one level stops on index 2, removes "b\" and leaves "\a\"; two
    // levels stop on index 0, remove "a\b\" and leave "\".
    size_t p = text.size() - 1;
    for (int level = 0; level < levels; ++level) {
        if (p > 0 && IsSeparator(text[p]))
            --p;
        while (p > 0 && !IsSeparator(text[p]))
            --p;
    }
    // When the walk ends at index 0 on a non-separator, as with "a\", nothing is reported as
    // removed and applying leaves an empty folder.
    bool onSeparator = IsSeparator(text[p]);
    if (onSeparator && removed)
        *removed = text.substr(p + 1).c_str();
    if (apply) {
        m_folder = onSeparator ? text.substr(0, p + 1).c_str() : _T("");
        SetParts();
    }
}

void VelFilePath::AppendBackslash(ORVString& text) {
    OrvText value(text.GetText());
    // Texts of one character or none are left alone, so "" and "\" stay as they are.
    if (value.size() > 1 && !IsSeparator(value.back())) {
        value += SeparatorFor(value);
        text = value.c_str();
    }
}

ORVString VelFilePath::FindNoCase(const TCHAR* path) {
    namespace fs = std::filesystem;
    if (!path || !path[0])
        return ORVString(path);
    std::string utf8 = OrvToUtf8(path);
    std::error_code error;
    if (fs::exists(fs::path(utf8), error))
        return ORVString(path);
    fs::path wanted = fs::path(utf8);
    fs::path found = wanted.root_path();
    // A part that exists as written, and any "." or "..", is taken as is; otherwise the first
    // directory entry whose ASCII-lowercased name equals the lowercased part is used.
    for (const fs::path& part : wanted.relative_path()) {
        fs::path exact = found / part;
        if (part == "." || part == ".." || fs::exists(exact, error)) {
            found = exact;
            continue;
        }
        std::string key = FoldCase(part.string());
        fs::path match;
        // A relative path is listed from the current directory; a listing error ends the search
        // with no match.
        fs::directory_iterator it(found.empty() ? fs::path(".") : found, error), end;
        for (; !error && it != end; it.increment(error)) {
            if (FoldCase(it->path().filename().string()) == key) {
                match = it->path().filename();
                break;
            }
        }
        if (match.empty())
            return ORVString(path);
        found /= match;
    }
    return ORVString(OrvFromUtf8(found.string()).c_str());
}

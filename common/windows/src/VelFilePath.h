// A path split into drive, folder, name and extension, and rebuilt from them; the readers use it to
// step from a clip's VIDEO folder to its AUDIO, CLIP and PROXY siblings. Both separators are
// accepted ('\' in paths read from files or written the Windows way, '/' in native paths); a
// separator the class adds follows the style the text already uses.
#pragma once

#include "ORVString.h"
#include "winapi/types.h"

class VelFilePath {
public:
    // The longest name or extension kept (what a file system allows for a file name); longer ones
    // are cut. Drive and folder are never cut.
    static constexpr int MaxPart = 255;

    // Drive types recorded by SetPath (the platform's values).
    static constexpr UINT DriveNone = 0;
    static constexpr UINT DriveNoRootDir = 1;
    static constexpr UINT DriveFixed = 3;

    explicit VelFilePath(const TCHAR* path = nullptr, const TCHAR* name = nullptr,
                         const TCHAR* extension = nullptr);

    void SetPath(const TCHAR* path);
    // Every argument may be null (left as it is). Answers the new full path.
    ORVString SetParts(const TCHAR* drive = nullptr, const TCHAR* folder = nullptr,
                       const TCHAR* name = nullptr, const TCHAR* extension = nullptr);
    ORVString AddFolder(const TCHAR* folderName);
    void UpFolder(ORVString* removed, bool apply, int levels);
    static void AppendBackslash(ORVString& text);

    UINT GetDriveType() const { return m_driveType; }
    const ORVString& GetDrive() const { return m_drive; }
    const ORVString& GetFolder() const { return m_folder; }
    const ORVString& GetDriveAndFolder() const { return m_driveAndFolder; }
    const ORVString& GetFullPath() const { return m_fullPath; }
    const ORVString& GetName() const { return m_name; }
    const ORVString& GetExtension() const { return m_extension; }

    // Card copies keep upper-case names while code asks for the names it builds: answers the
    // existing file or folder whose parts match the path's without regard to case (an exact match
    // first), or the path unchanged when there is none.
    static ORVString FindNoCase(const TCHAR* path);

private:
    void RebuildFullPath();

    UINT m_driveType = DriveNone;
    ORVString m_drive;
    ORVString m_folder;
    ORVString m_driveAndFolder;
    ORVString m_fullPath;
    ORVString m_name;
    ORVString m_extension;
};

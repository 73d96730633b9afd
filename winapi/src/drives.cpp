/*
 * Maps drive letters to native folders and answers drive and disk-space queries through those
 * folders. The letter table is read lazily from the QUENLITH_DRIVES environment variable on the
 * first Lookup or SetDriveFolder. When the variable does not name C, C falls back to a per-user
 * data folder that is created the first time it is looked up. ResolveWindowsPath turns "X:\..."
 * paths into paths under the mapped folder, and GetLogicalDrives, the disk-space calls and
 * CreateHardLinkW build on it. One mutex guards both the letter table and the space figures tests
 * inject, which QuerySpace prefers over statvfs.
 */
#include "winapi/drives.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <algorithm>
#include <vector>

#include "winapi/utf.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The letter table. Its keys are always uppercase, since every writer goes through NormalLetter.
// loaded is set once LoadFromEnvironment has run, so the environment is parsed at most once.
struct DriveTable {
    bool loaded = false;
    std::map<char, std::string> folders;
    // The flag is cleared once the folder has been tried, or when SetDriveFolder touches C, so
    // creation is attempted at most once.
    bool defaultC = false; // C is the default folder, which is made on first use
};

// Guards both gDrives and gTestSpace. It is held across create_directories in Lookup, but released
// before statvfs in QuerySpace.
std::mutex gDriveMutex;
DriveTable gDrives;
// Figures tests give for folders, under gDriveMutex.
std::map<std::string, winapi::FileSystemSpace> gTestSpace;

// A folder as the key of its figure: "a/./b/" and "a/b" are one folder.
std::string SpaceKey(const std::string& folder) {
    // lexically_normal folds "." and "x/.." without touching the disk, so "a/./b/" becomes "a/b/".
    // The loop then drops trailing slashes, but a lone "/" stays as the root.
    std::string key = std::filesystem::path(folder).lexically_normal().string();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

// Folds a-z to A-Z so drive letters compare case-insensitively; anything else, such as '1', is no
// drive letter and gives nullopt.
std::optional<char> NormalLetter(char letter) {
    if (letter >= 'a' && letter <= 'z')
        return static_cast<char>(letter - 'a' + 'A');
    if (letter >= 'A' && letter <= 'Z')
        return letter;
    return std::nullopt;
}

// HOME wins when it is set and non-empty. Otherwise the password entry for the real user id is
// used, and "/tmp" is the last resort.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/tmp";
}

// Only an absolute XDG_DATA_HOME (one starting with '/') is used; a relative or unset value falls
// back to the home folder's .local/share.
std::string DefaultCFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string base =
        data != nullptr && data[0] == '/' ? std::string(data) : HomeFolder() + "/.local/share";
    return base + "/quenlith/C";
}

// "C=/some/dir;E=/card": entries that are not a letter, '=' and a folder are ignored.
void LoadFromEnvironment(DriveTable& table) {
    // Marked loaded first, so an absent or empty variable still counts as read and is never parsed
    // again.
    table.loaded = true;
    if (const char* env = std::getenv("QUENLITH_DRIVES"); env != nullptr) {
        std::string text = env;
        size_t start = 0;
        // Using "<=" lets the loop see the last piece even when no ';' follows it; start then
        // moves past the end and the loop stops. For example, "C=/a;e=/b" maps C to /a and E to
        // /b.
        while (start <= text.size()) {
            size_t end = text.find(';', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string entry = text.substr(start, end - start);
            // An entry needs a letter, '=' and at least one folder character. A later entry for
            // the same letter overwrites an earlier one.
            if (entry.size() >= 3 && entry[1] == '=') {
                if (auto letter = NormalLetter(entry[0]))
                    table.folders[*letter] = entry.substr(2);
            }
            start = end + 1;
        }
    }
    // C always has a folder after loading. When the environment did not name one, defaultC marks
    // it as the default to be created on first Lookup.
    if (table.folders.find('C') == table.folders.end()) {
        table.folders['C'] = DefaultCFolder();
        table.defaultC = true;
    }
}

// Returns the folder mapped to the letter, or an empty string for a non-letter or an unmapped
// letter. The table is loaded on first use.
std::string Lookup(char letter) {
    const auto normal = NormalLetter(letter);
    if (!normal)
        return {};
    std::lock_guard lock(gDriveMutex);
    if (!gDrives.loaded)
        LoadFromEnvironment(gDrives);
    const auto found = gDrives.folders.find(*normal);
    if (found == gDrives.folders.end())
        return {};
    // The default C folder is created here under the lock, so two threads cannot both try. The
    // flag is cleared even when creation fails.
    if (*normal == 'C' && gDrives.defaultC) {
        std::error_code ignored; // a folder that cannot be made shows up when the file is opened
        std::filesystem::create_directories(found->second, ignored);
        gDrives.defaultC = false;
    }
    return found->second;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

namespace winapi {

// Only "X:" and "X:" followed by either separator are translated. Any other path, including
// "X:foo", comes back unchanged, and an unmapped letter gives an empty string. For example, with C
// mapped to "/data/c/", "C:\a\.\b\..\c" keeps the parts {a, c} and returns "/data/c/a/c".
std::string ResolveWindowsPath(const std::string& path) {
    if (path.size() < 2 || path[1] != ':' || !NormalLetter(path[0]))
        return path;
    if (path.size() > 2 && !IsSeparator(path[2]))
        return path; // drive-relative paths have no meaning here
    std::string folder = Lookup(path[0]);
    if (folder.empty())
        return {};
    // Dots are resolved as the platform does: nothing climbs above the root of the drive, so a
    // path can never leave the drive's folder.
    std::vector<std::string> parts;
    size_t i = 2;
    // Each pass skips a run of separators and then takes one name, so repeated separators produce
    // no empty parts.
    while (i < path.size()) {
        while (i < path.size() && IsSeparator(path[i]))
            ++i;
        size_t end = i;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        const std::string part = path.substr(i, end - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = end;
    }
    // Trailing slashes are trimmed but "/" is kept, so the join adds no double slash; a folder of
    // "/" with part "a" gives "/a".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::string out = folder;
    for (const auto& part : parts) {
        if (out.empty() || out.back() != '/')
            out += '/';
        out += part;
    }
    return out;
}

// An empty folder removes the mapping. For C this leaves it unmapped rather than restoring the
// default. Setting C in any way cancels the pending default creation.
void SetDriveFolder(char letter, const std::string& folder) {
    const auto normal = NormalLetter(letter);
    if (!normal)
        return;
    std::lock_guard lock(gDriveMutex);
    if (!gDrives.loaded)
        LoadFromEnvironment(gDrives);
    if (*normal == 'C')
        gDrives.defaultC = false;
    if (folder.empty())
        gDrives.folders.erase(*normal);
    else
        gDrives.folders[*normal] = folder;
}

std::string DriveFolder(char letter) {
    return Lookup(letter);
}

} // namespace winapi

// Bit n is set for letter 'A'+n when its folder exists as a directory. DriveFolder may create the
// default C folder as it goes, so C appears whenever that folder could be made.
DWORD GetLogicalDrives() {
    DWORD mask = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string folder = winapi::DriveFolder(letter);
        std::error_code error;
        if (!folder.empty() && std::filesystem::is_directory(folder, error))
            mask |= DWORD(1) << (letter - 'A');
    }
    return mask;
}

namespace {

// The space of the file system holding a drive root ("X:\\") or native folder, as a test gave it
// for the folder or as the file system answers; false when the path names no folder.
bool QuerySpace(const std::string& root, winapi::FileSystemSpace& space, uint64_t& freeBlocksInAll) {
    // A drive root resolves through the drive table; a native path without a drive letter passes
    // through unchanged.
    const std::string path = winapi::ResolveWindowsPath(root);
    std::error_code error;
    if (path.empty() || !std::filesystem::is_directory(path, error))
        return false;
    {
        std::lock_guard lock(gDriveMutex);
        // A test figure takes precedence over statvfs, and gives free-to-caller and free-in-all
        // the same block count.
        const auto at = gTestSpace.find(SpaceKey(path));
        if (at != gTestSpace.end()) {
            space = at->second;
            freeBlocksInAll = space.freeBlocks;
            return true;
        }
    }
    // f_bavail counts blocks an unprivileged caller may use, while f_bfree also counts reserved
    // blocks. f_frsize is the unit of those counts, and f_bsize is used when it reads zero.
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) != 0)
        return false;
    space.blockBytes = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    space.totalBlocks = fs.f_blocks;
    space.freeBlocks = fs.f_bavail;
    freeBlocksInAll = fs.f_bfree;
    return true;
}

} // namespace

// Reports 512-byte sectors, with as many whole sectors per cluster as fit in one block: a
// 4096-byte block gives 8 sectors per cluster, and a block under 512 bytes gives one-sector
// clusters.
BOOL GetDiskFreeSpaceA(LPCSTR root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                       DWORD* totalClusters) {
    winapi::FileSystemSpace space;
    uint64_t freeInAll = 0;
    if (root == nullptr || !QuerySpace(root, space, freeInAll))
        return FALSE;
    constexpr uint64_t SectorBytes = 512;
    const uint64_t blockBytes = space.blockBytes;
    const uint64_t sectors = std::max<uint64_t>(1, blockBytes / SectorBytes);
    const uint64_t clusterBytes = sectors * SectorBytes;
    auto clusters = [&](uint64_t blocks) {
        // For example, 1000 free blocks of 4096 bytes give 4096000 / 4096 = 1000 clusters. Counts
        // above 0xFFFFFFFF are capped, because the result must fit a DWORD.
        const uint64_t n = blocks * blockBytes / clusterBytes;
        return DWORD(std::min<uint64_t>(n, 0xFFFFFFFFu));
    };
    if (sectorsPerCluster != nullptr)
        *sectorsPerCluster = DWORD(sectors);
    if (bytesPerSector != nullptr)
        *bytesPerSector = DWORD(SectorBytes);
    if (freeClusters != nullptr)
        *freeClusters = clusters(space.freeBlocks);
    if (totalClusters != nullptr)
        *totalClusters = clusters(space.totalBlocks);
    return TRUE;
}

// The UTF-16 directory is converted to UTF-8 and resolved just like the root given to
// GetDiskFreeSpaceA.
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULONGLONG* freeBytesToCaller, ULONGLONG* totalBytes,
                         ULONGLONG* totalFreeBytes) {
    winapi::FileSystemSpace space;
    uint64_t freeInAll = 0;
    if (directory == nullptr || !QuerySpace(winapi::ToUtf8(directory), space, freeInAll))
        return FALSE;
    // Saturated rather than wrapped: a figure past 64 bits reads as the most there can be.
    auto bytes = [&](uint64_t blocks) {
        // The overflow guard is skipped when blockBytes is 0, where the product is simply 0.
        return space.blockBytes != 0 && blocks > UINT64_MAX / space.blockBytes ? UINT64_MAX
                                                                               : blocks * space.blockBytes;
    };
    if (freeBytesToCaller != nullptr)
        *freeBytesToCaller = bytes(space.freeBlocks);
    if (totalBytes != nullptr)
        *totalBytes = bytes(space.totalBlocks);
    if (totalFreeBytes != nullptr)
        *totalFreeBytes = bytes(freeInAll);
    return TRUE;
}

// The figure is keyed with SpaceKey, so a folder given here matches the resolved path in
// QuerySpace once both are normalized. Passing nullopt removes the figure.
void winapi::SetFileSystemSpaceForTests(const std::string& folder, std::optional<FileSystemSpace> space) {
    const std::string key = SpaceKey(folder);
    std::lock_guard lock(gDriveMutex);
    if (space)
        gTestSpace[key] = *space;
    else
        gTestSpace.erase(key);
}

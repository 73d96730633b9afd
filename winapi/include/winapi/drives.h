// The drive table: fixed Windows paths that the suite names ("C:\ORVLog.txt", card drive letters)
// map a drive letter to a native folder. The table comes from QUENLITH_DRIVES ("C=/some/dir;E=/card")
// and SetDriveFolder; drive C defaults to $XDG_DATA_HOME/quenlith/C (else ~/.local/share/quenlith/C),
// made on first use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "winapi/types.h"

namespace winapi {
// "X:\a\b.txt" or "X:/a/b.txt" becomes "<folder of X>/a/b.txt"; any other path comes back unchanged.
// Letters are case-insensitive; "." and ".." are resolved and never climb above the drive's folder.
// A letter with no folder gives an empty text.
std::string ResolveWindowsPath(const std::string& path);
// An empty folder removes the letter.
void SetDriveFolder(char letter, const std::string& folder);
std::string DriveFolder(char letter);

// What GetDiskFreeSpaceA reads of the file system holding a folder: its block size and its blocks in
// all and free to the caller.
struct FileSystemSpace {
    uint64_t blockBytes = 0, totalBlocks = 0, freeBlocks = 0;
};
// For tests: GetDiskFreeSpaceA and GetDiskFreeSpaceExW answer space for folder (as the drive table or a
// caller names it) instead of asking the file system, which other processes fill while a test runs. No space
// removes the folder's figure.
void SetFileSystemSpaceForTests(const std::string& folder, std::optional<FileSystemSpace> space);
} // namespace winapi

// The drives of the table whose folder exists: bit n for drive letter 'A' + n.
DWORD GetLogicalDrives();
// The file system of a drive root ("X:\\") or native folder in the platform's cluster terms: 512-byte
// sectors, clusters of the file system's block size, the free clusters those the caller may use.
// Counts beyond 32 bits read as 0xFFFFFFFF. FALSE when the path names no folder.
BOOL GetDiskFreeSpaceA(LPCSTR root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                       DWORD* totalClusters);
// The same file system in bytes, 64-bit: free to the caller, in all, and free in all (a test's figure
// has one free count for both). The directory is a drive root, a folder on a drive ("D:\\out") or a
// native folder. FALSE when it names no folder.
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULONGLONG* freeBytesToCaller, ULONGLONG* totalBytes,
                         ULONGLONG* totalFreeBytes);

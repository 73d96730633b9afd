// Access, share, creation and attribute values of the platform's file-opening calls, with the
// platform's numbers, for the layer's and the suite's own file classes that take them; and the one
// open that every media file of the suite goes through.
#pragma once

#include <cstddef>
#include <string>

#include "winapi/types.h"

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

namespace winapi {

// Why OpenMediaFile gave no descriptor.
enum class MediaOpenFailure {
    None,       // opened
    System,     // the system refused the open (error holds its code)
    NotRegular, // the path names a folder, FIFO, device or socket
};

struct MediaFile {
    int descriptor = -1; // open, blocking, close-on-exec; -1 on failure
    MediaOpenFailure failure = MediaOpenFailure::None;
    int error = 0; // the system's error code when failure is System
};

// Opens a native path the way the platform's CreateFile opens a media file, keeping only a regular
// file. The open itself never waits (a FIFO without a writer, or a device, cannot hang it), and the
// kind of file is taken from the descriptor that was opened, so nothing can be swapped in between;
// a regular file's descriptor then reads and writes in the ordinary blocking way. access is
// GENERIC_READ and/or GENERIC_WRITE; creation is OPEN_EXISTING, CREATE_NEW, CREATE_ALWAYS,
// OPEN_ALWAYS or TRUNCATE_EXISTING. A file made here gets the permissions 0666 less the umask.
MediaFile OpenMediaFile(const char* path, DWORD access, DWORD creation = OPEN_EXISTING);

// The flags of the system's open for an access and creation pair (read/write mode, create,
// exclusive, truncate); false for a pair the platform's call refuses (no access, an unknown creation,
// truncation without write access). Close-on-exec and the rest are the caller's to add.
bool OpenFlagsFor(DWORD access, DWORD creation, int& flags);

// Reads until bytes are in or the file ends (a signal does not cut the read short); answers how many
// came. An error ends the read like the file's end: callers compare the count with what they asked.
size_t ReadUpTo(int descriptor, void* data, size_t bytes);

// A short text for a failed open, for the user's log: "not a regular file" or the system's text.
std::string MediaOpenFailureText(const MediaFile& file);

} // namespace winapi

// Access, share, creation and attribute values of the platform's file-opening calls, with the
// platform's numbers, for the layer's and the suite's own file classes that take them; the one open
// that every media file of the suite goes through; and the few descriptor and folder calls the suite
// makes, so that the programs and libraries above never call the system's file interface themselves.
//
// Descriptors are the system's, as OpenMediaFile and OpenDescriptor answer them. Calls that fail
// leave the system's error code in errno, as the system's own calls do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;

// Move methods of a file position.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

namespace winapi {

// Owns one descriptor of the system's and closes it when it goes: every descriptor the suite keeps
// is held by one, so no path of a function (an early return, a thrown exception) leaves one open.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }
    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Gives the descriptor up to the caller, who closes it.
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and holds fd instead.
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// A name inside a folder: folder and name with one '/' between them (none added when folder already
// ends in one); name alone when folder is empty. Names are not looked up or changed.
std::string JoinPath(const std::string& folder, const std::string& name);

// Why OpenMediaFile gave no descriptor.
enum class MediaOpenFailure {
    None,       // opened
    System,     // the system refused the open (error holds its code)
    NotRegular, // the path names a folder, FIFO, device or socket (or a link, where none is followed)
    NotOwned,   // the file belongs to another user (OpenOwnMediaFile)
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
// OpenMediaFile for a file of the user's own in a folder that others may write (a proxy on shared
// media): a link at the path is never followed (NotRegular) and a file that belongs to another user
// is refused (NotOwned), both told from the descriptor, so nobody can redirect what is then written
// through it. With CREATE_NEW the file is made only where nothing of that name is.
MediaFile OpenOwnMediaFile(const char* path, DWORD access, DWORD creation = OPEN_EXISTING);

// The flags of the system's open for an access and creation pair (read/write mode, create,
// exclusive, truncate); false for a pair the platform's call refuses (no access, an unknown creation,
// truncation without write access). Close-on-exec and the rest are the caller's to add.
bool OpenFlagsFor(DWORD access, DWORD creation, int& flags);

// Reads until bytes are in or the file ends (a signal does not cut the read short); answers how many
// came. An error ends the read like the file's end: callers compare the count with what they asked.
size_t ReadUpTo(int descriptor, void* data, size_t bytes);

// A short text for a failed open, for the user's log: "not a regular file" or the system's text.
std::string MediaOpenFailureText(const MediaFile& file);

// Opens a native path for the suite's own files (side files, the files the card writer makes and
// reopens, the unbuffered streams) with none of OpenMediaFile's checks: whatever the path names is
// opened, in one try. The descriptor is close-on-exec; a file made here gets the permissions 0644 less
// the umask. FILE_FLAG_NO_BUFFERING passes the system's cache (a file system that cannot refuses
// the open with EINVAL); FILE_FLAG_SEQUENTIAL_SCAN tells the system the file goes front to back.
// Answers the descriptor, or -1.
int OpenDescriptor(const char* path, DWORD access, DWORD creation,
                   DWORD flagsAndAttributes = FILE_ATTRIBUTE_NORMAL);
// Lets a descriptor opened with FILE_FLAG_NO_BUFFERING go through the system's cache from now on.
bool UseSystemCache(int descriptor);
// The other way: reads and writes of the descriptor pass the system's cache from now on, as
// FILE_FLAG_NO_BUFFERING opens them; false when the file system cannot (the descriptor is unchanged).
bool BypassSystemCache(int descriptor);
// False when the system reports a failure; the descriptor is gone either way.
bool CloseDescriptor(int descriptor);

// One read at the file position, as the system answers it: the count (fewer than asked is no
// error), 0 at the end of the file, -1 on a failure, a signal included.
int64_t ReadSome(int descriptor, void* data, size_t bytes);
// One read or write at offset, leaving the file position alone; answered as ReadSome.
int64_t ReadAt(int descriptor, int64_t offset, void* data, size_t bytes);
int64_t WriteAt(int descriptor, int64_t offset, const void* data, size_t bytes);
// Writes all bytes at the file position (a signal does not cut the write short); false when the
// system fails or takes nothing.
bool WriteAll(int descriptor, const void* data, size_t bytes);

// Moves the file position by distance from the start, the position or the end (FILE_BEGIN,
// FILE_CURRENT, FILE_END); answers the new position, or -1.
int64_t SetFilePosition(int descriptor, int64_t distance, DWORD moveMethod);
// The file's length in bytes, or -1.
int64_t FileSize(int descriptor);
// Cuts or extends the file to length bytes (an extension reads as zeros).
bool SetFileLength(int descriptor, int64_t length);

// True when path names a folder (a link to one included).
bool IsFolder(const char* path);
// Makes one folder, with the permissions 0777 less the umask; false when it exists already (errno
// EEXIST) or cannot be made.
bool MakeFolder(const char* path);
// Takes the lock of a folder (a card, an output folder) for this process: one holder at a time,
// across processes and within one, released when the answer goes or the process ends however it
// ends. Nothing is written into the folder. An empty answer when the folder cannot be opened or
// another holder has it (errno EWOULDBLOCK).
UniqueFd LockFolder(const char* path);
// Makes one folder unless it is there already; true when the path names a folder afterwards (made
// here or by anyone else meanwhile). When false, errno says why it could not be made (ENOTDIR for a
// file in its place).
bool EnsureFolder(const std::string& path);
// Removes a file (not a folder).
bool RemoveFile(const char* path);
// Gives the file existing a second name, newName, on the same file system; false when a file of that
// name is there already (errno EEXIST: it is never replaced) or the link cannot be made.
bool MakeHardLink(const char* existing, const char* newName);
// Hands every name in a folder to take, "." and ".." included, in the order the system lists them.
// False when the folder cannot be opened or the listing fails on the way; take answers false to end
// the listing early, which makes the answer false too.
bool ListFolder(const char* path, const std::function<bool(const char* name)>& take);

} // namespace winapi

// The platform's call over MakeHardLink, for paths the way the host names them (drive letters go
// through the drive table). securityAttributes is not read.
BOOL CreateHardLinkW(LPCWSTR newName, LPCWSTR existing, void* securityAttributes);

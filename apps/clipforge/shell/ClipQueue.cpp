/*
 * Fills the clip queue and finds the clips a folder holds. Add checks a path against the queue's
 * limits in a fixed order and refuses it rather than cutting it. ListFolderFiles collects a
 * folder's entry names through winapi::ListFolder and sorts them. ClipFoldersOf picks the folder
 * and its VIDEO and CONTENTS\VIDEO children, looking for each by its exact spelling first and then
 * in any letter case. Callers then use HasMxfExtension and IsUnfinishedMxf to choose names from
 * those folders.
 */
#include "ClipQueue.h"

#include <algorithm>
#include <new>

#include "MxfWriter.h"
#include "winapi/file.h"

namespace clipforge {

// The checks run in this order, so an empty path reports EmptyPath even when the queue is full.
ClipQueue::AddResult ClipQueue::Add(const std::string& path) {
    if (path.empty())
        return AddResult::EmptyPath;
    // PathBufferChars counts the terminating NUL, so a 4095-character path is kept and a
    // 4096-character one is refused.
    if (path.size() >= PathBufferChars)
        return AddResult::PathTooLong;
    if (m_paths.size() >= MaxPaths)
        return AddResult::QueueFull;
    m_paths.push_back(path);
    return AddResult::Added;
}

bool ListFolderFiles(const std::string& folder, std::vector<std::string>& names,
                     const std::function<void(const char*)>& logLine) {
    names.clear();
    // The callback returns false when a name cannot be stored, and the header ties the result to
    // the listing's end. Names kept before that point stay in the vector.
    const bool complete = winapi::ListFolder(folder.c_str(), [&](const char* name) {
        try {
            names.emplace_back(name);
        } catch (const std::bad_alloc&) {
            if (logLine)
                logLine("Allocation of filename buffer in getfile failed");
            return false;
        }
        return true;
    });
    // The names are sorted even when the listing is incomplete.
    std::sort(names.begin(), names.end());
    return complete;
}

bool HasMxfExtension(const std::string& name) {
    // ".mxf" alone (four characters) is refused: at least one character must come before the dot.
    if (name.size() <= 4)
        return false;
    const char* tail = name.c_str() + name.size() - 4;
    // Only ASCII a–z are folded; every other byte compares as it is.
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    return tail[0] == '.' && upper(tail[1]) == 'M' && upper(tail[2]) == 'X' && upper(tail[3]) == 'F';
}

bool IsUnfinishedMxf(const std::string& path) {
    const winapi::MediaFile file = winapi::OpenMediaFile(path.c_str(), GENERIC_READ);
    const winapi::UniqueFd fd(file.descriptor);
    // When the open fails, fd tests false and the answer is false without asking MxfWriter. A file
    // that cannot be opened is therefore not counted as unfinished.
    return fd && MxfWriter::IsUnfinished(fd.Get());
}

bool IsFolder(const std::string& path) {
    return winapi::IsFolder(path.c_str());
}

namespace {

bool SameIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = char(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    // Both strings must end together, so "VIDEOS" does not match "VIDEO".
    return i == a.size() && !b[i];
}

// The child folder of that name: the exact spelling first, then any letter case.
std::string ChildFolder(const std::string& parent, const char* name) {
    // Trying the exact spelling first avoids listing the parent in the common case.
    std::string exact = winapi::JoinPath(parent, name);
    if (IsFolder(exact))
        return exact;
    std::vector<std::string> names;
    // This listing's completeness is not checked. Because the names are sorted, the first matching
    // case variant that is a folder wins.
    ListFolderFiles(parent, names);
    for (const std::string& candidate : names)
        if (SameIgnoringCase(candidate, name) && IsFolder(winapi::JoinPath(parent, candidate)))
            return winapi::JoinPath(parent, candidate);
    return {};
}

} // namespace

std::vector<std::string> ClipFoldersOf(const std::string& folder) {
    std::vector<std::string> folders;
    // A path that is not a folder gives an empty vector; otherwise the folder itself always comes
    // first.
    if (!IsFolder(folder))
        return folders;
    folders.push_back(folder);
    std::string video = ChildFolder(folder, "VIDEO");
    if (!video.empty())
        folders.push_back(video);
    std::string contents = ChildFolder(folder, "CONTENTS");
    // Only CONTENTS\VIDEO is added; CONTENTS itself is not scanned.
    if (!contents.empty()) {
        std::string contentsVideo = ChildFolder(contents, "VIDEO");
        if (!contentsVideo.empty())
            folders.push_back(contentsVideo);
    }
    return folders;
}

} // namespace clipforge

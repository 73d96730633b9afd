// The clip queue and the folder scans that fill it. The queue is bounded: a path that does not fit
// is refused rather than cut, and the caller reports it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace clipforge {

class ClipQueue {
public:
    static constexpr size_t MaxPaths = 1024;
    // Each path has a buffer of this many characters, its terminating NUL included.
    static constexpr size_t PathBufferChars = 4096;

    enum class AddResult { Added, QueueFull, PathTooLong, EmptyPath };

    AddResult Add(const std::string& path);
    void Clear() { m_paths.clear(); }
    size_t Count() const { return m_paths.size(); }
    bool Empty() const { return m_paths.empty(); }
    const std::vector<std::string>& Paths() const { return m_paths; }

private:
    std::vector<std::string> m_paths;
};

// Lists every entry of the folder (directories and "." entries included), sorted by name so that a
// run does not depend on the file system's order. Answers true only when the listing ended because
// no further entry was found; names that cannot be kept are reported through logLine.
bool ListFolderFiles(const std::string& folder, std::vector<std::string>& names,
                     const std::function<void(const char*)>& logLine = {});

// True for names longer than four characters that end in ".MXF" in any letter case.
bool HasMxfExtension(const std::string& name);
// True for an MXF file a writer began and never marked complete (a render or a copy killed on its
// way): no clip yet, whatever its name says.
bool IsUnfinishedMxf(const std::string& path);

// The folder, then its VIDEO folder, then its CONTENTS\VIDEO folder, each only when it exists. Card
// copies keep upper-case names and other copies may not, so the folder names match in any case.
std::vector<std::string> ClipFoldersOf(const std::string& folder);

bool IsFolder(const std::string& path);

} // namespace clipforge

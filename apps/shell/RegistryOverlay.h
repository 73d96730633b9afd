// A run-local copy of the registry store. Options given on the command line override the stored
// ones for one run; the programs' workers read them from the registry, so the run works on a copy of
// the store and the user's own store stays as it was, whatever way the run ends.
//
// The copy lives in a private folder of the temporary folder whose name carries the process id. The
// overlay removes it when it goes and, for a run that ended abruptly, RemoveNow does; folders left by
// processes that no longer run (killed outright) are removed by the next overlay made.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace programshell {

class RegistryOverlay {
public:
    // Copies the store's files into a fresh private folder and points this process (and, through
    // QUENLITH_REGISTRY, the libraries it loads later) at the copy. Null with a reason on failure.
    static std::unique_ptr<RegistryOverlay> Create(std::string& error);
    ~RegistryOverlay();
    RegistryOverlay(const RegistryOverlay&) = delete;
    RegistryOverlay& operator=(const RegistryOverlay&) = delete;

    const std::string& Folder() const { return m_folder; }
    // Removes the private folder at once, for a process about to end without unwinding. The process
    // must not use the registry afterwards.
    void RemoveNow() const;

private:
    RegistryOverlay() = default;
    std::string m_folder;
    std::string m_previousFolder;
    std::optional<std::string> m_previousEnvironment;
};

// The start of every overlay folder's name; the process id and a unique tail follow.
constexpr const char* OverlayFolderPrefix = "quenlith-registry-";

// Removes the overlay folders in the temporary folder whose process has ended (only this user's
// folders, never a link). Answers how many went.
int RemoveStaleOverlays();

} // namespace programshell

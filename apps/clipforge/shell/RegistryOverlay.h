// A run-local copy of the registry store. Options given on the command line override the stored
// ones for one run; the conversion worker reads them from the registry, so the run works on a copy
// of the store and the user's own store stays as it was, whatever way the run ends.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace clipforge {

class RegistryOverlay {
public:
    // Copies the store's files into a fresh temporary folder and points this process (and, through
    // QUENLITH_REGISTRY, the libraries it loads later) at the copy. Null with a reason on failure.
    static std::unique_ptr<RegistryOverlay> Create(std::string& error);
    ~RegistryOverlay();
    RegistryOverlay(const RegistryOverlay&) = delete;
    RegistryOverlay& operator=(const RegistryOverlay&) = delete;

    const std::string& Folder() const { return m_folder; }

private:
    RegistryOverlay() = default;
    std::string m_folder;
    std::string m_previousFolder;
    std::optional<std::string> m_previousEnvironment;
};

} // namespace clipforge

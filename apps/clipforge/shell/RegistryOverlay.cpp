/*
 * Points the process's registry store at a temporary copy of the current one for as long as the
 * object lives. Create makes a fresh folder under the system temporary directory and copies the
 * current registry folder's regular files into it, skipping subfolders. It then sets both
 * QUENLITH_REGISTRY and winapi's registry folder to the copy. The destructor puts both back and
 * deletes the folder.
 */
#include "RegistryOverlay.h"

#include <cstdlib>
#include <filesystem>

#include "winapi/registry.h"

namespace clipforge {

std::unique_ptr<RegistryOverlay> RegistryOverlay::Create(std::string& error) {
    namespace fs = std::filesystem;
    std::unique_ptr<RegistryOverlay> overlay(new RegistryOverlay());
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "clipforge-registry-XXXXXX").string();
    // mkdtemp fills in XXXXXX in place, so pattern then holds the new folder's name. On failure,
    // m_folder stays empty and the destructor deletes nothing.
    if (ec || !mkdtemp(pattern.data())) {
        error = "cannot make a temporary registry folder";
        return nullptr;
    }
    overlay->m_folder = pattern;
    overlay->m_previousFolder = winapi::RegistryFolder();
    // Records whether the variable was set at all, so the destructor can unset it instead of
    // setting it empty.
    if (const char* env = std::getenv("QUENLITH_REGISTRY"))
        overlay->m_previousEnvironment = env;
    const fs::path source = overlay->m_previousFolder;
    // A missing previous folder leaves the copy empty.
    if (fs::is_directory(source, ec)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(source, ec)) {
            if (!entry.is_regular_file(ec))
                continue;
            fs::copy_file(entry.path(), fs::path(overlay->m_folder) / entry.path().filename(),
                          fs::copy_options::overwrite_existing, ec);
            if (ec) {
                error = "cannot copy " + entry.path().string() + ": " + ec.message();
                return nullptr; // the destructor removes the partial copy
            }
        }
    }
    // The switch happens only after every copy has succeeded, so a failed Create leaves the
    // process on the original folder.
    setenv("QUENLITH_REGISTRY", overlay->m_folder.c_str(), 1);
    winapi::SetRegistryFolder(overlay->m_folder);
    return overlay;
}

RegistryOverlay::~RegistryOverlay() {
    // Restores only while this overlay's folder is still the one in use; a folder set by others in
    // the meantime is kept, though this copy is still deleted.
    if (winapi::RegistryFolder() == m_folder) {
        if (m_previousEnvironment)
            setenv("QUENLITH_REGISTRY", m_previousEnvironment->c_str(), 1);
        else
            unsetenv("QUENLITH_REGISTRY");
        winapi::SetRegistryFolder(m_previousFolder);
    }
    std::error_code ignored;
    if (!m_folder.empty())
        std::filesystem::remove_all(m_folder, ignored);
}

} // namespace clipforge

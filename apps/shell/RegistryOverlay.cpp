/*
 * Makes a per-run copy of the registry store in a temporary folder and points the process at it,
 * then restores the previous folder and environment when the overlay goes. Create first sweeps
 * folders left by ended processes. It then makes the folder with mkdtemp and copies the store's
 * regular files. Only after that does it switch the environment variable and the registry folder,
 * so a failed Create leaves the process as it was.
 */
#include "RegistryOverlay.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "winapi/file.h"
#include "winapi/registry.h"

namespace programshell {

namespace fs = std::filesystem;

namespace {

// The process id in an overlay folder's name "<prefix><pid>-<tail>"; 0 when the name is not one.
pid_t OverlayOwner(const std::string& name) {
    // For "quenlith-registry-1234-ab12Cd" the digits give 1234 and the scan stops at '-'. A name
    // with no digits, or with no '-' right after them, gives 0. The 1<<40 cap stops the sum from
    // overflowing, and a result above 0x7fffffff is refused.
    const std::string prefix = OverlayFolderPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    long long pid = 0;
    size_t i = prefix.size();
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < (1LL << 40); ++i)
        pid = pid * 10 + (name[i] - '0');
    if (i == prefix.size() || i >= name.size() || name[i] != '-' || pid <= 0 || pid > 0x7fffffff)
        return 0;
    return pid_t(pid);
}

bool ProcessEnded(pid_t pid) {
    // Signal 0 only tests whether the process exists. An EPERM answer, meaning it exists under
    // another user, counts as still running.
    return kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

int RemoveStaleOverlays() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        return 0;
    int removed = 0;
    const uid_t me = getuid();
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const pid_t owner = OverlayOwner(name);
        if (owner == 0 || owner == getpid() || !ProcessEnded(owner))
            continue;
        struct stat st {};
        // lstat does not follow links, so a link named like an overlay is never removed. Only
        // directories owned by this user pass.
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me)
            continue;
        std::error_code ignored;
        // A folder counts only when something went and no error came back.
        if (fs::remove_all(it->path(), ignored) > 0 && !ignored)
            ++removed;
    }
    return removed;
}

std::unique_ptr<RegistryOverlay> RegistryOverlay::Create(std::string& error) {
    RemoveStaleOverlays();
    std::unique_ptr<RegistryOverlay> overlay(new RegistryOverlay());
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    std::string pattern =
        winapi::JoinPath(temp.string(), OverlayFolderPrefix + std::to_string(getpid()) + "-XXXXXX");
    // mkdtemp overwrites the XXXXXX in place, so pattern becomes the real folder path.
    if (ec || !mkdtemp(pattern.data())) {
        error = "cannot make a temporary registry folder";
        return nullptr;
    }
    // m_folder is set before copying, so returning null below lets the destructor delete a partial
    // copy. The registry still points elsewhere then, so only RemoveNow runs.
    overlay->m_folder = pattern;
    overlay->m_previousFolder = winapi::RegistryFolder();
    if (const char* env = std::getenv("QUENLITH_REGISTRY"))
        overlay->m_previousEnvironment = env;
    const fs::path source = overlay->m_previousFolder;
    // A missing store leaves the copy empty; subfolders are skipped.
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
    setenv("QUENLITH_REGISTRY", overlay->m_folder.c_str(), 1);
    winapi::SetRegistryFolder(overlay->m_folder);
    return overlay;
}

void RegistryOverlay::RemoveNow() const {
    std::error_code ignored;
    if (!m_folder.empty())
        fs::remove_all(m_folder, ignored);
}

RegistryOverlay::~RegistryOverlay() {
    // Restores only while the registry still points at this copy, so a later change made by
    // someone else is not undone.
    if (winapi::RegistryFolder() == m_folder) {
        if (m_previousEnvironment)
            setenv("QUENLITH_REGISTRY", m_previousEnvironment->c_str(), 1);
        else
            unsetenv("QUENLITH_REGISTRY");
        winapi::SetRegistryFolder(m_previousFolder);
    }
    RemoveNow();
}

} // namespace programshell

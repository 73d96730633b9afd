// A fresh, private folder for one test's files, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace testtools {

class TempFolder {
public:
    // The folder is made under base (default: the system's temporary folder).
    explicit TempFolder(const std::filesystem::path& base = std::filesystem::temp_directory_path());
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // The path of a file called name inside the folder.
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

} // namespace testtools

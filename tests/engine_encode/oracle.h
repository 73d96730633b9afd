// Helpers for tests that ask outside tools (ffmpeg, ffprobe) to check our bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace oracle {

// Whether a program can be run from PATH.
bool HaveTool(const std::string& name);
// Runs a shell command; answers its standard output, and its exit status in `status`.
std::string Run(const std::string& command, int* status = nullptr);
// A fresh folder under the system's temporary folder, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace oracle

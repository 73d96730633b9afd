/*
 * Lets tests call outside programs through the shell and read their output, and gives them a
 * scratch folder and a way to write bytes to a file. Run is the single path to the shell; HaveTool
 * builds on it.
 */
#include "oracle.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/wait.h>

namespace oracle {

bool HaveTool(const std::string& name) {
    int status = 0;
    // `command -v` exits with 0 only when the shell can find the name, so the status alone answers
    // the question and the output is discarded.
    Run("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

std::string Run(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

TempDir::TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    // create_directory returns false when the folder already exists, so another random name is
    // tried until a new folder is made.
    for (;;) {
        m_path = base / ("engine_encode_" + std::to_string(rd()));
        if (std::filesystem::create_directory(m_path))
            break;
    }
}

TempDir::~TempDir() {
    // The error_code overload keeps removal failures from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace oracle

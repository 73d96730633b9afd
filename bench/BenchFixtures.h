// The fixtures the benchmarks run on, made by the repository's scripts into a folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

// Runs scripts/<script> for the folder; false (and a line on standard error) when it fails.
inline bool MakeFixtures(const char* script, const std::string& folder) {
    const std::string command =
        std::string(ORV_SOURCE_DIR) + "/scripts/" + script + " '" + folder + "' >/dev/null";
    if (std::system(command.c_str()) == 0)
        return true;
    std::fprintf(stderr, "%s could not make the fixtures in %s\n", script, folder.c_str());
    return false;
}

// The frames of frameBytes each of a file of DIF frames that make-dif-fixtures wrote.
inline std::vector<std::vector<uint8_t>> LoadDifFrames(const std::string& path, size_t frameBytes) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; frameBytes && at + frameBytes <= all.size(); at += frameBytes)
        frames.emplace_back(all.begin() + long(at), all.begin() + long(at + frameBytes));
    return frames;
}

// The frames of an AVC-Intra Annex B stream, split at their access unit delimiters.
inline std::vector<std::vector<uint8_t>> LoadAvcStream(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < all.size(); ++i)
        if (all[i] == 0 && all[i + 1] == 0 && all[i + 2] == 0 && all[i + 3] == 1 && (all[i + 4] & 0x1F) == 9)
            starts.push_back(i);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t k = 0; k < starts.size(); ++k)
        frames.emplace_back(all.begin() + long(starts[k]),
                            all.begin() + long(k + 1 < starts.size() ? starts[k + 1] : all.size()));
    return frames;
}

// The frames of the AVC-Intra stream of this code that make-avci-fixtures wrote.
inline std::vector<std::vector<uint8_t>> LoadAvcFrames(const std::string& folder, int code) {
    return LoadAvcStream(folder + "/avci-" + std::to_string(code) + ".264");
}

} // namespace bench

// Seeds of the libFuzzer targets: each target writes its own at start-up into the folder that
// ORV_FUZZ_SEEDS names (scripts/fuzz-all names the corpus folder it then hands the target), so the
// seeds follow the code that makes them instead of being committed as opaque bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fuzzseeds {

// The folder to write seeds into, or empty when the run asks for none.
inline std::string Folder() {
    const char* folder = std::getenv("ORV_FUZZ_SEEDS");
    return folder != nullptr ? folder : "";
}

// Writes one seed into folder; a seed that cannot be written is reported and left out.
inline void Write(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = folder + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        std::fprintf(stderr, "fuzz seeds: cannot write %s\n", path.c_str());
}

} // namespace fuzzseeds

// Seeds of the libFuzzer targets: each target writes its own at start-up into the folder that
// ORV_FUZZ_SEEDS names (scripts/fuzz-all names the corpus folder it then hands the target), so the
// seeds follow the code that makes them instead of being committed as opaque bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace fuzzseeds {

// The folder to write seeds into, or empty when the run asks for none.
inline std::string Folder() {
    const char* folder = std::getenv("ORV_FUZZ_SEEDS");
    return folder != nullptr ? folder : "";
}

// A new folder of the target's own for the files its runs write, removed at exit: in memory
// (/dev/shm) where the system has it, so that a run's writes and syncs cost no disk; else under
// TMPDIR or /tmp. name is the start of the folder's name.
inline std::string RunFolder(const std::string& name) {
    std::string base = "/dev/shm";
    if (access(base.c_str(), W_OK | X_OK) != 0) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    }
    std::string pattern = base + "/" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "fuzz: cannot make a folder like %s\n", pattern.c_str());
        std::abort();
    }
    static std::vector<std::string> made;
    if (made.empty())
        std::atexit([] {
            for (const std::string& folder : made)
                std::filesystem::remove_all(folder);
        });
    made.push_back(pattern);
    return pattern;
}

// Keeps the process on the processor it runs on: the engine and the converters then do their work
// on the calling thread (or hand it to a thread of the same processor) rather than waiting on
// helpers a busy machine runs late, so a run takes the same time whatever else the machine does.
inline void OneProcessor() {
    cpu_set_t one;
    CPU_ZERO(&one);
    const int cpu = sched_getcpu();
    CPU_SET(cpu >= 0 ? cpu : 0, &one);
    sched_setaffinity(0, sizeof one, &one);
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
// A seed that is text.
inline void Write(const std::string& folder, const std::string& name, const std::string& text) {
    Write(folder, name, std::vector<uint8_t>(text.begin(), text.end()));
}

} // namespace fuzzseeds

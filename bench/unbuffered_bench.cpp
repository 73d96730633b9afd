// Reads a large file front to back through UnbufferedFile and with cat, and prints both rates. The
// file's cached pages are dropped before each cold run, so the cold figures compare disk reads; the
// warm ones show what is left when the file is cached (UnbufferedFile still goes to the disk).
// Usage: quenlith_unbuffered_bench [file] [GiB]   (default: a 1 GiB file made in the temporary folder)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "UnbufferedFile.h"

namespace {
using Clock = std::chrono::steady_clock;

void DropCache(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

double ReadUnbuffered(const std::string& path, DWORD piece, uint64_t& total) {
    std::vector<uint8_t> buffer(piece);
    const auto start = Clock::now();
    auto file = UnbufferedFile::Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    total = 0;
    for (;;) {
        DWORD got = 0;
        if (!file->Read(buffer.data(), piece, &got)) {
            std::fprintf(stderr, "read failed\n");
            std::exit(1);
        }
        total += got;
        if (got < piece)
            break;
    }
    file->Close();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double ReadCat(const std::string& path) {
    const auto start = Clock::now();
    const std::string command = "cat '" + path + "' > /dev/null";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "cat failed\n");
    return std::chrono::duration<double>(Clock::now() - start).count();
}
} // namespace

int main(int argc, char** argv) {
    std::string path;
    bool made = false;
    const double gib = argc > 2 ? std::atof(argv[2]) : 1.0;
    if (argc > 1) {
        path = argv[1];
    } else {
        path = (std::filesystem::temp_directory_path() / ("unbuffered-bench-" + std::to_string(getpid())))
                   .string();
        const uint64_t bytes = uint64_t(gib * 1073741824.0);
        std::vector<uint8_t> block(UnbufferedFile::BufferBytes);
        std::mt19937 random(1);
        for (auto& b : block)
            b = uint8_t(random());
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out)
            return 1;
        for (uint64_t at = 0; at < bytes; at += block.size())
            std::fwrite(block.data(), 1, size_t(std::min<uint64_t>(block.size(), bytes - at)), out);
        std::fclose(out);
        made = true;
    }
    const double mib = double(std::filesystem::file_size(path)) / 1048576.0;
    std::printf("file: %s (%.0f MiB)\n", path.c_str(), mib);
    for (int round = 0; round < 3; ++round) {
        uint64_t total = 0;
        DropCache(path);
        const double cold = ReadUnbuffered(path, 1 << 20, total);
        DropCache(path);
        const double catCold = ReadCat(path);
        const double catWarm = ReadCat(path);
        const double odd = ReadUnbuffered(path, 480000, total);
        std::printf("round %d: UnbufferedFile %.0f MiB/s (1 MiB reads), %.0f MiB/s (480000-byte reads); "
                    "cat cold %.0f MiB/s, cat warm %.0f MiB/s; UnbufferedFile / cat cold = %.2f\n",
                    round, mib / cold, mib / odd, mib / catCold, mib / catWarm, catCold / cold);
    }
    if (made)
        std::filesystem::remove(path);
    return 0;
}

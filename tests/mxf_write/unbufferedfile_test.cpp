// UnbufferedFile over a file system with direct I/O (the temporary folder) and one without (tmpfs):
// sizes that are not block multiples, block edges, end of file, a full disk, and open failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "UnbufferedFile.h"
#include "write_support.h"

using namespace mxfwrite;

namespace {
// Recent kernels give tmpfs direct I/O too, so a file system without it is played here: while set,
// opening with O_DIRECT fails with EINVAL, as such a file system answers.
std::atomic<bool> refuseDirect{false};
} // namespace

// Stands in for the C library's open in this test program only.
extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (refuseDirect && (flags & O_DIRECT)) {
        errno = EINVAL;
        return -1;
    }
    return int(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace {

constexpr DWORD MiB = UnbufferedFile::BufferBytes;

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

// Writes bytes in pieces of the given size and closes.
bool WriteInPieces(const std::string& path, const std::vector<uint8_t>& bytes, size_t piece,
                   DWORD disposition = CREATE_ALWAYS) {
    auto file = UnbufferedFile::Open(path.c_str(), GENERIC_WRITE, 0, disposition, 0);
    if (!file)
        return false;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const DWORD n = DWORD(std::min(piece, bytes.size() - at));
        DWORD written = 0;
        if (!file->Write(bytes.data() + at, n, &written) || written != n)
            return false;
    }
    return file->Close();
}

std::vector<uint8_t> ReadInPieces(const std::string& path, size_t piece) {
    auto file = UnbufferedFile::Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    EXPECT_TRUE(file);
    std::vector<uint8_t> all, chunk(piece);
    if (!file)
        return all;
    for (;;) {
        DWORD got = 0;
        EXPECT_TRUE(file->Read(chunk.data(), DWORD(piece), &got));
        all.insert(all.end(), chunk.begin(), chunk.begin() + got);
        if (got < piece)
            break;
    }
    EXPECT_TRUE(file->Close());
    return all;
}

struct Place {
    const char* name;
    std::filesystem::path base;
    bool refuseDirect; // a file system without direct I/O
};

class UnbufferedFileOn : public ::testing::TestWithParam<Place> {
protected:
    void SetUp() override {
        if (!std::filesystem::is_directory(GetParam().base))
            GTEST_SKIP() << GetParam().base << " missing";
        refuseDirect = GetParam().refuseDirect;
    }
    void TearDown() override { refuseDirect = false; }
    TempFolder folder{GetParam().base};
    std::string path = folder.File("file.bin");
};

TEST_P(UnbufferedFileOn, UsesDirectIoWhereTheFileSystemAllows) {
    auto file = UnbufferedFile::Open(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    ASSERT_TRUE(file);
    // tmpfs has direct I/O on recent kernels only: either way is right there.
    if (GetParam().base != "/dev/shm") {
        EXPECT_EQ(file->IsDirect(), !GetParam().refuseDirect);
    }
    EXPECT_TRUE(file->Close());
}

TEST_P(UnbufferedFileOn, WrittenSizesComeBackExactly) {
    struct Case {
        size_t bytes;
        size_t piece;
    };
    const Case cases[] = {
        {0, 1},   // nothing written: an empty file
        {10, 10}, // 4096 bytes go down, the cut takes them back to 10
        {4096, 4096},
        {MiB, MiB}, // the block goes when it fills; Close has nothing left
        {MiB + 1, 4097},
        {3 * MiB + 12345, 65537},
        {2 * MiB, 3 * MiB}, // one call larger than both buffers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto bytes = RandomBytes(c.bytes, unsigned(c.bytes));
        ASSERT_TRUE(WriteInPieces(path, bytes, c.piece));
        EXPECT_TRUE(ReadBytes(path) == bytes);
        EXPECT_TRUE(ReadInPieces(path, 4099) == bytes);
    }
}

TEST_P(UnbufferedFileOn, OlderLongerFileLeavesNoTail) {
    WriteBytes(path, std::vector<uint8_t>(5 * MiB, 0xAA));
    const auto bytes = RandomBytes(MiB + 300, 7);
    ASSERT_TRUE(WriteInPieces(path, bytes, 1000, OPEN_EXISTING));
    EXPECT_TRUE(ReadBytes(path) == bytes);
}

TEST_P(UnbufferedFileOn, ReadsAcrossBlockEdgesAndStopsAtTheEnd) {
    const auto bytes = RandomBytes(2 * MiB + 500, 11);
    WriteBytes(path, bytes);
    auto file = UnbufferedFile::Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    ASSERT_TRUE(file);
    std::vector<uint8_t> buffer(MiB);
    DWORD got = 0;
    ASSERT_TRUE(file->Read(buffer.data(), MiB - 6, &got));
    ASSERT_EQ(got, MiB - 6);
    // 6 bytes from the first block, 94 from the second.
    ASSERT_TRUE(file->Read(buffer.data(), 100, &got));
    ASSERT_EQ(got, 100u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, bytes.begin() + (MiB - 6)));
    ASSERT_TRUE(file->Read(buffer.data(), MiB, &got));
    ASSERT_EQ(got, MiB);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + MiB, bytes.begin() + (MiB + 94)));
    // 406 bytes remain: a short read, then nothing; neither is an error.
    ASSERT_TRUE(file->Read(buffer.data(), 1000, &got));
    EXPECT_EQ(got, 406u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 406, bytes.end() - 406));
    ASSERT_TRUE(file->Read(buffer.data(), 1000, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(file->GetReadPosition(), int64_t(bytes.size()));
    EXPECT_TRUE(file->Close());
}

TEST_P(UnbufferedFileOn, EmptyFileReadsNothing) {
    WriteBytes(path, {});
    auto file = UnbufferedFile::Open(path.c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0);
    ASSERT_TRUE(file);
    uint8_t b[16];
    DWORD got = 99;
    EXPECT_TRUE(file->Read(b, sizeof b, &got));
    EXPECT_EQ(got, 0u);
}

TEST_P(UnbufferedFileOn, ReadThenWriteBackFromTheStart) {
    // A record open both ways reads first, then writes from offset 0 and ends the file there.
    const auto bytes = RandomBytes(40000, 3);
    WriteBytes(path, bytes);
    auto file = UnbufferedFile::Open(path.c_str(), GENERIC_READ | GENERIC_WRITE, 3, OPEN_EXISTING, 0);
    ASSERT_TRUE(file);
    std::vector<uint8_t> head(32768);
    DWORD n = 0;
    ASSERT_TRUE(file->Read(head.data(), 32768, &n));
    ASSERT_TRUE(file->Write(head.data(), 32768, &n));
    EXPECT_FALSE(file->Read(head.data(), 1, &n)); // no reading once written
    ASSERT_TRUE(file->Close());
    EXPECT_TRUE(ReadBytes(path) == std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32768));
}

INSTANTIATE_TEST_SUITE_P(Places, UnbufferedFileOn,
                         ::testing::Values(Place{"DiskFolder", std::filesystem::temp_directory_path(), false},
                                           Place{"Tmpfs", "/dev/shm", false},
                                           Place{"NoDirectIo", std::filesystem::temp_directory_path(), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnbufferedFile, FullDiskFailsTheWriteAndTheClose) {
    auto file = UnbufferedFile::Open("/dev/full", GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    ASSERT_TRUE(file);
    std::vector<uint8_t> block(MiB);
    DWORD n = 0;
    // The first block goes behind the caller's back; its failure shows by the next call at the
    // latest, and stays.
    bool failed = !file->Write(block.data(), MiB, &n);
    failed = !file->Write(block.data(), MiB, &n) || failed;
    failed = !file->Write(block.data(), 10, &n) || failed;
    EXPECT_TRUE(failed);
    EXPECT_FALSE(file->Write(block.data(), 10, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(file->Close());

    // A small write fails at the close.
    file = UnbufferedFile::Open("/dev/full", GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write(block.data(), 10, &n));
    EXPECT_FALSE(file->Close());
}

TEST(UnbufferedFile, OpenFailuresSayWhy) {
    TempFolder folder;
    const std::string path = folder.File("x");
    EXPECT_FALSE(UnbufferedFile::Open(path.c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0));
    EXPECT_EQ(UnbufferedFile::LastError(), DWORD(ENOENT));
    WriteBytes(path, {1, 2, 3});
    EXPECT_FALSE(UnbufferedFile::Open(path.c_str(), GENERIC_WRITE, 0, CREATE_NEW, 0));
    EXPECT_EQ(UnbufferedFile::LastError(), DWORD(EEXIST));
    EXPECT_FALSE(UnbufferedFile::Open(path.c_str(), 0, 0, OPEN_EXISTING, 0));
    EXPECT_EQ(UnbufferedFile::LastError(), DWORD(EINVAL));
    EXPECT_FALSE(UnbufferedFile::Open(path.c_str(), GENERIC_READ, 0, 99, 0));
    EXPECT_FALSE(UnbufferedFile::Open(nullptr, GENERIC_READ, 0, OPEN_EXISTING, 0));
    int raw = -5;
    auto file = UnbufferedFile::Open(path.c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0, &raw);
    ASSERT_TRUE(file);
    EXPECT_GE(raw, 0);
    EXPECT_EQ(UnbufferedFile::LastError(), 0u);
}

TEST(UnbufferedFile, WrongDirectionAndSecondCloseAreRefused) {
    TempFolder folder;
    const std::string path = folder.File("x");
    WriteBytes(path, {1, 2, 3});
    uint8_t b[3];
    DWORD n = 7;
    auto reader = UnbufferedFile::Open(path.c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->Write(b, 3, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(reader->Close());
    EXPECT_FALSE(reader->Close());
    EXPECT_FALSE(reader->Read(b, 3, &n));
    auto writer = UnbufferedFile::Open(path.c_str(), GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(writer->Read(b, 3, &n));
    EXPECT_TRUE(writer->Close());
    EXPECT_EQ(ReadBytes(path).size(), 0u); // a writer that wrote nothing leaves nothing
}

} // namespace

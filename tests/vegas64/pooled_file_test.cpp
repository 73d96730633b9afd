// The pooled reader against the system's own pread: across block boundaries, at the end of the file,
// over more than the pool's 40 MiB (with its least-recently-taken reuse), and with failing and
// overrunning block reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include "CompressedFrameBuffer.h"
#include "read/PooledFile.h"
#include "temp_folder.h"
#include "winapi/file.h"

namespace {

constexpr int64_t MiB = PooledFile::BlockBytes;

std::u16string Wide(const std::string& path) {
    return std::u16string(path.begin(), path.end());
}

// A file of size bytes whose content differs at every offset that the tests read: the first
// 4 MiB are written, the rest is sparse with a marked stretch around each block boundary.
void MakeFile(const std::string& path, int64_t size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    auto byteAt = [](int64_t offset) { return uint8_t((offset * 2654435761u) >> 13); };
    std::vector<uint8_t> chunk;
    auto put = [&](int64_t offset, int64_t bytes) {
        bytes = std::min(bytes, size - offset);
        if (bytes <= 0)
            return;
        chunk.resize(size_t(bytes));
        for (int64_t i = 0; i < bytes; ++i)
            chunk[size_t(i)] = byteAt(offset + i);
        ASSERT_EQ(::pwrite(fd, chunk.data(), chunk.size(), offset), int64_t(chunk.size()));
    };
    put(0, std::min<int64_t>(size, 4 * MiB));
    for (int64_t boundary = 4 * MiB; boundary < size; boundary += MiB)
        put(boundary - 700000, 1400000);
    ::close(fd);
}

std::vector<uint8_t> Pread(const std::string& path, int64_t offset, size_t bytes) {
    std::vector<uint8_t> data(bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    const ssize_t got = ::pread(fd, data.data(), bytes, offset);
    ::close(fd);
    data.resize(got < 0 ? 0 : size_t(got));
    return data;
}

class PooledFileTest : public ::testing::Test {
protected:
    void TearDown() override {
        PooledFile::SetBlockReaderForTests({});
        PooledFile::SetWaitForTests(0);
    }
    // Reads length bytes at offset and checks them against pread; answers Read's result.
    int ReadAndCompare(PooledFile& file, const std::string& path, int64_t offset, DWORD length) {
        file.SetPosition(offset);
        DWORD delivered = 12345;
        const int result = file.Read(length, &delivered);
        const std::vector<uint8_t> expected = Pread(path, offset, length);
        EXPECT_EQ(delivered, expected.size()) << "at " << offset;
        if (delivered == expected.size() && delivered > 0) {
            EXPECT_EQ(std::memcmp(CompressedFrameBuffer(), expected.data(), delivered), 0) << "at " << offset;
        }
        EXPECT_EQ(file.GetPosition(), offset + int64_t(delivered));
        return result;
    }

    testtools::TempFolder m_folder;
};

TEST_F(PooledFileTest, OpensOnlyExistingRegularFiles) {
    EXPECT_EQ(PooledFile::Open(Wide(m_folder.File("missing.mxf")).c_str(), GENERIC_READ, FILE_SHARE_READ),
              nullptr);
    EXPECT_EQ(PooledFile::Open(Wide(m_folder.Path().string()).c_str(), GENERIC_READ, FILE_SHARE_READ),
              nullptr);
    EXPECT_EQ(PooledFile::Open(u"", GENERIC_READ, FILE_SHARE_READ), nullptr);
    EXPECT_EQ(PooledFile::Open(nullptr, GENERIC_READ, FILE_SHARE_READ), nullptr);
}

TEST_F(PooledFileTest, FramesCrossingBlockBoundariesAndTheEndEqualPread) {
    const std::string path = m_folder.File("clip.mxf");
    const int64_t size = 3 * MiB + 123457;
    MakeFile(path, size);
    auto file = PooledFile::Open(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(file, nullptr);
    struct Case {
        int64_t offset;
        DWORD length;
        int result;
    };
    // clang-format off
    const Case cases[] = {
        {0, 576000, 1},                    // first frame
        {MiB - 1000, 576000, 1},           // across the first boundary
        {MiB - 1, 2, 1},                   // the last byte of one block and the first of the next
        {2 * MiB - 575999, 576000, 1},     // ends on the boundary exactly
        {2 * MiB, 1, 1},                   // first byte of a block
        {5000, 100, 1},                    // back to an earlier block
        {size - 576000, 576000, 1},        // the last whole frame
        {size - 1000, 576000, 0},          // runs past the end: only what exists
        {size, 10, 0},                     // at the end
        {size + 5 * MiB, 10, 0},           // past it
        {3 * MiB - 10, 0, 1},              // nothing asked
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(ReadAndCompare(*file, path, c.offset, c.length), c.result) << c.offset;
}

TEST_F(PooledFileTest, RefusesFramesLargerThanTheFrameBufferAndNegativePositions) {
    const std::string path = m_folder.File("clip.mxf");
    MakeFile(path, 2 * MiB);
    auto file = PooledFile::Open(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(file, nullptr);
    std::memset(CompressedFrameBuffer(), 0x5A, CompressedFrameBytes);
    DWORD delivered = 7;
    EXPECT_EQ(file->Read(DWORD(CompressedFrameBytes) + 1, &delivered), -1);
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(file->GetPosition(), 0);
    EXPECT_EQ(CompressedFrameBuffer()[0], 0x5A);
    file->SetPosition(-1);
    EXPECT_EQ(file->Read(10, &delivered), -1);
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(ReadAndCompare(*file, path, 0, DWORD(CompressedFrameBytes)), 1);
}

TEST_F(PooledFileTest, NextFrameOfTheSameBlockCostsNoRead) {
    const std::string path = m_folder.File("clip.mxf");
    MakeFile(path, 3 * MiB);
    std::mutex lock;
    std::vector<int64_t> reads;
    PooledFile::SetBlockReaderForTests([&](int fd, int64_t offset, uint8_t* buffer, DWORD bytes) -> int64_t {
        {
            std::lock_guard<std::mutex> guard(lock);
            reads.push_back(offset);
        }
        return winapi::ReadAt(fd, offset, buffer, bytes);
    });
    auto file = PooledFile::Open(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAndCompare(*file, path, 0, 100000), 1);
    EXPECT_EQ(ReadAndCompare(*file, path, 100000, 100000), 1);
    EXPECT_EQ(ReadAndCompare(*file, path, 200000, 100000), 1);
    // The second block came from the read-ahead.
    EXPECT_EQ(ReadAndCompare(*file, path, MiB + 10, 100000), 1);
    file.reset();
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(reads, (std::vector<int64_t>{0, MiB, 2 * MiB}));
}

TEST_F(PooledFileTest, MoreThanFortyMegabytesReuseTheLeastRecentlyTakenBuffers) {
    const std::string path = m_folder.File("long.mxf");
    const int64_t size = 46 * MiB + 4321;
    MakeFile(path, size);
    std::mutex lock;
    std::map<int64_t, const uint8_t*> bufferOf;
    PooledFile::SetBlockReaderForTests([&](int fd, int64_t offset, uint8_t* buffer, DWORD bytes) -> int64_t {
        {
            std::lock_guard<std::mutex> guard(lock);
            bufferOf[offset] = buffer;
        }
        return winapi::ReadAt(fd, offset, buffer, bytes);
    });
    auto file = PooledFile::Open(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(file, nullptr);
    // A file read earlier in the process may hold entries: taking over from it follows the same rule.
    const DWORD frame = 576000;
    int64_t offset = 0;
    for (; offset + frame <= size; offset += frame)
        ASSERT_EQ(ReadAndCompare(*file, path, offset, frame), 1) << offset;
    EXPECT_EQ(ReadAndCompare(*file, path, offset, frame), 0);
    file.reset();

    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(bufferOf.size(), 47u);
    // Block n and block n + 40 landed in the same buffer: once every buffer has been taken, each new
    // block takes the one taken longest ago.
    for (int64_t block = 0; block + 40 < 47; ++block)
        EXPECT_EQ(bufferOf[(block + 40) * MiB], bufferOf[block * MiB]) << block;
    std::set<const uint8_t*> distinct;
    for (int64_t block = 0; block < 40; ++block)
        distinct.insert(bufferOf[block * MiB]);
    EXPECT_EQ(distinct.size(), 40u);
}

TEST_F(PooledFileTest, AFailedBlockReadIsReportedAndNeverCopied) {
    const std::string path = m_folder.File("clip.mxf");
    MakeFile(path, 3 * MiB);
    std::atomic<int64_t> failAt{MiB};
    PooledFile::SetBlockReaderForTests([&](int fd, int64_t offset, uint8_t* buffer, DWORD bytes) -> int64_t {
        if (offset == failAt) {
            std::memset(buffer, 0xEE, bytes); // what a failing device might leave
            return -1;
        }
        return winapi::ReadAt(fd, offset, buffer, bytes);
    });
    auto file = PooledFile::Open(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(file, nullptr);
    std::memset(CompressedFrameBuffer(), 0x11, CompressedFrameBytes);
    file->SetPosition(MiB - 1000);
    DWORD delivered = 0;
    // The read-ahead of the second block failed, so the block is read again; that read fails too.
    EXPECT_EQ(file->Read(5000, &delivered), -1);
    EXPECT_EQ(delivered, 1000u);
    const std::vector<uint8_t> expected = Pread(path, MiB - 1000, 1000);
    EXPECT_EQ(std::memcmp(CompressedFrameBuffer(), expected.data(), 1000), 0);
    for (int i = 1000; i < 5000; ++i)
        ASSERT_EQ(CompressedFrameBuffer()[i], 0x11) << i;
    // Once the device answers again the same frame reads whole.
    failAt = -1;
    EXPECT_EQ(ReadAndCompare(*file, path, MiB - 1000, 5000), 1);
}

TEST_F(PooledFileTest, AReadThatOutlastsItsWaitIsWaitedForAndReported) {
    const std::string path = m_folder.File("clip.mxf");
    MakeFile(path, 2 * MiB);
    PooledFile::SetWaitForTests(20);
    std::atomic<bool> slow{true};
    std::atomic<bool> inRead{false};
    std::atomic<bool> overran{false};
    PooledFile::SetBlockReaderForTests([&](int fd, int64_t offset, uint8_t* buffer, DWORD bytes) -> int64_t {
        if (slow && offset == 0) {
            inRead = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const int64_t got = winapi::ReadAt(fd, offset, buffer, bytes);
            inRead = false;
            return got;
        }
        if (inRead)
            overran = true;
        return winapi::ReadAt(fd, offset, buffer, bytes);
    });
    auto file = PooledFile::Open(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(file, nullptr);
    std::memset(CompressedFrameBuffer(), 0x22, CompressedFrameBytes);
    DWORD delivered = 0;
    EXPECT_EQ(file->Read(1000, &delivered), -1);
    EXPECT_EQ(delivered, 0u);
    // Read came back only after the slow read let go of its buffer, and copied nothing.
    EXPECT_FALSE(inRead);
    EXPECT_EQ(CompressedFrameBuffer()[0], 0x22);
    slow = false;
    // The next read is an ordinary one: on a loaded machine it may well take longer than the short
    // wait this test needs above, so it gets the normal wait back.
    PooledFile::SetWaitForTests(0);
    EXPECT_EQ(ReadAndCompare(*file, path, 0, 1000), 1);
    EXPECT_FALSE(overran);
}

TEST_F(PooledFileTest, ClosingWaitsForTheReadAheadBeforeItsBufferGoesBack) {
    const std::string path = m_folder.File("clip.mxf");
    MakeFile(path, 3 * MiB);
    std::atomic<bool> aheadStarted{false};
    std::atomic<bool> aheadFinished{false};
    PooledFile::SetBlockReaderForTests([&](int fd, int64_t offset, uint8_t* buffer, DWORD bytes) -> int64_t {
        if (offset == MiB) {
            aheadStarted = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int64_t got = winapi::ReadAt(fd, offset, buffer, bytes);
            aheadFinished = true;
            return got;
        }
        return winapi::ReadAt(fd, offset, buffer, bytes);
    });
    auto file = PooledFile::Open(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAndCompare(*file, path, 0, 1000), 1);
    const int ahead = file->ReadAheadEntry();
    ASSERT_GE(ahead, 0);
    while (!aheadStarted)
        std::this_thread::yield();
    EXPECT_TRUE(PooledFile::InspectPoolEntry(ahead).inFlight);
    file.reset();
    EXPECT_TRUE(aheadFinished);
    EXPECT_FALSE(PooledFile::InspectPoolEntry(ahead).inFlight);
}

TEST_F(PooledFileTest, TwoFilesSharingThePoolNeverFreeEachOthersBuffers) {
    const std::string pathA = m_folder.File("a.mxf");
    const std::string pathB = m_folder.File("b.mxf");
    MakeFile(pathA, 50 * MiB);
    MakeFile(pathB, 3 * MiB + 77);
    auto a = PooledFile::Open(Wide(pathA).c_str(), GENERIC_READ, FILE_SHARE_READ);
    auto b = PooledFile::Open(Wide(pathB).c_str(), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ReadAndCompare(*b, pathB, 10, 1000), 1);
    const int bCurrent = b->CurrentEntry();
    ASSERT_GE(bCurrent, 0);
    // a walks on block by block until the buffer b is reading from has become a's current one.
    int64_t block = 0;
    for (; block < 50 && a->CurrentEntry() != bCurrent; ++block)
        ASSERT_EQ(ReadAndCompare(*a, pathA, block * MiB + 3, 1000), 1) << block;
    ASSERT_EQ(a->CurrentEntry(), bCurrent);
    // b finds its block gone and reads it again into an entry of its own; a keeps its block.
    EXPECT_EQ(ReadAndCompare(*b, pathB, 20, 1000), 1);
    EXPECT_NE(b->CurrentEntry(), bCurrent);
    EXPECT_EQ(PooledFile::InspectPoolEntry(bCurrent).owner, a->Id());
    EXPECT_EQ(ReadAndCompare(*a, pathA, (block - 1) * MiB + 5000, 1000), 1);
    EXPECT_EQ(a->CurrentEntry(), bCurrent);
    EXPECT_EQ(ReadAndCompare(*b, pathB, MiB + 5, 1000), 1);
}

// Frames read in place: one inside a block is the pool's own bytes, held for the caller while
// another file walks through more blocks than the pool has; one across a boundary is a copy.
TEST_F(PooledFileTest, FramesInsideABlockAreReadInPlaceAndHeldUntilReleased) {
    const std::string path = m_folder.File("clip.mxf");
    const std::string otherPath = m_folder.File("other.mxf");
    MakeFile(path, 3 * MiB + 99);
    MakeFile(otherPath, 46 * MiB);
    auto file = PooledFile::Open(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ);
    auto other = PooledFile::Open(Wide(otherPath).c_str(), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(other, nullptr);
    const DWORD frame = 576000;
    struct Case {
        int64_t offset;
        bool inPlace;
    };
    // clang-format off
    const Case cases[] = {
        {MiB + 5, true},            // inside the second block
        {2 * MiB - frame, true},    // ends on the boundary exactly
        {2 * MiB - frame + 1, false}, // one byte into the next block
        {3, true},                  // back to the first block
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        file->SetPosition(c.offset);
        DWORD delivered = 0;
        const uint8_t* view = nullptr;
        ASSERT_EQ(file->ReadInPlace(frame, &delivered, &view), 1);
        ASSERT_EQ(delivered, frame);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(file->GetPosition(), c.offset + frame);
        const std::vector<uint8_t> expected = Pread(path, c.offset, frame);
        EXPECT_EQ(std::memcmp(view, expected.data(), frame), 0);
        const int entry = file->CurrentEntry();
        EXPECT_EQ(view == CompressedFrameBuffer(), !c.inPlace);
        EXPECT_EQ(PooledFile::InspectPoolEntry(entry).held, c.inPlace);
        if (c.inPlace) {
            EXPECT_EQ(view, PooledFile::InspectPoolEntry(entry).buffer + (c.offset % MiB));
            // Every other buffer of the pool is taken over while the view is held: the held one
            // keeps its bytes.
            for (int64_t block = 0; block < 45; ++block)
                ASSERT_EQ(ReadAndCompare(*other, otherPath, block * MiB + 7, 1000), 1) << block;
            EXPECT_NE(other->CurrentEntry(), entry);
            EXPECT_EQ(std::memcmp(view, expected.data(), frame), 0);
        }
        file->ReleaseView();
        EXPECT_FALSE(PooledFile::InspectPoolEntry(entry).held);
    }
    // A failed read answers no view; the file's next read also ends a view it held.
    file->SetPosition(3 * MiB);
    const uint8_t* view = reinterpret_cast<const uint8_t*>(1);
    DWORD delivered = 0;
    EXPECT_EQ(file->ReadInPlace(frame, &delivered, &view), 0);
    EXPECT_EQ(view, nullptr);
    file->SetPosition(10);
    ASSERT_EQ(file->ReadInPlace(1000, &delivered, &view), 1);
    const int entry = file->CurrentEntry();
    EXPECT_TRUE(PooledFile::InspectPoolEntry(entry).held);
    EXPECT_EQ(ReadAndCompare(*file, path, 20, 1000), 1);
    EXPECT_FALSE(PooledFile::InspectPoolEntry(entry).held);
    EXPECT_EQ(file->ReadInPlace(frame, &delivered, nullptr), -1);
}

} // namespace

// Files the programs make for the user (converted clips, sound files, cards, exports) are written
// under a working name beside their final one, "<name>.part", and take the final name only once
// they are complete, flushed to the disk and closed. A run that fails, runs out of disk or is killed
// on the way therefore never leaves a file under the final name that looks finished, and an older
// file of that name stays as it was until the new one replaces it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace winapi {

// Makes a write past the process's file-size limit fail, as a write to a full disk does, instead
// of ending the program on the spot. Every program that writes files calls it once at its start.
void IgnoreFileSizeSignal();

// For a writer that makes a file under its part name itself (through descriptors of its own): gives
// the whole file at partPath the name finalPath, only where nothing has that name yet (false, with
// errno EEXIST, when something has), and has the new name reach the disk.
bool RenameNewFile(const std::string& partPath, const std::string& finalPath);

class OutputFile {
public:
    OutputFile() = default;
    // A file that was not committed is removed with its part name; the final name is left alone.
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Starts a new, empty file for finalPath under its part name; a part file left by an earlier run
    // is replaced. False when it cannot be made (ErrorText says why); the final name is not touched.
    bool Create(const std::string& finalPath);
    bool IsOpen() const { return m_fd >= 0; }

    // Writes all n bytes at offset. The first failure is kept: every later write, SetLength and
    // Commit fail too, so a file with a gap is never put in place.
    bool WriteAt(int64_t offset, const void* data, size_t n);
    // Writes the first n1 bytes and the second n2 bytes behind them at offset, in one system call
    // where the system takes them whole.
    bool WriteAt(int64_t offset, const void* first, size_t n1, const void* second, size_t n2);
    // Copies n bytes from sourceOffset of the open file sourceFd to offset, inside the kernel where
    // it can. A source that ends before n bytes answers false with the file left usable (copied says
    // how far it got); a failed write is kept as the other writes' failures are.
    bool CopyFrom(int64_t offset, int sourceFd, int64_t sourceOffset, size_t n, size_t& copied);
    // Writes n bytes behind the furthest byte written so far.
    bool Append(const void* data, size_t n);
    // Cuts or extends the file to length bytes (an extension reads as zeros).
    bool SetLength(int64_t length);

    // Flushes the file to the disk, closes it and renames it to the final name, replacing what was
    // there. False when any write failed or any of these steps fails; the part file is then removed
    // and the final name keeps what it had.
    bool Commit();
    // The same, but the final name is taken only when nothing has it: a file already there is left
    // as it is and the call answers false (the part file removed).
    bool CommitNew();
    // Closes and removes the part file; the final name keeps what it had.
    void Discard();

    bool Failed() const { return m_failed; }
    // True when the first failure was a full disk or the file-size limit.
    bool DiskFull() const { return m_diskFull; }
    // The system's words for the first failure ("No space left on device"); empty when none.
    const std::string& ErrorText() const { return m_error; }
    const std::string& FinalPath() const { return m_final; }
    const std::string& PartPath() const { return m_part; }

    // The working name of a final path: the same folder, the file name with ".part" behind it (the
    // name is shortened at its end when the folder could not hold the longer name).
    static std::string PartPathFor(const std::string& finalPath);

private:
    void Fail(int error);
    void CloseAndRemove();
    bool Finish(bool replace);
    // Has the disk start on what was written since the last start, once enough has gathered.
    bool StartWriteback();

    int m_fd = -1;
    bool m_failed = false;
    bool m_diskFull = false;
    int64_t m_end = 0;
    int64_t m_writebackFrom = 0; // writing to the disk has been started for the bytes before this
    std::string m_error;
    std::string m_final;
    std::string m_part;
};

} // namespace winapi

/*
 * Checks the logging calls LogLine, LogText, ORVAssert, LogFormatPrefix, LogTimestamp and
 * LogAppendToFile by comparing the exact bytes they send to the debugger and store in ORVLog.txt.
 * The fixture points drive C at a temporary folder, pins the clock and captures debugger output,
 * then restores all three in TearDown, because that state is process-wide and shared by every
 * test. Expected lines are written with "\n" endings, and TextMode turns them into the stored
 * "\r\n" form. Tests that need a fresh once-per-process size warning, or more than one writing
 * process, fork children. The parent then reads back only the bytes past a pre-sized file.
 */
#include "OrvLog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"
#include "winapi/clock.h"
#include "winapi/debugout.h"
#include "winapi/drives.h"

namespace {

// 2000-02-29 23:59:59.999 UTC
constexpr int64_t LeapDayLastMillisecond = 951868799999LL;

// Answers an empty string when the file cannot be opened, so a log that was never created compares
// equal to "". The from offset skips the sparse bytes that the size tests place in front of what
// is written.
std::string ReadFile(const std::string& path, off_t from = 0) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    in.seekg(from);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Stored lines end in "\r\n", as the platform's text mode writes them.
std::string TextMode(const std::string& text) {
    std::string stored;
    // Each '\n' gets a '\r' in front of it, even one that already follows a '\r'. So "a\n" becomes
    // "a\r\n" and "cr\r\n" becomes "cr\r\r\n", matching what LogAppendToFile is expected to store.
    for (char c : text) {
        if (c == '\n')
            stored += '\r';
        stored += c;
    }
    return stored;
}

// Splits only on the pair "\r\n", so a lone '\r' or '\n' stays inside a line. A final "\r\n" adds
// no empty entry: "a\r\nb\r\n" gives {"a", "b"}.
std::vector<std::string> SplitStoredLines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        const size_t end = content.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start)); // an unterminated tail is a torn line
            break;
        }
        lines.push_back(content.substr(start, end - start));
        // Skips both bytes of the separator.
        start = end + 2;
    }
    return lines;
}

// Points drive C at a fresh folder, fixes the clock and captures the debugger output.
class LogTest : public ::testing::Test {
protected:
    // The old drive folder is saved before it is redirected so that TearDown can put it back. The
    // fixed clock makes every expected timestamp read "2000-02-29 23:59:59:999" unless a test
    // moves it.
    void SetUp() override {
        m_folder = m_temp.Path().string();
        m_savedDrive = winapi::DriveFolder('C');
        winapi::SetDriveFolder('C', m_folder);
        winapi::SetTestClock(LeapDayLastMillisecond);
        // The hook runs on whichever thread logs, and ThreadsWriteWholeLines has eight of them, so
        // every push is made under m_debugMutex.
        m_savedHook = winapi::SetDebugOutputHook([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(m_debugMutex);
            m_debugLines.push_back(text);
        });
    }
    void TearDown() override {
        // Removes the hook first, so nothing writes into this fixture's vector while the clock and
        // drive are being restored.
        winapi::SetDebugOutputHook(m_savedHook);
        winapi::SetTestClock(std::nullopt);
        winapi::SetDriveFolder('C', m_savedDrive);
    }

    // The tests expect the log at the root of the folder that drive C is mapped to, under this
    // exact name.
    std::string LogPath() const { return m_folder + "/ORVLog.txt"; }
    // Hands back a copy taken under the lock, so callers can compare sizes and contents while
    // writer threads may still be running.
    std::vector<std::string> DebugLines() {
        std::lock_guard<std::mutex> lock(m_debugMutex);
        return m_debugLines;
    }

    testtools::TempFolder m_temp;
    std::string m_folder;
    std::string m_savedDrive;
    winapi::DebugOutputHook m_savedHook;
    std::mutex m_debugMutex;
    std::vector<std::string> m_debugLines;
};

// One line as LogLine is expected to emit it. category and message may be null, and expected is
// the debugger text with "\n" endings.
struct LineCase {
    DWORD level;
    const char* category;
    const char* message;
    const char* expected;
};

// The layout is: the level name padded to 11 characters, " : ", the timestamp, " : ", the category
// padded to 40, " : ", then the message. A null category drops its column and one separator. An
// empty category is still padded, and a null message prints as empty.
const LineCase LineCases[] = {
    {ORV_LOG_INFO, "Preferences::update", "value missing",
     "INFO       : 2000-02-29 23:59:59:999 : Preferences::update                      : value missing\n"},
    {ORV_LOG_WARNING, nullptr, "no category", "WARNING    : 2000-02-29 23:59:59:999 : no category\n"},
    {ORV_LOG_ERROR, "0123456789012345678901234567890123456789", "forty",
     "ERROR      : 2000-02-29 23:59:59:999 : 0123456789012345678901234567890123456789 : forty\n"},
    // Columns only pad: a longer category is kept whole.
    {ORV_LOG_ERROR, "0123456789012345678901234567890123456789X", "forty-one",
     "ERROR      : 2000-02-29 23:59:59:999 : 0123456789012345678901234567890123456789X : forty-one\n"},
    {ORV_LOG_MEMORY, "", "",
     "MEMORY     : 2000-02-29 23:59:59:999 :                                          : \n"},
    {ORV_LOG_INFO, "cat", nullptr,
     "INFO       : 2000-02-29 23:59:59:999 : cat                                      : \n"},
    // Several bits: the first name of the table that the word holds, the mask on the whole word.
    {0x6, nullptr, "m", "WARNING    : 2000-02-29 23:59:59:999 : m\n"},
    {0x18, nullptr, "m", "INFO       : 2000-02-29 23:59:59:999 : m\n"},
    {0x30C, nullptr, "m", "ERROR      : 2000-02-29 23:59:59:999 : m\n"},
    {0x202, nullptr, "m", "WARNING    : 2000-02-29 23:59:59:999 : m\n"},
    {0x110, nullptr, "m", "DEBUG      : 2000-02-29 23:59:59:999 : m\n"},
    {0x120, nullptr, "m", "DEBUGV     : 2000-02-29 23:59:59:999 : m\n"},
    {0x140, nullptr, "m", "ENTERING   : 2000-02-29 23:59:59:999 : m\n"},
    {0x180, nullptr, "m", "EXITING    : 2000-02-29 23:59:59:999 : m\n"},
    // Newlines inside a message are stored as "\r\n" like the final one.
    {ORV_LOG_INFO, nullptr, "two\nlines", "INFO       : 2000-02-29 23:59:59:999 : two\nlines\n"},
    {ORV_LOG_INFO, "\xC3\xA9t\xC3\xA9", "UTF-8 \xE6\x97\xA5",
     "INFO       : 2000-02-29 23:59:59:999 : \xC3\xA9t\xC3\xA9                                    : UTF-8 "
     "\xE6\x97\xA5\n"},
};

// Each case deletes the log first, so the file holds only this case's line, and it checks that
// exactly one debugger line was added.
TEST_F(LogTest, LinesAreByteExactInBothSinks) {
    for (const LineCase& c : LineCases) {
        SCOPED_TRACE(c.expected);
        // Does nothing when the file does not exist, as on the first case.
        std::filesystem::remove(LogPath());
        const size_t before = DebugLines().size();
        LogLine(c.level, c.category, c.message);
        const std::vector<std::string> debug = DebugLines();
        ASSERT_EQ(debug.size(), before + 1);
        EXPECT_EQ(debug.back(), c.expected);
        EXPECT_EQ(ReadFile(LogPath()), TextMode(c.expected));
    }
}

TEST_F(LogTest, LevelsOutsideTheMaskAreDropped) {
    // Both LogLine and LogText must apply the mask. This list includes zero, the high bit and
    // words made only of disabled bits, and the file must never even be created.
    const DWORD dropped[] = {
        0x0,  ORV_LOG_DEBUG, ORV_LOG_DEBUGV, ORV_LOG_ENTERING, ORV_LOG_EXITING, 0x1, 0x200, 0x80000000u,
        0xF0, 0xF1};
    for (DWORD level : dropped) {
        SCOPED_TRACE(level);
        LogLine(level, "category", "message");
        LogText(level, "text");
    }
    EXPECT_TRUE(DebugLines().empty());
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

TEST_F(LogTest, LinesAppendInOrder) {
    LogLine(ORV_LOG_INFO, nullptr, "one");
    // One millisecond after the leap-day stamp rolls over to 2000-03-01 00:00:00:000. This shows
    // the time is read again for each line and the second line is appended after the first.
    winapi::SetTestClock(LeapDayLastMillisecond + 1);
    LogLine(ORV_LOG_ERROR, nullptr, "two");
    EXPECT_EQ(ReadFile(LogPath()), "INFO       : 2000-02-29 23:59:59:999 : one\r\n"
                                   "ERROR      : 2000-03-01 00:00:00:000 : two\r\n");
}

TEST_F(LogTest, LogTextAndAssertWriteTheTextAsCategory) {
    // LogText puts its text in the category column and leaves the message empty. ORVAssert logs at
    // ERROR only when its condition is false, using the text the same way. That gives two lines
    // from four calls.
    LogText(ORV_LOG_INFO, "LogText form");
    ORVAssert(true, "holds");
    ORVAssert(false, "ORVTools::Add");
    ORVAssert(1 + 1 == 2, "arithmetic");
    const char* expected =
        "INFO       : 2000-02-29 23:59:59:999 : LogText form                             : \n"
        "ERROR      : 2000-02-29 23:59:59:999 : ORVTools::Add                            : \n";
    EXPECT_EQ(ReadFile(LogPath()), TextMode(expected));
    EXPECT_EQ(DebugLines().size(), 2u);
}

struct PrefixCase {
    DWORD level;
    const char* category;
    const char* expected;
};

// A prefix is the line up to the category column. With a null category it ends at the timestamp,
// and otherwise the category is padded to 40 with no trailing separator. Words with no name print
// "BADTYPE (n)" followed by one space, with n as a signed decimal: 0x80000001 gives -2147483647,
// and 0x201 gives 513.
TEST_F(LogTest, PrefixNamesEveryLevelAndBadTypes) {
    const PrefixCase cases[] = {
        {ORV_LOG_WARNING, nullptr, "WARNING    : 2000-02-29 23:59:59:999"},
        {ORV_LOG_ERROR, nullptr, "ERROR      : 2000-02-29 23:59:59:999"},
        {ORV_LOG_INFO, nullptr, "INFO       : 2000-02-29 23:59:59:999"},
        {ORV_LOG_DEBUG, nullptr, "DEBUG      : 2000-02-29 23:59:59:999"},
        {ORV_LOG_DEBUGV, nullptr, "DEBUGV     : 2000-02-29 23:59:59:999"},
        {ORV_LOG_ENTERING, nullptr, "ENTERING   : 2000-02-29 23:59:59:999"},
        {ORV_LOG_EXITING, nullptr, "EXITING    : 2000-02-29 23:59:59:999"},
        {ORV_LOG_MEMORY, nullptr, "MEMORY     : 2000-02-29 23:59:59:999"},
        {0x1, nullptr, "BADTYPE (1) : 2000-02-29 23:59:59:999"},
        {0x0, nullptr, "BADTYPE (0) : 2000-02-29 23:59:59:999"},
        {0x200, nullptr, "BADTYPE (512) : 2000-02-29 23:59:59:999"},
        {0x80000001u, nullptr, "BADTYPE (-2147483647) : 2000-02-29 23:59:59:999"},
        {0x201, "cat", "BADTYPE (513) : 2000-02-29 23:59:59:999 : cat                                     "},
        {ORV_LOG_DEBUG, "Preferences::update",
         "DEBUG      : 2000-02-29 23:59:59:999 : Preferences::update                     "},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.expected);
        // Large enough that no case is cut short.
        char prefix[32768];
        LogFormatPrefix(c.category, prefix, c.level, sizeof prefix);
        EXPECT_STREQ(prefix, c.expected);
    }
}

TEST_F(LogTest, PrefixIsCutToItsBuffer) {
    char prefix[8];
    std::memset(prefix, '#', sizeof prefix);
    // A length of 5 leaves room for four characters and the terminator, giving "WARN". prefix[5]
    // must stay '#' because nothing may be written past the length given.
    LogFormatPrefix("category", prefix, ORV_LOG_WARNING, 5);
    EXPECT_STREQ(prefix, "WARN");
    EXPECT_EQ(prefix[5], '#');

    std::memset(prefix, '#', sizeof prefix);
    // A length of zero must write nothing at all, not even a terminator.
    LogFormatPrefix("category", prefix, ORV_LOG_WARNING, 0);
    EXPECT_EQ(prefix[0], '#');
    LogFormatPrefix("category", nullptr, ORV_LOG_WARNING, 100); // no buffer: nothing happens
}

struct StampCase {
    int64_t milliseconds;
    const char* expected;
};

TEST_F(LogTest, TimestampIsUtcWithColonBeforeMilliseconds) {
    // The cases are read as UTC with ':' before the milliseconds. 2147483648000 ms is 2^31
    // seconds, so the last case checks times past the 32-bit signed seconds limit.
    const StampCase cases[] = {
        {0, "1970-01-01 00:00:00:000"},
        {LeapDayLastMillisecond, "2000-02-29 23:59:59:999"},
        {1797229790007LL, "2026-12-14 06:29:50:007"},
        {2147483648000LL + 42, "2038-01-19 03:14:08:042"},
    };
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.expected);
        winapi::SetTestClock(c.milliseconds);
        char stamp[40];
        LogTimestamp(stamp, sizeof stamp);
        EXPECT_STREQ(stamp, c.expected);
    }
}

// The stamp itself needs only 24 bytes including the terminator, yet every length below 40 must
// leave the buffer untouched. A null buffer must be tolerated.
TEST_F(LogTest, TimestampNeedsFortyCharacters) {
    struct {
        size_t length;
        bool written;
    } const cases[] = {{0, false}, {23, false}, {24, false}, {39, false}, {40, true}, {64, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        LogTimestamp(buffer, c.length);
        if (c.written) {
            EXPECT_STREQ(buffer, "2000-02-29 23:59:59:999");
        } else {
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'x'));
        }
    }
    LogTimestamp(nullptr, 40);
}

// LogAppendToFile writes raw text with no prefix, storing each '\n' as "\r\n", and the flag adds
// one more line end. An empty text with no newline creates an empty file, which ReadFile reads as
// "".
TEST_F(LogTest, AppendToFileStoresTextMode) {
    struct {
        const char* text;
        bool newline;
        const char* stored;
    } const cases[] = {
        {"plain", false, "plain"},
        {"plain", true, "plain\r\n"},
        {"a\nb\n", false, "a\r\nb\r\n"},
        {"", true, "\r\n"},
        {"", false, ""},
        {"cr\r\n", false, "cr\r\r\n"},
        {"\n\n", true, "\r\n\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::filesystem::remove(LogPath());
        LogAppendToFile(c.text, c.newline);
        EXPECT_EQ(ReadFile(LogPath()), c.stored);
    }
    // The loop left the last case's "\r\n\r\n\r\n" in the file, and a null text with the flag set
    // still adds one "\r\n".
    LogAppendToFile(static_cast<const char*>(nullptr), true);
    EXPECT_EQ(ReadFile(LogPath()), "\r\n\r\n\r\n\r\n");
}

TEST_F(LogTest, FileCanBeRemovedBetweenLines) {
    LogLine(ORV_LOG_INFO, nullptr, "one");
    // After the rename, the expected contents need the second line to open the path again and
    // create a new file, not follow the renamed one.
    std::filesystem::rename(LogPath(), m_folder + "/moved.txt");
    LogLine(ORV_LOG_INFO, nullptr, "two");
    EXPECT_EQ(ReadFile(LogPath()), "INFO       : 2000-02-29 23:59:59:999 : two\r\n");
    EXPECT_EQ(ReadFile(m_folder + "/moved.txt"), "INFO       : 2000-02-29 23:59:59:999 : one\r\n");
}

TEST_F(LogTest, UnwritableFileLosesOnlyTheFileLine) {
    // A folder that does not exist, and a drive with no folder at all: the debugger still gets it.
    winapi::SetDriveFolder('C', m_folder + "/missing/deeper");
    LogLine(ORV_LOG_ERROR, "cat", "first");
    winapi::SetDriveFolder('C', "");
    LogLine(ORV_LOG_ERROR, "cat", "second");
    LogAppendToFile("nowhere", true);
    EXPECT_EQ(DebugLines().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(m_folder + "/missing"));
}

// Runs body in a child process (a fresh warned flag, and a real second writer) and waits for it.
template <typename Body> void RunInChild(Body body) {
    // The child has its own copy of memory, including the fixture's drive, clock and hook, so
    // anything it sends to the debugger never reaches the parent's m_debugLines. _exit skips the
    // test framework's teardown and exit handlers in the child. The parent only sees a clean exit
    // code.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

void MakeFileOfSize(const std::string& path, off_t size) {
    // O_TRUNC followed by ftruncate leaves a file of exactly size bytes, whatever the file held
    // before.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0); // sparse is enough: only the length counts
    ::close(fd);
}

// Each case runs in a new child, so the warning flag starts clear every time. The size is checked
// before each line and the warning is written ahead of that line. 10000000: "first" is 46 bytes,
// the file reaches 10000046, and the warning before "second" reports that number. 9999000 only
// reaches 9999092 and never warns.
TEST_F(LogTest, SizeWarningComesOncePerProcessBeforeTheLine) {
    struct {
        off_t size;
        const char* tail;
    } const cases[] = {
        {9999000, "INFO       : 2000-02-29 23:59:59:999 : first\r\n"
                  "INFO       : 2000-02-29 23:59:59:999 : second\r\n"},
        // Exactly at the limit is not over it; the first line takes the file over.
        {10000000, "INFO       : 2000-02-29 23:59:59:999 : first\r\n"
                   "WARNING    : 2000-02-29 23:59:59:999 : Log file is getting big (10000046). Consider "
                   "deleting or backing up : \r\n"
                   "INFO       : 2000-02-29 23:59:59:999 : second\r\n"},
        {10000001, "WARNING    : 2000-02-29 23:59:59:999 : Log file is getting big (10000001). Consider "
                   "deleting or backing up : \r\n"
                   "INFO       : 2000-02-29 23:59:59:999 : first\r\n"
                   "INFO       : 2000-02-29 23:59:59:999 : second\r\n"},
        {123456789, "WARNING    : 2000-02-29 23:59:59:999 : Log file is getting big (123456789). Consider "
                    "deleting or backing up : \r\n"
                    "INFO       : 2000-02-29 23:59:59:999 : first\r\n"
                    "INFO       : 2000-02-29 23:59:59:999 : second\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        MakeFileOfSize(LogPath(), c.size);
        RunInChild([&] {
            LogLine(ORV_LOG_INFO, nullptr, "first");
            LogLine(ORV_LOG_INFO, nullptr, "second");
        });
        // Reads only what the child appended past the sparse bytes.
        EXPECT_EQ(ReadFile(LogPath(), c.size), c.tail);
    }
}

// The warning is once per process, not once per file. After drive C moves to an even larger log,
// the second line gets no warning there.
TEST_F(LogTest, SizeWarningNotRepeatedForAnotherBigFile) {
    MakeFileOfSize(LogPath(), 10000001);
    const std::string other = m_folder + "/other";
    std::filesystem::create_directory(other);
    MakeFileOfSize(other + "/ORVLog.txt", 20000000);
    RunInChild([&] {
        LogLine(ORV_LOG_INFO, nullptr, "first");
        winapi::SetDriveFolder('C', other);
        LogLine(ORV_LOG_INFO, nullptr, "second");
    });
    EXPECT_EQ(ReadFile(LogPath(), 10000001),
              "WARNING    : 2000-02-29 23:59:59:999 : Log file is getting big (10000001). Consider "
              "deleting or backing up : \r\n"
              "INFO       : 2000-02-29 23:59:59:999 : first\r\n");
    EXPECT_EQ(ReadFile(other + "/ORVLog.txt", 20000000), "INFO       : 2000-02-29 23:59:59:999 : second\r\n");
}

// Each writer logs numbered lines of very different lengths (some far beyond a pipe buffer); every
// stored line must come back whole and exactly once.
std::string WriterMessage(int writer, int index) {
    const size_t padding = static_cast<size_t>((index * 7919 + writer * 104729) % 12000);
    return "w" + std::to_string(writer) + "-" + std::to_string(index) + "-" + std::string(padding, 'x') +
           "-end";
}

void WriteLines(int writer, int count) {
    for (int i = 0; i < count; ++i)
        LogLine(ORV_LOG_INFO, "concurrent", WriterMessage(writer, i).c_str());
}

// Every stored line must be either a size warning, which is counted, or the exact INFO prefix
// followed by one writer's message. A torn or interleaved line fails the prefix check or becomes a
// message no writer produced.
void ExpectAllLinesWhole(const std::string& content, int writers, int perWriter, int warnings) {
    const std::string prefix =
        "INFO       : 2000-02-29 23:59:59:999 : concurrent                               : ";
    std::map<std::string, int> seen;
    int warningLines = 0;
    for (const std::string& line : SplitStoredLines(content)) {
        // rfind with position 0 only matches at the start, so it works as a starts-with test.
        if (line.rfind("WARNING    : ", 0) == 0 &&
            line.find("Log file is getting big") != std::string::npos) {
            ++warningLines;
            continue;
        }
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line.substr(0, 200);
        ++seen[line.substr(prefix.size())];
    }
    EXPECT_EQ(warningLines, warnings);
    // A matching distinct count, together with each expected message being found exactly once,
    // rules out stray lines as well as lost or doubled ones.
    ASSERT_EQ(seen.size(), static_cast<size_t>(writers * perWriter));
    for (int w = 0; w < writers; ++w) {
        for (int i = 0; i < perWriter; ++i) {
            const auto found = seen.find(WriterMessage(w, i));
            ASSERT_NE(found, seen.end()) << w << " " << i;
            EXPECT_EQ(found->second, 1);
        }
    }
}

TEST_F(LogTest, ThreadsWriteWholeLines) {
    constexpr int Threads = 8;
    constexpr int Lines = 150;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back(WriteLines, t, Lines);
    }
    ExpectAllLinesWhole(ReadFile(LogPath()), Threads, Lines, 0);
    EXPECT_EQ(DebugLines().size(), static_cast<size_t>(Threads * Lines));
}

// The writer ids p * ThreadsEach + t run from 0 to 7 with none shared between processes. The
// debugger count is not checked, because the children's captures stay in the children.
TEST_F(LogTest, ProcessesAndThreadsWriteWholeLines) {
    constexpr int Processes = 4;
    constexpr int ThreadsEach = 2;
    constexpr int Lines = 100;
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            {
                std::vector<std::jthread> threads;
                for (int t = 0; t < ThreadsEach; ++t)
                    threads.emplace_back(WriteLines, p * ThreadsEach + t, Lines);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ExpectAllLinesWhole(ReadFile(LogPath()), Processes * ThreadsEach, Lines, 0);
}

TEST_F(LogTest, ThreadsCrossingTheSizeLimitWarnOnce) {
    constexpr int Threads = 8;
    constexpr int Lines = 40;
    // All eight threads start against a log that is already too big, and exactly one warning line
    // may appear among them.
    MakeFileOfSize(LogPath(), 10000001);
    RunInChild([&] {
        std::vector<std::jthread> threads;
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back(WriteLines, t, Lines);
    });
    ExpectAllLinesWhole(ReadFile(LogPath(), 10000001), Threads, Lines, 1);
}

#ifdef ORV_WIDE
// The char16_t overloads must store UTF-8, including a surrogate pair that becomes four bytes.
// They must follow the same rules as the narrow forms: a null category drops its column, a true
// assert and a DEBUG line write nothing, and LogAppendToFile with the flag set stores
// "raw\r\n\r\n".
TEST_F(LogTest, WideTextsAreWrittenAsUtf8) {
    LogLine(ORV_LOG_INFO, u"\u00e9t\u00e9", u"UTF-16 \u65e5");
    LogLine(ORV_LOG_WARNING, static_cast<const char16_t*>(nullptr), u"no category");
    LogText(ORV_LOG_ERROR, u"LogText");
    ORVAssert(false, u"assert \U0001F600");
    ORVAssert(true, u"holds");
    LogLine(ORV_LOG_DEBUG, u"dropped", u"dropped");
    LogAppendToFile(u"raw\n", true);
    const char* expected =
        "INFO       : 2000-02-29 23:59:59:999 : \xC3\xA9t\xC3\xA9                                    : "
        "UTF-16 "
        "\xE6\x97\xA5\n"
        "WARNING    : 2000-02-29 23:59:59:999 : no category\n"
        "ERROR      : 2000-02-29 23:59:59:999 : LogText                                  : \n"
        "ERROR      : 2000-02-29 23:59:59:999 : assert \xF0\x9F\x98\x80                              : \n"
        "raw\n\n";
    EXPECT_EQ(ReadFile(LogPath()), TextMode(expected));

    char prefix[128];
    LogFormatPrefix(u"\u00e9", prefix, ORV_LOG_INFO, sizeof prefix);
    EXPECT_STREQ(prefix,
                 "INFO       : 2000-02-29 23:59:59:999 : \xC3\xA9                                      ");
    LogFormatPrefix(static_cast<const char16_t*>(nullptr), prefix, ORV_LOG_INFO, sizeof prefix);
    EXPECT_STREQ(prefix, "INFO       : 2000-02-29 23:59:59:999");
}
#endif

} // namespace

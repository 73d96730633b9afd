#include "OrvLog.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "winapi/clock.h"
#include "winapi/debugout.h"
#include "winapi/drives.h"
#ifdef ORV_WIDE
#include "winapi/utf.h"
#endif

namespace {

// Set by the first thread that finds the file too big, so the warning comes once per process even
// when several threads cross the limit together.
std::atomic<bool> sizeWarned{false};

__attribute__((format(printf, 1, 2))) std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

std::string LevelName(DWORD level) {
    for (const OrvLogLevelName& entry : ORV_LOG_LEVEL_NAMES) {
        if (level & entry.level)
            return entry.name;
    }
    return FormatText("BADTYPE (%d)", static_cast<int>(level));
}

// The prefix without a length limit: columns only pad, long texts are kept whole.
std::string BuildPrefix(const char* category, DWORD level) {
    char stamp[ORV_LOG_TIMESTAMP_MIN_CHARS] = "";
    LogTimestamp(stamp, sizeof stamp);
    const std::string name = LevelName(level);
    if (category == nullptr)
        return FormatText("%-10s : %-23s", name.c_str(), stamp);
    return FormatText("%-10s : %-23s : %-40s", name.c_str(), stamp, category);
}

// Text mode as the platform keeps it: every "\n" becomes "\r\n".
std::string ToTextMode(const char* text, bool newline) {
    std::string stored;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n')
            stored += '\r';
        stored += *p;
    }
    if (newline)
        stored += "\r\n";
    return stored;
}

// O_APPEND makes the kernel place each write at the end of the file, so a line written in one call
// stays whole beside other threads and processes appending at the same time.
int OpenForAppend(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void CloseFile(int fd) {
    ::close(fd);
}

void WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (written == 0)
            return;
        done += static_cast<size_t>(written);
    }
}

void AppendToFile(const char* text, bool newline) {
    const std::string path = winapi::ResolveWindowsPath(ORV_LOG_FILE_PATH);
    if (path.empty())
        return;
    int fd = OpenForAppend(path);
    if (fd < 0)
        return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_size > ORV_LOG_SIZE_WARNING_BYTES &&
        !sizeWarned.exchange(true)) {
        // The warning goes through the ordinary line path (both sinks), so the file is closed
        // meanwhile and the warning lands just before the line that triggered it.
        CloseFile(fd);
        const std::string warning =
            FormatText("Log file is getting big (%lld). Consider deleting or backing up",
                       static_cast<long long>(status.st_size));
        LogLine(ORV_LOG_WARNING, warning.c_str(), "");
        fd = OpenForAppend(path);
        if (fd < 0)
            return;
    }
    WriteAll(fd, ToTextMode(text, newline));
    CloseFile(fd);
}

} // namespace

void LogLine(DWORD level, const char* category, const char* message) {
    if ((level & ORV_LOG_LEVEL_MASK) == 0)
        return;
    try {
        const std::string line =
            FormatText("%s : %s\n", BuildPrefix(category, level).c_str(), message != nullptr ? message : "");
        if (ORV_LOG_SINKS & ORV_LOG_SINK_DEBUGGER)
            OutputDebugStringA(line.c_str());
        if (ORV_LOG_SINKS & ORV_LOG_SINK_FILE)
            AppendToFile(line.c_str(), false);
    } catch (...) {
        // Callers log from destructors and error paths; a line that cannot be built is lost.
    }
}

void LogText(DWORD level, const char* text) {
    LogLine(level, text, "");
}

void ORVAssert(bool condition, const char* text) {
    if (!condition)
        LogText(ORV_LOG_ERROR, text);
}

void LogFormatPrefix(const char* category, char* prefix, DWORD level, size_t prefixChars) {
    if (prefix == nullptr || prefixChars == 0)
        return;
    try {
        const std::string text = BuildPrefix(category, level);
        const size_t count = text.size() < prefixChars ? text.size() : prefixChars - 1;
        std::memcpy(prefix, text.data(), count);
        prefix[count] = '\0';
    } catch (...) {
        prefix[0] = '\0';
    }
}

void LogTimestamp(char* buffer, size_t length) {
    if (buffer == nullptr || length < ORV_LOG_TIMESTAMP_MIN_CHARS)
        return;
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    std::snprintf(buffer, length, "%04d-%02d-%02d %02d:%02d:%02d:%03d", utc.wYear, utc.wMonth, utc.wDay,
                  utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
}

void LogAppendToFile(const char* text, bool newline) {
    try {
        AppendToFile(text != nullptr ? text : "", newline);
    } catch (...) {
    }
}

#ifdef ORV_WIDE
namespace {
// Null stays null: a missing category is not an empty one.
struct Utf8Arg {
    explicit Utf8Arg(const char16_t* text) : present(text != nullptr) {
        if (present)
            utf8 = winapi::ToUtf8(text);
    }
    const char* get() const { return present ? utf8.c_str() : nullptr; }
    bool present;
    std::string utf8;
};
} // namespace

void LogLine(DWORD level, const char16_t* category, const char16_t* message) {
    if ((level & ORV_LOG_LEVEL_MASK) == 0)
        return;
    try {
        LogLine(level, Utf8Arg(category).get(), Utf8Arg(message).get());
    } catch (...) {
    }
}

void LogText(DWORD level, const char16_t* text) {
    try {
        LogText(level, Utf8Arg(text).get());
    } catch (...) {
    }
}

void ORVAssert(bool condition, const char16_t* text) {
    if (!condition)
        LogText(ORV_LOG_ERROR, text);
}

void LogFormatPrefix(const char16_t* category, char* prefix, DWORD level, size_t prefixChars) {
    try {
        LogFormatPrefix(Utf8Arg(category).get(), prefix, level, prefixChars);
    } catch (...) {
        if (prefix != nullptr && prefixChars > 0)
            prefix[0] = '\0';
    }
}

void LogAppendToFile(const char16_t* text, bool newline) {
    try {
        LogAppendToFile(Utf8Arg(text).get(), newline);
    } catch (...) {
    }
}
#endif

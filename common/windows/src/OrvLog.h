// The process-wide log: one line per entry (level name, UTC time stamp, category, message) to the
// debugger output and to "C:\ORVLog.txt". There is no set-up call: the level mask, the sinks and the
// path are fixed values of the process. The log is 8-bit text (UTF-8) in both character widths; the
// wide build also takes UTF-16 texts and converts them.
//
// Logging never throws and never reports a failure: a line that cannot be written is lost.
#pragma once

#include <cstddef>

#include "winapi/types.h"

// Levels are single bits of a level word.
constexpr DWORD ORV_LOG_WARNING = 0x2;
constexpr DWORD ORV_LOG_ERROR = 0x4;
constexpr DWORD ORV_LOG_INFO = 0x8;
constexpr DWORD ORV_LOG_DEBUG = 0x10;
constexpr DWORD ORV_LOG_DEBUGV = 0x20;
constexpr DWORD ORV_LOG_ENTERING = 0x40;
constexpr DWORD ORV_LOG_EXITING = 0x80;
constexpr DWORD ORV_LOG_MEMORY = 0x100;

struct OrvLogLevelName {
    DWORD level;
    const char* name;
};
// A level word with several bits takes the name of the first entry it holds (0x6 is a WARNING).
inline constexpr OrvLogLevelName ORV_LOG_LEVEL_NAMES[] = {
    {ORV_LOG_WARNING, "WARNING"}, {ORV_LOG_ERROR, "ERROR"},   {ORV_LOG_INFO, "INFO"},
    {ORV_LOG_DEBUG, "DEBUG"},     {ORV_LOG_DEBUGV, "DEBUGV"}, {ORV_LOG_ENTERING, "ENTERING"},
    {ORV_LOG_EXITING, "EXITING"}, {ORV_LOG_MEMORY, "MEMORY"},
};

// The fixed values of the process.
constexpr DWORD ORV_LOG_LEVEL_MASK = 0x10E; // WARNING, ERROR, INFO, MEMORY
constexpr DWORD ORV_LOG_SINK_FILE = 2;
constexpr DWORD ORV_LOG_SINK_DEBUGGER = 4;
constexpr DWORD ORV_LOG_SINKS = ORV_LOG_SINK_FILE | ORV_LOG_SINK_DEBUGGER;
// Resolved through the drive table of the stand-in layer; a drive with no folder means no file.
constexpr char ORV_LOG_FILE_PATH[] = "C:\\ORVLog.txt";
// Past this many bytes the file gets one warning line per process.
constexpr long long ORV_LOG_SIZE_WARNING_BYTES = 10000000;
// LogTimestamp writes only into a buffer of at least this many characters.
constexpr size_t ORV_LOG_TIMESTAMP_MIN_CHARS = 40;

// One log line when the level passes the mask. category may be null (no category column); a null
// message is an empty one.
void LogLine(DWORD level, const char* category, const char* message);
// LogLine with the text as the category and an empty message.
void LogText(DWORD level, const char* text);
// An ERROR line with the text when the condition is false; never stops the program.
void ORVAssert(bool condition, const char* text);
// The line's columns before the message: "%-10s : %-23s : %-40s" (level name, time stamp, category),
// or "%-10s : %-23s" when category is null. Written into prefix, cut to prefixChars - 1 characters
// and always terminated when prefixChars > 0.
void LogFormatPrefix(const char* category, char* prefix, DWORD level, size_t prefixChars);
// The current UTC time as "%04d-%02d-%02d %02d:%02d:%02d:%03d" (a colon before the milliseconds),
// written only when length is at least ORV_LOG_TIMESTAMP_MIN_CHARS; otherwise buffer is untouched.
void LogTimestamp(char* buffer, size_t length);
// Appends the text (and a newline when asked) to the log file in one write, each "\n" stored as
// "\r\n" as the platform's text mode does.
void LogAppendToFile(const char* text, bool newline);

#ifdef ORV_WIDE
// UTF-16 texts, converted to UTF-8.
void LogLine(DWORD level, const char16_t* category, const char16_t* message);
void LogText(DWORD level, const char16_t* text);
void ORVAssert(bool condition, const char16_t* text);
void LogFormatPrefix(const char16_t* category, char* prefix, DWORD level, size_t prefixChars);
void LogAppendToFile(const char16_t* text, bool newline);
#endif

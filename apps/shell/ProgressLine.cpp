#include "ProgressLine.h"

#include <unistd.h>

#include <cstdio>

namespace programshell {

namespace {
// Carriage return and erase to the end of the line.
constexpr const char* EraseLine = "\r\033[K";
// Texts are cut to this many characters so the line fits a narrow terminal.
constexpr int TextChars = 70;
} // namespace

ProgressLine::ProgressLine() : m_enabled(isatty(STDERR_FILENO) != 0) {}

void ProgressLine::Show(const std::string& text, int percent) {
    if (!m_enabled)
        return;
    std::fprintf(stderr, "%s%3d%% %.*s", EraseLine, percent, TextChars, text.c_str());
    std::fflush(stderr);
}

void ProgressLine::Clear() {
    if (!m_enabled)
        return;
    std::fputs(EraseLine, stderr);
    std::fflush(stderr);
}

} // namespace programshell

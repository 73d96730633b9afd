#include "ProgressLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace programshell {

namespace {
// Carriage return and erase to the end of the line.
constexpr const char* EraseLine = "\r\033[K";
// "100% " before the text.
constexpr size_t PercentColumns = 5;
constexpr const char* CutMark = "...";

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

int TerminalColumns(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void Put(std::FILE* stream, const std::string& text) {
    if (text.empty())
        return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}
} // namespace

ProgressLine::Streams ProgressLine::StandardStreams() {
    Streams s;
    s.messagesOnTerminal = IsTerminal(stdout);
    s.notesOnTerminal = IsTerminal(stderr);
    s.columns = s.notesOnTerminal ? TerminalColumns(stderr) : 80;
    return s;
}

ProgressLine::ProgressLine() : ProgressLine(StandardStreams()) {}

ProgressLine::ProgressLine(const Streams& streams) : m_streams(streams), m_lastLogLine(Now()) {}

std::chrono::steady_clock::time_point ProgressLine::Now() const {
    return m_streams.clock ? m_streams.clock() : std::chrono::steady_clock::now();
}

std::string ProgressLine::Fitted(const std::string& text, size_t columns) {
    if (text.size() <= columns)
        return text;
    const size_t mark = std::char_traits<char>::length(CutMark);
    if (columns <= mark)
        return text.substr(text.size() - columns);
    // The tail that fits, from a folder boundary when one is inside it (the name after it is
    // whole), and never from inside a character's bytes.
    size_t start = text.size() - (columns - mark);
    const size_t slash = text.find('/', start);
    if (slash != std::string::npos && slash + 1 < text.size())
        start = slash;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        ++start;
    return CutMark + text.substr(start);
}

void ProgressLine::Show(const std::string& text, int percent) {
    std::lock_guard guard(m_lock);
    if (!Enabled()) {
        LogLineLocked(text, percent);
        return;
    }
    // A message without its line end keeps its line: the progress goes on the next one.
    if (m_streams.messagesOnTerminal)
        EndMessageLineLocked();
    percent = std::clamp(percent, 0, 100);
    // The last column is left free: a full line would wrap on some terminals.
    const size_t columns = size_t(std::max(m_streams.columns, 20)) - 1 - PercentColumns;
    char head[16];
    std::snprintf(head, sizeof head, "%3d%% ", percent);
    Put(m_streams.notes, EraseLine + std::string(head) + Fitted(text, columns));
    m_shown = true;
}

void ProgressLine::LogLineLocked(const std::string& text, int percent) {
    // A message waiting for the rest of its line keeps it: in a log that holds both streams the
    // progress would land inside it.
    if (m_midLine)
        return;
    const auto now = Now();
    if (now - m_lastLogLine < m_streams.logEvery)
        return;
    m_lastLogLine = now;
    char head[16];
    std::snprintf(head, sizeof head, "%3d%% ", std::clamp(percent, 0, 100));
    Put(m_streams.notes, head + text + "\n");
}

void ProgressLine::Message(const std::string& text) {
    if (text.empty())
        return;
    std::lock_guard guard(m_lock);
    ClearLocked();
    std::string_view piece = text;
    if (m_ended && piece.front() == '\n')
        piece.remove_prefix(1);
    m_ended = false;
    if (piece.empty())
        return;
    Put(m_streams.messages, std::string(piece));
    m_midLine = piece.back() != '\n';
}

void ProgressLine::Note(const std::string& text) {
    std::lock_guard guard(m_lock);
    ClearLocked();
    EndMessageLineLocked();
    Put(m_streams.notes, text);
}

void ProgressLine::Clear() {
    std::lock_guard guard(m_lock);
    ClearLocked();
}

void ProgressLine::ClearLocked() {
    if (!m_shown)
        return;
    Put(m_streams.notes, EraseLine);
    m_shown = false;
}

void ProgressLine::EndMessageLineLocked() {
    if (!m_midLine)
        return;
    Put(m_streams.messages, "\n");
    m_midLine = false;
    m_ended = true;
}

std::string WithoutPrompts(std::string text, std::initializer_list<const char*> prompts) {
    for (const char* prompt : prompts) {
        const std::string p = prompt;
        for (size_t at = text.find(p); at != std::string::npos; at = text.find(p, at))
            text.erase(at, p.size());
    }
    return text;
}

} // namespace programshell

// How a command-line run prints: the job's messages on standard output, notes and questions on
// standard error, and the job's progress as one line ("NNN% text") on standard error.
// On a terminal the progress line is redrawn in place, erased before anything else is printed, and
// never takes the place of a message: a message left without its line end is ended before the
// progress line is drawn, so every message starts on its own line. Otherwise (a log file, a pipe)
// the progress is one plain line ("NNN% text") every few seconds, the first only after those
// seconds, so a short job's log has none and a long one shows it is alive; the output has no
// control characters.
// One object per run, shared by the threads that print: every write goes through its lock.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>

namespace programshell {

class ProgressLine {
public:
    // Where the output goes and what it is; the default is the process's standard output and error.
    struct Streams {
        std::FILE* messages = stdout;
        std::FILE* notes = stderr; // notes, questions and the progress line
        bool messagesOnTerminal = false;
        bool notesOnTerminal = false;
        int columns = 80; // the terminal's width
        // Off a terminal: the least time between two progress lines, and the clock they are timed
        // by (the steady clock when empty).
        std::chrono::milliseconds logEvery{5000};
        std::function<std::chrono::steady_clock::time_point()> clock;
    };
    static Streams StandardStreams();

    ProgressLine();
    explicit ProgressLine(const Streams& streams);
    bool Enabled() const { return m_streams.notesOnTerminal; }
    // Draws "NNN% text" in place of the line shown on a terminal; the text is cut at its start, at a
    // folder boundary where it can be, so a path keeps its file name. Off a terminal, writes it whole
    // as a line of its own when logEvery has passed since the last one (or since the start).
    void Show(const std::string& text, int percent);
    // Writes a piece of the job's messages (its line ends are "\n").
    void Message(const std::string& text);
    // Writes a note or a question to standard error, starting on a line of its own.
    void Note(const std::string& text);
    // Erases the progress line, so the next output starts at the line's beginning.
    void Clear();

    // The text as the progress line shows it in the given number of columns.
    static std::string Fitted(const std::string& text, size_t columns);

private:
    void ClearLocked();
    void EndMessageLineLocked();
    std::chrono::steady_clock::time_point Now() const;
    void LogLineLocked(const std::string& text, int percent);

    Streams m_streams;
    std::mutex m_lock;
    bool m_shown = false;   // the progress line is on the screen
    bool m_midLine = false; // the messages' last piece did not end its line
    bool m_ended = false;   // that line was ended here: a line end the messages give next is dropped
    std::chrono::steady_clock::time_point m_lastLogLine; // off a terminal: the last progress line
};

// The text without the window prompts that ask for a click there is no window for in a
// command-line run (each prompt with the separators around it that go with it).
std::string WithoutPrompts(std::string text, std::initializer_list<const char*> prompts);

} // namespace programshell

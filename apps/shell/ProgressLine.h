// The job's progress as one line of the terminal: percentage and text, redrawn in place on standard
// error, and cleared before anything else is printed. Only when standard error is a terminal;
// otherwise (a log file, a pipe) nothing of it is written.
#pragma once

#include <string>

namespace programshell {

class ProgressLine {
public:
    ProgressLine();
    bool Enabled() const { return m_enabled; }
    // Draws "NNN% text" in place of the line shown.
    void Show(const std::string& text, int percent);
    // Clears the line, so the next output starts at the line's beginning.
    void Clear();

private:
    bool m_enabled = false;
};

} // namespace programshell

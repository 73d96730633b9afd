// The command line of Clipforge: the paths to queue (as if dropped), the options that override the
// registry for the run, and how Yes/No questions are answered.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace clipforge {

enum class QuestionAnswer { Ask, Yes, No };

struct CommandLine {
    std::vector<std::string> paths;
    std::optional<int> removeOption;
    std::optional<int> setFrameRate;
    std::optional<std::string> desiredFrameRate;
    std::optional<std::string> outputFolder;
    std::optional<int> useQuenlithForSD;
    std::optional<int> useHalfSizeProxy;
    std::optional<int> selfContained; // shared codec setting "SelfContainedAvi"
    std::optional<int> native;        // shared codec setting "Native"
    bool saveOptions = false;
    bool open = false; // File > Open: the file dialog picks one more path
    QuestionAnswer answer = QuestionAnswer::Ask;
    bool help = false;

    bool HasOverrides() const;
};

// False with a reason for a usage error.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error);
const char* UsageText();

// Turns the log's "\r\n" line ends into "\n", also when a pair is split across two pieces.
class LineEndFilter {
public:
    std::string Feed(const std::string& text);
    // What is held back at the end (a lone "\r").
    std::string Flush();

private:
    bool m_pendingReturn = false;
};

} // namespace clipforge

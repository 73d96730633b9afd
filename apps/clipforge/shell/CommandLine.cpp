/*
 * Parses Clipforge's arguments into a CommandLine, supplies the usage text, and turns the log's
 * "\r\n" line ends into "\n" for a terminal. ParseCommandLine first passes the value-taking option
 * names to programshell::JoinOptionValues and parses its result. Each argument is then sorted into
 * a path, the "--" end marker, a plain flag, or a name=value option. The first bad argument ends
 * parsing, with a reason in error. LineEndFilter keeps one bit between Feed calls, so a "\r"
 * ending one piece still pairs with a "\n" starting the next, and Flush hands back a "\r" still
 * held at the end.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "OptionValues.h"

namespace clipforge {

// True when any option that changes stored settings was given. saveOptions, open, answer and help
// are not counted, so a line with only those writes no settings.
bool CommandLine::HasOverrides() const {
    return removeOption || setFrameRate || desiredFrameRate || outputFolder || useQuenlithForSD ||
           useHalfSizeProxy || selfContained || native;
}

const char* UsageText() {
    return "Usage: Clipforge [options] PATH...\n"
           "Converts P2 MXF clips to Quenlith AVI files (sound-only clips to WAV files).\n"
           "Each PATH is queued as if dropped on the window: an MXF file, a clip folder, a VIDEO\n"
           "folder or a card folder holding CONTENTS/VIDEO.\n"
           "\n"
           "Options (they override the stored options for this run only; --name=VALUE and\n"
           "--name VALUE are the same):\n"
           "  --remove=always|never|ask   removal of 2:3:3:2 pulldown and extra frames\n"
           "  --set-frame-rate=RATE       frame rate of silent clips (e.g. 23.976); 'off' turns it off\n"
           "  --output-folder=DIR         folder for all output files (empty: beside each MXF file)\n"
           "  --use-quenlith-for-sd=0|1   SD clips get the Quenlith codec\n"
           "  --half-size-proxy=0|1       half-size (1) or quarter-size (0) proxies\n"
           "  --self-contained=0|1        shared codec setting: AVIs hold the whole frames\n"
           "  --native=0|1                shared codec setting: coded (native) width\n"
           "  --save-options              store the options given as the new defaults\n"
           "  --open                      File > Open: queue the file the open dialog answers\n"
           "                              (QUENLITH_OPEN_FILE names it; unset, the dialog is cancelled)\n"
           "  --yes, --no                 answer every Yes/No question\n"
           "  --help                      this text\n"
           "\n"
           "Without --yes or --no, questions are asked at the terminal when standard input is one,\n"
           "else they get their default answer. Ctrl-C stops after the current frame.\n"
           "Exit status: 0 every clip converted, 1 otherwise, 2 usage error.\n";
}

namespace {

// Only the exact strings "0" and "1" pass; "01", " 1" or "true" are refused and out is left
// unchanged.
bool ParseSwitch(const std::string& value, int& out) {
    if (value == "0" || value == "1") {
        out = value[0] - '0';
        return true;
    }
    return false;
}

// Checks the rate without keeping the number, since the caller stores the text itself. The whole
// string must parse, with no range error, be finite, and lie in (0, 1000]. For example, "23.976"
// passes; "23.976fps" stops at 'f' and fails; "0" and "inf" fail.
bool ParseRate(const std::string& value) {
    if (value.empty())
        return false;
    // strtod only sets errno on error, so a value left over from earlier would otherwise refuse a
    // good rate.
    errno = 0;
    char* end = nullptr;
    const double rate = std::strtod(value.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(rate) && rate > 0 && rate <= 1000;
}

} // namespace

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
    // Reset first, so a reused CommandLine never keeps options from an earlier parse.
    out = CommandLine{};
    bool optionsEnded = false;
    const std::vector<std::string> joined = programshell::JoinOptionValues(
        args, {"--remove", "--set-frame-rate", "--output-folder", "--use-quenlith-for-sd",
               "--half-size-proxy", "--self-contained", "--native"});
    for (const std::string& arg : joined) {
        // Every argument after "--", any argument not starting with '-', the empty string and a
        // lone "-" all become paths; "-" is queued as a path named "-".
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            out.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Splits at the first '=' only, so "--output-folder=a=b" gives the folder "a=b". Without
        // '=', name is the whole argument and value is empty.
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const bool hasValue = equals != std::string::npos;
        const std::string value = hasValue ? arg.substr(equals + 1) : std::string();
        // Tells "--output-folder=" (empty value, accepted) apart from a bare "--output-folder" (an
        // error).
        auto needValue = [&]() {
            if (!hasValue)
                error = name + " needs a value (" + name + "=VALUE or " + name + " VALUE)";
            return hasValue;
        };
        auto switchOption = [&](std::optional<int>& target) {
            int v = 0;
            if (!needValue())
                return false;
            if (!ParseSwitch(value, v)) {
                error = name + " takes 0 or 1, not '" + value + "'";
                return false;
            }
            target = v;
            return true;
        };
        // These flags are compared with the whole argument, so "--help=1" falls through to the
        // name checks and is refused as unknown option "--help".
        if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (arg == "--yes" || arg == "--no") {
            const QuestionAnswer a = arg == "--yes" ? QuestionAnswer::Yes : QuestionAnswer::No;
            // Repeating the same answer is allowed; --yes together with --no, in either order, is
            // refused.
            if (out.answer != QuestionAnswer::Ask && out.answer != a) {
                error = "--yes and --no exclude each other";
                return false;
            }
            out.answer = a;
        } else if (arg == "--save-options") {
            out.saveOptions = true;
        } else if (arg == "--open") {
            out.open = true;
        } else if (name == "--remove") {
            if (!needValue())
                return false;
            // These numbers are what ApplyOptions copies into the stored removeOption: always 0,
            // never 1, ask 2.
            if (value == "always")
                out.removeOption = 0;
            else if (value == "never")
                out.removeOption = 1;
            else if (value == "ask")
                out.removeOption = 2;
            else {
                error = "--remove takes always, never or ask, not '" + value + "'";
                return false;
            }
        } else if (name == "--set-frame-rate") {
            if (!needValue())
                return false;
            // "off" sets setFrameRate to 0 and leaves desiredFrameRate unset, so the stored rate
            // stays. A valid rate sets both fields.
            if (value == "off") {
                out.setFrameRate = 0;
            } else if (ParseRate(value)) {
                out.setFrameRate = 1;
                out.desiredFrameRate = value;
            } else {
                error = "--set-frame-rate takes a rate such as 23.976 or 'off', not '" + value + "'";
                return false;
            }
        } else if (name == "--output-folder") {
            if (!needValue())
                return false;
            // An empty value is accepted and stored as given.
            out.outputFolder = value;
        } else if (name == "--use-quenlith-for-sd") {
            if (!switchOption(out.useQuenlithForSD))
                return false;
        } else if (name == "--half-size-proxy") {
            if (!switchOption(out.useHalfSizeProxy))
                return false;
        } else if (name == "--self-contained") {
            if (!switchOption(out.selfContained))
                return false;
        } else if (name == "--native") {
            if (!switchOption(out.native))
                return false;
        } else {
            // Any other argument starting with '-', such as "-x", ends parsing here.
            error = "unknown option " + name;
            return false;
        }
    }
    // A later occurrence of an option overwrites an earlier one, so "--native=0 --native=1" ends
    // with native 1.
    return true;
}

// Trace: Feed("a\r") returns "a" and holds the "\r"; Feed("\nb") then returns "\nb". A held "\r"
// followed by anything else is written out as "\r" before that character.
std::string LineEndFilter::Feed(const std::string& text) {
    std::string out;
    // The extra byte is for a held "\r" that may be written ahead of this piece's text.
    out.reserve(text.size() + 1);
    for (char c : text) {
        if (m_pendingReturn) {
            m_pendingReturn = false;
            if (c == '\n') {
                out += '\n';
                continue;
            }
            out += '\r';
        }
        // Trace of "\r\r\n": the first "\r" is held; the second releases it as "\r" and is held in
        // turn; the "\n" then replaces the pair, giving "\r\n".
        if (c == '\r')
            m_pendingReturn = true;
        else
            out += c;
    }
    return out;
}

// Clears the held "\r" so a later Feed cannot write it a second time.
std::string LineEndFilter::Flush() {
    if (!m_pendingReturn)
        return {};
    m_pendingReturn = false;
    return "\r";
}

} // namespace clipforge

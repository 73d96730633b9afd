/*
 * Rewrites argument lists between "--name value" and "--name=value" for the named options through
 * one walker that stops at "--" and copies the rest unchanged, and prints a refused command line
 * with its usage.
 */
#include "OptionValues.h"

#include <algorithm>
#include <cstdio>

namespace programshell {

namespace {

bool Named(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Walks the arguments before "--", giving each with its successor to rewrite (it returns how many it
// took: 1 or 2); "--" and what follows it are copied as they are.
template <typename Rewrite>
std::vector<std::string> Rewritten(const std::vector<std::string>& args, Rewrite rewrite) {
    std::vector<std::string> out;
    out.reserve(args.size());
    // i advances by what rewrite answers; Join answers 2 only when a next argument exists, so i
    // never passes the end.
    for (size_t i = 0; i < args.size();) {
        if (args[i] == "--") {
            out.insert(out.end(), args.begin() + long(i), args.end());
            break;
        }
        i += rewrite(args[i], i + 1 < args.size() ? &args[i + 1] : nullptr, out);
    }
    return out;
}

} // namespace

std::vector<std::string> JoinOptionValues(const std::vector<std::string>& args,
                                          std::initializer_list<std::string_view> names) {
    return Rewritten(args,
                     [&](const std::string& arg, const std::string* next, std::vector<std::string>& out) {
                         // Example: {"--menu", "93", "--", "x"} with names {"--menu"} becomes
                         // {"--menu=93", "--", "x"}; a "--" right after a named option is taken as
                         // its value.
                         if (next && Named(arg, names)) {
                             out.push_back(arg + "=" + *next);
                             return size_t(2);
                         }
                         out.push_back(arg);
                         return size_t(1);
                     });
}

std::vector<std::string> SplitOptionValues(const std::vector<std::string>& args,
                                           std::initializer_list<std::string_view> names) {
    return Rewritten(args, [&](const std::string& arg, const std::string*, std::vector<std::string>& out) {
        const size_t equals = arg.find('=');
        // Only the first '=' splits, and the name compared keeps its dashes: "--menu=a=b" becomes
        // "--menu" and "a=b"; "-x=1" is left whole.
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos &&
            Named(std::string_view(arg).substr(0, equals), names)) {
            out.push_back(arg.substr(0, equals));
            out.push_back(arg.substr(equals + 1));
        } else {
            out.push_back(arg);
        }
        return size_t(1);
    });
}

int RefuseArguments(const char* program, const std::string& what, const char* usage) {
    // The usage goes first so that the line naming the fault is the last one printed.
    std::fprintf(stderr, "%s\n%s: %s\n", usage, program, what.c_str());
    return 2;
}

} // namespace programshell

#include "OptionValues.h"

#include <algorithm>
#include <cstdio>

namespace programshell {

namespace {

bool Named(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

std::vector<std::string> JoinOptionValues(const std::vector<std::string>& args,
                                          std::initializer_list<std::string_view> names) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            out.insert(out.end(), args.begin() + long(i), args.end());
            break;
        }
        if (Named(args[i], names) && i + 1 < args.size()) {
            out.push_back(args[i] + "=" + args[i + 1]);
            ++i;
        } else {
            out.push_back(args[i]);
        }
    }
    return out;
}

std::vector<std::string> SplitOptionValues(const std::vector<std::string>& args,
                                           std::initializer_list<std::string_view> names) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            out.insert(out.end(), args.begin() + long(i), args.end());
            break;
        }
        const size_t equals = args[i].find('=');
        if (args[i].rfind("--", 0) == 0 && equals != std::string::npos &&
            Named(std::string_view(args[i]).substr(0, equals), names)) {
            out.push_back(args[i].substr(0, equals));
            out.push_back(args[i].substr(equals + 1));
        } else {
            out.push_back(args[i]);
        }
    }
    return out;
}

int RefuseArguments(const char* program, const std::string& what, const char* usage) {
    std::fprintf(stderr, "%s\n%s: %s\n", usage, program, what.c_str());
    return 2;
}

} // namespace programshell

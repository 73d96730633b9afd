// Every program takes an option's value both as "--name=value" and as "--name value". Each parser
// reads one of the two forms; these put the other form into it before it reads. Arguments after "--"
// are paths and are left as they are.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace programshell {

// "--name value" of the named options joined into "--name=value" (a name with nothing after it is
// left alone, for the parser to say that the value is missing).
std::vector<std::string> JoinOptionValues(const std::vector<std::string>& args,
                                          std::initializer_list<std::string_view> names);
// "--name=value" of the named options split into "--name" and "value".
std::vector<std::string> SplitOptionValues(const std::vector<std::string>& args,
                                           std::initializer_list<std::string_view> names);

// Refuses a command line: the usage on standard error, then "program: what" as the last line, so
// that what was wrong is what a user reads last. Answers the usage error's exit status, 2.
int RefuseArguments(const char* program, const std::string& what, const char* usage);

} // namespace programshell

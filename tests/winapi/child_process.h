// Helper processes for tests that need a second process: the test binary runs itself again in a
// named role instead of running the tests.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace winapi_test {

using RoleFunction = int (*)();

// Registers a role at start-up; the role reads what it needs from its environment.
struct ChildRole {
    ChildRole(const char* name, RoleFunction function);
};

// Runs the role when QUENLITH_TEST_ROLE names one; answers false when the process is a normal test run.
bool RunRoleIfAsked(int& exitCode);

struct Child {
    pid_t pid = -1;
    int output = -1; // read end of the child's standard output
};

// Starts this binary in `role` with the extra environment variables.
Child StartChild(const std::string& role, const std::map<std::string, std::string>& env);
// True once the child has ended; it still needs WaitChild.
bool HasExited(const Child& child);
// Waits for the child; answers its exit status (-1 when it did not exit normally) and its output.
std::pair<int, std::string> WaitChild(Child& child);

} // namespace winapi_test

/*
 * Returns the exit code of a child-process role when RunRoleIfAsked ran one, and otherwise runs
 * the Google Test tests.
 */
#include <gtest/gtest.h>

#include "child_process.h"

int main(int argc, char** argv) {
    if (int exitCode = 0; winapi_test::RunRoleIfAsked(exitCode))
        return exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

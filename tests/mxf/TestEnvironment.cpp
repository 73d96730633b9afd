// Keeps the readers' side effects (the log file on drive C, the settings store) inside a temporary
// folder for the whole test run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "winapi/drives.h"
#include "winapi/registry.h"

namespace {

class MxfTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/mxfenv-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir_ = made;
        std::filesystem::create_directories(dir_ + "/c");
        winapi::SetDriveFolder('C', dir_ + "/c");
        winapi::SetRegistryFolder(dir_ + "/registry");
    }
    void TearDown() override {
        winapi::SetRegistryFolder("");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

private:
    std::string dir_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MxfTestEnvironment);

} // namespace

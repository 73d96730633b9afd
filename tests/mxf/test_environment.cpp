// Keeps the readers' side effects (the log file on drive C, the settings store) inside a temporary
// folder for the whole test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "temp_folder.h"
#include "winapi/drives.h"
#include "winapi/registry.h"

namespace {

class MxfTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_folder = std::make_unique<testtools::TempFolder>();
        const std::string dir = m_folder->Path().string();
        std::filesystem::create_directories(dir + "/c");
        winapi::SetDriveFolder('C', dir + "/c");
        winapi::SetRegistryFolder(dir + "/registry");
    }
    void TearDown() override {
        winapi::SetRegistryFolder("");
        m_folder.reset();
    }

private:
    std::unique_ptr<testtools::TempFolder> m_folder;
};

const auto* const RegisteredEnvironment = ::testing::AddGlobalTestEnvironment(new MxfTestEnvironment);

} // namespace

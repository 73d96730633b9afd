#include "vegas64_test_support.h"

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

namespace vegas64test {

namespace {
std::unique_ptr<testtools::TempFolder> registryFolder;
std::unique_ptr<testtools::TempFolder> runtimeFolder;

// Made before main, so the store is private from the first registry read of the process, and the
// message bus from its first use: the plug-in's proxy requests never reach the user's own programs.
const bool registrySet = [] {
    registryFolder = std::make_unique<testtools::TempFolder>();
    setenv("QUENLITH_REGISTRY", registryFolder->Path().c_str(), 1);
    runtimeFolder = std::make_unique<testtools::TempFolder>();
    setenv("QUENLITH_RUNTIME", runtimeFolder->Path().c_str(), 1);
    return true;
}();
} // namespace

const testtools::TempFolder& RegistryFolder() {
    return *registryFolder;
}

const testtools::TempFolder& RuntimeFolder() {
    return *runtimeFolder;
}

} // namespace vegas64test

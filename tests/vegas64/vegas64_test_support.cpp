#include "vegas64_test_support.h"

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

namespace vegas64test {

namespace {
std::unique_ptr<testtools::TempFolder> registryFolder;

// Made before main, so the store is private from the first registry read of the process.
const bool registrySet = [] {
    registryFolder = std::make_unique<testtools::TempFolder>();
    setenv("QUENLITH_REGISTRY", registryFolder->Path().c_str(), 1);
    return true;
}();
} // namespace

const testtools::TempFolder& RegistryFolder() {
    return *registryFolder;
}

} // namespace vegas64test

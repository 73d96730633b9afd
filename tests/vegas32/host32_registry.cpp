// The render tests' private registry store, made before main so that the store is private from the
// first registry read of the process (the loaded module reads the same variable).
#include <cstdlib>
#include <memory>

#include "host32_support.h"

namespace vegas32test {

namespace {
std::unique_ptr<testtools::TempFolder> registryFolder;

const bool registrySet = [] {
    registryFolder = std::make_unique<testtools::TempFolder>();
    setenv("QUENLITH_REGISTRY", registryFolder->Path().c_str(), 1);
    return true;
}();
} // namespace

const testtools::TempFolder& Host32RegistryFolder() {
    return *registryFolder;
}

} // namespace vegas32test

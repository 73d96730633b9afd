// A program of the suite run by a test keeps its state in the test's folder, never in the user's:
// its registry store, its runtime folder and drive C are turned there for the children it starts.
#pragma once

#include <cstdlib>

#include "temp_folder.h"

namespace testtools {

inline void UseOwnStores(const TempFolder& folder) {
    setenv("QUENLITH_REGISTRY", folder.File("registry").c_str(), 1);
    setenv("QUENLITH_RUNTIME", folder.File("run").c_str(), 1);
    setenv("QUENLITH_DRIVES", ("C=" + folder.File("c")).c_str(), 1);
}

inline void LeaveOwnStores() {
    unsetenv("QUENLITH_REGISTRY");
    unsetenv("QUENLITH_RUNTIME");
    unsetenv("QUENLITH_DRIVES");
}

} // namespace testtools

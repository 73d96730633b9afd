#include "temp_folder.h"

#include <stdexcept>

#include <stdlib.h>

namespace testtools {

TempFolder::TempFolder(const std::filesystem::path& base) {
    // mkdtemp picks a name nobody else holds, also against test programs running side by side.
    std::string pattern = (base / "orv-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder under " + base.string());
    m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace testtools

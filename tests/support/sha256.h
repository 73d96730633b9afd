// SHA-256 of bytes and of whole files, as lower-case hex: pins the exact bytes a writer produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testtools {

std::string Sha256Hex(const uint8_t* data, size_t size);
inline std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
    return Sha256Hex(bytes.data(), bytes.size());
}
// The hash of the file's bytes; "" when it cannot be read.
std::string Sha256OfFile(const std::string& path);

} // namespace testtools

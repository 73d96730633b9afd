// Recognition of a P2 MXF file by its first 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// The key of a closed and complete header partition pack. A proxy still being written carries 00 in
// its third byte until it is finished, so it is not taken for a clip.
inline constexpr uint8_t MxfHeaderPartitionKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                                      0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};

// True when at least 16 bytes are given and they start with the key.
bool IsMxfHeaderPartition(const uint8_t* bytes, size_t length);

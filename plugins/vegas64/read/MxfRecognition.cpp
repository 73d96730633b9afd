/*
 * Tells whether a buffer starts with the header partition key; null or short buffers fail.
 */
#include "MxfRecognition.h"

#include <cstring>

bool IsMxfHeaderPartition(const uint8_t* bytes, size_t length) {
    return bytes && length >= sizeof(MxfHeaderPartitionKey) &&
           std::memcmp(bytes, MxfHeaderPartitionKey, sizeof(MxfHeaderPartitionKey)) == 0;
}

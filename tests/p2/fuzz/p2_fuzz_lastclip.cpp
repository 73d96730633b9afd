// libFuzzer entry: any bytes as the text of a card's LASTCLIP.TXT, parsed as a card reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Card.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int last = -1, next = -1;
    if (p2::ParseLastClip(reinterpret_cast<const char*>(data), size, last, next) && next < 1)
        std::abort(); // a next number below 1 is never taken
    return 0;
}

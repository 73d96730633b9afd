// libFuzzer entry: any bytes as the StartTimecode text of a source clip XML, taken as the export
// takes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "export/ExportMxf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int base : {24, 25, 30}) {
        int h = -1, m = -1, s = -1, f = -1;
        if (ParseStartTimecode(text, base, h, m, s, f) &&
            (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || f < 0 || f >= base || size != 11))
            std::abort(); // only a time of day and a frame of the base are taken
    }
    return 0;
}

// libFuzzer entry: built with clang only, once per reader (MXF_FUZZ_CLIP selects the clip XML).
#include "FuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef MXF_FUZZ_CLIP
    mxffuzz::RunMxfClip(data, size);
#else
    mxffuzz::RunMxfFile(data, size);
#endif
    return 0;
}

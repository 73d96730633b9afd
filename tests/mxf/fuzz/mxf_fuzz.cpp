// libFuzzer entry: built with clang only, once per reader (MXF_FUZZ_CLIP selects the clip XML).
// Seeds (with ORV_FUZZ_SEEDS): small DV, AVC-Intra and sound files, or a clip XML.
#include <string>

#include "fuzz_body.h"
#include "fuzz_seeds.h"
#include "mxf_builder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string folder = fuzzseeds::Folder();
    if (folder.empty())
        return 0;
#ifdef MXF_FUZZ_CLIP
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><P2Main><ClipContent><ClipName>0001AB"
        "</ClipName><ClipMetadata><UserClipName>x</UserClipName></ClipMetadata></ClipContent>"
        "</P2Main>";
    fuzzseeds::Write(folder, "clip.xml", std::vector<uint8_t>(xml.begin(), xml.end()));
#else
    using namespace mxftest;
    fuzzseeds::Write(folder, "dv.mxf", DvFile(0x02, 0x05, 2000, 3));
    MxfBuilder avc;
    avc.HeaderPartition()
        .Picture(0x32, 0x21, 0x01, 3)
        .Index(3000)
        .Index(2000)
        .Essence(AvcEssenceKey, Pattern(7000, 3));
    fuzzseeds::Write(folder, "avc.mxf", avc.bytes());
    fuzzseeds::Write(folder, "audio.mxf", AudioFile(300));
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef MXF_FUZZ_CLIP
    mxffuzz::RunMxfClip(data, size);
#else
    mxffuzz::RunMxfFile(data, size);
#endif
    return 0;
}

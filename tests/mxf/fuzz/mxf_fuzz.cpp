// libFuzzer entry: built with clang only, once per reader (MXF_FUZZ_CLIP selects the clip XML).
// Seeds (with ORV_FUZZ_SEEDS): small DV, AVC-Intra and sound files, the DV and AVC-Intra files with
// header values no clip has (a rate of 1/2147483647, the largest duration, a height of 2147483647,
// the picture coding label's tag changed, a cut inside the first frame), or a clip XML.
#include <string>

#include "damaged_clip.h"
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
    const Bytes dv = DvFile(0x02, 0x05, 2000, 3);
    auto damaged = [&folder](const char* name, Bytes bytes, auto damage) {
        if (damage(bytes))
            fuzzseeds::Write(folder, name, bytes);
    };
    using namespace damagedclip;
    damaged("dv-rate-1-in-2147483647.mxf", dv,
            [](Bytes& b) { return SetPictureItem(b, 0x3001, 0x17FFFFFFFull); });
    damaged("dv-duration-largest.mxf", dv,
            [](Bytes& b) { return SetPictureItem(b, 0x3002, 0x7FFFFFFFFFFFFFFFull); });
    damaged("dv-height-2147483647.mxf", dv, [](Bytes& b) { return SetPictureItem(b, 0x3202, 0x7FFFFFFF); });
    damaged("dv-cut-in-first-frame.mxf", dv, [](Bytes& b) { return CutIntoEssence(b, 1000); });
    damaged("avc-label-gone.mxf", avc.bytes(), [](Bytes& b) { return RetagPictureItem(b, 0x3201, 0x3280); });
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

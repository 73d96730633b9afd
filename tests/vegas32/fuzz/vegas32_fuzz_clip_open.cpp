// libFuzzer target (clang only): a clip as the 32-bit plug-in's video stream opens it. The input
// becomes CONTENTS/VIDEO/0001AA.MXF (and, when asked, its clip XML) in a folder of the target's own;
// the essence reader walks it and reads its frames, then a video stream of a stand-in read file
// builds its formats, start time and texts, changes scale and reads one frame (no decoder is
// registered, so a frame that passes the checks ends at the missing codec): the first frame for an
// input of even length, the last for an odd one.
//   byte 0  bit 0: the rest is the whole file as it stands; clear: a picture descriptor and one DIF
//           essence element are built from the fields below, the essence at 32768
//           bit 1: a clip XML is written; bit 2: it is the input's last 256 bytes as they stand,
//           else one with the pulldown of bits 3-4 ("", "2:3", "2:2", "2:3:3:2") and the aspect of
//           bit 5 ("16:9", "4:3")
//           bits 6-7: the scale asked for (1, 0.5, 0.25, 0.3)
//   built file, from byte 1: width (2), stored height (2), duration (4), rate numerator (4) and
//           denominator (4), coding label byte 14 (1), the essence length the key claims (4); the
//           essence is the rest of the input
// With ORV_FUZZ_SEEDS set, built clips of four small DIF-like frames (720x240 at 29.97, 1280x720 at
// 59.94 with "2:3", 1920x540 at 25) are written as seeds, so the runs reach the frame reads.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "EssenceReader.h"
#include "ReadVideoStream.h"
#include "damaged_clip.h"
#include "fake_owner.h"
#include "fuzz_seeds.h"
#include "winapi/byteorder.h"
#include "winapi/msgbox.h"
#include "winapi/registry.h"

namespace {

void WriteSeeds();

struct State {
    std::string folder;
    std::string video;
    std::string clipXml;
};

State& Fuzz() {
    static State* state = [] {
        auto* s = new State;
        // In memory where the system has it: every run writes the clip anew.
        s->folder = fuzzseeds::RunFolder("vegas32-fuzz");
        fuzzseeds::OneProcessor();
        // The registry store and the log's drive are the target's own: the stream reads its
        // settings from the one and logs its messages to the other.
        setenv("XDG_DATA_HOME", (s->folder + "/data").c_str(), 1);
        setenv("QUENLITH_REGISTRY", (s->folder + "/registry").c_str(), 1);
        winapi::SetRegistryFolder(s->folder + "/registry");
        std::filesystem::create_directories(s->folder + "/CONTENTS/VIDEO");
        std::filesystem::create_directories(s->folder + "/CONTENTS/CLIP");
        s->video = s->folder + "/CONTENTS/VIDEO/0001AA.MXF";
        s->clipXml = s->folder + "/CONTENTS/CLIP/0001AA.XML";
        winapi::SetMessageBoxSink([](const winapi::MessageBoxRequest&) { return IDOK; });
        WriteSeeds();
        return s;
    }();
    return *state;
}

void Write(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

void Item(std::vector<uint8_t>& out, uint16_t tag, const std::vector<uint8_t>& value) {
    out.push_back(uint8_t(tag >> 8));
    out.push_back(uint8_t(tag));
    out.push_back(uint8_t(value.size() >> 8));
    out.push_back(uint8_t(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

std::vector<uint8_t> Word32(uint32_t value) {
    return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

// A picture descriptor and a DIF essence element of the fields at data, the essence at 32768.
std::vector<uint8_t> BuiltFile(const uint8_t* data, size_t size) {
    constexpr size_t FieldBytes = 21;
    uint8_t fields[FieldBytes] = {};
    std::memcpy(fields, data, std::min(size, FieldBytes));
    const uint32_t width = winapi::ReadBE16(fields), height = winapi::ReadBE16(fields + 2);
    const uint32_t duration = winapi::ReadBE32(fields + 4);
    const uint32_t rateNumerator = winapi::ReadBE32(fields + 8),
                   rateDenominator = winapi::ReadBE32(fields + 12);
    const uint8_t family = fields[16];
    const uint32_t claimed = winapi::ReadBE32(fields + 17);

    std::vector<uint8_t> items;
    Item(items, 0x3001,
         {Word32(rateNumerator)[0], Word32(rateNumerator)[1], Word32(rateNumerator)[2],
          Word32(rateNumerator)[3], Word32(rateDenominator)[0], Word32(rateDenominator)[1],
          Word32(rateDenominator)[2], Word32(rateDenominator)[3]});
    std::vector<uint8_t> length = {0, 0, 0, 0};
    const std::vector<uint8_t> d = Word32(duration);
    length.insert(length.end(), d.begin(), d.end());
    Item(items, 0x3002, length);
    Item(items, 0x3203, Word32(width));
    Item(items, 0x3202, Word32(height));
    std::vector<uint8_t> label(CdciDescriptorKey, CdciDescriptorKey + 16);
    label[13] = 1;
    label[14] = family;
    Item(items, 0x3201, label);

    std::vector<uint8_t> file(CdciDescriptorKey, CdciDescriptorKey + 16);
    file.push_back(0x83);
    file.push_back(uint8_t(items.size() >> 16));
    file.push_back(uint8_t(items.size() >> 8));
    file.push_back(uint8_t(items.size()));
    file.insert(file.end(), items.begin(), items.end());
    // Fill up to the essence with one KLV the walk skips.
    const size_t fillerStart = file.size();
    const size_t fillerValue = 32768 - 16 - 9 - 16 - 9 - fillerStart;
    static const uint8_t FillKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01,
                                        0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
    file.insert(file.end(), FillKey, FillKey + 16);
    uint8_t ber[9] = {0x88};
    winapi::WriteBE64(ber + 1, fillerValue);
    file.insert(file.end(), ber, ber + 9);
    file.resize(file.size() + fillerValue, 0);
    file.insert(file.end(), DvDifElementKey, DvDifElementKey + 16);
    winapi::WriteBE64(ber + 1, claimed);
    file.insert(file.end(), ber, ber + 9);
    // The essence: the input's rest.
    if (size > FieldBytes)
        file.insert(file.end(), data + FieldBytes, data + size);
    return file;
}

// A built clip of four frames of 2000 bytes, each beginning as a DIF frame does.
std::vector<uint8_t> Seed(uint8_t choice, uint16_t width, uint16_t height, uint32_t rateNumerator,
                          uint32_t rateDenominator) {
    constexpr uint32_t Frames = 4, FrameBytes = 2000;
    std::vector<uint8_t> seed = {choice};
    uint8_t fields[21] = {};
    winapi::WriteBE16(fields, width);
    winapi::WriteBE16(fields + 2, height);
    winapi::WriteBE32(fields + 4, Frames);
    winapi::WriteBE32(fields + 8, rateNumerator);
    winapi::WriteBE32(fields + 12, rateDenominator);
    fields[16] = 0x40;
    winapi::WriteBE32(fields + 17, Frames * FrameBytes);
    seed.insert(seed.end(), fields, fields + sizeof fields);
    for (uint32_t i = 0; i < Frames; ++i) {
        std::vector<uint8_t> frame(FrameBytes, uint8_t(i));
        frame[0] = 0x1F;
        frame[1] = 0x07;
        frame[2] = 0x00;
        seed.insert(seed.end(), frame.begin(), frame.end());
    }
    return seed;
}

void WriteSeeds() {
    const std::string folder = fuzzseeds::Folder();
    if (folder.empty())
        return;
    fuzzseeds::Write(folder, "sd-525", Seed(0x02, 720, 240, 30000, 1001));
    fuzzseeds::Write(folder, "hd-720-pulldown", Seed(0x0A, 1280, 720, 60000, 1001));
    fuzzseeds::Write(folder, "hd-1080-half", Seed(0x40, 1920, 540, 25, 1));
    // A rate past what an int holds: the reader keeps it as given, the stream refuses it.
    fuzzseeds::Write(folder, "sd-525-rate-past-int", Seed(0x02, 720, 240, 2147483647, 1));
    fuzzseeds::Write(folder, "sd-525-rate-1-in-2147483647", Seed(0x02, 720, 240, 1, 2147483647));
    // Values the built form's fields cannot hold, in the whole file as it stands: a stored height of
    // 2147483647 beside a width of 720 (which the reader doubles), and the largest duration.
    const std::vector<uint8_t> built = Seed(0x02, 720, 240, 30000, 1001);
    const std::vector<uint8_t> file = BuiltFile(built.data() + 1, built.size() - 1);
    auto whole = [&folder, &file](const char* name, uint16_t tag, uint64_t value) {
        std::vector<uint8_t> damaged(file);
        if (!damagedclip::SetPictureItem(damaged, tag, value))
            return;
        damaged.insert(damaged.begin(), uint8_t(0x01));
        fuzzseeds::Write(folder, name, damaged);
    };
    whole("sd-525-height-2147483647", 0x3202, 0x7FFFFFFF);
    whole("sd-525-duration-largest", 0x3002, 0x7FFFFFFFFFFFFFFFull);
}

} // namespace

// The folder, the store and the seeds are made before libFuzzer reads its corpus.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    State& state = Fuzz();
    if (size < 1)
        return 0;
    const uint8_t choice = data[0];
    ++data;
    --size;

    std::error_code ignored;
    std::filesystem::remove(state.clipXml, ignored);
    if (choice & 1) {
        Write(state.video, data, size);
    } else {
        const std::vector<uint8_t> file = BuiltFile(data, size);
        Write(state.video, file.data(), file.size());
    }
    if (choice & 2) {
        if (choice & 4) {
            const size_t tail = std::min<size_t>(size, 256);
            Write(state.clipXml, data + size - tail, tail);
        } else {
            static const char* const Pulldowns[] = {"", "2:3", "2:2", "2:3:3:2"};
            const std::string xml = std::string("<P2Main><Video><Pulldown>") + Pulldowns[(choice >> 3) & 3] +
                                    "</Pulldown><AspectRatio>" + ((choice & 32) ? "4:3" : "16:9") +
                                    "</AspectRatio></Video></P2Main>";
            Write(state.clipXml, xml.data(), xml.size());
        }
    }

    // The reader on its own: every whole frame it offers.
    {
        EssenceReader reader;
        MxfEssenceInfo info;
        if (reader.Open(state.video.c_str(), info) == 1 && info.frameSize > 0 &&
            info.frameSize <= (1 << 20)) {
            std::vector<uint8_t> frame(size_t(info.frameSize));
            for (int i = 0; i < 64 && reader.ReadNextEssenceFrame(frame.data(), frame.size()); ++i) {
            }
        }
    }

    // The stream of a stand-in read file.
    vegas32test::FakeOwner owner;
    vegas32::CFfpExampleReadVideoStream* stream = nullptr;
    if (vegas32::CFfpExampleReadVideoStream::Open(&owner, state.video.c_str(), 0, 0, 2, 0, &stream) != S_OK)
        return 0;
    BITMAPINFOHEADER input{};
    BYTE record[64];
    LONG inputBytes = 0, recordBytes = 0;
    stream->GetFormat(&input, sizeof input, &inputBytes, record, sizeof record, &recordBytes);
    char16_t text[64];
    for (LONG kind = 1; kind <= 3; ++kind)
        stream->GetVideoDescription(text, 64, kind);
    static const double Scales[] = {1.0, 0.5, 0.25, 0.3};
    stream->SetScale(Scales[choice >> 6]);
    LONGLONG count = 0;
    stream->GetFrameCount(&count);
    // One frame a run (a frame read takes most of a run's time): the first for an input of even
    // length, the last for an odd one.
    {
        const LONGLONG frame = (size & 1) ? count - 1 : 0;
        void* buffer = nullptr;
        const BITMAPINFOHEADER* format = nullptr;
        const BYTE* frameRecord = nullptr;
        LONGLONG position = 0;
        if (stream->ReadFrame(frame, &buffer, &format, &frameRecord, &position, 0) == S_OK) {
            // The picture is as large as its format says.
            if (format->biSizeImage == 0)
                std::abort();
            volatile uint8_t last = static_cast<uint8_t*>(buffer)[format->biSizeImage - 1];
            (void)last;
            stream->ReleaseFrame(buffer);
        }
    }
    stream->Detach();
    return 0;
}

// libFuzzer target (clang only): a P2 clip opened by the 64-bit plug-in's read side, as the host opens
// it: the file object opened over the UTF-16 build of the MXF reader and the pooled file, its streams'
// formats and texts taken, one frame of its video decoded (whole and reduced; only when the input
// stands in for the video file) and its sound and metadata read. The clip's files are whole ones made at
// start-up; the input stands in for one:
//   byte 0  bits 0-1: the rest is 0 the video file, 1 both sound files of the first pair, 2 the clip
//           XML, 3 the video file with one whole DIF frame appended (an input that ends at the
//           essence's length gets its frame: frames are large, inputs small)
//           bit 2: 10-bit (v210) output; bits 3-4: the scale asked for (1, 0.5, 0.25, 0.125)
// The clip is one DVCPRO 525 frame of the engine's own encoder, its frame size in the index and its
// essence linked from an essence container data set; the folder is in memory where the system has
// one. The picture buffer ends where the frame record says the picture ends.
// Seeds (with ORV_FUZZ_SEEDS): the video file up to its essence (bits 0-1 = 3), also with header
// values no clip has (a rate of 1/2147483647, the largest duration, a height of 2147483647, the
// picture coding label's tag changed) and cut inside its frame, a sound file and a clip XML with
// pulldown and metadata.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Engine.h"
#include "FormatProfile.h"
#include "PluginGlobals.h"
#include "damaged_clip.h"
#include "read/ReadFile.h"
#include "fuzz_frames.h"
#include "fuzz_seeds.h"
#include "hostsdk/SfRecords.h"
#include "mxf_builder.h"
#include "winapi/msgbox.h"
#include "winapi/registry.h"

namespace {

using namespace mxftest;

constexpr int ClipFormat = FormatDVCPRO525;
const Key EssenceContainerDataKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                     0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x23, 0x00};

struct State {
    std::string folder, video, clipXml, sound[2];
    std::u16string videoWide;
    std::vector<uint8_t> frame;                        // one DIF frame of the clip's format
    Bytes videoHead, wholeVideo, wholeSound, wholeXml; // the clip's files as made
    std::vector<uint8_t> picture;
};

void Fail(const std::string& what) {
    std::fprintf(stderr, "vegas64_fuzz_clip_open: %s\n", what.c_str());
    std::abort();
}

void Put(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        Fail("cannot write " + path);
}

void Put(const std::string& path, const Bytes& bytes) {
    Put(path, bytes.data(), bytes.size());
}

// The video file up to its essence: the header partition, the descriptor with its timecode, the
// index with the frame size, the essence container data set that links the package, and the essence
// key with the length of one frame.
Bytes VideoHead(size_t frameBytes) {
    const MxfFormatLabels& labels = ProfileOf(ClipFormat).mxf;
    Bytes umid(32);
    for (size_t i = 0; i < umid.size(); ++i)
        umid[i] = uint8_t(0x60 + i);
    MxfBuilder b;
    b.HeaderPartition()
        .Picture(labels.coding[0], labels.coding[1], labels.coding[2], 1, 30000, 1001, 480, 720)
        .Timecode(30, 108000, 1)
        .Index(uint32_t(frameBytes))
        .LocalSet(EssenceContainerDataKey, {Item{0x2701, umid}, U32Item(0x3F07, 1)})
        .Essence(DvEssenceKey, Bytes(frameBytes, 0));
    Bytes head = b.bytes();
    head.resize(head.size() - frameBytes);
    return head;
}

State& Fuzz() {
    static State* state = [] {
        auto* s = new State;
        s->folder = fuzzseeds::RunFolder("vegas64-fuzz");
        // The store, the log's drive and the message bus are the target's own.
        const std::string registry = s->folder + "/registry";
        std::filesystem::create_directories(registry);
        setenv("QUENLITH_REGISTRY", registry.c_str(), 1);
        setenv("QUENLITH_RUNTIME", (s->folder).c_str(), 1);
        setenv("XDG_DATA_HOME", (s->folder + "/data").c_str(), 1);
        winapi::SetRegistryFolder(registry);
        winapi::SetMessageBoxSink([](const winapi::MessageBoxRequest&) { return IDOK; });
        const std::string contents = s->folder + "/CONTENTS";
        for (const char* sub : {"/VIDEO", "/AUDIO", "/CLIP"})
            std::filesystem::create_directories(contents + sub);
        s->video = contents + "/VIDEO/0001AB.MXF";
        s->videoWide = std::u16string(s->video.begin(), s->video.end());
        s->clipXml = contents + "/CLIP/0001AB.XML";
        for (int i = 0; i < 2; ++i)
            s->sound[i] = contents + "/AUDIO/0001AB0" + std::to_string(i) + ".MXF";
        fuzzseeds::OneProcessor();
        StartHDEngine();
        StartDV50Engine();
        s->frame = fuzzframes::EncodeFrame(ClipFormat, false);
        s->videoHead = VideoHead(s->frame.size());
        s->wholeVideo = s->videoHead;
        s->wholeVideo.insert(s->wholeVideo.end(), s->frame.begin(), s->frame.end());
        s->wholeSound = AudioFile(1601, 3);
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><P2Main><ClipContent><ClipName>0001AB</ClipName>"
            "<EssenceList><Video><Pulldown>2:3</Pulldown><AspectRatio>4:3</AspectRatio></Video></EssenceList>"
            "<ClipMetadata><UserClipName>Pier</UserClipName><DataSource>SHOOTING</DataSource>"
            "<Access><CreationDate>2025-01-02T03:04:05+09:00</CreationDate></Access>"
            "<Shoot><StartDate>2025-01-02T03:04:05+09:00</StartDate></Shoot>"
            "<Scenario><SceneNo.>4</SceneNo.><TakeNo.>2</TakeNo.></Scenario></ClipMetadata></ClipContent></"
            "P2Main>";
        s->wholeXml.assign(xml.begin(), xml.end());
        s->picture.resize(size_t(1920) * 1080 * 4);
        return s;
    }();
    return *state;
}

// decodeFirst: the first frame is decoded (else only its format is asked for).
void ReadClip(State& state, bool tenBit, double scale, bool decodeFirst) {
    Yuv10BitOutput = tenBit;
    auto* file = new CReadFile(nullptr);
    file->AddRef();
    file->SetPath(state.videoWide.c_str());
    if (file->CreateStreams() != S_OK)
        Fail("no streams");
    if (file->Open() != S_OK) {
        file->Release();
        return;
    }
    char16_t text[128];
    file->GetFileInfoText(text, 128, 1);
    file->GetFileInfoText(text, 128, 2);
    LONGLONG duration = 0;
    file->GetDuration(&duration);
    LONG streams = 0;
    file->GetStreamCount(&streams);
    if (streams < 1 || streams > 3)
        Fail("a stream count no clip has");
    std::vector<SfFormatRecord> records(static_cast<size_t>(streams));
    for (SfFormatRecord& record : records)
        record.size = SfFormatRecordBytes;
    file->GetStreamFormats(records.data(), 0, streams);
    for (LONG stream = 0; stream < streams; ++stream)
        for (LONG type = 1; type <= 3; ++type)
            file->GetStreamText(text, 128, stream, type);
    uint8_t info[16];
    file->GetStreamInfo(info, sizeof info, 0, 1);
    file->GetStreamInfo(info, sizeof info, 0, 2);

    void* stream = nullptr;
    if (file->GetStream(&stream, 2, 0) == S_OK) {
        auto* video = static_cast<ISfReadVideoStream*>(stream);
        LONGLONG frames = 0;
        video->GetFrameCount(&frames);
        const SfFrameRequest request{sizeof(SfFrameRequest), 0, scale};
        // The first frame, and one past the last (refused).
        for (LONGLONG position : {LONGLONG(0), frames}) {
            SfFrameRecord record{};
            if (video->FillFrameFormat(position, &request, &record) != S_OK)
                Fail("no frame format");
            if (record.imageSize > state.picture.size())
                Fail("a frame larger than any picture");
            if (position == 0 && !decodeFirst)
                continue;
            // The picture ends where the host's buffer ends.
            uint8_t* picture = state.picture.data() + state.picture.size() - record.imageSize;
            SfMemoryToken token{picture, record.imageSize, record.imageSize, 0, 0};
            LONG bytes = 0;
            video->ReadFrame(position, &request, &token, &record, &bytes);
            if (bytes < 0 || DWORD(bytes) > record.imageSize)
                Fail("more picture delivered than the buffer holds");
        }
        video->Release();
    }
    if (streams > 1 && file->GetStream(&stream, 1, 1) == S_OK) {
        auto* audio = static_cast<ISfReadAudioStream*>(stream);
        SfFormatRecord format{};
        audio->GetFormat(&format);
        LONGLONG samples = 0;
        audio->GetSampleCount(&samples);
        std::vector<uint8_t> sound(4 * 1024);
        SfMemoryToken token{sound.data(), sound.size(), sound.size(), 0, 0};
        for (LONGLONG first : {LONGLONG(0), samples - 100}) {
            LONGLONG delivered = -1;
            audio->ReadAudio(first, &token, 1024, &delivered);
            if (delivered < 0 || delivered > 1024)
                Fail("more sound delivered than was asked for");
        }
        audio->Release();
    }
    ISfReadMeta* meta = nullptr;
    if (file->GetMeta(&meta) == S_OK) {
        static const char tags[][5] = {"VMIN", "VMAJ", "ICRD", "INAM", "ISFT",
                                       "ISRC", "TAPE", "CMNT", "TCOD", "TCDO"};
        for (const auto& tag : tags) {
            const DWORD value = DWORD(uint8_t(tag[0])) | DWORD(uint8_t(tag[1])) << 8 |
                                DWORD(uint8_t(tag[2])) << 16 | DWORD(uint8_t(tag[3])) << 24;
            meta->GetMetaString(value, text, 128);
        }
        meta->Release();
    }
    file->Close();
    file->Release();
}

Bytes Choice(uint8_t choice, const Bytes& bytes) {
    Bytes seed{choice};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    return seed;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    State& state = Fuzz();
    const std::string folder = fuzzseeds::Folder();
    if (folder.empty())
        return 0;
    fuzzseeds::Write(folder, "video-head", Choice(3, state.videoHead));
    fuzzseeds::Write(folder, "video-head-v210-half", Choice(3 | 4 | 8, state.videoHead));
    fuzzseeds::Write(folder, "video-head-eighth", Choice(3 | 24, state.videoHead));
    using namespace damagedclip;
    auto damaged = [&folder, &state](const char* name, auto damage) {
        Bytes head = state.videoHead;
        if (damage(head))
            fuzzseeds::Write(folder, name, Choice(3, head));
    };
    damaged("video-head-rate-1-in-2147483647",
            [](Bytes& b) { return SetPictureItem(b, 0x3001, 0x17FFFFFFFull); });
    damaged("video-head-duration-largest",
            [](Bytes& b) { return SetPictureItem(b, 0x3002, 0x7FFFFFFFFFFFFFFFull); });
    damaged("video-head-height-2147483647", [](Bytes& b) { return SetPictureItem(b, 0x3202, 0x7FFFFFFF); });
    damaged("video-head-label-gone", [](Bytes& b) { return RetagPictureItem(b, 0x3201, 0x3280); });
    Bytes cut = state.wholeVideo;
    if (CutIntoEssence(cut, 1000))
        fuzzseeds::Write(folder, "video-cut-in-its-frame", Choice(0, cut));
    fuzzseeds::Write(folder, "sound", Choice(1, AudioFile(600, 5)));
    fuzzseeds::Write(folder, "clip-xml", Choice(2 | 8, state.wholeXml));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    State& state = Fuzz();
    const uint8_t choice = data[0];
    const Bytes rest(data + 1, data + size);
    const int which = choice & 3;
    if (which == 0) {
        Put(state.video, rest);
    } else if (which == 3) {
        Bytes video = rest;
        video.insert(video.end(), state.frame.begin(), state.frame.end());
        Put(state.video, video);
    } else {
        Put(state.video, state.wholeVideo);
    }
    for (const std::string& sound : state.sound)
        Put(sound, which == 1 ? rest : state.wholeSound);
    Put(state.clipXml, which == 2 ? rest : state.wholeXml);
    static const double Scales[] = {1.0, 0.5, 0.25, 0.125};
    // A decode is most of a run's time. With the sound files or the clip XML as the input the video
    // file is the clip's own, whose first frame decodes alike in every such run (neither file changes
    // what a decode does here; an input that stands in for the video file decodes it at the same
    // scales and depths): only its format and the frame past the end are asked for there.
    ReadClip(state, (choice & 4) != 0, Scales[(choice >> 3) & 3], which == 0 || which == 3);
    return 0;
}

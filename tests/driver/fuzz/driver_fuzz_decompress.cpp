// libFuzzer target (clang only): one frame through the codec driver's decompression, sent through
// DriverProc as a host sends it (ICM_DECOMPRESS_BEGIN, ICM_DECOMPRESS, now and then
// ICM_DECOMPRESS_END). The frame is whatever the input holds after four choice bytes: a DIF frame,
// a self-contained AVC-Intra frame or a reference frame; the driver tells them apart itself.
//   byte 0  bits 0-3 FrameFormat 1, 2, 3, 4, 5, 7, 8, 9, 10 (% 9) of the padding; bits 4-6 the input
//           picture 1920x1080, 1440x1080, 1280x1080, 1280x720, 960x720, 720x480, 720x576 (% 7);
//           bit 7: the frame is the start of a DIF frame, completed to that format's frame bytes
//           from a frame the engine's encoder made at start-up (DIF frames are large, inputs small)
//   byte 1  bits 0-1 output scale 1, 2, 4, 4; bits 2-3 output 16 (YUY2), 24, 32, 32 bits; bit 4
//           bottom-up output
//   byte 2  settings MaxQuality, Rotate, Blocky, MarkFrame, BurnTimecode, BurnFilename, FirstAC,
//           NoRecompress (bits 0-7)
//   byte 3  bit 0 Green; bit 1 ICM_DECOMPRESS_END after the frame
// A reference frame whose path begins "@/" names a file of the target's own folder, made at start-up:
// "clip.MXF" (an AVC-Intra frame pair at 32768 when the x264 fixtures are there, then one DIF frame
// of every format from 1 MiB on) and "side.qnlt" (two DIF frames of code 2). The output picture ends
// where its buffer ends, so AddressSanitizer sees a write past it. With ORV_FUZZ_SEEDS set, DIF frame
// starts, reference frames into both files and 720-line AVC-Intra frames of the fixtures are written
// as seeds.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Decompress.h"
#include "DriverState.h"
#include "EssenceReader.h"
#include "FrameFormat.h"
#include "fuzz_frames.h"
#include "fuzz_seeds.h"
#include "ProxyCodec.h"
#include "QuenlithSettings.h"
#include "ReferenceBlock.h"
#include "ReferenceFetch.h"
#include "winapi/registry.h"
#include "winapi/vfw.h"

extern "C" LRESULT DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2);

namespace {

struct Geometry {
    LONG width, height;
};
constexpr Geometry Geometries[] = {{1920, 1080}, {1440, 1080}, {1280, 1080}, {1280, 720},
                                   {960, 720},   {720, 480},   {720, 576}};
constexpr int Formats[] = {1, 2, 3, 4, 5, 7, 8, 9, 10};
constexpr int Scales[] = {1, 2, 4, 4};
constexpr WORD Depths[] = {16, 24, 32, 32};
constexpr size_t ChoiceBytes = 4;
constexpr uint8_t PadDif = 0x80;
// Where clip.MXF holds its DIF frames, and which AVC-Intra code it holds at 32768.
constexpr uint64_t DifBase = 1u << 20;
constexpr int ClipAvcCode = 36;
constexpr int SideFormat = 2;

struct State {
    std::string folder;                             // referenced files and the registry store
    std::vector<uint8_t> frames[EngineFormatCount]; // plain DIF frames that complete DIF inputs
    uint64_t difOffset[EngineFormatCount] = {};     // where clip.MXF holds each
    std::vector<uint8_t> avcFrames[2];              // the clip's AVC-Intra pair as x264 wrote it
    std::vector<uint8_t> picture;                   // the largest output; pictures end where it ends
    DWORD_PTR instance = 0;
    int settings = -1; // the settings last saved
};

State& Fuzz() {
    static State* state = new State;
    return *state;
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "driver_fuzz_decompress: %s\n", what.c_str());
    std::abort();
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The frames of an x264 AVC-Intra stream: its access units, each headed by the 512-byte header.
std::vector<std::vector<uint8_t>> AvcFrames(int code) {
    const std::vector<uint8_t> stream =
        ReadBytes(std::string(ORV_FIXTURE_DIR) + "/avci-" + std::to_string(code) + ".264");
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
            (stream[i + 4] & 0x1F) == 9)
            starts.push_back(i);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        frames.emplace_back(stream.begin() + long(starts[k]), stream.begin() + long(end));
    }
    return frames;
}

void WriteAll(int fd, const uint8_t* data, size_t size, const std::string& what) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0)
            Fail("cannot write " + what);
        data += n;
        size -= size_t(n);
    }
}

// clip.MXF: the AVC-Intra pair at 32768 as a P2 file holds it (the header only in front of the
// first frame), then the DIF frames. side.qnlt: the driver's own side file.
void WriteReferencedFiles(State& state) {
    std::vector<std::vector<uint8_t>> avc = AvcFrames(ClipAvcCode);
    std::vector<uint8_t> clip(size_t(AvcIntraEssenceOffset), 0);
    if (avc.size() >= 2 && avc[0].size() > size_t(AvcIntraHeaderBytes) &&
        avc[1].size() > size_t(AvcIntraHeaderBytes)) {
        state.avcFrames[0] = avc[0];
        state.avcFrames[1] = avc[1];
        clip.insert(clip.end(), avc[0].begin(), avc[0].end());
        clip.insert(clip.end(), avc[1].begin() + AvcIntraHeaderBytes, avc[1].end());
    }
    if (clip.size() > DifBase)
        Fail("the AVC-Intra frames overrun the DIF frames of clip.MXF");
    clip.resize(DifBase, 0);
    for (int format : Formats) {
        state.difOffset[format] = clip.size();
        clip.insert(clip.end(), state.frames[format].begin(), state.frames[format].end());
    }
    const std::string clipPath = state.folder + "/clip.MXF";
    std::ofstream out(clipPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(clip.data()), std::streamsize(clip.size()));
    out.close();
    if (!out)
        Fail("cannot write " + clipPath);

    const std::string sidePath = state.folder + "/side.qnlt";
    const int fd = CreateQnltFile(sidePath.c_str());
    if (fd < 0)
        Fail("cannot create " + sidePath);
    const std::vector<uint8_t>& frame = state.frames[SideFormat];
    for (int n = 0; n < 2; ++n)
        WriteAll(fd, frame.data(), frame.size(), sidePath);
    if (!FinishQnltFile(fd, 2, int(frame.size())))
        Fail("cannot finish " + sidePath);
}

// The folder (in memory where the system has one), the registry store in it, one processor, the
// driver loaded and opened.
void SetUp(State& state) {
    // In memory where the system has it: a run that changes the settings writes the store anew.
    state.folder = fuzzseeds::RunFolder("quenlith-fuzz");
    const std::string registry = state.folder + "/registry";
    std::filesystem::create_directories(registry);
    setenv("QUENLITH_REGISTRY", registry.c_str(), 1);
    winapi::SetRegistryFolder(registry);

    // One processor: the engine decodes on the calling thread and the AVC-Intra decoder makes no
    // slice threads, so every run does the same work in the same order.
    cpu_set_t one;
    CPU_ZERO(&one);
    const int cpu = sched_getcpu();
    CPU_SET(cpu >= 0 ? cpu : 0, &one);
    sched_setaffinity(0, sizeof one, &one);

    if (DriverProc(0, nullptr, DRV_LOAD, 0, 0) != 1)
        Fail("DRV_LOAD refused");
    ICOPEN open{};
    open.dwSize = sizeof open;
    open.fccType = ICTYPE_VIDEO;
    open.fccHandler = FourCC_QNLT;
    open.dwFlags = ICMODE_DECOMPRESS;
    state.instance = DWORD_PTR(DriverProc(0, nullptr, DRV_OPEN, 0, LPARAM(&open)));
    if (state.instance == 0)
        Fail("DRV_OPEN refused");
    for (int format : Formats)
        state.frames[format] = fuzzframes::EncodeFrame(format, false);
    state.picture.resize(FrameBufferBytes);
    WriteReferencedFiles(state);
}

// Saves the settings the input asks for and has the driver read them again.
void ApplySettings(int bits) {
    State& state = Fuzz();
    if (bits == state.settings)
        return;
    QuenlithSettings settings(0);
    settings.Load();
    settings.SetMaxQuality(bits & 1);
    settings.SetRotate((bits >> 1) & 1);
    settings.SetBlocky((bits >> 2) & 1);
    settings.SetMarkFrame((bits >> 3) & 1);
    settings.SetBurnTimecode((bits >> 4) & 1);
    settings.SetBurnFilename((bits >> 5) & 1);
    settings.SetFirstAC((bits >> 6) & 1);
    settings.SetNoRecompress((bits >> 7) & 1);
    settings.SetGreen((bits >> 8) & 1);
    if (!settings.Save())
        Fail("cannot save the settings");
    DriverSettings().Load();
    state.settings = bits;
}

// A reference frame whose path begins "@/" gets the folder in place of the "@".
void PlaceReferencePath(std::vector<uint8_t>& frame, const std::string& folder) {
    if (!IsReferenceFrame(frame.data(), frame.size()))
        return;
    const size_t length = GetProxyFrameLength(frame.data(), frame.size());
    if (length > frame.size() || frame.size() - length < ReferenceBlockBytes)
        return;
    char* path = reinterpret_cast<char*>(&frame[length + ReferencePathOffset]);
    if (path[0] != '@' || path[1] != '/')
        return;
    const std::string full = folder + std::string(path + 1, strnlen(path + 1, ReferencePathBytes - 1));
    if (full.size() < ReferencePathBytes)
        std::memcpy(path, full.c_str(), full.size() + 1);
}

int GeometryIndex(LONG width, LONG height) {
    for (int i = 0; i < int(std::size(Geometries)); ++i)
        if (Geometries[i].width == width && Geometries[i].height == height)
            return i;
    Fail("no input picture of " + std::to_string(width) + "x" + std::to_string(height));
    return 0;
}

int FormatIndex(int format) {
    for (int i = 0; i < int(std::size(Formats)); ++i)
        if (Formats[i] == format)
            return i;
    return 0;
}

// Choice bytes: the input picture, scale index, depth index, bottom-up, settings.
std::vector<uint8_t> Choices(int formatIndex, int geometry, bool pad, int scale, int depth, int settings) {
    return {uint8_t(formatIndex | geometry << 4 | (pad ? PadDif : 0)), uint8_t(scale | depth << 2 | 0x10),
            uint8_t(settings & 0xFF), uint8_t(settings >> 8)};
}

std::vector<uint8_t> ReferenceFrame(int referenced, const std::string& path, uint64_t offset,
                                    uint32_t sourceSize) {
    constexpr int width = 64, height = 48;
    const std::vector<uint8_t> rgb = fuzzframes::MakePicture(width, height, true);
    std::vector<uint8_t> picture;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        picture.insert(picture.end(), rgb.begin() + long(i), rgb.begin() + long(i + 3));
        picture.push_back(0);
    }
    std::vector<uint8_t> frame(ProxyMaxFrameLength(width, height) + ReferenceBlockBytes);
    const uint32_t length = encodeProxy(frame.data(), frame.size() - ReferenceBlockBytes, picture.data(),
                                        width, height, 4, referenced, sourceSize);
    const uint8_t tail[4] = {1, 0, 4, uint8_t(referenced)};
    const size_t total =
        length == 0 ? 0 : PackReferenceBlock(frame.data(), frame.size(), length, offset, path, tail);
    if (total == 0)
        Fail("no reference frame for " + path);
    frame.resize(total);
    return frame;
}

void WriteSeed(const std::string& folder, const std::string& name, std::vector<uint8_t> choices,
               const std::vector<uint8_t>& frame) {
    choices.insert(choices.end(), frame.begin(), frame.end());
    fuzzseeds::Write(folder, name, choices);
}

constexpr int MaxQualityBit = 1, BlockyBit = 4, MarkFrameBit = 8, BurnTimecodeBit = 16, BurnFilenameBit = 32,
              NoRecompressBit = 128;

void WriteSeeds(const std::string& folder) {
    State& state = Fuzz();
    for (int format : Formats) {
        const std::vector<uint8_t> textured = fuzzframes::EncodeFrame(format, true);
        const int fi = FormatIndex(format);
        const int coded = GeometryIndex(CodedWidthTable[format], FrameHeightTable[format]);
        const int display = GeometryIndex(DisplayWidthTable[format], FrameHeightTable[format]);
        // The first DIF sequence: the header, subcode and VAUX blocks and the first video blocks.
        const std::vector<uint8_t> start(textured.begin(), textured.begin() + DifSequenceBytes);
        const std::string name = std::to_string(format);
        WriteSeed(folder, "dif-" + name + "-quarter", Choices(fi, coded, true, 2, 1, MaxQualityBit), start);
        WriteSeed(folder, "dif-" + name + "-marked",
                  Choices(fi, display, true, 1, 0, MarkFrameBit | BurnTimecodeBit), start);
        if (!IsHDFormat(format))
            WriteSeed(folder, "dif-" + name + "-kept", Choices(fi, coded, true, 0, 2, NoRecompressBit),
                      start);
        const std::vector<uint8_t> reference =
            ReferenceFrame(format, "@/clip.MXF", state.difOffset[format], 0);
        WriteSeed(folder, "ref-" + name, Choices(fi, coded, false, 2, 1, BurnFilenameBit), reference);
        if (format == 5 || format == 1)
            WriteSeed(folder, "ref-" + name + "-proxy",
                      Choices(fi, coded, false, 1, 2, BlockyBit | MarkFrameBit), reference);
    }
    const int sideGeometry = GeometryIndex(CodedWidthTable[SideFormat], FrameHeightTable[SideFormat]);
    WriteSeed(folder, "ref-qnlt", Choices(FormatIndex(SideFormat), sideGeometry, false, 2, 2, 0),
              ReferenceFrame(SideFormat, "@/side.qnlt",
                             uint64_t(QnltFirstFrameOffset) + state.frames[SideFormat].size(), 0));
    if (!state.avcFrames[0].empty()) {
        const int geometry = GeometryIndex(960, 720);
        const uint32_t first = uint32_t(state.avcFrames[0].size());
        WriteSeed(folder, "ref-avc-0", Choices(0, geometry, false, 2, 1, 0),
                  ReferenceFrame(ClipAvcCode, "@/clip.MXF", uint64_t(AvcIntraEssenceOffset), first));
        WriteSeed(folder, "ref-avc-1", Choices(0, geometry, false, 2, 1, BurnTimecodeBit),
                  ReferenceFrame(ClipAvcCode, "@/clip.MXF", uint64_t(AvcIntraEssenceOffset) + first, first));
    }
    // The 720-line codes, class 50 (4:2:0) and class 100 (4:2:2): the 1080-line frames take several
    // times as long for the same code paths.
    const struct {
        int code;
        LONG width, height;
    } avcCodes[] = {{36, 960, 720}, {43, 1280, 720}};
    for (const auto& c : avcCodes) {
        std::vector<std::vector<uint8_t>> frames = AvcFrames(c.code);
        if (frames.empty())
            continue;
        std::vector<uint8_t> frame = frames[0];
        frame[3] = uint8_t(c.code);
        const int geometry = GeometryIndex(c.width, c.height);
        WriteSeed(folder, "avc-" + std::to_string(c.code), Choices(0, geometry, false, 2, 1, BurnTimecodeBit),
                  frame);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    State& state = Fuzz();
    SetUp(state);
    const std::string folder = fuzzseeds::Folder();
    if (!folder.empty())
        WriteSeeds(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < ChoiceBytes)
        return 0;
    State& state = Fuzz();
    const int format = Formats[(data[0] & 15) % std::size(Formats)];
    const Geometry in = Geometries[((data[0] >> 4) & 7) % std::size(Geometries)];
    const bool pad = (data[0] & PadDif) != 0;
    const int scale = Scales[data[1] & 3];
    const WORD depth = Depths[(data[1] >> 2) & 3];
    const bool bottomUp = (data[1] & 0x10) != 0;
    const bool end = (data[3] & 2) != 0;
    ApplySettings(data[2] | (data[3] & 1) << 8);

    std::vector<uint8_t> frame(data + ChoiceBytes, data + size);
    if (pad && frame.size() < state.frames[format].size())
        frame.insert(frame.end(), state.frames[format].begin() + long(frame.size()),
                     state.frames[format].end());
    PlaceReferencePath(frame, state.folder);
    if (frame.empty())
        return 0;

    BITMAPINFOHEADER input{};
    input.biSize = 40;
    input.biWidth = in.width;
    input.biHeight = in.height;
    input.biPlanes = 1;
    input.biBitCount = 24;
    input.biCompression = FourCC_QNLT;
    input.biSizeImage = DWORD(frame.size());
    BITMAPINFOHEADER output = input;
    output.biWidth = in.width / scale;
    output.biHeight = (bottomUp ? 1 : -1) * (in.height / scale);
    output.biBitCount = depth;
    output.biCompression = depth == 16 ? FourCC_YUY2 : BI_RGB;
    const size_t stride = (size_t(output.biWidth) * (depth / 8) + 3) & ~size_t(3);
    const size_t pictureBytes = stride * size_t(in.height / scale);
    output.biSizeImage = DWORD(pictureBytes);
    uint8_t* picture = state.picture.data() + state.picture.size() - pictureBytes;

    // The frame follows whatever ICM_DECOMPRESS_BEGIN answered: a host may send frames without
    // asking first, and BEGIN refuses YUY2 to a program that is no media player.
    DriverProc(state.instance, nullptr, ICM_DECOMPRESS_BEGIN, LPARAM(&input), LPARAM(&output));
    ICDECOMPRESS decompress{};
    decompress.lpbiInput = &input;
    decompress.lpInput = frame.data();
    decompress.lpbiOutput = &output;
    decompress.lpOutput = picture;
    DriverProc(state.instance, nullptr, ICM_DECOMPRESS, LPARAM(&decompress), sizeof decompress);
    if (end)
        DriverProc(state.instance, nullptr, ICM_DECOMPRESS_END, 0, 0);
    return 0;
}

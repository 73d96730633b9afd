// quenlith-host32: opens a P2 clip through the 32-bit plug-in as its editor host does and prints what
// the host sees: the plug-in's registration, its streams and their formats, the clip's start and end
// times and tags, and a decoded frame's checksum (optionally the frame as a PNG).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "EnterCodecCommand.h"
#include "MxfFile.h"
#include "OptionValues.h"
#include "PluginGlobals.h"
#include "PluginMessages.h"
#include "PluginModule.h"
#include "QuenlithSettings.h"
#include "Registration.h"
#include "hostsdk/sf32/SfInterfaces32.h"
#include "winapi/outputfile.h"
#include "winapi/png.h"
#include "winapi/registry.h"
#include "winapi/utf.h"
#include "winapi/vfw.h"

namespace {

// The plug-in's own class id and the first root its registration writes.
constexpr const CLSID& PluginClsid = vegas32::CLSID_QuenlithVegas;
constexpr const char* RegistrationRoot = vegas32::SonyRoots[0];

enum Exit { Done = 0, Failed = 1, Usage = 2, NoModule = 4 };

const char* const UsageText =
    "Usage: quenlith-host32 [--module=LIBRARY] [--frame=N] [--png=PATH] CLIP.MXF\n"
    "\n"
    "Loads the 32-bit plug-in (quenlithVegas) as its editor host loads it, registers it in the\n"
    "registry's host roots (and takes that away again unless it was there before), opens the P2 video\n"
    "file CLIP.MXF through its read class and prints its streams, formats, start and end times and\n"
    "tags, and the checksum of frame N (default 0) decoded through the QNLT codec (the codec must be\n"
    "entered in the registry's driver table). --png writes that frame as a PNG.\n"
    "--name=VALUE and --name VALUE are the same.\n";

std::string Text(const char16_t* text) {
    return winapi::ToUtf8(text);
}

// FNV-1a, 64 bits: a short name for a frame's bytes.
uint64_t Checksum(const BYTE* bytes, size_t size) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

std::string GuidText(REFGUID guid) {
    char16_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return Text(text);
}

// The plug-in's key under the root, or empty when it has none.
std::string RegisteredPath() {
    const std::string key = std::string(RegistrationRoot) + "\\" + GuidText(PluginClsid);
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return {};
    char path[4096] = {};
    DWORD size = sizeof path - 1;
    DWORD type = 0;
    const LONG result = RegQueryValueExA(handle, "Path", &type, reinterpret_cast<BYTE*>(path), &size);
    RegCloseKey(handle);
    return result == ERROR_SUCCESS ? std::string(path) : std::string("(no Path)");
}

// Why the host cannot show the file, in the user's words; empty for a clip's video file. A file the
// reader cannot make out is left to the plug-in unless strict, and then said with the reader's reason.
std::string WhyNotShown(const std::string& path, bool strict) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status))
        return "there is no such file";
    if (!std::filesystem::is_regular_file(status))
        return "it is not a regular file";
    CMxfFile file;
    const int kind = file.Parse(path.c_str(), 0);
    if (kind == CMxfFile::ParseAudio)
        return "it is a P2 audio MXF file (one sound channel of a clip); the host opens a clip through its "
               "video MXF file, in the card's CONTENTS/VIDEO folder, and takes the sound with it";
    if (kind != CMxfFile::ParseVideo && strict)
        return std::string("it is not a P2 MXF file that can be read (") +
               MxfParseErrorText(file.GetParseError()) + ")";
    return {};
}

// The codec the plug-in decodes through, when the registry's driver table does not lead to it.
// Empty when the codec opens, else how to enter it.
std::string HowToEnterTheCodec() {
    HIC codec = ICOpen(ICTYPE_VIDEO, MakeFourCC('Q', 'N', 'L', 'T'), ICMODE_DECOMPRESS);
    if (codec) {
        ICClose(codec);
        return "";
    }
    return "the QNLT codec cannot be opened: " + winapi::DriverOpenProblem("vidc", "QNLT") +
           "; enter it with: " + programshell::EnterCodecCommand();
}

// The captions of the plug-in's message boxes, which come on standard error as "caption: text" lines.
const std::vector<std::string> PluginCaptions = {
    "Quenlith MXF Plug-in: ", "Quenlith Plug-in: ", "Quenlith Apex: "};

// Opens the clip through the read class as the host does, the plug-in's message boxes taken: false
// with the text of its last box in said (empty when it showed none).
bool OpenClip(sf32::ISfReadFileClass* readClass, const std::u16string& path, sf32::ISfReadFile** file,
              LONG* count, std::string* said) {
    renderhost::PluginMessages says({}, PluginCaptions);
    says.Start(); // without it the plug-in's messages still show; the last line then has none
    const bool opened = readClass->CreateReadFile(file, nullptr, path.c_str(), TRUE) == S_OK && *file &&
                        (*file)->GetStreamCount(count) == S_OK;
    says.Stop();
    *said = says.Last();
    return opened;
}

template <typename T> void Drop(T*& object) {
    if (object)
        object->Release();
    object = nullptr;
}

struct Options {
    std::string module;
    std::string clip;
    std::string png;
    long long frame = 0;
};

// Empty when the arguments are good, else what is wrong with them.
std::string Parse(const std::vector<std::string>& args, Options& options) {
    for (const std::string& arg : programshell::JoinOptionValues(args, {"--module", "--png", "--frame"})) {
        if (arg.rfind("--module=", 0) == 0)
            options.module = arg.substr(9);
        else if (arg.rfind("--png=", 0) == 0)
            options.png = arg.substr(6);
        else if (arg.rfind("--frame=", 0) == 0) {
            char* end = nullptr;
            options.frame = std::strtoll(arg.c_str() + 8, &end, 10);
            if (*end || options.frame < 0)
                return "--frame takes a frame number of 0 or more";
        } else if (arg.rfind("-", 0) == 0)
            return "unknown option " + arg;
        else if (!options.clip.empty())
            return "one clip only: " + arg;
        else
            options.clip = arg;
    }
    return options.clip.empty() ? "no clip given" : "";
}

void PrintStreams(sf32::ISfReadFile* file, LONG count) {
    std::vector<sf32::SfStreamFormat> formats(size_t(count > 0 ? count : 0));
    const HRESULT formatsResult = file->GetStreamFormats(0, count, formats.data());
    for (LONG i = 0; i < count; ++i) {
        char16_t texts[3][128] = {};
        for (LONG kind = 1; kind <= 3; ++kind)
            file->GetStreamText(texts[kind - 1], 128, i, kind);
        const sf32::SfStreamFormat& format = formats[size_t(i)];
        if (format.kind == 2) {
            BITMAPINFOHEADER header{};
            std::memcpy(&header, format.format, sizeof header);
            double rate = 0, aspect = 0;
            DWORD fieldOrder = 0;
            std::memcpy(&fieldOrder, format.record + 12, sizeof fieldOrder);
            std::memcpy(&rate, format.record + 16, sizeof rate);
            std::memcpy(&aspect, format.record + 24, sizeof aspect);
            char fourcc[5] = {};
            std::memcpy(fourcc, &header.biCompression, 4);
            std::printf("stream %d: video, %s, %s, %s\n", int(i), Text(texts[0]).c_str(),
                        Text(texts[1]).c_str(), Text(texts[2]).c_str());
            std::printf("  %dx%d '%s' frames of %u bytes, %" PRId64
                        " frames at %.3f a second, field order %u, "
                        "pixel aspect %.4f\n",
                        int(header.biWidth), int(header.biHeight), fourcc, unsigned(header.biSizeImage),
                        int64_t(format.length), rate, unsigned(fieldOrder), aspect);
        } else if (format.kind == 1) {
            WAVEFORMATEX wave{};
            std::memcpy(&wave, format.format, sizeof wave);
            std::printf("stream %d: audio, %s, %s, %s\n", int(i), Text(texts[0]).c_str(),
                        Text(texts[1]).c_str(), Text(texts[2]).c_str());
            std::printf("  %u channels, %u Hz, %u bits, %" PRId64 " samples\n", unsigned(wave.nChannels),
                        unsigned(wave.nSamplesPerSec), unsigned(wave.wBitsPerSample), int64_t(format.length));
        } else {
            std::printf("stream %d: no format (0x%08X)\n", int(i), unsigned(formatsResult));
        }
    }
}

// A copy cut short offers the frames it holds: said beside the count, so that the count is not taken
// for the clip's own.
void NoteCutShort(const std::string& clip) {
    CMxfFile file;
    if (file.Parse(clip.c_str(), 1) != CMxfFile::ParseVideo)
        return;
    const int64_t held = file.GetHeldFrameCount();
    if (held < file.GetDuration())
        std::printf("the file is cut short: it holds %" PRId64 " of its %" PRId64
                    " frames, and the plug-in offers those\n",
                    held, file.GetDuration());
}

// A pair of sound tracks the settings ask for and the plug-in does not offer: said with why, in the
// reader's words (the files looked for, or the file that is not the clip's sound and what it holds).
void NoteSoundLeftOut(const std::string& clip, sf32::ISfReadFile* file, LONG count) {
    bool offered[2] = {};
    for (LONG i = 0; i < count; ++i) {
        LONG kind = 0, pair = -1;
        if (file->GetStreamKind(i, &kind, &pair) == S_OK && kind == 1 && (pair == 0 || pair == 1))
            offered[pair] = true;
    }
    const int tracks = QuenlithSettings().GetAudioTracks();
    for (int pair = 0; pair < (tracks == 2 ? 2 : 1); ++pair) {
        if (offered[pair])
            continue;
        const int first = pair == 1 || tracks == 1 ? 2 : 0;
        CMxfFile reader;
        reader.Parse(clip.c_str(), 1);
        const bool found = reader.ReadAllAudioHeaders(nullptr, first, first + 1, 2);
        const std::string why = found ? "the plug-in cannot play them (its log says why)"
                                : reader.GetAudioRefusal().empty()
                                    ? "the clip's sound files of these tracks are not there"
                                    : reader.GetAudioRefusal();
        std::printf("no sound stream of tracks %d and %d: %s\n", first + 1, first + 2, why.c_str());
    }
}

void PrintMeta(sf32::ISfReadFile* file) {
    sf32::ISfReadMeta* meta = nullptr;
    if (file->GetMeta(&meta) != S_OK || !meta) {
        std::printf("no metadata\n");
        return;
    }
    const struct {
        const char* tag;
        const char* what;
    } tags[] = {{"TCOD", "start time (100 ns)"}, {"TCDO", "end time (100 ns)"},
                {"INAM", "clip name"},           {"IART", "shooter"},
                {"ICRD", "start date"},          {"ISRC", "data source"}};
    for (const auto& t : tags) {
        const DWORD tag = MakeFourCC(t.tag[0], t.tag[1], t.tag[2], t.tag[3]);
        char16_t value[256] = {};
        const HRESULT hr = meta->GetMetaString(tag, value, 256);
        if (hr == S_OK)
            std::printf("%s %s: %s\n", t.tag, t.what, Text(value).c_str());
        else
            std::printf("%s %s: none (0x%08X)\n", t.tag, t.what, unsigned(hr));
    }
    meta->Release();
}

// Empty when frame options.frame was read (and written), else what failed.
std::string ReadFrame(sf32::ISfReadFile* file, const Options& options) {
    sf32::ISfReadStream* stream = nullptr;
    if (file->GetStream(&stream, 2, 0, 0, 0, nullptr) != S_OK || !stream)
        return "the clip has no video stream";
    sf32::ISfReadVideoStream* video = nullptr;
    stream->QueryInterface(sf32::IID_ISfReadVideoStream, reinterpret_cast<void**>(&video));
    Drop(stream);
    if (!video)
        return "the video stream does not answer as one";
    // A frame past the clip's end is none of it: said as such, not as a frame that failed.
    LONGLONG frames = 0;
    if (video->GetFrameCount(&frames) == S_OK && options.frame >= frames) {
        Drop(video);
        return "frame " + std::to_string(options.frame) + " is past the clip's end: it has " +
               std::to_string(frames) + " frame" + (frames == 1 ? "" : "s") +
               (frames > 0 ? " (0 to " + std::to_string(frames - 1) + ")" : "");
    }
    void* buffer = nullptr;
    const BITMAPINFOHEADER* format = nullptr;
    const BYTE* record = nullptr;
    LONGLONG position = -1;
    renderhost::PluginMessages says({}, PluginCaptions);
    says.Start(); // without it the plug-in's messages still show; the last line then has none
    const HRESULT hr = video->ReadFrame(options.frame, &buffer, &format, &record, &position, 0);
    says.Stop();
    std::string failure;
    if (hr != S_OK || !buffer || !format) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
        failure = "frame " + std::to_string(options.frame) + " could not be read (" + code + ")";
        if (const std::string how = HowToEnterTheCodec(); !how.empty())
            failure += ": " + how;
        else if (!says.Last().empty())
            failure += ": " + says.Last();
    } else {
        const auto* bits = static_cast<const BYTE*>(buffer);
        std::printf("frame %lld (file position %" PRId64 "): %dx%d, %d bits, checksum %016" PRIx64 "\n",
                    options.frame, int64_t(position), int(format->biWidth), int(format->biHeight),
                    int(format->biBitCount), Checksum(bits, format->biSizeImage));
        if (!options.png.empty()) {
            std::string why;
            if (winapi::WritePng(options.png, bits, format->biSizeImage, format->biWidth, format->biHeight,
                                 format->biBitCount, &why))
                std::printf("frame %lld -> %s\n", options.frame, options.png.c_str());
            else
                failure = "cannot write " + options.png + ": " + why;
        }
        video->ReleaseFrame(buffer);
    }
    Drop(video);
    return failure;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& arg : args)
        if (arg == "--help" || arg == "-h") {
            std::fputs(UsageText, stdout);
            return Done;
        }
    Options options;
    if (const std::string wrong = Parse(args, options); !wrong.empty())
        return programshell::RefuseArguments("quenlith-host32", wrong, UsageText);
    // A picture past the file-size limit fails as a full disk does, and says so.
    winapi::IgnoreFileSizeSignal();
#ifdef QUENLITH_VEGAS32_PATH
    if (options.module.empty())
        options.module = QUENLITH_VEGAS32_PATH;
#endif
    PluginModule module(options.module);
    if (!module.Error().empty()) {
        std::fprintf(stderr, "quenlith-host32: the plug-in cannot be loaded: %s\n", module.Error().c_str());
        return NoModule;
    }

    // The host finds the plug-in through its registration.
    const bool registeredBefore = !RegisteredPath().empty();
    auto registerServer = reinterpret_cast<HRESULT (*)()>(module.Symbol("DllRegisterServer"));
    auto unregisterServer = reinterpret_cast<HRESULT (*)()>(module.Symbol("DllUnregisterServer"));
    const HRESULT registered = registerServer ? registerServer() : E_FAIL;
    std::printf("registration: 0x%08X, HKLM\\%s\\%s Path = %s\n", unsigned(registered), RegistrationRoot,
                GuidText(PluginClsid).c_str(), RegisteredPath().c_str());

    auto* readClass =
        static_cast<sf32::ISfReadFileClass*>(module.Create(PluginClsid, sf32::IID_ISfReadFileClass));
    int exit = Done;
    std::string failure; // said last, after the registration is taken away again
    if (!readClass) {
        failure = "the plug-in gives no read class: " + module.Error();
        exit = NoModule;
    } else {
        const std::u16string path = winapi::ToUtf16(options.clip);
        const HRESULT mine = readClass->IsMyFile(path.c_str());
        // The plug-in knows its files by their names: what else stops the host is said here.
        const std::string why = WhyNotShown(options.clip, mine != S_OK);
        std::printf("%s: %s\n", options.clip.c_str(),
                    mine != S_OK  ? "not recognised"
                    : why.empty() ? "recognised"
                                  : "recognised by its name");
        sf32::ISfReadFile* file = nullptr;
        LONG count = 0;
        if (mine != S_OK || !why.empty()) {
            failure =
                options.clip + " cannot be shown: " + (why.empty() ? "the plug-in does not take it" : why);
            exit = Failed;
        } else if (std::string said; !OpenClip(readClass, path, &file, &count, &said)) {
            // The plug-in's own reason when it gave one (it names the file), else what the reader
            // makes of the file.
            const std::string reason = WhyNotShown(options.clip, true);
            failure = !said.empty()
                          ? said
                          : "the plug-in cannot open " + options.clip + (reason.empty() ? "" : ": " + reason);
            exit = Failed;
        } else {
            std::printf("streams: %d\n", int(count));
            PrintStreams(file, count);
            NoteSoundLeftOut(options.clip, file, count);
            NoteCutShort(options.clip);
            PrintMeta(file);
            failure = ReadFrame(file, options);
            exit = failure.empty() ? Done : Failed;
        }
        Drop(file);
        Drop(readClass);
    }

    if (!registeredBefore && unregisterServer)
        std::printf("unregistration: 0x%08X\n", unsigned(unregisterServer()));
    if (!failure.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "quenlith-host32: %s\n", failure.c_str());
    }
    return exit;
}

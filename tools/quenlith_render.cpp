// Renders a picture sequence and its sound to a P2 card as the editor host does: loads the 64-bit
// plug-in module, asks its render class for a template, makes a render file for the output path with
// the host's video and audio streams and calls its render. The pictures and sound come from ffmpeg,
// which decodes the input (any file it reads, or raw BGRA frames with --raw) into bottom-up BGRA
// pictures of the template's size, each with its stamp, and 16-bit stereo 48 kHz samples placed by
// theirs, through two pipes; which picture each frame shows is chosen here, as a timeline shows it.
// Progress shows on the terminal; Ctrl-C is the host's cancel.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "CardPlace.h"
#include "ChildProcess.h"
#include "EndSignals.h"
#include "FfmpegText.h"
#include "HostStreams.h"
#include "OptionValues.h"
#include "OrvChar.h"
#include "PluginGlobals.h"
#include "PluginMessages.h"
#include "PluginClip.h"
#include "PluginModule.h"
#include "ProgressLine.h"
#include "RawFrames.h"
#include "RenderFilters.h"
#include "SourceTiming.h"
#include "export/RenderTemplates.h"
#include "hostsdk/SfInterfaces.h"

namespace {

constexpr const CLSID& PluginClsid = CLSID_QuenlithPlugin;

enum Exit { Done = 0, RenderFailed = 1, Usage = 2, BadInput = 3, NoModule = 4, Cancelled = 130 };

const char* const UsageText =
    "Usage: quenlith-render [options] INPUT OUTPUT\n"
    "\n"
    "Renders INPUT (any file ffmpeg decodes, or raw BGRA frames with --raw) and its sound to a P2\n"
    "card through the 64-bit plug-in's render class, as the editor renders a timeline: the card\n"
    "folder is written beside OUTPUT, one clip per chunk of the render. The picture is fitted into\n"
    "the template's frame (below) at its rate; an input without sound renders silence. A P2 clip's\n"
    "video MXF file is read through the plug-in itself, as the editor reads it onto its timeline, at\n"
    "its own size and rate (its first two sound channels). With the setting NoRecompress at 1, the\n"
    "frames of a DVCPRO HD or DVCPRO50 clip whose pictures come back unchanged are written back\n"
    "without encoding; an AVC-Intra clip is encoded as DVCPRO HD (no template is an AVC-Intra\n"
    "format).\n"
    "A clip stored narrower than the DVCPRO HD format of its size and rate stores it (AVC-Intra 50\n"
    "1080 at 59.94) is widened to its P2 picture size, as the editor fits it into such a project.\n"
    "Each frame shows the input's picture of its moment, as the editor's timeline does: at another\n"
    "rate pictures are shown twice or left out as the rates' cadence gives; a progressive input into\n"
    "interlaced frames gives each field the picture of its own moment; an interlaced input whose\n"
    "fields come in the other order is turned to the template's. The sound is placed by its time\n"
    "stamps against the pictures' start, silence where the input has none. A picture the input does\n"
    "not give (it ends early, or loses pictures in its middle) or that ffmpeg reports damaged ends the\n"
    "render with status 1, its clip ending at the last picture given; nothing is repeated in its place.\n"
    "Sound ffmpeg cannot decode ends the render with status 1 too, naming its time. The render starts\n"
    "at the first picture ffmpeg gives (a stream cut inside a group of pictures gives none before its\n"
    "first whole one), and the sound at the same moment.\n"
    "\n"
    "The picture keeps its shape, as the editor fits a clip to its timeline: as large as the frame\n"
    "holds, centred, with black bars on the sides it leaves (the input's sample aspect counted; a\n"
    "picture that states none has square pixels, but one of the frame's own size fills it). A shape\n"
    "within 3% of the frame's fills it; a standard-definition frame shows 4:3 or 16:9 as its template\n"
    "says (\"Project Default\" 4:3). The sound is the input's first sound track (an input with more says\n"
    "how many it leaves out), every channel mixed into the card's stereo pair: the front pair as it is,\n"
    "each other channel at -3 dB into its side (into both from the middle: centre, LFE), each side\n"
    "scaled so that nothing clips; a mono track goes to both sides at its own level.\n"
    "\n"
    "Options:\n"
    "  -t, --template NAME|INDEX  the render template (default 0, \"Project Default\"); the list\n"
    "                             follows the Output60i setting; its last row only says how to\n"
    "                             reach the other list and is no template\n"
    "  -l, --list                 lists the templates and ends\n"
    "      --size WxH             the picture size of \"Project Default\" (1920x1080, 1280x720,\n"
    "                             720x576 or 720x480; default 1920x1080)\n"
    "      --rate N[/D]           the frame rate of the rendered pictures (default: the template's)\n"
    "      --frames N             renders at most N frames (1 or more)\n"
    "      --raw WxH              INPUT holds raw BGRA frames of this size, top row first, at --rate\n"
    "      --module PATH          the plug-in module (default: the one built with this program)\n"
    "  -h, --help                 shows this text\n"
    "--name=VALUE and --name VALUE are the same.\n"
    "\n"
    "OUTPUT must be UTF-8 text: the plug-in takes names as UTF-16. The card folder takes OUTPUT's\n"
    "name without its extension, and OUTPUT becomes a second name of the render's first clip: an\n"
    "OUTPUT an earlier render left on a clip of that card moves to the new one, and any other file\n"
    "at OUTPUT is left as it is and refused (status 2).\n"
    "\n"
    "Exit status: 0 rendered; 1 the render failed; 2 bad arguments; 3 the input cannot be read;\n"
    "4 the plug-in cannot be loaded; 130 cancelled.\n";

struct Options {
    std::string templateName = "0";
    bool list = false;
    int width = 0, height = 0; // --size
    int rateNumerator = 0, rateDenominator = 1;
    int64_t frames = -1;
    int rawWidth = 0, rawHeight = 0;
    std::string module;
    std::string input, output;
};

bool ParseSize(const std::string& text, int* width, int* height) {
    char tail = 0;
    return std::sscanf(text.c_str(), "%dx%d%c", width, height, &tail) == 2 && *width > 0 && *height > 0 &&
           *width <= 8192 && *height <= 8192;
}

bool ParseRate(const std::string& text, int* numerator, int* denominator) {
    char tail = 0;
    *denominator = 1;
    const int got = std::sscanf(text.c_str(), "%d/%d%c", numerator, denominator, &tail);
    return (got == 1 || got == 2) && *numerator > 0 && *denominator > 0;
}

// Empty when the arguments (the program's name first) are good, else what is wrong with them.
std::string ParseArguments(const std::vector<std::string>& args, Options& options, bool& help) {
    const size_t argc = args.size();
    std::vector<std::string> positional;
    for (size_t i = 1; i < argc; ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = args[++i];
            return true;
        };
        std::string text;
        if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "-l" || arg == "--list") {
            options.list = true;
        } else if (arg == "-t" || arg == "--template") {
            if (!value(options.templateName))
                return arg + " needs a template name or index";
        } else if (arg == "--size") {
            if (!value(text) || !ParseSize(text, &options.width, &options.height))
                return "--size needs WxH";
        } else if (arg == "--raw") {
            if (!value(text) || !ParseSize(text, &options.rawWidth, &options.rawHeight))
                return "--raw needs WxH";
        } else if (arg == "--rate") {
            if (!value(text) || !ParseRate(text, &options.rateNumerator, &options.rateDenominator))
                return "--rate needs N or N/D";
        } else if (arg == "--frames") {
            char* end = nullptr;
            if (!value(text) || (options.frames = std::strtoll(text.c_str(), &end, 10), *end != 0) ||
                options.frames < 1)
                return "--frames needs a count of 1 or more";
        } else if (arg == "--module") {
            if (!value(options.module))
                return "--module needs a path";
        } else if (arg == "--") {
            for (++i; i < argc; ++i)
                positional.push_back(args[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option " + arg;
        } else {
            positional.push_back(arg);
        }
    }
    if (help || options.list)
        return {};
    if (positional.size() != 2)
        return "INPUT and OUTPUT are needed";
    options.input = positional[0];
    options.output = positional[1];
    // OUTPUT names the host's output file: the card folder is named after it and made beside it.
    if (options.output.empty() || options.output.back() == '/' ||
        std::filesystem::path(options.output).filename() == "." ||
        std::filesystem::path(options.output).filename() == "..")
        return "OUTPUT must name a file";
    // The card folder beside OUTPUT takes its name without the extension: without one it would be
    // OUTPUT itself, with nothing before it the card would be OUTPUT's own folder.
    const std::string outputName = std::filesystem::path(options.output).filename().string();
    const size_t dot = outputName.rfind('.');
    if (dot == std::string::npos)
        return "OUTPUT needs an extension (such as " + outputName +
               ".mxf): the card folder beside it is named after OUTPUT without it";
    if (dot == 0)
        return "OUTPUT needs a name before its extension: the card folder beside it is named after it";
    // The plug-in takes the name as UTF-16: bytes that are not UTF-8 would be written under another
    // name, so such a name is refused rather than changed.
    if (OrvToUtf8(OrvFromUtf8(options.output).c_str()) != options.output)
        return "the OUTPUT name is not UTF-8 text; the card would be written under another name";
    if (options.rawWidth && !options.rateNumerator)
        return "--raw needs --rate";
    if (options.width) {
        const bool p2Size = (options.width == 1920 && options.height == 1080) ||
                            (options.width == 1280 && options.height == 720) ||
                            (options.width == 720 && (options.height == 576 || options.height == 480));
        if (!p2Size)
            return "no P2 template takes a " + std::to_string(options.width) + "x" +
                   std::to_string(options.height) + " picture";
    }
    return {};
}

// The card folder the plug-in writes for OUTPUT: beside it, named as OUTPUT without its extension.
std::filesystem::path CardFolderOf(const std::filesystem::path& output) {
    const std::string name = output.filename().string();
    return output.parent_path() / name.substr(0, name.rfind('.'));
}

// OUTPUT becomes a second name of the render's first clip. A name an earlier render left on one of
// the clips of the card beside it moves to the new clip; anything else at OUTPUT is the user's and is
// never touched, so the render does not start. Empty when the render may go on, else why not.
std::string OutputTaken(const std::filesystem::path& output) {
    struct stat info;
    if (lstat(output.c_str(), &info) != 0)
        return errno == ENOENT
                   ? std::string()
                   : "OUTPUT " + output.string() + " cannot be looked at (" + std::strerror(errno) + ")";
    if (S_ISREG(info.st_mode)) {
        const std::filesystem::path video = CardFolderOf(output) / "CONTENTS" / "VIDEO";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(video, error)) {
            std::error_code different;
            if (std::filesystem::equivalent(output, entry.path(), different) && !different)
                return {};
        }
    }
    return "OUTPUT " + output.string() + " exists and is not a clip of the card " +
           CardFolderOf(output).string() +
           " beside it: it is left as it is; choose another OUTPUT or remove it";
}

// A small file's text (at most 64 KiB of it); empty when it cannot be read.
std::string SmallFileText(const std::filesystem::path& path) {
    return renderhost::FileStart(path.string(), 65536);
}

// The frames of a clip of the card, as its clip XML's Duration gives them; -1 when it cannot be read.
int64_t ClipFrames(const std::filesystem::path& card, const std::string& clip) {
    if (clip.empty() || clip.size() > 16 || clip.find_first_of("/.") != std::string::npos)
        return -1;
    std::string xml = SmallFileText(card / "CONTENTS" / "CLIP" / (clip + ".xml"));
    if (xml.empty())
        xml = SmallFileText(card / "CONTENTS" / "CLIP" / (clip + ".XML"));
    const size_t at = xml.find("<Duration>");
    if (at == std::string::npos)
        return -1;
    int64_t frames = 0;
    size_t digits = 0;
    for (size_t i = at + 10;
         i < xml.size() && digits < 12 && std::isdigit(static_cast<unsigned char>(xml[i])); ++i, ++digits)
        frames = frames * 10 + (xml[i] - '0');
    return digits > 0 && xml.compare(at + 10 + digits, 11, "</Duration>") == 0 ? frames : -1;
}

std::string RateText(int numerator, int denominator) {
    return std::to_string(numerator) + "/" + std::to_string(denominator);
}

// The ffmpeg input arguments for the user's file: "file:" keeps a name that looks like an option or
// a protocol a plain file name. The stamps stay the file's own, so that pictures and sound are placed
// by them against the picture stream's start.
std::vector<std::string> InputArguments(const Options& options, const std::vector<std::string>& logging) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner"};
    args.insert(args.end(), logging.begin(), logging.end());
    if (options.rawWidth)
        args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "bgra", "-video_size",
                                 std::to_string(options.rawWidth) + "x" + std::to_string(options.rawHeight),
                                 "-framerate", RateText(options.rateNumerator, options.rateDenominator)});
    args.insert(args.end(), {"-copyts", "-i", "file:" + options.input});
    return args;
}

// The input's picture stream: how many pictures at what rate, from which stamp, in which field order.
struct InputPictures {
    renderhost::ProbedVideo video;
    int64_t pictures = -1; // -1 when not known
    // Raw frames whose file ends inside a picture: that picture's bytes in the file (it is counted, so
    // that the render reaches it and says it is cut).
    int64_t cutBytes = 0;
    bool hasSound = false; // a sound stream, which must then decode
};

// A child program of the render: its standard input nothing, its output read here, its messages to
// errors; in a process group of its own, so that the terminal's Ctrl-C reaches only us.
int StartChild(programshell::ChildProcess& child, const std::vector<std::string>& arguments, int errors) {
    programshell::ChildSetup setup;
    setup.arguments = arguments;
    setup.input = programshell::ChildSetup::Nothing;
    setup.output = programshell::ChildSetup::ToReader;
    setup.errors = errors;
    setup.ownGroup = true;
    // This program ignores SIGXFSZ to see failed writes; ffmpeg, which writes only to our pipes, takes
    // it and the others as any program does.
    setup.defaultSignals.assign(std::begin(programshell::EndSignalList),
                                std::end(programshell::EndSignalList));
    setup.defaultSignals.insert(setup.defaultSignals.end(), {SIGPIPE, SIGXFSZ});
    return child.Start(setup);
}

// Starts ffmpeg with its log on a pipe of its own: the log's reading end, -1 when it cannot be started.
int StartWithLog(programshell::ChildProcess& child, const std::vector<std::string>& arguments) {
    int logPipe[2];
    if (pipe2(logPipe, O_CLOEXEC) != 0)
        return -1;
    const bool started = StartChild(child, arguments, logPipe[1]) == 0;
    close(logPipe[1]);
    if (started)
        return logPipe[0];
    close(logPipe[0]);
    return -1;
}

// What ffprobe (arguments, then the input's name) writes; false when it fails or writes more than
// the few lines asked for (a tag of a forged file, far more tracks than any file holds), when it is
// ended rather than waited for.
bool ProbeText(std::vector<std::string> arguments, const std::string& input, std::string* text) {
    programshell::ChildProcess probe;
    arguments.push_back("file:" + input);
    if (StartChild(probe, arguments, programshell::ChildSetup::Nothing) != 0)
        return false;
    text->assign(16384, '\0');
    text->resize(probe.Read(text->data(), text->size()));
    const bool whole = text->size() < 16384;
    return probe.Finish(!whole) == 0 && whole;
}

// Raw frames: counted from the file's size, at the render's rate from their start. Any other file:
// what ffprobe finds of its first picture stream (none: an input without pictures, such as a sound
// file, whose duration alone would promise frames ffmpeg never gives).
InputPictures ProbeInput(const Options& options) {
    InputPictures input;
    if (options.rawWidth) {
        struct stat info;
        if (stat(options.input.c_str(), &info) != 0)
            return input;
        const int64_t frameBytes = int64_t(options.rawWidth) * options.rawHeight * 4;
        input.cutBytes = int64_t(info.st_size) % frameBytes;
        input.pictures = int64_t(info.st_size) / frameBytes + (input.cutBytes ? 1 : 0);
        input.video.found = true;
        input.video.rate = {options.rateNumerator, options.rateDenominator};
        return input;
    }
    std::string text;
    if (!ProbeText(renderhost::ProbeArguments(), options.input, &text))
        return input;
    input.video = renderhost::ParseProbe(text);
    bool near = false;
    input.pictures = renderhost::StatedPictures(input.video, &near);
    // Where the file states no length (an elementary stream), or one a picture off either way once
    // rounded, the length comes from the pictures themselves: the stream's packets, counted.
    if (input.video.found && input.video.rate.Valid() && (input.pictures <= 0 || !near) &&
        ProbeText(renderhost::CountArguments(), options.input, &text)) {
        const int64_t counted = renderhost::ParseCount(text);
        if (counted > 0 && (input.pictures <= 0 || std::llabs(counted - input.pictures) <= 1))
            input.pictures = counted;
    }
    input.hasSound =
        ProbeText(renderhost::SoundArguments(), options.input, &text) && renderhost::HasSound(text);
    return input;
}

std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text)
        out.push_back(*text < 0x80 ? char(*text) : '?');
    return out;
}

struct TemplateInfo {
    LONG index = -1;
    std::string name;
    int width = 0, height = 0;
    double rate = 0, pixelAspect = 1.0;
    DWORD fieldOrder = 0;
};

// ffmpeg's lines, each marked as ffmpeg's, so that none reads as the render's own word.
std::string FfmpegSaid(const std::string& input, const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (end > at)
            out += "quenlith-render: ffmpeg said of " + input + ": " + text.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return out;
}

// The sound tracks of a file ffmpeg reads (0 when ffprobe cannot tell).
int64_t SoundTracks(const std::string& input) {
    std::string text;
    return ProbeText(renderhost::SoundTrackArguments(), input, &text) ? renderhost::CountSoundTracks(text)
                                                                      : 0;
}

// The template's record read back as the host reads it.
bool ReadTemplate(ISfRenderFileClass* renderClass, LONG index, TemplateInfo& info, void** record) {
    if (renderClass->GetTemplate(index, record) != S_OK || !*record)
        return false;
    const auto* r = static_cast<const uint8_t*>(*record);
    namespace R = TemplateRecord;
    uint32_t size, privateBytes;
    std::memcpy(&size, r + R::Size, 4);
    if (size < R::FixedBytes)
        return false;
    std::memcpy(&privateBytes, r + R::PrivateLength, 4);
    if (privateBytes > size - R::FixedBytes)
        return false;
    info.index = index;
    // The picture's header and the video block as the plug-in writes them.
    std::memcpy(&info.width, r + R::VideoHeader + 4, 4);
    std::memcpy(&info.height, r + R::VideoHeader + 8, 4);
    std::memcpy(&info.fieldOrder, r + R::VideoBlock + 12, 4);
    std::memcpy(&info.rate, r + R::VideoBlock + 16, 8);
    std::memcpy(&info.pixelAspect, r + R::VideoBlock + 24, 8);
    std::u16string name;
    // The name follows the private data.
    for (size_t at = R::PrivateData + privateBytes; at + 1 < size; at += 2) {
        char16_t c;
        std::memcpy(&c, r + at, 2);
        if (c == 0)
            break;
        name.push_back(c);
    }
    info.name = Narrow(name.c_str());
    return true;
}

// What the render could not take from the input, for the message that ends it.
std::string MissingPictures(bool throughPlugin, bool direct, const InputPictures& input,
                            const renderhost::SourcePictures& decoded, renderhost::Ratio sourceRate,
                            int64_t nextFrame, int64_t frames, int64_t rawFrameBytes) {
    if (throughPlugin)
        return "the plug-in could not read picture " + std::to_string(nextFrame) + " of " +
               std::to_string(frames);
    if (input.cutBytes && nextFrame == input.pictures - 1)
        return "the file ends " + std::to_string(input.cutBytes) + " bytes into picture " +
               std::to_string(nextFrame) + " (a picture takes " + std::to_string(rawFrameBytes) +
               "): it is cut in the middle of a picture";
    if (direct)
        return "the raw frames ended at picture " + std::to_string(nextFrame) + " of the " +
               std::to_string(frames) + " its length promised";
    const auto at = [&](int64_t picture) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f s",
                      double(picture) * double(sourceRate.den) / double(sourceRate.num));
        return std::string(text);
    };
    const int64_t first = decoded.MissingFirst(), last = decoded.MissingLast();
    const std::string frame = "frame " + std::to_string(nextFrame) + " of the " + std::to_string(frames);
    switch (decoded.Failure()) {
    case renderhost::SourcePictures::Problem::Lost:
        return "ffmpeg could not decode the source's " +
               (first == last ? "picture " + std::to_string(first) + " (at " + at(first) + ")"
                              : "pictures " + std::to_string(first) + " to " + std::to_string(last) + " (" +
                                    at(first) + " to " + at(last) + ")") +
               ", which " + frame + " reads: the input is damaged there";
    case renderhost::SourcePictures::Problem::Damaged:
        // The decoder's threads report a picture's damage as they decode it, which may be before
        // they give the pictures decoded ahead of it.
        return "ffmpeg reported the source damaged as it gave its picture " + std::to_string(first) +
               " (at " + at(first) + "), which " + frame +
               " reads: the input is damaged there or in the pictures just after it (see ffmpeg's words "
               "above)";
    case renderhost::SourcePictures::Problem::Unplaced: {
        const renderhost::FrameStamp& stamp = decoded.RefusedStamp();
        return "the source's picture after picture " + std::to_string(first - 1) + " has the stamp " +
               std::to_string(stamp.pts) + " in a time base of " + std::to_string(stamp.timeBase.num) + "/" +
               std::to_string(stamp.timeBase.den) + ", which cannot be placed in time; " + frame +
               " reads it: the input is refused there";
    }
    default:
        break;
    }
    return "ffmpeg gave only " + std::to_string(nextFrame) + " of the " + std::to_string(frames) +
           " pictures its length promised";
}

} // namespace

int main(int argc, char** argv) {
    programshell::BlockEndSignals();
    // A write past the file-size limit fails (EFBIG) and the render says which file, as for a full
    // disk, instead of the signal ending the program without a word.
    signal(SIGXFSZ, SIG_IGN);
    Options options;
    bool help = false;
    // "--name=VALUE" as "--name VALUE", the form the parser reads.
    const std::vector<std::string> args =
        programshell::SplitOptionValues(std::vector<std::string>(argv, argv + argc),
                                        {"--template", "--size", "--raw", "--rate", "--frames", "--module"});
    const std::string wrong = ParseArguments(args, options, help);
    if (help) {
        std::fputs(UsageText, stdout);
        return Done;
    }
    if (!wrong.empty()) {
        return programshell::RefuseArguments("quenlith-render", wrong, UsageText);
    }

#ifdef QUENLITH_VEGAS64_PATH
    if (options.module.empty())
        options.module = QUENLITH_VEGAS64_PATH;
#endif
    PluginModule module(options.module);
    auto* renderClass = static_cast<ISfRenderFileClass*>(
        module.Error().empty() ? module.Create(PluginClsid, IID_ISfRenderFileClass) : nullptr);
    if (!renderClass) {
        std::fprintf(stderr, "quenlith-render: the plug-in cannot be used: %s\n", module.Error().c_str());
        return NoModule;
    }
    struct ReleaseAtEnd {
        IUnknown* object;
        ~ReleaseAtEnd() { object->Release(); }
    } releaseClass{renderClass};

    LONG count = 0;
    renderClass->GetTemplateCount(&count);
    if (options.list) {
        for (LONG i = 0; i < count; ++i) {
            TemplateInfo info;
            void* record = nullptr;
            if (ReadTemplate(renderClass, i, info, &record))
                std::printf("%2ld  %-56s %dx%d %.3f fps\n", long(i), info.name.c_str(), info.width,
                            info.height, info.rate);
            CoTaskMemFree(record);
        }
        return Done;
    }

    // The template: by index, else by name.
    TemplateInfo chosen;
    void* record = nullptr;
    char* end = nullptr;
    const long asIndex = std::strtol(options.templateName.c_str(), &end, 10);
    if (!options.templateName.empty() && *end == 0) {
        if (asIndex < 0 || asIndex >= count || !ReadTemplate(renderClass, LONG(asIndex), chosen, &record)) {
            std::fprintf(stderr, "quenlith-render: there is no template %ld (the list has %ld)\n", asIndex,
                         long(count));
            return Usage;
        }
    } else {
        for (LONG i = 0; i < count && chosen.index < 0; ++i) {
            TemplateInfo info;
            void* candidate = nullptr;
            if (ReadTemplate(renderClass, i, info, &candidate) && info.name == options.templateName) {
                chosen = info;
                record = candidate;
            } else {
                CoTaskMemFree(candidate);
            }
        }
        if (chosen.index < 0) {
            std::fprintf(stderr, "quenlith-render: there is no template \"%s\" (see --list)\n",
                         options.templateName.c_str());
            return Usage;
        }
    }
    struct FreeAtEnd {
        void* memory;
        ~FreeAtEnd() { CoTaskMemFree(memory); }
    } freeRecord{record};
    // The last row of each list tells how to reach the other list: it names no format of its own.
    for (size_t i = 0; i < std::size(ListHintNames); ++i)
        if (chosen.name == Narrow(ListHintNames[i])) {
            const int output60i = i == 0 ? 0 : 1;
            std::fprintf(
                stderr,
                "quenlith-render: template %ld \"%s\" is an instruction, not a format to render: the "
                "%d Hz templates are listed with the setting Output60i at %d (quenlith-settings "
                "--set Output60i=%d)\n",
                long(chosen.index), chosen.name.c_str(), output60i ? 60 : 50, output60i, output60i);
            return Usage;
        }

    // The host renders the timeline at the template's size and rate; "Project Default" at the
    // project's, which --size and --rate give here.
    renderhost::VideoFormat format;
    format.width = options.width && chosen.index == 0 ? options.width : chosen.width;
    format.height = options.width && chosen.index == 0 ? options.height : chosen.height;
    format.frameRate =
        options.rateNumerator ? double(options.rateNumerator) / options.rateDenominator : chosen.rate;
    format.fieldOrder = chosen.fieldOrder;
    format.pixelAspect = chosen.pixelAspect;
    int rateNumerator = options.rateNumerator, rateDenominator = options.rateDenominator;
    if (!rateNumerator) {
        // The template's rates are n/1001 or whole.
        const double whole = std::round(chosen.rate);
        if (std::fabs(chosen.rate - whole) < 1e-6) {
            rateNumerator = int(whole);
            rateDenominator = 1;
        } else {
            rateNumerator = int(std::round(chosen.rate * 1001));
            rateDenominator = 1001;
        }
    }

    struct stat info;
    const bool found = stat(options.input.c_str(), &info) == 0;
    if (!found || !S_ISREG(info.st_mode)) {
        const std::string reason = found ? "not a regular file" : std::strerror(errno);
        std::fprintf(stderr, "quenlith-render: %s is not a file that can be read (%s)\n",
                     options.input.c_str(), reason.c_str());
        return BadInput;
    }
    // The card folder goes beside OUTPUT: its folder is made when missing.
    std::error_code made;
    // The plug-in finds the card folder from the path it is given: a bare name would leave it none.
    const std::filesystem::path outputPath = std::filesystem::absolute(options.output, made);
    const std::filesystem::path outputFolder = outputPath.parent_path();
    // Never among a card's own files, nor there by a link: the render would write into that card.
    if (const p2::CardContentsPlace place = made ? p2::CardContentsPlace{} : p2::FindCardContents(outputPath);
        place.kind != p2::CardContentsPlace::Outside) {
        std::fprintf(stderr, "quenlith-render: %s\n", p2::CardContentsRefusal(outputPath, place).c_str());
        return Usage;
    }
    if (const std::string taken = made ? std::string() : OutputTaken(outputPath); !taken.empty()) {
        std::fprintf(stderr, "quenlith-render: %s\n", taken.c_str());
        return Usage;
    }
    // The folders made here go again when the render leaves nothing in them (it failed, or the
    // plug-in refused the place).
    struct RemoveWhenEmpty {
        std::vector<std::filesystem::path> folders; // innermost first
        ~RemoveWhenEmpty() {
            for (const std::filesystem::path& folder : folders) {
                std::error_code kept;
                std::filesystem::remove(folder, kept);
            }
        }
    } madeFolders;
    for (std::filesystem::path folder = outputFolder;
         !made && !folder.empty() && folder != folder.root_path() && !std::filesystem::exists(folder, made);
         folder = folder.parent_path())
        madeFolders.folders.push_back(folder);
    if (!made)
        std::filesystem::create_directories(outputFolder, made);
    if (made || !std::filesystem::is_directory(outputFolder)) {
        std::fprintf(stderr, "quenlith-render: the folder %s cannot be made (%s)\n", outputFolder.c_str(),
                     made ? made.message().c_str() : std::strerror(ENOTDIR));
        return RenderFailed;
    }
    renderhost::PluginClip clip;
    std::string why;
    const bool throughPlugin = !options.rawWidth && clip.Open(module, PluginClsid, options.input, why);
    if (throughPlugin && !clip.Ready()) {
        std::fprintf(stderr, "quenlith-render: %s: %s\n", options.input.c_str(), why.c_str());
        return BadInput;
    }
    if (throughPlugin) {
        // The clip renders as the timeline holds it: at its own size and rate.
        const renderhost::VideoFormat& own = clip.Format();
        if (chosen.index != 0 && (own.width != chosen.width || own.height != chosen.height)) {
            std::fprintf(
                stderr,
                "quenlith-render: the clip is %dx%d; choose \"Project Default\" or a template of that size\n",
                own.width, own.height);
            return Usage;
        }
        format = own;
        // The render takes a P2 picture size, or a DVCPRO HD format's stored width (960 for 720
        // lines; 1280 at 59.94 and 1440 at 50 for 1080). A clip stored narrower than that (AVC-Intra
        // 50 1080 at 59.94) fills a project of its P2 picture size: the host widens every row, as the
        // editor fits such a clip.
        const bool rate50 = own.frameRate == 25.0 || own.frameRate == 50.0;
        const int shownWidth = own.height == 1080 ? 1920 : own.height == 720 ? 1280 : 0;
        const int storedWidth = own.height == 1080 ? (rate50 ? 1440 : 1280) : own.height == 720 ? 960 : 0;
        if (shownWidth > own.width && own.width != storedWidth) {
            format.width = shownWidth;
            format.pixelAspect = 1.0;
            clip.SetOutputWidth(shownWidth);
        }
    }
    // Each frame shows the source picture of its moment; a progressive source into interlaced frames
    // gives each field the picture of its own moment, and an interlaced source whose fields come in
    // the other order is turned to the frames' order (its lines moved by one), as editors do.
    const InputPictures input = throughPlugin ? InputPictures{} : ProbeInput(options);
    const renderhost::Ratio outputRate{rateNumerator, rateDenominator};
    const renderhost::Ratio sourceRate = input.video.rate.Valid() ? input.video.rate : outputRate;
    const int outputFields = format.fieldOrder == 1 || format.fieldOrder == 2 ? int(format.fieldOrder) : 0;
    const int fields = input.video.fieldOrder == 0 ? outputFields : 0;
    const bool turnFields =
        input.video.fieldOrder != 0 && outputFields != 0 && outputFields != input.video.fieldOrder;
    int64_t frames = throughPlugin ? format.frames
                     : input.pictures > 0
                         ? renderhost::OutputFrames(input.pictures, sourceRate, outputRate, fields != 0)
                         : -1;
    if (frames <= 0) {
        std::fprintf(stderr, "quenlith-render: %s has no pictures ffmpeg can read\n", options.input.c_str());
        return BadInput;
    }
    if (options.frames >= 0)
        frames = std::min(frames, options.frames);
    format.frames = frames;

    // Pictures: every one ffmpeg decodes, with its stamp (its showinfo line on ffmpeg's log), scaled
    // to the render's size and turned bottom-up as the host hands them over; which one each frame
    // shows is chosen here. An input that ends before its length, or loses pictures in its middle,
    // ends the render: no picture is made up for them.
    // The picture keeps its shape in the frame, as an editor fits a clip to its timeline.
    std::string filters = "showinfo=checksum=0," +
                          renderhost::FitFilter(format.width, format.height,
                                                renderhost::FrameDisplayAspect(format.width, format.height,
                                                                               format.pixelAspect)) +
                          ",setsar=1,vflip";
    if (turnFields)
        filters = std::string(input.video.fieldOrder == 1 ? "setfield=tff" : "setfield=bff") +
                  (format.fieldOrder == 1 ? ",fieldorder=tff," : ",fieldorder=bff,") + filters;
    // Only the picture stream is read: an error of the file's other streams is no lost picture.
    std::vector<std::string> videoArgs =
        InputArguments(options, {"-nostats", "-loglevel", "+level+info", "-an", "-sn", "-dn"});
    videoArgs.insert(videoArgs.end(),
                     {"-map", "0:v:0", "-fps_mode", "passthrough", "-vf", filters, "-flush_packets", "1",
                      "-f", "rawvideo", "-pix_fmt", "bgra", "pipe:1"});
    // Raw frames of the render's size at its rate are what ffmpeg would hand over unchanged: they
    // are read directly. Raw frames have no sound.
    renderhost::RawFrames raw;
    const bool direct = options.rawWidth == format.width && options.rawHeight == format.height;
    if (direct && !raw.Open(options.input, format.width, format.height)) {
        std::fprintf(stderr, "quenlith-render: %s is not a file that can be read (%s)\n",
                     options.input.c_str(), std::strerror(errno));
        return BadInput;
    }
    // ffmpeg's logs: the pictures' stamps, and what it says of the input, shown after the render. Made
    // before the programs, so that they end after them.
    std::unique_ptr<renderhost::FfmpegLog> videoLog, audioLog;
    programshell::ChildProcess videoPipe, audioPipe;
    // The render starts at the first picture ffmpeg gives, at its stamp: a stream cut inside a group of
    // pictures gives none before its first whole one. Its length counts from there, and so does the
    // sound.
    renderhost::FrameStamp first;
    if (!throughPlugin && !direct) {
        const int log = StartWithLog(videoPipe, videoArgs);
        if (log < 0) {
            std::fprintf(stderr, "quenlith-render: ffmpeg cannot be started\n");
            return BadInput;
        }
        videoLog = std::make_unique<renderhost::FfmpegLog>(log);
        int64_t firstPlace = 0;
        const std::string refused =
            !videoLog->PeekStamp(first)
                ? std::string()
                : renderhost::PlaceFirstPicture(first, input.video, sourceRate, &firstPlace);
        const int64_t fromFirst = input.pictures - std::max<int64_t>(firstPlace, 0);
        frames = refused.empty() && fromFirst > 0
                     ? renderhost::OutputFrames(fromFirst, sourceRate, outputRate, fields != 0)
                     : 0;
        if (frames <= 0) {
            videoPipe.Finish(true);
            videoLog->Finish();
            const std::string said = videoLog->Errors();
            std::fwrite(said.data(), 1, said.size(), stderr);
            std::fprintf(stderr, "quenlith-render: %s %s\n", options.input.c_str(),
                         refused.empty() ? "has no pictures ffmpeg can read" : refused.c_str());
            return BadInput;
        }
        if (options.frames >= 0)
            frames = std::min(frames, options.frames);
        format.frames = frames;
    }

    // Sound: 16-bit stereo at 48 kHz, placed by its stamps against the picture stream's start (silence
    // before it begins and in its gaps, what comes before the pictures left out), followed by silence
    // for as long as it is read. Its first stamp is met to the sample; later ones within 10 ms of where
    // the sound runs are taken as running on: containers round them to their ticks. The placing comes after
    // the rate change: it counts its start in samples of the rate it is given.
    int64_t soundStart = 0;
    const int64_t startPts = first.hasPts ? first.pts : input.video.startPts;
    const renderhost::Ratio startBase = first.hasPts ? first.timeBase : input.video.timeBase;
    if (first.hasPts || input.video.StartKnown()) {
        const __int128 ticks = __int128(startPts) * startBase.num * 48000;
        const __int128 den = startBase.den;
        soundStart = int64_t((ticks >= 0 ? ticks + den / 2 : ticks - den / 2) / den);
    }
    // Its log tells sound ffmpeg cannot decode: the sound filter's stamps place the first error in time.
    std::vector<std::string> audioArgs =
        InputArguments(options, {"-nostats", "-loglevel", "+level+info", "-vn", "-sn", "-dn"});
    // Every channel of the first sound track counts in the card's pair; a mono source goes to both
    // sides at its own level (no pan law), stereo as it is.
    audioArgs.insert(
        audioArgs.end(),
        {"-map", "0:a:0", "-af",
         renderhost::StereoMixFilter() +
             ",aresample=48000,aresample=async=1:min_comp=0.00001:min_hard_comp=0.01:first_pts=" +
             std::to_string(soundStart) + ",apad",
         "-f", "s16le", "pipe:1"});
    for (size_t i = 0; i + 1 < audioArgs.size(); ++i)
        if (audioArgs[i] == "-af")
            audioArgs[i + 1] = "ashowinfo," + audioArgs[i + 1];
    if (!throughPlugin && !direct && input.hasSound) {
        const int log = StartWithLog(audioPipe, audioArgs);
        if (log < 0) {
            std::fprintf(stderr, "quenlith-render: ffmpeg cannot be started\n");
            return BadInput;
        }
        audioLog = std::make_unique<renderhost::FfmpegLog>(log, renderhost::FfmpegLog::Stream::Sound);
        // The card holds one stereo pair: the first track goes to it, as the editor takes a file's first.
        if (const int64_t tracks = SoundTracks(options.input); tracks > 1)
            std::fprintf(
                stderr,
                "quenlith-render: %s has %lld sound tracks: the render takes the first and leaves out "
                "the other %lld\n",
                options.input.c_str(), static_cast<long long>(tracks), static_cast<long long>(tracks - 1));
    }
    renderhost::SourcePictures::Setup setup;
    setup.sourceRate = sourceRate;
    setup.outputRate = outputRate;
    setup.hasOrigin = first.hasPts || input.video.StartKnown();
    setup.origin = startPts;
    setup.originBase = startBase;
    setup.fields = fields;
    setup.width = format.width;
    setup.height = format.height;
    setup.frames = frames;
    const size_t frameBytes = size_t(format.width) * size_t(format.height) * 4;
    renderhost::SourcePictures decoded(
        setup, [&](renderhost::FrameStamp& stamp) { return videoLog && videoLog->NextStamp(stamp); },
        [&](uint8_t* to) { return videoPipe.Read(to, frameBytes) == frameBytes; });

    int64_t nextFrame = 0, nextSample = 0;
    bool pictureMissing = false;
    auto picture = [&](int64_t index, uint8_t* out, size_t bytes) {
        if (index != nextFrame)
            return false;
        if (throughPlugin)
            return clip.Picture(index, out, bytes);
        if (direct)
            return raw.Picture(index, out, bytes);
        return decoded.Picture(index, out, bytes);
    };
    auto* video = renderhost::HostVideoStream::Create(format, [&](int64_t index, uint8_t* out, size_t bytes) {
        if (!picture(index, out, bytes)) {
            pictureMissing = true;
            return false;
        }
        ++nextFrame;
        return true;
    });
    const int64_t samples = int64_t(std::ceil(double(frames) * 48000 / format.frameRate));
    auto* audio =
        renderhost::HostAudioStream::Create(samples, [&](int64_t first, int16_t* out, int64_t count) {
            if (first != nextSample)
                return int64_t(0);
            const size_t got = throughPlugin ? size_t(clip.Sound(first, out, count))
                                             : audioPipe.Read(out, size_t(count) * 4) / 4;
            nextSample += int64_t(got);
            return int64_t(got);
        });
    if (!video || !audio) {
        std::fprintf(stderr, "quenlith-render: out of memory\n");
        return RenderFailed;
    }

    programshell::ProgressLine progressLine;
    std::atomic<bool> cancel{false};
    programshell::EndSignalWatcher watcher([&](int) { cancel = true; });
    const std::string label = "Rendering " + chosen.name + " to " + options.output;
    int shownPercent = -1;
    renderhost::HostProgress progress(-1, [&](int64_t done, int64_t total) {
        const int percent = total > 0 ? int(done * 100 / total) : 0;
        if (percent != shownPercent) {
            progressLine.Show(label, percent);
            shownPercent = percent;
        }
        return !cancel.load();
    });

    const std::filesystem::path cardFolder = CardFolderOf(outputPath);
    const std::string lastClipBefore = SmallFileText(cardFolder / "LASTCLIP.TXT");
    const OrvText output = OrvFromUtf8(outputPath.string());
    ISfReadStream* streams[] = {video, audio};
    ISfRenderFile* file = nullptr;
    renderhost::PluginMessages said;
    said.Start(); // without it the plug-in's messages still show; the last line then has none
    HRESULT hr = renderClass->CreateRenderFile(&file, output.c_str(), 2, streams, record);
    if (hr == S_OK) {
        hr = file->Render(&progress);
        file->Release();
    }
    said.Stop();
    progressLine.Clear();
    video->Release();
    audio->Release();
    videoPipe.Finish(true);
    // A sound child that ended by itself with a failure, or an error while it decoded the sound the
    // render took: the sound is damaged, and the silence in its place is no success.
    const int soundStatus = audioPipe.Finish(true);
    if (videoLog) {
        videoLog->Finish();
        const std::string said = FfmpegSaid(options.input, videoLog->Errors());
        std::fwrite(said.data(), 1, said.size(), stderr);
    }
    std::string soundDamage;
    if (audioLog) {
        audioLog->Finish();
        const double start = double(soundStart) / 48000, end = start + double(samples) / 48000;
        double after = -1;
        const bool error = audioLog->SoundError(&after);
        if ((error && after < end) || soundStatus > 0) {
            const std::string said = audioLog->Errors();
            std::fwrite(said.data(), 1, said.size(), stderr);
            char text[160];
            if (error && after >= start)
                std::snprintf(text, sizeof text, "after %.3f s of the render (%.3f s of the source)",
                              after - start, after);
            else
                std::snprintf(text, sizeof text, "from its start");
            soundDamage = std::string("ffmpeg could not decode the source's sound ") + text +
                          ": the input is damaged there, and the clip holds silence in its place";
        }
    }

    if (hr == S_OK && !pictureMissing && soundDamage.empty()) {
        progressLine.Message("Rendered " + std::to_string(frames) + " frames of " + chosen.name + " beside " +
                             options.output + "\n");
        return Done;
    }
    if (hr == E_ABORT || cancel) {
        // LASTCLIP.TXT names a clip only once it is whole: a new name is the clip the cancel ended.
        const std::string lastClip = SmallFileText(cardFolder / "LASTCLIP.TXT");
        const std::string clip = lastClip != lastClipBefore ? lastClip.substr(0, lastClip.find('\n')) : "";
        const int64_t kept = clip.empty() ? -1 : ClipFrames(cardFolder, clip);
        progressLine.Note(
            kept >= 0
                ? "quenlith-render: cancelled; the clips finished so far stay on the card, and so does the "
                  "clip in progress, " +
                      clip + ", ended whole at the cancel: it holds " + std::to_string(kept) + " frames\n"
            : clip.empty()
                ? "quenlith-render: cancelled before a clip was whole: the render left no clip on the card\n"
                : "quenlith-render: cancelled; the clips finished so far stay on the card, and so does the "
                  "clip in progress, " +
                      clip + ", ended whole at the cancel\n");
        return Cancelled;
    }
    if (!soundDamage.empty())
        progressLine.Note("quenlith-render: " + options.input + ": " + soundDamage + "\n");
    if (pictureMissing)
        progressLine.Note("quenlith-render: " + options.input + ": " +
                          MissingPictures(throughPlugin, direct, input, decoded, sourceRate, nextFrame,
                                          frames, int64_t(options.rawWidth) * options.rawHeight * 4) +
                          "; the clip ends at the last picture given\n");
    // The last line says what failed: the plug-in's last message, else what the answer means.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
    const std::string failure =
        !said.Last().empty()   ? said.Last()
        : hr == E_INVALIDARG   ? std::string("the plug-in refused this render (") + code + ")"
        : pictureMissing       ? "the input did not give every picture (see above)"
        : !soundDamage.empty() ? std::string("the input's sound is damaged (see above)")
                               : std::string("the plug-in gave no reason (") + code + ")";
    progressLine.Note("quenlith-render: the render to " + options.output + " failed: " + failure + "\n");
    return RenderFailed;
}

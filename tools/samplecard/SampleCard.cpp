#include "SampleCard.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CardFolders.h"
#include "ChildProcess.h"
#include "DV50Encode.h"
#include "Engine.h"
#include "FormatProfile.h"
#include "FrameFormat.h"
#include "HDEncode.h"
#include "MxfWriter.h"
#include "winapi/file.h"
#include "winapi/outputfile.h"

namespace samplecard {

namespace {

constexpr double Pi = 3.14159265358979323846;

// 75% colour bars: white, yellow, cyan, green, magenta, red, blue (B, G, R).
constexpr uint8_t Bars[7][3] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                                {191, 0, 191},   {0, 0, 191},   {191, 0, 0}};

void MaterialNumber(const std::string& clip, int kind, uint8_t out[16]) {
    for (int i = 0; i < 16; ++i)
        out[i] = uint8_t(0x30 + i);
    for (size_t i = 0; i < clip.size() && i < 12; ++i)
        out[i] = uint8_t(clip[i]);
    out[15] = uint8_t(kind);
}

// The files of the clips being written, part files and files put in place before their clip was
// whole, for RemoveUnfinishedFiles: a program ended at once removes them from another thread.
std::mutex gUnfinishedLock;
std::set<std::string> gUnfinished;

void NoteUnfinished(const std::string& path, bool unfinished) {
    std::lock_guard<std::mutex> lock(gUnfinishedLock);
    if (unfinished)
        gUnfinished.insert(path);
    else
        gUnfinished.erase(path);
}

// The files of one clip: each is written under its part name and put in place (never over a file
// that is there) when every one is whole. A clip that does not end whole leaves none of its files,
// finished or not.
class UnfinishedClip {
public:
    UnfinishedClip() = default;
    ~UnfinishedClip() {
        for (const File& file : m_files) {
            if (!file.placed)
                ::unlink(file.part.c_str());
            else if (!m_kept)
                ::unlink(file.final.c_str());
            NoteUnfinished(file.part, false);
            NoteUnfinished(file.final, false);
        }
    }
    UnfinishedClip(const UnfinishedClip&) = delete;
    UnfinishedClip& operator=(const UnfinishedClip&) = delete;

    // The part name the file for finalPath is written under; a part file an earlier run left there
    // goes first.
    std::string PartPath(const std::string& finalPath) {
        File file{finalPath, winapi::OutputFile::PartPathFor(finalPath), false};
        ::unlink(file.part.c_str());
        NoteUnfinished(file.part, true);
        m_files.push_back(file);
        return file.part;
    }
    // Gives every file its final name; false with the reason when one cannot take it.
    bool PutInPlace(std::string& error) {
        for (File& file : m_files) {
            NoteUnfinished(file.final, true);
            if (!winapi::RenameNewFile(file.part, file.final)) {
                error = "cannot put " + file.final + " in place: " + std::strerror(errno);
                return false;
            }
            file.placed = true;
            NoteUnfinished(file.part, false);
        }
        return true;
    }
    // The clip is whole: its files stay.
    void Keep() { m_kept = true; }

private:
    struct File {
        std::string final, part;
        bool placed;
    };
    std::vector<File> m_files;
    bool m_kept = false;
};

// The header arguments of every file of a clip, its sound files included, as the card writer and
// the export pass them: fields of half the frame's lines for the interlaced formats, the sampling
// of the format, the clip's rate.
bool IsProgressive(int format) {
    return ProfileOf(format).lines720;
}

bool WriteClipHeader(MxfWriter& writer, int fd, const ClipSpec& clip, int channel) {
    MxfHeaderSpec headerFields = MxfPictureFields(clip.format);
    MaterialNumber(clip.name, 1, headerFields.materialNumber.data());
    headerFields.clipName = clip.name;
    headerFields.duration = clip.frames;
    FormatRate(clip.format, headerFields.rateNumerator, headerFields.rateDenominator);
    headerFields.audioChannel = channel;
    return writer.WriteHeader(fd, headerFields);
}

// Every file of a clip names the start timecode that the DIF subcode of its first frame carries.
bool StartWriter(MxfWriter& writer, int kind, int format) {
    writer.Init(kind);
    writer.ClearComplete();
    const int base = TimecodeBase(format);
    return writer.SetStartTimecode(int64_t(StartHours) * 3600 * base, base, 0);
}

// Why the writer's last write failed, in the system's words ("" when no system call failed).
std::string WriterReason(const MxfWriter& writer) {
    const int error = writer.LastError() != 0 ? writer.LastError() : errno;
    return error != 0 ? std::strerror(error) : "the writer refused the data";
}

// The part every P2 file shares: the header, the essence and the footer through one descriptor of
// the file (made new at path, the file's part name), then the completion mark. The footer gets the
// video's values in every file of the clip, as the card writer gives them; the writer knows a sound
// file's index. shownPath is the file's name on the card, for the messages.
bool WriteP2File(MxfWriter& writer, const std::string& path, const std::string& shownPath,
                 const std::function<bool(int)>& writeHeader, const std::function<bool(int)>& writeEssence,
                 const ClipSpec& clip, std::string& error) {
    winapi::UniqueFd fd(winapi::OpenDescriptor(path.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW));
    if (!fd) {
        error = "cannot create " + shownPath + " (as " + path + "): " + std::strerror(errno);
        return false;
    }
    if (!writeHeader(fd.Get())) {
        error = "cannot write the header of " + shownPath + ": " + WriterReason(writer);
        return false;
    }
    if (!writeEssence(fd.Get())) {
        // A stop, or a frame the engine could not encode, has said why already.
        if (error.empty())
            error = "cannot write the essence of " + shownPath + ": " + WriterReason(writer);
        return false;
    }
    int rateNumerator = 0, rateDenominator = 0;
    FormatRate(clip.format, rateNumerator, rateDenominator);
    bool ok = writer.WriteFooter(fd.Get(), uint32_t(FrameBytesTable[clip.format]), rateNumerator,
                                 rateDenominator, clip.format);
    ok = ok && writer.MarkComplete(fd.Get());
    ok = writer.Close(fd.Release()) && ok;
    if (!ok)
        error = "cannot finish " + shownPath + ": " + WriterReason(writer);
    return ok;
}

bool EncodeFrame(const ClipSpec& clip, int n, int colourSelector, std::vector<uint8_t>& frame,
                 std::vector<uint8_t>& scratch) {
    const int format = clip.format;
    const int height = FrameHeightTable[format];
    frame.assign(size_t(FrameBytesTable[format]), 0);
    if (IsHDFormat(format)) {
        const int width = DisplayWidthTable[format];
        const std::vector<uint8_t> picture = FramePicture(clip, width, height, n);
        scratch.resize(size_t(CodedWidthTable[format]) * size_t(height) * 4);
        return encodeHD(frame.data(), frame.size(), scratch.data(), scratch.size(), picture.data(),
                        picture.size(), width, -height, 0, 0, format, n, 4, 0, 1, colourSelector);
    }
    const std::vector<uint8_t> picture = FramePicture(clip, 720, height, n);
    return encodeDV50(frame.data(), frame.size(), nullptr, picture.data(), picture.size(), 720, -height, 0, 0,
                      format, n, 4, 0, 1, colourSelector);
}

bool WriteVideo(const std::string& path, const std::string& shownPath, const ClipSpec& clip,
                const ClipProgress& progress, std::string& error) {
    const int format = clip.format;
    const uint32_t frameBytes = uint32_t(FrameBytesTable[format]);
    MxfWriter writer;
    if (!StartWriter(writer, MxfWriter::KindVideo, format)) {
        error = "no start timecode for format " + std::to_string(format);
        return false;
    }
    writer.SetDifTimecode(StartHours, 0, 0, 0, 0);
    std::vector<uint8_t> frame, scratch;
    // One colour matrix for the whole clip, the setting's when it starts.
    const int colourSelector = ColourSelectorSetting();
    return WriteP2File(
        writer, path, shownPath, [&](int fd) { return WriteClipHeader(writer, fd, clip, 0); },
        [&](int fd) {
            for (int n = 0; n < clip.frames; ++n) {
                if (progress && !progress("Writing " + shownPath + " frame " + std::to_string(n + 1) +
                                              " of " + std::to_string(clip.frames),
                                          int(int64_t(n) * 100 / clip.frames))) {
                    error = StoppedText;
                    return false;
                }
                // The engine stamps the frames it encodes with the process's timecode; it follows
                // the writer's, so the packs the writer leaves alone (DV's VAUX) agree with it.
                StoreDifTimecodeState(writer.GetDifTimecode());
                if (!EncodeFrame(clip, n, colourSelector, frame, scratch)) {
                    error = "the engine could not encode frame " + std::to_string(n) + " of " + shownPath;
                    return false;
                }
                if (!writer.WriteFrame(fd, frame.data(), format, frameBytes))
                    return false;
            }
            return true;
        },
        clip, error);
}

bool WriteAudio(const std::string& path, const std::string& shownPath, const ClipSpec& clip, int channel,
                const ClipProgress& progress, std::string& error) {
    int num = 0, den = 0;
    FormatRate(clip.format, num, den);
    MxfWriter writer;
    if (!StartWriter(writer, MxfWriter::KindAudio, clip.format)) {
        error = "no start timecode for format " + std::to_string(clip.format);
        return false;
    }
    if (progress && !progress("Writing " + shownPath, 100)) {
        error = StoppedText;
        return false;
    }
    return WriteP2File(
        writer, path, shownPath, [&](int fd) { return WriteClipHeader(writer, fd, clip, channel); },
        [&](int fd) {
            const int64_t samples = writer.GetExpectedAudioSamples();
            // One video frame's worth at a time, as a camera delivers it.
            const int64_t block = 48000 * int64_t(den) / num + 1;
            std::vector<uint8_t> bytes;
            for (int64_t at = 0; at < samples; at += block) {
                const int64_t count = std::min(block, samples - at);
                bytes.resize(size_t(count) * 2);
                for (int64_t i = 0; i < count; ++i) {
                    const uint16_t s = uint16_t(ToneSample(channel, at + i));
                    bytes[size_t(2 * i)] = uint8_t(s & 0xFF); // AES3 samples are little-endian
                    bytes[size_t(2 * i + 1)] = uint8_t(s >> 8);
                }
                if (!writer.WriteFrame(fd, bytes.data(), 0, uint32_t(bytes.size())))
                    return false;
            }
            return true;
        },
        clip, error);
}

// Frame count n at the timecode base, from the clip's start.
std::string TimecodeText(int n, int base) {
    char text[48];
    const int f = n % base, s = n / base;
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", StartHours + s / 3600, s / 60 % 60, s % 60, f);
    return text;
}

const char* CodecName(int format) {
    switch (format) {
    case FormatHD1080_5994:
        return "DV100_1080/59.94i";
    case FormatHD720_5994:
        return "DV100_720/59.94p";
    case FormatHD1080_50:
        return "DV100_1080/50i";
    case FormatHD720_50:
        return "DV100_720/50p";
    case FormatDV50_625:
    case FormatDV50_525:
        return "DV50_422";
    case FormatDV625:
        return "DV25_420";
    default:
        return "DV25_411";
    }
}

// The FrameRate element: the field rate and "i" for the interlaced formats (24p advanced mode
// included: its pictures travel as 59.94i), the frame rate and "p" for 720p; the 60 Hz family's
// rates carry the drop-frame flag.
std::string FrameRateElement(int format) {
    int num = 0, den = 0;
    FormatRate(format, num, den);
    const bool progressive = IsProgressive(format);
    const int value = progressive ? num : 2 * num;
    const char letter = progressive ? 'p' : 'i';
    char text[96];
    if (den != 1)
        std::snprintf(text, sizeof text, "<FrameRate DropFrameFlag=\"false\">%0.2f%c</FrameRate>",
                      double(value) / den, letter);
    else
        std::snprintf(text, sizeof text, "<FrameRate>%d%c</FrameRate>", value, letter);
    return text;
}

bool WriteClipXml(const std::string& path, const ClipSpec& clip, std::string& error) {
    int num = 0, den = 0;
    FormatRate(clip.format, num, den);
    const bool hd = IsHDFormat(clip.format);
    // 720p frames go in pairs under one timecode.
    const int lastTimecode = IsProgressive(clip.format) ? (clip.frames - 1) / 2 : clip.frames - 1;
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
        << "<P2Main xmlns=\"urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.1\">\n"
        << "  <ClipContent>\n"
        << "    <ClipName>" << clip.name << "</ClipName>\n"
        << "    <Duration>" << clip.frames << "</Duration>\n"
        << "    <EditUnit>" << den << "/" << num << "</EditUnit>\n"
        << "    <EssenceList>\n"
        << "      <Video>\n"
        << "        <VideoFormat>MXF</VideoFormat>\n"
        << "        <Codec>" << CodecName(clip.format) << "</Codec>\n"
        << "        " << FrameRateElement(clip.format) << "\n"
        << "        <StartTimecode>" << TimecodeText(0, TimecodeBase(clip.format)) << "</StartTimecode>\n";
    if (clip.pulldown)
        xml << "        <Pulldown>2:3:3:2</Pulldown>\n";
    xml << "        <AspectRatio>" << (hd ? "16:9" : "4:3") << "</AspectRatio>\n"
        << "      </Video>\n";
    for (int c = 0; c < 4; ++c)
        xml << "      <Audio>\n        <AudioFormat>MXF</AudioFormat>\n        "
               "<SamplingRate>48000</SamplingRate>\n"
            << "        <BitsPerSample>16</BitsPerSample>\n      </Audio>\n";
    xml << "    </EssenceList>\n"
        << "    <ClipMetadata>\n"
        << "      <UserClipName>Quenlith sample " << clip.name << "</UserClipName>\n"
        << "      <Access><CreationDate>2026-01-01T00:00:00+00:00</CreationDate></Access>\n"
        << "      "
           "<Device><Manufacturer>Orvane</Manufacturer><ModelName>make-sample-card</ModelName></Device>\n"
        << "      <Shoot><StartDate>2026-01-01T00:00:00+00:00</StartDate></Shoot>\n"
        << "      <LastTimecode>" << TimecodeText(lastTimecode, TimecodeBase(clip.format))
        << "</LastTimecode>\n"
        << "    </ClipMetadata>\n"
        << "  </ClipContent>\n"
        << "</P2Main>\n";
    // Written aside and renamed: an interrupted run leaves no half-written clip XML.
    const std::string text = xml.str();
    winapi::OutputFile file;
    if (!file.Create(path) || !file.Append(text.data(), text.size()) || !file.CommitNew()) {
        error = "cannot write " + path + ": " + file.ErrorText();
        return false;
    }
    return true;
}

// The x264 coding of each AVC-Intra code: its class and the coded picture size.
struct AvcIntraCoding {
    int klass;
    const char* size;
};
AvcIntraCoding CodingOf(int code) {
    const bool class50 = code <= 37;
    const bool p720 = ProfileOf(code).lines720;
    return {class50 ? 50 : 100,
            class50 ? (p720 ? "960x720" : "1440x1080") : (p720 ? "1280x720" : "1920x1080")};
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Runs a program found on the PATH, its messages kept in the file messages; true when it ended with
// status 0, else false with what it said and, on the last line, how it ended. While it runs, progress
// is asked on, and a stop ends the program.
bool RunTool(const std::vector<std::string>& args, const std::string& messages, const std::string& doing,
             const ClipProgress& progress, std::string& error) {
    // The tool's messages go to the file, both streams.
    const int said = open(messages.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (said < 0) {
        error = "cannot run " + args[0] + ": " + std::strerror(errno);
        return false;
    }
    programshell::ChildSetup setup;
    setup.arguments = args;
    setup.output = said;
    setup.errors = said;
    programshell::ChildProcess child;
    const int failed = child.Start(setup);
    close(said);
    if (failed != 0) {
        error = "cannot run " + args[0] + ": " + std::strerror(failed);
        return false;
    }
    int status = 0;
    bool stopped = false;
    for (;;) {
        const programshell::ChildProcess::State state = child.Wait(stopped, &status);
        if (state == programshell::ChildProcess::State::Ended)
            break;
        if (state == programshell::ChildProcess::State::Unknown) {
            error = "cannot wait for " + args[0] + ": " + std::strerror(errno);
            return false;
        }
        if (!stopped && progress && !progress(doing, 0)) {
            stopped = true;
            child.Signal(SIGTERM);
            continue;
        }
        if (!stopped)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (stopped) {
        error = StoppedText;
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const winapi::UniqueFd said(winapi::OpenMediaFile(messages.c_str(), GENERIC_READ).descriptor);
        char text[2048] = {};
        std::string told;
        if (said && winapi::ReadUpTo(said.Get(), text, sizeof text - 1) > 0)
            told = text;
        while (!told.empty() && told.back() == '\n')
            told.pop_back();
        // The tool's own last line carries its reason (a file it could not write, and why).
        const size_t lastLine = told.rfind('\n');
        const std::string reason = lastLine == std::string::npos ? told : told.substr(lastLine + 1);
        error = told.empty() ? "" : told + "\n";
        error += args[0] + " failed " +
                 (WIFEXITED(status) ? "(status " + std::to_string(WEXITSTATUS(status)) + ")"
                                    : "(ended by signal " + std::to_string(WTERMSIG(status)) + ")") +
                 (reason.empty() ? "" : ": " + reason);
        return false;
    }
    return true;
}

// A temporary folder, removed with what it holds.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/make-sample-card-XXXXXX";
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The access units of an Annex B stream, each from its access unit delimiter to the next one.
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& stream) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
            (stream[i + 4] & 0x1F) == 9)
            starts.push_back(i);
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        units.emplace_back(stream.begin() + long(starts[k]), stream.begin() + long(end));
    }
    return units;
}

// x264 heads every frame with the 512-byte AVC-Intra header (its parameter sets); a camera's file
// holds it only in front of the first frame.
constexpr size_t AvcIntraHeaderBytes = 512;
// The largest coded frame taken from x264: AVC-Intra 100 at 1080 lines is under 600 000 bytes.
constexpr size_t MaxAvcIntraFrameBytes = 4u << 20;

bool CodeAvcIntra(const ClipSpec& clip, const std::string& shownPath, const ClipProgress& progress,
                  std::vector<std::vector<uint8_t>>& frames, std::string& error) {
    const ScratchFolder scratch;
    if (scratch.Path().empty()) {
        error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return false;
    }
    int num = 0, den = 0;
    FormatRate(clip.format, num, den);
    const std::string rate = std::to_string(num) + "/" + std::to_string(den);
    const AvcIntraCoding coding = CodingOf(clip.format);
    const bool class50 = coding.klass == 50;
    const std::string pictures = scratch.Path() + "/pattern.y4m", coded = scratch.Path() + "/clip.264";
    if (!RunTool({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  std::string("testsrc2=size=") + coding.size + ":rate=" + rate, "-frames:v",
                  std::to_string(clip.frames), "-pix_fmt", class50 ? "yuv420p10le" : "yuv422p10le", "-strict",
                  "-1", "-f", "yuv4mpegpipe", pictures},
                 scratch.Path() + "/ffmpeg.txt", "Making the test pattern of " + shownPath + " with ffmpeg",
                 progress, error))
        return false;
    std::vector<std::string> x264 = {
        "x264",           "--quiet", "--no-progress", "--avcintra-class",       std::to_string(coding.klass),
        "--output-depth", "10",      "--output-csp",  class50 ? "i420" : "i422"};
    if (!IsProgressiveCode(clip.format))
        x264.insert(x264.end(), {"--interlaced", "--tff"});
    x264.insert(x264.end(), {"--fps", rate, "-o", coded, pictures});
    if (!RunTool(x264, scratch.Path() + "/x264.txt", "Coding " + shownPath + " with x264", progress, error))
        return false;
    const winapi::UniqueFd in(winapi::OpenMediaFile(coded.c_str(), GENERIC_READ).descriptor);
    const int64_t size = in ? winapi::FileSize(in.Get()) : -1;
    if (size <= 0 || uint64_t(size) > uint64_t(clip.frames) * MaxAvcIntraFrameBytes) {
        error = "x264 wrote no AVC-Intra stream of " + std::to_string(clip.frames) + " frames";
        return false;
    }
    std::vector<uint8_t> stream(static_cast<size_t>(size));
    if (winapi::ReadUpTo(in.Get(), stream.data(), stream.size()) != stream.size()) {
        error = "cannot read x264's stream back";
        return false;
    }
    frames = AccessUnits(stream);
    if (frames.size() != size_t(clip.frames)) {
        error = "x264's stream holds " + std::to_string(frames.size()) + " frames, not " +
                std::to_string(clip.frames);
        return false;
    }
    // AVC-Intra frames are all of one size, as the file's index says.
    for (const std::vector<uint8_t>& frame : frames)
        if (frame.size() != frames[0].size() || frame.size() <= AvcIntraHeaderBytes) {
            error = "x264's AVC-Intra frames are not all of one size";
            return false;
        }
    return true;
}

bool WriteAvcIntraVideo(const std::string& path, const std::string& shownPath, const ClipSpec& clip,
                        const ClipProgress& progress, std::string& error) {
    std::vector<std::vector<uint8_t>> frames;
    if (!CodeAvcIntra(clip, shownPath, progress, frames, error)) {
        // The last line names the clip's file as well as what the tool could not do.
        const size_t lastLine = error.rfind('\n');
        if (error != StoppedText)
            error.insert(lastLine == std::string::npos ? 0 : lastLine + 1, "cannot make " + shownPath + ": ");
        return false;
    }
    const uint32_t firstBytes = uint32_t(frames[0].size());
    const uint32_t nextBytes = firstBytes - uint32_t(AvcIntraHeaderBytes);
    MxfHeaderSpec fields;
    const bool interlaced = !IsProgressiveCode(clip.format);
    fields.frameBytes = firstBytes;
    fields.nextFrameBytes = nextBytes;
    fields.width = DisplayWidthTable[clip.format];
    fields.storedHeight = interlaced ? FrameHeightTable[clip.format] / 2 : FrameHeightTable[clip.format];
    fields.frameLayout = interlaced ? 1 : 0;
    fields.componentDepth = 10;
    fields.horizontalSubsampling = 2;
    fields.verticalSubsampling = clip.format <= 37 ? 2 : 1;
    fields.format = clip.format;
    fields.aspectNumerator = 16;
    fields.aspectDenominator = 9;
    fields.clipName = clip.name;
    fields.duration = clip.frames;
    FormatRate(clip.format, fields.rateNumerator, fields.rateDenominator);
    MaterialNumber(clip.name, 1, fields.materialNumber.data());
    MxfWriter::MakeUmid(fields.umid.data(), fields.materialNumber.data());
    fields.soundTracks = 0;

    MxfWriter writer;
    writer.SetRevision(MxfRevision::Export);
    if (!StartWriter(writer, MxfWriter::KindVideo, clip.format)) {
        error = "no start timecode for format " + std::to_string(clip.format);
        return false;
    }
    const int fd = winapi::OpenDescriptor(path.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (fd < 0) {
        error = "cannot create " + shownPath + " (as " + path + "): " + std::strerror(errno);
        return false;
    }
    bool ok = writer.WriteAvcIntraHeaders(fd, fields);
    for (size_t n = 0; ok && n < frames.size(); ++n) {
        uint8_t* bytes = frames[n].data() + (n == 0 ? 0 : AvcIntraHeaderBytes);
        ok = writer.WriteFrame(fd, bytes, clip.format, n == 0 ? firstBytes : nextBytes);
    }
    ok = ok && writer.WriteAvcIntraFooter(fd, firstBytes, nextBytes, clip.frames, fields.rateNumerator,
                                          fields.rateDenominator, clip.format);
    ok = ok && writer.MarkComplete(fd);
    const std::string reason = ok ? "" : WriterReason(writer);
    ok = writer.Close(fd) && ok;
    if (!ok)
        error = "cannot write " + shownPath + ": " + (reason.empty() ? WriterReason(writer) : reason);
    return ok;
}

} // namespace

bool FormatMadeHere(int format) {
    return IsHDFormat(format) || IsDVFormat(format) || IsAvcIntraCode(format);
}

std::string MissingAvcIntraTools() {
    std::string missing;
    for (const char* tool : {"x264", "ffmpeg"})
        if (!OnPath(tool))
            missing += missing.empty() ? tool : std::string(" and ") + tool;
    return missing;
}

void FormatRate(int format, int& numerator, int& denominator) {
    const bool family50 = IsFiftyHzCode(format);
    const bool p720 = ProfileOf(format).lines720;
    numerator = family50 ? (p720 ? 50 : 25) : (p720 ? 60000 : 30000);
    denominator = family50 ? 1 : 1001;
}

std::vector<uint8_t> TestPattern(int width, int height, int n) {
    std::vector<uint8_t> picture(size_t(width) * size_t(height) * 4);
    const int barsBottom = height * 2 / 3;
    const int box = height / 6;
    // The box crosses the picture in about four seconds and comes back.
    const int travel = width - box;
    const int phase = (n * 8) % (2 * travel > 0 ? 2 * travel : 1);
    const int boxLeft = phase < travel ? phase : 2 * travel - phase;
    const int boxTop = barsBottom - box - height / 24;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            uint8_t* p = row + size_t(x) * 4;
            if (y < barsBottom) {
                // The bars scroll left by four pixels a frame.
                const int bar = ((x + n * 4) % width) * 7 / width;
                p[0] = Bars[bar][0];
                p[1] = Bars[bar][1];
                p[2] = Bars[bar][2];
                if (x >= boxLeft && x < boxLeft + box && y >= boxTop && y < boxTop + box)
                    p[0] = p[1] = p[2] = 235;
            } else {
                // A grey ramp below, with a hue sweep that moves with the frame number.
                const uint8_t ramp = uint8_t(16 + (219 * x) / (width > 1 ? width - 1 : 1));
                const double hue = 2 * Pi * (double(x) / width + n / 60.0);
                const bool sweep = y >= barsBottom + (height - barsBottom) / 2;
                p[0] = sweep ? uint8_t(126 + 90 * std::sin(hue)) : ramp;
                p[1] = sweep ? uint8_t(126 + 90 * std::sin(hue + 2 * Pi / 3)) : ramp;
                p[2] = sweep ? uint8_t(126 + 90 * std::sin(hue + 4 * Pi / 3)) : ramp;
            }
            p[3] = 0;
        }
    }
    return picture;
}

void PulldownPictures(int64_t n, int64_t& firstField, int64_t& secondField) {
    // Fields of the five frames, in time: A A | B B | B C | C C | D D.
    static const int First[5] = {0, 1, 1, 2, 3}, Second[5] = {0, 1, 2, 2, 3};
    const int64_t group = n / 5, at = n % 5;
    firstField = 4 * group + First[at];
    secondField = 4 * group + Second[at];
}

bool TopFieldFirst(int format) {
    // 525-line DV sends its bottom field first; every other interlaced format its top field.
    return !(IsDVFamilyCode(format) && !IsFiftyHzCode(format));
}

std::vector<uint8_t> FramePicture(const ClipSpec& clip, int width, int height, int n) {
    if (!clip.pulldown)
        return TestPattern(width, height, n);
    int64_t first = 0, second = 0;
    PulldownPictures(n, first, second);
    std::vector<uint8_t> picture = TestPattern(width, height, int(first));
    if (second != first) {
        const std::vector<uint8_t> other = TestPattern(width, height, int(second));
        const size_t rowBytes = size_t(width) * 4;
        // The second field's rows: the odd ones when the top field comes first.
        for (int y = TopFieldFirst(clip.format) ? 1 : 0; y < height; y += 2)
            std::copy_n(other.begin() + std::ptrdiff_t(size_t(y) * rowBytes), rowBytes,
                        picture.begin() + std::ptrdiff_t(size_t(y) * rowBytes));
    }
    return picture;
}

int TimecodeBase(int format) {
    int num = 0, den = 0;
    FormatRate(format, num, den);
    return den == 1 ? 25 : 30;
}

int16_t ToneSample(int channel, int64_t i) {
    // 440, 554, 659 and 880 Hz at a quarter of full scale.
    static const double Pitch[4] = {440.0, 554.37, 659.26, 880.0};
    const double t = double(i) / 48000.0;
    return int16_t(std::lround(8192.0 * std::sin(2 * Pi * Pitch[channel & 3] * t)));
}

std::string VideoPath(const std::string& card, const std::string& clip) {
    return card + "/CONTENTS/VIDEO/" + clip + ".MXF";
}

std::string AudioPath(const std::string& card, const std::string& clip, int channel) {
    return card + "/CONTENTS/AUDIO/" + clip + "0" + std::to_string(channel) + ".MXF";
}

std::string ClipXmlPath(const std::string& card, const std::string& clip) {
    return card + "/CONTENTS/CLIP/" + clip + ".XML";
}

std::vector<ClipSpec> DefaultClips(int frames) {
    return {{"0001AA", FormatHD1080_5994, frames, true}, {"0002AA", FormatDV50_625, frames}};
}

bool WriteClip(const std::string& card, const ClipSpec& clip, std::string& error,
               const ClipProgress& progress) {
    error.clear();
    const bool avcIntra = IsAvcIntraCode(clip.format);
    if (!FormatMadeHere(clip.format)) {
        error = "format " + std::to_string(clip.format) + " cannot be made here";
        return false;
    }
    if (clip.frames < 1 || clip.name.empty() || clip.name.find('/') != std::string::npos) {
        error = "a clip needs a name and at least one frame";
        return false;
    }
    int num = 0, den = 0;
    FormatRate(clip.format, num, den);
    if (clip.pulldown && (num != 30000 || IsProgressive(clip.format))) {
        error = "2:3:3:2 pulldown is recorded only in the 59.94i formats";
        return false;
    }
    if (avcIntra) {
        if (clip.frames > MaxAvcIntraFrames || clip.pulldown) {
            error =
                "an AVC-Intra clip takes 1 to " + std::to_string(MaxAvcIntraFrames) + " frames, no pulldown";
            return false;
        }
        if (const std::string missing = MissingAvcIntraTools(); !missing.empty()) {
            error = "an AVC-Intra clip is coded by x264 from ffmpeg's test pattern: " + missing +
                    " not on the PATH (scripts/install-deps installs them)";
            return false;
        }
    }
    std::error_code ec;
    for (const char* folder : p2::CardSubfolders) {
        std::filesystem::create_directories(std::filesystem::path(card) / "CONTENTS" / folder, ec);
        if (ec) {
            error = "cannot make the card folders under " + card + ": " + ec.message();
            return false;
        }
    }
    // A clip's files are made new: a file already on the card is never written over.
    std::vector<std::string> finals{VideoPath(card, clip.name)};
    if (!avcIntra)
        for (int c = 0; c < 4; ++c)
            finals.push_back(AudioPath(card, clip.name, c));
    for (const std::string& path : finals)
        if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
            error = "cannot create " + path + ": " + std::strerror(EEXIST);
            return false;
        }
    UnfinishedClip files;
    if (avcIntra) {
        if (!WriteAvcIntraVideo(files.PartPath(finals[0]), finals[0], clip, progress, error) ||
            !files.PutInPlace(error))
            return false;
        files.Keep();
        return true;
    }
    if (!WriteVideo(files.PartPath(finals[0]), finals[0], clip, progress, error))
        return false;
    for (int c = 0; c < 4; ++c)
        if (!WriteAudio(files.PartPath(finals[size_t(c) + 1]), finals[size_t(c) + 1], clip, c, progress,
                        error))
            return false;
    // The clip XML last, once every file it lists is in place: a clip without one is plainly unfinished.
    if (!files.PutInPlace(error) || !WriteClipXml(ClipXmlPath(card, clip.name), clip, error))
        return false;
    files.Keep();
    return true;
}

void RemoveUnfinishedFiles() {
    std::lock_guard<std::mutex> lock(gUnfinishedLock);
    for (const std::string& path : gUnfinished)
        ::unlink(path.c_str());
    gUnfinished.clear();
}

} // namespace samplecard

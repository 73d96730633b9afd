/*
 * Gives the export target's tests a drive D, a sink that records message boxes, fixed clock and
 * random sources, and helpers that drive one chunk through a CExportMxf. A caller runs Configure
 * first, then either RunChunk (Start and FinishChunk) or its own Start followed by FinishChunk.
 * FinishChunk keeps the target's order: icon, headers, then per frame one video write and two
 * channel writes, then Finish. DecodedSound reads a written file back through ffmpeg.
 */
#include "export_target_support.h"

#include <cstring>
#include <filesystem>

#include "FormatProfile.h"
#include "test_tools.h"
#include "winapi/drives.h"

namespace exporttest {

ExportDrive::ExportDrive() {
    // "out" is made before D is mapped, so D:\out already exists as a folder when the target
    // resolves it.
    std::filesystem::create_directories(m_folder.Path() / "out");
    winapi::SetDriveFolder('D', Folder());
}

ExportDrive::~ExportDrive() {
    // Drops any free-space override and unmaps D, so the next fixture's drive starts from nothing.
    winapi::SetFileSystemSpaceForTests(Folder(), std::nullopt);
    winapi::SetDriveFolder('D', "");
}

Boxes::Boxes() {
    winapi::SetMessageBoxSink([this](const winapi::MessageBoxRequest& r) {
        seen.push_back(r);
        // Every box is answered OK at once, so no test ever waits on one.
        return IDOK;
    });
}

Boxes::~Boxes() {
    // The empty sink is set before `seen` goes away, since the lambda captures this.
    winapi::SetMessageBoxSink({});
}

ExportSources PinnedSources() {
    ExportSources sources;
    auto counter = std::make_shared<int>(0);
    // The shared counter lets copies of the sources draw one sequence: 0, 1000, … 32000, then
    // 33000 % 32768 = 232.
    sources.random = [counter] { return (*counter)++ * 1000 % 32768; };
    sources.now = [] { return MxfDateTime{2024, 5, 6, 7, 8, 9, 0}; };
    auto uids = std::make_shared<uint8_t>(0);
    // Call k fills bytes k..k+15; uids is uint8_t, so k wraps after 256 calls.
    sources.writers.makeUid = [uids](uint8_t out[16]) {
        for (int i = 0; i < 16; ++i)
            out[i] = uint8_t(*uids + i);
        ++*uids;
    };
    sources.writers.now = sources.now;
    return sources;
}

void Configure(CExportMxf& target, int format, int64_t frames, int rateNumerator, int rateDenominator) {
    const FormatProfile& profile = ProfileOf(format);
    target.frameBytes = uint32_t(profile.frameBytes);
    target.nextFrameBytes = uint32_t(profile.frameBytes);
    target.displayWidth = profile.displayWidth;
    target.height = profile.height;
    target.SetRateNumerator(rateNumerator);
    target.SetRateDenominator(rateDenominator);
    target.SetFormat(format, target.nextFrameBytes);
    target.SetFrameCount(frames, target.nextFrameBytes);
    // The +0.1 lifts a fractional rate before truncation: 30000/1001 = 29.97 → 30, 60000/1001 →
    // 60, 50/1 → 50.
    const int base = int(double(rateNumerator) / rateDenominator + 0.1);
    target.frameRate = base;
    target.roundedRate = base;
    target.SetTimecode(0, 0, 0, 0, 0, base, 0);
    target.umid = ExportUmidTemplate();
}

bool RunChunk(CExportMxf& target, const std::vector<std::vector<uint8_t>>& frames, Written* written,
              int64_t frameLimit) {
    ORVString message;
    if (target.Start(message, 4, true) != 1)
        return false;
    return FinishChunk(target, frames, written, frameLimit);
}

bool FinishChunk(CExportMxf& target, const std::vector<std::vector<uint8_t>>& frames, Written* written,
                 int64_t frameLimit) {
    // `pick` indexes frames[0], so an empty list must fail before anything is written.
    if (frames.empty())
        return false;
    // The host's first picture, 32 bits a pixel: a grey ramp.
    std::vector<uint8_t> host(size_t(target.displayWidth) * size_t(target.height) * 4);
    for (size_t i = 0; i < host.size(); ++i)
        host[i] = uint8_t(i / 4 % 251);
    if (!target.WriteIcon(host.data(), uint32_t(host.size()), target.format))
        return false;
    if (!target.WriteHeaders(target.frameCount, target.rateDenominator, target.rateNumerator, true, 4))
        return false;
    const uint32_t samplesPerFrame =
        uint32_t(uint64_t(target.rateDenominator) * 48000 / uint64_t(target.rateNumerator));
    if (written != nullptr)
        written->sound.assign(2, {});
    // A negative limit means the full frame count.
    const int64_t count = frameLimit >= 0 ? frameLimit : target.frameCount;
    for (int64_t j = 0; j < count; ++j) {
        // The first frame once, then the others in turn (an AVC-Intra stream's later frames are all
        // of one size, its first larger).
        const size_t pick = j == 0 || frames.size() == 1 ? 0 : 1 + size_t(j - 1) % (frames.size() - 1);
        // WriteVideo gets a copy, and `written` records it after the write, as the writer left it.
        std::vector<uint8_t> frame = frames[pick];
        if (!target.WriteVideo(frame.data(), uint32_t(frame.size())))
            return false;
        if (written != nullptr)
            written->frames.push_back(frame);
        for (int channel = 0; channel < 2; ++channel) {
            std::vector<int16_t> sound(samplesPerFrame);
            for (size_t i = 0; i < sound.size(); ++i)
                sound[i] = int16_t(int(size_t(j) * samplesPerFrame + i) * 37 % 20000 - 10000 + channel * 500);
            if (!target.WriteAudio(reinterpret_cast<uint8_t*>(sound.data()), uint32_t(sound.size() * 2),
                                   channel))
                return false;
            if (written != nullptr)
                written->sound[size_t(channel)].insert(written->sound[size_t(channel)].end(), sound.begin(),
                                                       sound.end());
        }
    }
    return target.Finish();
}

bool StartThreeFrameClip(CExportMxf& target) {
    Configure(target, FormatHD1080_5994, 3, 30000, 1001);
    ORVString message;
    // Headers are written only when Start returned 1.
    return target.Start(message, 4, false) == 1 && target.WriteHeaders(3, 1001, 30000, false, 4);
}

std::string Why(const CExportMxf& target) {
    return winapi::ToUtf8(target.Failure().GetText());
}

std::vector<int16_t> DecodedSound(const std::string& path) {
    const std::string raw = path + ".s16";
    testtools::RunCommand("ffmpeg -v error -y -f mxf -i " + testtools::Quote(path) +
                          " -f s16le -c:a pcm_s16le " + testtools::Quote(raw));
    const std::vector<uint8_t> bytes = testtools::ReadBytes(raw);
    std::filesystem::remove(raw);
    // An odd trailing byte is dropped.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

void ClearFolder(const std::string& folder) {
    std::filesystem::remove_all(folder);
}

size_t OpenDescriptors() {
    size_t n = 0;
    // Linux only; callers compare two counts, so the result is used only as a difference.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

MxfSource HdSource(int64_t frames) {
    MxfSource source;
    source.progressive = 1;
    source.aspectRatio = 16.0f / 9.0f;
    source.firstFrameBytes = source.nextFrameBytes = 480000;
    source.timecodeBase = 30;
    source.format = 1;
    source.frameCount = frames;
    source.frameRate = 29.97f;
    return source;
}

} // namespace exporttest

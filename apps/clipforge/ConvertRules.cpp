/*
 * Turns a clip's format code, profile fields, rates and timecode into the values the conversion
 * writes, so each rule can be checked without files. The codec, rate and scale, reference-frame
 * size, removal rules and sound sizes read the FormatProfile that ProfileOf gives for the code.
 * The path helpers work on strings with either separator; only CardClipOfSecondName,
 * SameFileIdentity and SniffInputFile look at the disk. RepeatAccumulator is the one piece of
 * state: its sum carries from frame to frame, so it must be fed every frame in order.
 */
#include "ConvertRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "winapi/file.h"

namespace clipforge {

FOURCC determineCodec(int code, bool useQuenlithForSD) {
    const FormatProfile& profile = ProfileOf(code);
    // DVCPRO HD and AVC-Intra get QNLT whatever the option. A profile without a DV FOURCC gives 0
    // when the option is off, which the caller skips.
    if (IsDvcproHDCode(code) || IsAvcIntraCode(code))
        return FourCC_QNLT;
    const char* dv = profile.dvFourCC;
    const FOURCC dvCodec = dv[0] ? MakeFourCC(dv[0], dv[1], dv[2], dv[3]) : 0;
    // A format the codec does not decode (IEC DV 625/50) keeps its DV codec.
    if (dvCodec && profile.decodeRows == 0)
        return dvCodec;
    return useQuenlithForSD ? FourCC_QNLT : dvCodec;
}

bool UsesReferenceFrames(int code) {
    return !IsDVFamilyCode(code);
}

bool IsFiftyHzFamily(int code) {
    return IsFiftyHzCode(code);
}

RateScale AviRateScale(float mxfFrameRate, int code) {
    RateScale rs;
    // Rounds to whole frames per second: 29.97 becomes 30, so rate 30000, and with the 60 Hz scale
    // 1001 that is 30000/1001.
    const double rounded = std::floor(double(mxfFrameRate) + 0.5);
    // A rate the file cannot mean (negative, not a number, absurdly high) leaves rate 0, which the
    // caller refuses.
    if (rounded >= 1.0 && rounded <= 1000.0)
        rs.rate = DWORD(rounded) * 1000;
    rs.scale = IsFiftyHzFamily(code) ? 1000 : 1001;
    return rs;
}

DWORD NominalReferenceFrameSize(int code) {
    const FormatProfile& profile = ProfileOf(code);
    if (profile.referenceWidth <= 0)
        return 0;
    // For example, a 480 x 270 reference gives 480 * 270 * 3 + 264 = 389064 bytes.
    return DWORD(profile.referenceWidth * profile.referenceHeight * 3 + 264);
}

bool PulldownRemovable(DWORD rate, int code) {
    return rate == 30000 && ProfileOf(code).pulldownIn30;
}

bool ExtraFramesRemovable(int code, DWORD rate) {
    const int32_t removableAt = ProfileOf(code).extraFramesRate;
    return removableAt != 0 && rate == DWORD(removableAt);
}

bool GroupRulesOutPulldown(int groupRate) {
    // A group rate of 0 (no valid group) and 24 leave pulldown possible; 30, for example, rules it
    // out.
    return groupRate != 0 && groupRate != 24;
}

bool GroupRulesOutExtraFrames(int groupRate, DWORD rate) {
    // For example, group rate 60 in a 60000 clip rules removal out; group rate 24 in the same clip
    // does not.
    return groupRate > 0 && DWORD(groupRate) * 1000 == rate;
}

bool RepeatAccumulator::TakeFrame(bool groupValid, uint32_t repeatBits) {
    // Each set bit counts once: bits 0b11 add 2 and the frame is written at once; with bits 0b01
    // the second such frame brings the sum to 2 and is written.
    if (groupValid)
        m_sum += int(repeatBits & 1) + int((repeatBits >> 1) & 1);
    if (m_sum > 1) {
        m_sum = 0;
        return true;
    }
    return false;
}

DWORD SoundSamplesPerFrame(int code, DWORD rate) {
    const DWORD perSecond = rate / 1000;
    if (perSecond == 0)
        return 0;
    const int32_t clock = ProfileOf(code).soundClockSamples;
    // With the default clock, a 30000 rate gives 48048 / 30 = 1601 samples (the fraction is
    // dropped), and 24000 gives 2002.
    const DWORD base = clock > 0 ? DWORD(clock) : 48048;
    return base / perSecond;
}

int64_t SoundTailChunks(int64_t frames, DWORD rate, DWORD scale, int64_t samplesWritten,
                        DWORD samplesPerChunk, bool ranToTheEnd) {
    int64_t chunks = 100;
    if (!ranToTheEnd || samplesPerChunk == 0 || rate == 0 || frames <= 0)
        return chunks;
    // Rounds up. For example, 600 frames at 30000/1001 expect 960960 samples; with 960000 written
    // and 1601 per chunk, one chunk more, so 101.
    const int64_t expected = (frames * 48000 * int64_t(scale) + int64_t(rate) - 1) / int64_t(rate);
    const int64_t missing = expected - samplesWritten;
    if (missing > 0)
        chunks += (missing + samplesPerChunk - 1) / samplesPerChunk;
    return chunks;
}

int64_t StartTime(const Timecode& tc, DWORD rate, bool fiftyHz) {
    const int64_t maxFrames = int64_t(rate / 1000) - 1;
    int64_t frames = tc.frames;
    // The frames field is clamped to 0 .. rate / 1000 - 1, for example 0..24 at 25000.
    if (frames > maxFrames)
        frames = maxFrames;
    if (frames < 0)
        frames = 0;
    const int64_t h = tc.hours, m = tc.minutes, s = tc.seconds;
    if (fiftyHz) {
        const int64_t n = h * 90000 + m * 1500 + s * 25 + frames;
        return n * 10000000 / 25;
    }
    if (rate == 30000 || rate == 60000) {
        const int64_t n = h * 108000 + m * 1800 + s * 30 + frames;
        // A drop-frame count takes each frame as 1/30 s; otherwise as 1001/30000 s, so 00:00:01:00
        // gives 30 * 10010000 / 30 = 10010000 (1.001 s).
        return n * (tc.dropFrame ? 10000000 : 10010000) / 30;
    }
    if (rate == 0)
        return 0;
    // For other rates the seconds are exact and the frames scaled: 12 frames at 24000 add 12 *
    // 10^10 / 24000 = 5000000 (0.5 s).
    return (h * 3600 + m * 60 + s) * 10000000 + frames * 10000000000LL / int64_t(rate);
}

RateScale ChosenRate(double x) {
    RateScale rs;
    if (!(x > 0.0) || x > 1000.0)
        return rs;
    const int64_t a = int64_t(x + 0.5) * 1000;
    const int64_t b = int64_t(x * 1001 + 0.5);
    // Picks 1001 when x * 1001 lies within 10 of the whole rate times 1000: 23.976 gives 24000 and
    // 23999.976 + 0.5 -> 24000, so 24000/1001; 25 gives 25000 against 25025, so 25000/1000.
    if (std::llabs(a - b) >= 10) {
        rs.rate = DWORD(x * 1000 + 0.5);
        rs.scale = 1000;
    } else {
        rs.rate = DWORD(b);
        rs.scale = 1001;
    }
    return rs;
}

DWORD RateAfterRemoval(int64_t unique, int64_t total, DWORD rate, DWORD scale) {
    if (total <= 0 || unique < 0)
        return rate;
    DWORD result = DWORD(unique * int64_t(rate) / total);
    if (scale == 1001) {
        // Snaps near rates: 480 unique of 600 at 30000 give 24000; a result of 23987 gives (23987
        // + 100) / 1001 = 24 and becomes 24000.
        const DWORD nominal = (result + 100) / 1001;
        if (nominal == 24)
            result = 24000;
        else if (nominal == 30)
            result = 30000;
    }
    return result;
}

std::string OutputPath(const std::string& input, const std::string& outputFolder, const char* ext) {
    // Paths from a card copy may carry either separator.
    const size_t slash = input.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = input.find_last_of('.');
    std::string withExt =
        (dot == std::string::npos || dot < nameStart) ? input + "." : input.substr(0, dot + 1);
    withExt += ext;
    if (outputFolder.empty())
        return withExt;
    // The name keeps the separator in front of it in the input, as a folder picked on the same
    // system uses.
    std::string out = outputFolder;
    if (out.back() != '/' && out.back() != '\\')
        out += slash == std::string::npos ? '/' : input[slash];
    return out + withExt.substr(nameStart);
}

namespace {

bool SameLetters(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               // Only the first string is upper-cased, so b must be written in capitals.
               return std::toupper(static_cast<unsigned char>(x)) == y;
           });
}

bool HasMxfName(const std::string& path) {
    // Needs a name in front of the extension: ".MXF" alone is refused.
    return path.size() > 4 && SameLetters(path.substr(path.size() - 4), ".MXF");
}

// The name of the card folder of a clip at <card>/CONTENTS/VIDEO/<clip>, empty elsewhere.
std::string CardFolderName(const std::string& input) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = input.find_first_of("/\\", start);
        // A leading separator gives an empty first part, which ends up as an empty card name.
        parts.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    const size_t n = parts.size();
    if (n < 4 || !SameLetters(parts[n - 2], "VIDEO") || !SameLetters(parts[n - 3], "CONTENTS"))
        return {};
    const std::string& card = parts[n - 4];
    // For CARD1/CONTENTS/VIDEO/0001.MXF the parts are CARD1, CONTENTS, VIDEO, 0001.MXF and the
    // card is CARD1; "." and ".." name no folder of their own.
    return card == "." || card == ".." ? std::string() : card;
}

} // namespace

bool InCardVideoFolder(const std::string& path) {
    // The two folder names in front of the file's name, from the end.
    std::string folders[2];
    size_t end = path.find_last_of("/\\");
    for (std::string& folder : folders) {
        // A path with fewer than two folders in front of its name, or one that reaches a leading
        // separator, is not in a card folder.
        if (end == std::string::npos || end == 0)
            return false;
        const size_t start = path.find_last_of("/\\", end - 1);
        folder = path.substr(start == std::string::npos ? 0 : start + 1,
                             start == std::string::npos ? end : end - start - 1);
        end = start;
    }
    return SameLetters(folders[0], "VIDEO") && SameLetters(folders[1], "CONTENTS");
}

bool SameFileIdentity(const std::string& path, uint64_t& device, uint64_t& inode) {
    struct stat info {};
    // Only regular files count, so a folder or device never matches a clip.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    device = uint64_t(info.st_dev);
    inode = uint64_t(info.st_ino);
    return true;
}

std::string CardClipOfSecondName(const std::string& path) {
    namespace fs = std::filesystem;
    uint64_t device = 0, inode = 0;
    struct stat info {};
    // A link count below 2 means the file has no second name, so no folder is listed.
    if (stat(path.c_str(), &info) != 0 || info.st_nlink < 2 || !SameFileIdentity(path, device, inode))
        return {};
    std::error_code ec;
    const fs::path folder =
        fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
    // Only the folders right beside the file, and only their CONTENTS/VIDEO: a bounded look, not a
    // search of the disk.
    for (fs::directory_iterator card(folder, ec), end; !ec && card != end; card.increment(ec)) {
        // An entry whose type cannot be read counts as no folder; an error listing one card's
        // VIDEO folder only ends that card.
        if (!card->is_directory(ec))
            continue;
        const fs::path video = card->path() / "CONTENTS" / "VIDEO";
        std::error_code listing;
        for (fs::directory_iterator clip(video, listing), last; !listing && clip != last;
             clip.increment(listing)) {
            uint64_t clipDevice = 0, clipInode = 0;
            const std::string candidate = clip->path().string();
            if (HasMxfName(candidate) && SameFileIdentity(candidate, clipDevice, clipInode) &&
                clipDevice == device && clipInode == inode)
                return candidate;
        }
    }
    return {};
}

std::string DistinctOutputPath(const std::string& output, const std::string& input,
                               const std::set<std::string>& taken) {
    if (taken.count(output) == 0)
        return output;
    const size_t slash = output.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = output.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart)
        dot = output.size();
    const std::string stem = output.substr(0, dot), ext = output.substr(dot);
    const std::string card = CardFolderName(input);
    // For example, with clip.avi taken, an input on CARD2 goes to clip_CARD2.avi; if that is taken
    // too, clip_2.avi, then clip_3.avi, until a name is free.
    if (!card.empty() && taken.count(stem + "_" + card + ext) == 0)
        return stem + "_" + card + ext;
    for (size_t number = 2;; ++number) {
        std::string candidate = stem + "_" + std::to_string(number) + ext;
        if (taken.count(candidate) == 0)
            return candidate;
    }
}

SniffResult SniffInputFile(const char* path) {
    // Only a regular file is read, and the open never waits: a FIFO named like a clip is left to the
    // reader, which refuses it with its reason.
    const winapi::MediaFile file = winapi::OpenMediaFile(path, GENERIC_READ);
    if (file.descriptor < 0)
        return SniffResult::Readable;
    unsigned char head[10] = {};
    const size_t got = winapi::ReadUpTo(file.descriptor, head, sizeof head);
    // The descriptor is closed before the checks, so no early return leaves it open.
    winapi::CloseDescriptor(file.descriptor);
    if (got >= 8) {
        // QuickTime files open with a 4-byte size, then the atom's type.
        static const char* const atoms[] = {"free", "skip", "wide", "pnot", "moov", "mdat", "ftyp"};
        for (const char* atom : atoms)
            if (std::memcmp(head + 4, atom, 4) == 0)
                return SniffResult::QuickTime;
    }
    // A JFIF JPEG carries its marker at bytes 6-9, behind the SOI and APP0 headers.
    if (got >= 10 && std::memcmp(head + 6, "JFIF", 4) == 0)
        return SniffResult::Jfif;
    return SniffResult::Readable;
}

} // namespace clipforge

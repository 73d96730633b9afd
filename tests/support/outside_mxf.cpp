/*
 * Makes the MXF fixtures from another writer with ffmpeg and hands them to tests. The first call
 * to OutsideMxfFixture or OutsideMxfFrames in a process runs EnsureMade, which, under a file lock
 * shared by parallel test processes, compares a "made-by" record with the ffmpeg on PATH and runs
 * MakeInto for every kind in OutsideMxfFiles when they differ or a file is gone. MakeInto writes
 * each kind's .mxf and, for pictures, a .mxf.dv with the bare video stream. GiveP2EssenceKey and
 * PutDurationInDescriptor then edit a copy's bytes in place, keeping the file's length.
 */
#include "outside_mxf.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "test_tools.h"

namespace testtools {

namespace {

const std::filesystem::path& FixtureFolder() {
    // A function-local static, so the path is built once however many tests ask.
    static const std::filesystem::path folder = std::filesystem::path(ORV_FIXTURE_DIR) / "outside-mxf";
    return folder;
}

std::string MakeInto(const std::filesystem::path& folder, const OutsideMxf& kind) {
    const std::string path = (folder / (std::string(kind.name) + ".mxf")).string();
    std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y";
    if (kind.picture)
        command += " -f lavfi -i " + Quote(std::string("testsrc2=size=") + kind.size + ":rate=" + kind.rate);
    if (kind.sound)
        command += " -f lavfi -i sine=frequency=1000:sample_rate=48000";
    if (kind.picture)
        command += std::string(" -frames:v 3 -vf format=") + kind.pixFmt + " -c:v dvvideo";
    if (kind.sound) {
        // Three frames' worth of sound at the picture rate.
        command += " -t 0.12 -c:a pcm_s16le -ar 48000";
        if (!kind.picture)
            command += std::string(" -mxf_audio_edit_rate ") + kind.rate;
    }
    command += std::string(" -f ") + kind.muxer + " " + Quote(path) + " 2>&1";
    int status = -1;
    // The output is discarded; 2>&1 keeps ffmpeg's messages out of the test log.
    RunCommand(command, &status);
    if (status != 0)
        return "";
    if (kind.picture) {
        // Stream copy of the first video stream into raw bytes gives the DV frames exactly as
        // ffmpeg muxed them, for OutsideMxfFrames to compare against.
        RunCommand("ffmpeg -hide_banner -loglevel error -nostdin -y -i " + Quote(path) +
                       " -map 0:v:0 -c copy -f rawvideo " + Quote(path + ".dv") + " 2>&1",
                   &status);
        if (status != 0)
            return "";
    }
    return path;
}

// Makes every file when one is missing or another ffmpeg made them; the lock keeps parallel test
// processes from making them at once.
void EnsureMade() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::filesystem::path& folder = FixtureFolder();
        std::filesystem::create_directories(folder);
        const int lock = open((folder / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        // If the lock file cannot be opened, the files are still checked and made, only without
        // the guard against other processes.
        if (lock >= 0)
            flock(lock, LOCK_EX);
        // The ffmpeg that made them, by its program's path, size and time: cheap to look at in every
        // test process. Its version goes into the record beside them.
        const std::string identity = RunCommand("stat -L -c '%n %s %Y' \"$(command -v ffmpeg)\" 2>&1");
        const std::string stamp = (folder / "made-by").string();
        const std::vector<uint8_t> stamped = ReadBytes(stamp);
        const std::string record(stamped.begin(), stamped.end());
        // The record must begin with the identity; the version line appended after it is not
        // compared.
        bool fresh = record.compare(0, identity.size(), identity) == 0;
        for (const OutsideMxf& kind : OutsideMxfFiles())
            fresh = fresh && std::filesystem::exists(folder / (std::string(kind.name) + ".mxf"));
        if (!fresh) {
            // Dropped before any file is rewritten, so an interrupted run leaves no record and the
            // next process starts over.
            std::filesystem::remove(stamp);
            bool all = true;
            for (const OutsideMxf& kind : OutsideMxfFiles())
                all = !MakeInto(folder, kind).empty() && all;
            // The record last: files cut short by a crash are made again next time.
            if (all) {
                const std::string made = identity + RunCommand("ffmpeg -version 2>&1 | sed -n 1p");
                WriteBytes(stamp, std::vector<uint8_t>(made.begin(), made.end()));
            }
        }
        // Closing the descriptor releases the flock for the next waiting process.
        if (lock >= 0)
            close(lock);
    });
}

} // namespace

const std::vector<OutsideMxf>& OutsideMxfFiles() {
    // clang-format off
    static const std::vector<OutsideMxf> files = {
        {"Dv525OpAtom",        "720x480",   "yuv411p", "30000/1001", "mxf_opatom", true,  false, 10},
        {"Dv625OpAtom",        "720x576",   "yuv420p", "25",         "mxf_opatom", true,  false, 6},
        {"Dvcpro50OpAtom",     "720x576",   "yuv422p", "25",         "mxf_opatom", true,  false, 7},
        {"DvcproHd1080OpAtom", "1280x1080", "yuv422p", "30000/1001", "mxf_opatom", true,  false, 1},
        {"DvcproHd720OpAtom",  "960x720",   "yuv422p", "60000/1001", "mxf_opatom", true,  false, 2},
        {"SoundOpAtom",        "",          "",        "25",         "mxf_opatom", false, true,  0},
        {"Dv525Op1a",          "720x480",   "yuv411p", "30000/1001", "mxf",        true,  false, 10},
        {"Dv625Op1aSound",     "720x576",   "yuv420p", "25",         "mxf",        true,  true,  6},
        {"Dvcpro50Op1a",       "720x576",   "yuv422p", "25",         "mxf",        true,  false, 7},
        {"DvcproHd1080Op1a",   "1280x1080", "yuv422p", "30000/1001", "mxf",        true,  false, 1},
        {"DvcproHd720Op1a",    "960x720",   "yuv422p", "60000/1001", "mxf",        true,  false, 2},
    };
    // clang-format on
    return files;
}

std::vector<OutsideMxf> ClipWrappedPictures() {
    // Of the eleven kinds this keeps the five with a picture and the mxf_opatom muxer; SoundOpAtom
    // is left out for having no picture. Each is returned by copy.
    std::vector<OutsideMxf> kinds;
    for (const OutsideMxf& kind : OutsideMxfFiles())
        if (kind.picture && std::string(kind.muxer) == "mxf_opatom")
            kinds.push_back(kind);
    return kinds;
}

std::string OutsideMxfFixture(const OutsideMxf& kind) {
    EnsureMade();
    const std::filesystem::path path = FixtureFolder() / (std::string(kind.name) + ".mxf");
    // A kind whose ffmpeg run failed leaves no file, so the caller gets "" and can skip it.
    return std::filesystem::exists(path) ? path.string() : std::string();
}

std::vector<uint8_t> OutsideMxfFrames(const OutsideMxf& kind) {
    EnsureMade();
    // ReadBytes gives an empty vector when the .dv is absent, as for the sound-only kind.
    return ReadBytes((FixtureFolder() / (std::string(kind.name) + ".mxf.dv")).string());
}

bool GiveP2EssenceKey(const std::string& path) {
    // ffmpeg's element: item count 1, element type 1, element number 0.
    static const uint8_t Theirs[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                       0x0D, 0x01, 0x03, 0x01, 0x18, 0x01, 0x01, 0x00};
    std::vector<uint8_t> bytes = ReadBytes(path);
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(Theirs), std::end(Theirs));
    // Either no match or a second match is refused, so the rewrite touches exactly one key.
    if (at == bytes.end() ||
        std::search(at + 1, bytes.end(), std::begin(Theirs), std::end(Theirs)) != bytes.end())
        return false;
    // Only the last two bytes of the key change; the file keeps its length and every other byte.
    at[14] = 0x02;
    at[15] = 0x01;
    WriteBytes(path, bytes);
    return true;
}

bool PutDurationInDescriptor(const std::string& path, uint64_t frames) {
    static const uint8_t Cdci[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                     0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00};
    std::vector<uint8_t> bytes = ReadBytes(path);
    auto key = std::search(bytes.begin(), bytes.end(), std::begin(Cdci), std::end(Cdci));
    size_t at = size_t(key - bytes.begin()) + 16;
    // The 0x83 form gives a three-byte big-endian length after it, read on the next line.
    if (key == bytes.end() || at + 4 > bytes.size() || bytes[at] != 0x83)
        return false; // ffmpeg writes its set lengths in the 4-byte form
    const size_t length = size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    at += 4;
    const size_t end = at + length;
    if (end > bytes.size())
        return false;
    // Walks the local set's items, each a two-byte tag and a two-byte length followed by that many
    // bytes.
    while (at + 4 <= end) {
        const unsigned tag = unsigned(bytes[at]) << 8 | bytes[at + 1];
        const size_t itemLength = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        // The old item takes 4 + 16 = 20 bytes and the new pair takes 4 + 8 + 4 + 4 = 20, so the
        // set and the file keep their sizes. With frames = 3, bytes 4 to 11 of the pair are 00 00
        // 00 00 00 00 00 03.
        if (tag == 0x320D && itemLength == 16) {
            // 3002, 8 bytes of duration; then an item of a tag no one reads fills the other 8.
            const uint8_t item[20] = {0x30,
                                      0x02,
                                      0x00,
                                      0x08,
                                      uint8_t(frames >> 56),
                                      uint8_t(frames >> 48),
                                      uint8_t(frames >> 40),
                                      uint8_t(frames >> 32),
                                      uint8_t(frames >> 24),
                                      uint8_t(frames >> 16),
                                      uint8_t(frames >> 8),
                                      uint8_t(frames),
                                      0x7F,
                                      0xFF,
                                      0x00,
                                      0x04,
                                      0,
                                      0,
                                      0,
                                      0};
            std::copy(std::begin(item), std::end(item), bytes.begin() + long(at));
            WriteBytes(path, bytes);
            return true;
        }
        // An unmatched item is skipped by its header and its length; reaching the set's end
        // without a match gives false.
        at += 4 + itemLength;
    }
    return false;
}

} // namespace testtools

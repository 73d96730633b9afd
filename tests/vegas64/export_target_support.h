// What the export target's tests share: a drive D of their own, the boxes the target shows, pinned
// sources, and one chunk driven through the target as the export's road drives it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "export/ExportMxf.h"
#include "MxfSource.h"
#include "temp_folder.h"
#include "winapi/msgbox.h"
#include "winapi/utf.h"

namespace exporttest {

// Drive D is a temporary folder with an empty folder "out" in it, for the life of the object.
class ExportDrive {
public:
    ExportDrive();
    ~ExportDrive();
    std::string Folder() const { return m_folder.Path().string(); }

private:
    testtools::TempFolder m_folder;
};

struct Boxes {
    Boxes();
    ~Boxes();
    std::vector<winapi::MessageBoxRequest> seen;
};

// A fixed clock and counting instance UIDs; random bytes from a counter.
ExportSources PinnedSources();
// The target's fields as the road sets them for a clip of the format, frames and rate (the frame
// sizes of a DIF format; an AVC-Intra caller sets its own afterwards).
void Configure(CExportMxf& target, int format, int64_t frames, int rateNumerator, int rateDenominator);

// What a chunk wrote, as the writer left each frame (DIF frames are rewritten in place).
struct Written {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::vector<int16_t>> sound; // channels 0 and 1
};
// Start, icon, headers, the target's frame count of frames (the first given, then the others in turn) with
// their sound, Finish. frameLimit below the count stops early, as a cancelled render does.
bool RunChunk(CExportMxf& target, const std::vector<std::vector<uint8_t>>& frames, Written* written = nullptr,
              int64_t frameLimit = -1);
// The same after a Start of the caller's.
bool FinishChunk(CExportMxf& target, const std::vector<std::vector<uint8_t>>& frames,
                 Written* written = nullptr, int64_t frameLimit = -1);
std::string Why(const CExportMxf& target);
// A DVCPRO HD 1080/59.94i clip of three frames started and its headers written.
bool StartThreeFrameClip(CExportMxf& target);

// The 16-bit samples of a sound MXF file as ffmpeg decodes them.
std::vector<int16_t> DecodedSound(const std::string& path);

void ClearFolder(const std::string& folder);
size_t OpenDescriptors();

// Sound of silence, as much as the export asks, for renders whose sound is not what they test.
class SilenceFeed : public AudioIterator {
public:
    bool ReadAt(uint8_t*, int32_t*, int32_t) override { return false; }
    bool Next(uint8_t*& buffer, int32_t* received, int32_t wanted) override {
        std::memset(buffer, 0, size_t(wanted));
        *received = wanted;
        return true;
    }
};

// A host caller that never cancels and keeps the messages shown.
class QuietCaller : public CCaller {
public:
    void OnAbstract() override {}
    void ShowMessage(const ORVString& text, int, bool) override { shown.push_back(text.GetText()); }
    void LogMessage(const char16_t*, int, bool) override {}
    bool Continue(int, int64_t) override { return true; }
    std::vector<std::u16string> shown;
};

// A DVCPRO HD 1080/59.94 source of the given frames, as a render of the host's timeline gives it.
MxfSource HdSource(int64_t frames);

// Where the threads of two renders running at once wait for each other (at most a minute each), so
// that each goes on while the other runs too. A render that ends before its meeting arrives as it
// leaves, releasing the other rather than leaving it waiting.
class Meeting {
public:
    void Arrive() {
        std::unique_lock guard(m_lock);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_arrived >= 2; });
    }
    // Waits until count renders have arrived; false when they did not within a minute.
    bool Arrived(int count) {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_arrived >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_arrived = 0;
};

} // namespace exporttest

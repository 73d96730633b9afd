#include "CardWriter.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "AviReader.h"
#include "CardAudio.h"
#include "CardState.h"
#include "ClipIcon.h"
#include "ClipXml.h"
#include "Engine.h"
#include "FormatProfile.h"
#include "FrameGeometry.h"
#include "MxfWriter.h"
#include "ProxyCodec.h"
#include "ReferenceBlock.h"
#include "winapi/file.h"
#include "winapi/msgbox.h"

namespace {

// No video file may reach 4 GiB: its header, index and footer take the rest.
constexpr int64_t ClipVideoByteLimit = 4293934528;
constexpr size_t FrameBufferBytes = 1920 * 1080 * 4;
constexpr int SoundBatchFrames = 32;

CardAnalysis gAnalysis;
std::atomic<bool> gBusy{false};
std::atomic<bool> gStopRequested{false};
std::thread gThread;
std::mutex gSinkMutex;
CardProgressSink gProgressSink;
CardLogSink gLogSink;
std::mutex gReportMutex;
CardJobReport gReport;

// The referenced-source cache.
int gSourceFd = -1;
std::string gSourcePath;

void Tell(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), CardMessageCaption, MB_OK);
}

void Progress(const std::string& text, int percent) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    if (gProgressSink)
        gProgressSink(text, percent);
}

void Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    if (gLogSink)
        gLogSink(line);
}

// Sized to the text: reports carry whole paths, which a fixed buffer would cut inside a character.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(size_t(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(size_t(length));
    }
    va_end(again);
    return text;
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

bool IsDifFrame(const uint8_t* frame, size_t length) {
    return length >= 3 && frame[0] == 0x1F && frame[2] == 0;
}

bool IsHDFrameFormat(int format) {
    return format >= 1 && format <= 4;
}

// Frame 0 must be what the FrameFormat promises: a whole DIF frame of its size, or a reference frame
// naming a frame of this format and size. Anything else (AVC-Intra, another DV format) would be
// copied into a clip that claims DVCPRO HD.
bool FirstFrameFits(int format, uint32_t frameSize) {
    std::vector<uint8_t> frame;
    try {
        frame.resize(frameSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const CardAudioWriter previous = SetCardAudioWriter({});
    const DWORD length = AviReadFrame(frame.data(), frame.size());
    SetCardAudioWriter(previous);
    if (length == 0)
        return false;
    if (IsDifFrame(frame.data(), length))
        return length == frameSize;
    return IsReferenceFrame(frame.data(), length) && ReferencedFrameFormat(frame.data()) == format &&
           GetProxySourceFrameSize(frame.data(), length) == frameSize;
}

} // namespace

CardAnalysis& CardAnalysisResult() {
    return gAnalysis;
}

int MaxClipFrames(uint32_t frameSize) {
    return frameSize == 0 ? 0 : int(ClipVideoByteLimit / frameSize);
}

int64_t CardSoundSamples(int64_t frames, int rate, int scale) {
    if (rate <= 0 || scale <= 0)
        return 0;
    return frames * int64_t(scale) * int64_t(MxfWriter::AudioSampleRate) / rate;
}

std::string AnalyseCardAvi(const std::string& path) {
    if (gBusy)
        return path + "\r\n\r\nStop current process before opening another file\r\n";
    LoadCardState();
    CardAnalysis& a = gAnalysis;
    a = CardAnalysis{};
    a.aviPath = path;
    std::string report;
    DWORD frameCount = 0;
    int second = 0;
    if (AviOpen(path.c_str(), frameCount, second) != AviOpenOk) {
        report = Format("%s\r\n\r\nNot an AVI file, could not read AVI header\r\n", path.c_str());
    } else {
        AviVideoDescription& video = AviVideo();
        a.frameCount = frameCount;
        a.width = AviGetWidth();
        a.height = AviGetHeight();
        report =
            Format("%s\r\n\r\nFrame Size %d x %d\r\nAVI type = %d\r\nExtended Length = %d\r\nFrame count = "
                   "%d\r\nCodec string = %s\r\nFrame rate = %6.3f\r\n",
                   path.c_str(), a.width, a.height, AviIsInterleavedDv() ? 1 : 2, second, int(frameCount),
                   video.fccHandler, double(video.frameRate));
        bool fifty = false;
        if (video.scale != 0 && (video.rate / video.scale == 25 || video.rate / video.scale == 50)) {
            video.rate /= video.scale;
            video.scale = 1;
            fifty = true;
            report += "50Hz System\r\n";
        } else {
            report += "60Hz System\r\n";
        }
        std::string code = video.fccHandler[0] ? video.fccHandler : video.compression;
        for (char& c : code)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (code == "DVSD") {
            report += "DV (DV25) compression\r\n";
            a.frameFormat = fifty ? 6 : 5;
        } else if (code == "DVC5") {
            report += "DVCPRO50 compression with Matrox\r\n";
            a.frameFormat = fifty ? 7 : 8;
        } else if (code == "QNLT") {
            report += "Compression with Quenlith\r\n";
            if (a.height == 720)
                a.frameFormat = fifty ? 4 : 2;
            else if (a.height == 1080)
                a.frameFormat = fifty ? 3 : 1;
            a.accepted = a.frameFormat != 0;
        } else {
            report += "\r\nNot a format which is compatible with P2 cards\r\n";
        }
        if (a.frameFormat != 0) {
            a.frameSize = uint32_t(FrameBytesTable[a.frameFormat]);
            // A 23.976p file gets a fifth more frames on the card.
            int64_t frames = frameCount;
            if (a.frameFormat == 1 && int(video.frameRate + 0.5f) == 24)
                frames = frames * 5 / 4;
            a.estimateMB = int((int64_t(a.frameSize / 1000) + 16) * frames / 1000);
            report += Format("Estimated size of MXF files %d MBytes\r\n", a.estimateMB);
        }
        if (a.accepted && !FirstFrameFits(a.frameFormat, a.frameSize)) {
            a.accepted = false;
            a.frameFormat = 0;
            report += "The first frame is not a DVCPRO HD frame of this size\r\n";
        }
        AviClose();
    }
    if (a.accepted) {
        const ClipState& s = CardClipState();
        if (s.P2option == 1) {
            const char letter = char(std::toupper(static_cast<unsigned char>(s.DriveLetter)));
            report += Format("P2 Card at drive %c: will receive the files\r\n", letter);
            int used = 0, total = 0;
            if (CardDriveSpace(s.DriveLetter, used, total))
                report += Format("Estimated space left on drive = %d MB\r\n", total - used);
            else
                report += "No Card. Connect P2 Card or check Options for Drive Letter\r\n";
        } else {
            report += Format("P2 contents to be written to %s\\P2Cards\r\n", CardOutputFolder().c_str());
        }
        report += "Click Start to make P2 files\r\n";
    } else {
        report += "Cardwright works only with Quenlith AVIs in the HD format.\r\n";
    }
    return report;
}

bool ApplyCardOptions(const CardOptionsChoice& choice) {
    if (gBusy) {
        Tell("Stop current process before changing options");
        return false;
    }
    ClipState& s = CardClipState();
    if (choice.reset) {
        s.spaceUsed = 0;
        s.fileNumber = 1;
    }
    if (choice.P2option != s.P2option) {
        s.spaceUsed = 0;
        s.fileNumber = 1;
        s.P2option = choice.P2option;
    }
    if (choice.driveLetter != s.DriveLetter) {
        s.spaceUsed = 0;
        s.DriveLetter = choice.driveLetter;
    }
    s.maxSpace = choice.cardSizeGB == 32   ? 32768
                 : choice.cardSizeGB == 16 ? 16384
                 : choice.cardSizeGB == 8  ? 8192
                                           : 4096;
    return SaveCardState();
}

CardProgressSink SetCardProgressSink(CardProgressSink sink) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    CardProgressSink previous = std::move(gProgressSink);
    gProgressSink = std::move(sink);
    return previous;
}

CardLogSink SetCardLogSink(CardLogSink sink) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    CardLogSink previous = std::move(gLogSink);
    gLogSink = std::move(sink);
    return previous;
}

void CloseReferencedSource() {
    if (gSourceFd >= 0)
        winapi::CloseDescriptor(gSourceFd);
    gSourceFd = -1;
    gSourcePath.clear();
}

int ReadReferencedFrame(uint8_t* output, const uint8_t* frame, size_t frameLength, uint32_t frameSize) {
    if (IsDifFrame(frame, frameLength))
        return 0;
    // The block lies behind the proxy picture, whose length the proxy header gives; both must lie
    // inside the chunk, as the codec checks them.
    if (!IsReferenceFrame(frame, frameLength))
        return -1;
    const size_t proxyLength = GetProxyFrameLength(frame, frameLength);
    if (proxyLength == 0)
        return -1;
    ReferenceBlockContents block;
    if (UnpackReferenceBlock(frame, frameLength, proxyLength, block) != ReferenceBlockStatus::Ok)
        return -1;
    if (block.path.empty() || block.path[0] == '0' || block.path.size() > ReferencePathBytes)
        return -1;
    if (gSourceFd < 0 || gSourcePath != block.path) {
        CloseReferencedSource();
        const winapi::MediaFile source = winapi::OpenMediaFile(block.path.c_str(), GENERIC_READ);
        if (source.descriptor < 0)
            return -1;
        gSourceFd = source.descriptor;
        gSourcePath = block.path;
    }
    if (block.offset > uint64_t(INT64_MAX) ||
        winapi::ReadAt(gSourceFd, int64_t(block.offset), output, frameSize) != int64_t(frameSize)) {
        CloseReferencedSource();
        return -1;
    }
    return 1;
}

namespace {

// The files of one clip: created in order, removed whole when the clip cannot be finished.
struct ClipFiles {
    std::vector<std::string> paths; // video, four sound files, icon, XML
    // The five MXF files stay open from header to footer: frames and sound are written straight
    // from the worker's buffers at the writers' file positions.
    int fds[7] = {-1, -1, -1, -1, -1, -1, -1};
    MxfWriter writers[5];

    void CloseAll() {
        for (int& fd : fds)
            if (fd >= 0) {
                winapi::CloseDescriptor(fd);
                fd = -1;
            }
    }
    void Remove() {
        CloseAll();
        for (const std::string& path : paths)
            winapi::RemoveFile(path.c_str());
    }
};

// The sound of the AVI as it is read: channels 1 and 2 wait here until the frames they belong to are
// written, so every clip gets exactly its frames' samples and the surplus goes on into the next one.
struct PendingSound {
    std::vector<uint8_t> channel[2];
    size_t start = 0; // bytes of each channel already written

    size_t Available() const { return (channel[0].size() - start) / 2; }
    void Take(size_t samples) {
        start += samples * 2;
        // Written sound is dropped early, so the buffers stay small and reuse the memory they have:
        // every fresh page a growing buffer touches costs a page fault.
        if (start > (1u << 16) && start * 2 > channel[0].size()) {
            for (auto& c : channel)
                c.erase(c.begin(), c.begin() + std::ptrdiff_t(start));
            start = 0;
        }
    }
};

// Writes one buffer at a time on a thread of its own, so that the next frame is read while the last
// one goes to the file: the copy then takes about as long as its larger half rather than both. The
// caller waits for the write in flight before it touches that buffer or closes that file again.
class WriteBehind {
public:
    WriteBehind() : m_thread([this] { Loop(); }) {}
    ~WriteBehind() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Waits until no write is in flight; false when a write since the last Clear failed.
    bool Wait() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_done.wait(lock, [this] { return !m_pending; });
        return !m_failed;
    }
    void Clear() {
        Wait();
        std::lock_guard<std::mutex> lock(m_lock);
        m_failed = false;
    }
    // Hands over n bytes for offset of fd once the write before them has ended.
    void Submit(int fd, int64_t offset, const uint8_t* data, size_t n) {
        Wait();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_fd = fd, m_offset = offset, m_data = data, m_bytes = n;
            m_pending = true;
        }
        m_wake.notify_one();
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_pending || m_quit; });
            if (!m_pending)
                return;
            const int fd = m_fd;
            const int64_t offset = m_offset;
            const uint8_t* data = m_data;
            const size_t n = m_bytes;
            lock.unlock();
            bool ok = true;
            for (size_t done = 0; ok && done < n;) {
                const int64_t put = winapi::WriteAt(fd, offset + int64_t(done), data + done, n - done);
                if (put < 0 && errno == EINTR)
                    continue;
                ok = put > 0;
                if (ok)
                    done += size_t(put);
            }
            lock.lock();
            m_failed = m_failed || !ok;
            m_pending = false;
            m_done.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake, m_done;
    bool m_pending = false, m_failed = false, m_quit = false;
    int m_fd = -1;
    int64_t m_offset = 0;
    const uint8_t* m_data = nullptr;
    size_t m_bytes = 0;
    std::thread m_thread;
};

// A frame buffer whose bytes are not cleared: only what a read has put in is ever used, and the
// pages a frame never reaches are never touched (each fresh page costs a fault, and the buffers are
// sized for the largest picture while a DVCPRO HD frame fills a few percent of them).
struct FrameBuffer {
    std::unique_ptr<uint8_t[]> bytes;
    uint8_t* data() const { return bytes.get(); }
    size_t size() const { return bytes ? FrameBufferBytes : 0; }
};

class Job {
public:
    void Run();

private:
    bool WriteClip(int clipNumber, int frames, const CardFolders& folders);
    bool OpenClipFiles(ClipFiles& files, int clipNumber, int frames, const CardFolders& folders);
    bool WriteSoundTo(ClipFiles& files, int64_t samples);
    bool FinishClip(ClipFiles& files);
    bool NextFrame(uint8_t*& frame);
    bool WriteVideoFrame(ClipFiles& files, uint8_t* frame);
    void EndClip(ClipFiles& files, bool stopped);

    CardAnalysis m_analysis;
    int m_rate = 0;
    int m_scale = 0;
    bool m_pulldown = false;
    int64_t m_jobFrames = 0;
    FrameBuffer m_read;
    FrameBuffer m_reference;
    FrameBuffer m_good; // the last frame read whole, written for a frame that is not
    bool m_haveGood = false;
    int m_missing = 0;
    int64_t m_inputFrame = 0;
    PendingSound m_sound;
    int64_t m_clipSamplesWritten = 0;
    bool m_failed = false;
    bool m_stopped = false;
    std::string m_failure;
    WriteBehind m_behind;
};

bool Job::OpenClipFiles(ClipFiles& files, int clipNumber, int frames, const CardFolders& folders) {
    files.paths = {Join(folders.video, VideoFileName(clipNumber))};
    for (int c = 0; c < 4; ++c)
        files.paths.push_back(Join(folders.audio, AudioFileName(clipNumber, c)));
    files.paths.push_back(Join(folders.icon, IconFileName(clipNumber)));
    files.paths.push_back(Join(folders.clip, ClipXmlFileName(clipNumber)));
    for (size_t i = 0; i < files.paths.size(); ++i) {
        files.fds[i] = CreateOutputFile(files.paths[i]);
        if (files.fds[i] < 0)
            return false;
        if (i >= 5 && gStopRequested) {
            m_stopped = true;
            return false;
        }
    }
    const int format = m_analysis.frameFormat;
    if (!WriteClipXml(files.fds[6], clipNumber, format, m_scale, m_rate, frames, m_pulldown,
                      UserClipNameOf(m_analysis.aviPath))) {
        files.fds[6] = -1;
        m_failure = "Could not write " + files.paths[6];
        return false;
    }
    files.fds[6] = -1; // closed by the XML writer
    MxfHeaderSpec spec = MxfPictureSpec(format);
    spec.clipName = ClipId(clipNumber);
    spec.duration = frames;
    spec.rateNumerator = m_rate;
    spec.rateDenominator = m_scale;
    const int base = ProfileOf(format).difTimecodeBase;
    for (int i = 0; i < 5; ++i) {
        MxfWriter& w = files.writers[i];
        w.Init(i == 0 ? MxfWriter::KindVideo : MxfWriter::KindAudio);
        w.SetRevision(MxfRevision::CardWriter);
        w.ClearComplete();
        w.SetDifTimecode(0, 0, 0, 0, 0);
        spec.audioChannel = i == 0 ? 0 : i - 1;
        const bool ok = w.SetStartTimecode(0, base, 0) && w.WriteHeader(files.fds[i], spec);
        if (!ok) {
            m_failure = "Could not write " + files.paths[size_t(i)];
            return false;
        }
    }
    return true;
}

bool Job::WriteSoundTo(ClipFiles& files, int64_t samples) {
    const int64_t wanted = samples - m_clipSamplesWritten;
    if (wanted <= 0)
        return true;
    const size_t n = size_t(std::min<int64_t>(wanted, int64_t(m_sound.Available())));
    if (n == 0)
        return true;
    static const std::vector<uint8_t> Silence(96000, 0);
    for (int c = 0; c < 4; ++c) {
        if (c < 2) {
            uint8_t* data = m_sound.channel[c].data() + m_sound.start;
            if (!files.writers[c + 1].WriteFrame(files.fds[c + 1], data, 0, uint32_t(n * 2)))
                return false;
        } else {
            for (size_t done = 0; done < n * 2;) {
                const size_t part = std::min(n * 2 - done, Silence.size());
                if (!files.writers[c + 1].WriteFrame(files.fds[c + 1], const_cast<uint8_t*>(Silence.data()),
                                                     0, uint32_t(part)))
                    return false;
                done += part;
            }
        }
    }
    m_sound.Take(n);
    m_clipSamplesWritten += int64_t(n);
    return true;
}

// Reads the next frame of the AVI; a frame that cannot be read, itself or from the file it names,
// becomes the last good one. Answers false when there is none yet.
bool Job::NextFrame(uint8_t*& frame) {
    const DWORD length = AviReadFrame(m_read.data(), m_read.size());
    int got = -1;
    if (length != 0) {
        got = ReadReferencedFrame(m_reference.data(), m_read.data(), length, m_analysis.frameSize);
        if (got == 0 && length != m_analysis.frameSize)
            got = -1;
    }
    if (got < 0) {
        ++m_missing;
        Log(Format("Frame %lld could not be read%s", static_cast<long long>(m_inputFrame),
                   m_haveGood ? ": the frame before it is used in its place" : ""));
        ++m_inputFrame;
        if (!m_haveGood)
            return false;
        frame = m_good.data();
        return true;
    }
    ++m_inputFrame;
    // The frame read becomes the last good one; its buffer takes the next read.
    std::swap((got == 1 ? m_reference : m_read).bytes, m_good.bytes);
    m_haveGood = true;
    frame = m_good.data();
    return true;
}

bool Job::WriteVideoFrame(ClipFiles& files, uint8_t* frame) {
    // The frame is rewritten in place, and the write in flight may be of this very buffer (a frame
    // written twice, or in place of one that could not be read).
    if (!m_behind.Wait()) {
        files.writers[0].WriteFailed();
        return false;
    }
    MxfWriter& w = files.writers[0];
    const int64_t offset = w.GetFilePosition();
    const int64_t n = w.PrepareFrame(frame, m_analysis.frameFormat, m_analysis.frameSize);
    if (n < 0)
        return false;
    w.Written(n);
    m_behind.Submit(files.fds[0], offset, frame, size_t(n));
    return true;
}

bool Job::FinishClip(ClipFiles& files) {
    bool ok = true;
    // The sound files are padded with silence to the clip's length.
    for (int i = 1; i < 5 && ok; ++i)
        ok = files.writers[i].PadAudio(files.fds[i]);
    for (size_t i = 0; i < 5 && ok; ++i) {
        MxfWriter& w = files.writers[i];
        bool done =
            w.WriteFooter(files.fds[i], m_analysis.frameSize, m_rate, m_scale, m_analysis.frameFormat);
        done = done && w.MarkComplete(files.fds[i]);
        ok = w.Close(files.fds[i]) && done;
        files.fds[i] = -1;
    }
    if (!ok)
        m_failure = "Could not finish the files of clip " + files.paths[0];
    return ok;
}

bool Job::WriteClip(int clipNumber, int frames, const CardFolders& folders) {
    ClipFiles files;
    m_clipSamplesWritten = 0;
    m_behind.Clear();
    if (!OpenClipFiles(files, clipNumber, frames, folders)) {
        if (!m_stopped && !m_failure.empty())
            Tell(m_failure);
        files.Remove();
        m_failed = !m_stopped;
        return false;
    }
    const int format = m_analysis.frameFormat;
    const std::string id = ClipId(clipNumber);
    bool iconDone = false;
    int done = 0;
    int inputIndex = 0;
    int deferred = 0; // frames owed to the first good frame of the job
    bool ok = true;
    while (ok && done + deferred < frames) {
        if (gStopRequested) {
            m_stopped = true;
            break;
        }
        uint8_t* frame = nullptr;
        // With pulldown the second of every four input frames is written twice: A B B C D.
        int copies = m_pulldown && inputIndex % 4 == 1 ? 2 : 1;
        ++inputIndex;
        if (!NextFrame(frame)) {
            deferred += copies;
            continue;
        }
        copies += deferred;
        deferred = 0;
        if (!iconDone) {
            iconDone = true;
            // The icon is made before the writer restamps the frame's timecode in place.
            MakeClipThumbnail(files.fds[5], frame, m_analysis.frameSize, m_analysis.height, format);
            files.fds[5] = -1;
        }
        for (; ok && copies > 0 && done < frames; --copies) {
            ok = WriteVideoFrame(files, frame);
            ++done;
            // Sound goes out a second or so at a time rather than a few kilobytes per frame.
            if (done % SoundBatchFrames == 0)
                ok = ok && WriteSoundTo(files, CardSoundSamples(done, m_rate, m_scale));
        }
        Progress(Format("Writing %s Frame %d of %d", id.c_str(), done, frames),
                 m_jobFrames > 0 ? int(int64_t(done) * 100 / m_jobFrames) : 0);
    }
    // Nothing is closed or removed while the last frame is still on its way.
    if (!m_behind.Wait()) {
        files.writers[0].WriteFailed();
        ok = false;
    }
    if (ok && !m_stopped && done < frames) {
        m_failure = "No frame of clip " + id + " could be read";
        ok = false;
    }
    if (m_stopped) {
        files.Remove();
        return false;
    }
    if (!ok) {
        if (m_failure.empty())
            m_failure = "Could not write " + files.paths[0];
    }
    ok = ok && WriteSoundTo(files, files.writers[1].GetExpectedAudioSamples());
    ok = ok && FinishClip(files);
    if (!ok) {
        if (m_failure.empty())
            m_failure = "Could not write the sound files of clip " + id;
        Tell(m_failure + "\nThe clip " + id + " was removed");
        files.Remove();
        m_failed = true;
        return false;
    }
    files.CloseAll();
    std::lock_guard<std::mutex> lock(gReportMutex);
    gReport.clips.push_back(id);
    gReport.clipFrames.push_back(frames);
    return true;
}

void Job::Run() {
    m_analysis = gAnalysis;
    const int format = m_analysis.frameFormat;
    Progress("Creating P2 folders...", 0);
    CardFolders folders;
    const std::string output = CardOutputFolder();
    bool started = false;
    if (output.empty() || !winapi::IsFolder(output.c_str())) {
        Tell("Quenlith output folder does not exist\nPlease configure Quenlith from the options popup");
    } else {
        ClipState& s = CardClipState();
        s.cardNumber = 1;
        s.fileNumber = 1;
        s.spaceUsed = 0;
        s.maxSpace = 4096;
        started = LoadCardState() && ReserveCardSpace(m_analysis.estimateMB) && MakeCardFolders(folders);
    }
    DWORD frameCount = 0;
    int second = 0;
    if (started && AviOpen(m_analysis.aviPath.c_str(), frameCount, second) != AviOpenOk) {
        Tell(m_analysis.aviPath + "\nNot an AVI file, could not read AVI header");
        started = false;
    }
    if (started) {
        AviVideoDescription& video = AviVideo();
        const int rounded = int(video.frameRate + 0.5f);
        m_jobFrames = frameCount;
        if (format == 1 && rounded == 24) {
            Tell("1080/24P detected: Cardwright will add extra frames to make 1080i60");
            m_jobFrames = int64_t(frameCount) * 5 / 4;
            m_rate = 30000;
            m_scale = 1001;
            m_pulldown = true;
        } else if (format == 1 || format == 2) {
            m_rate = rounded * 1000;
            m_scale = 1001;
        } else {
            m_rate = video.rate / std::max(video.scale, 1);
            m_scale = 1;
        }
        // Every clip's id must be four digits: a fifth would not fit the MXF files' name field,
        // nor be read back from LASTCLIP.TXT, so a job that would pass 9999AA is not started.
        const int maxFrames = MaxClipFrames(m_analysis.frameSize);
        const int64_t clips =
            maxFrames > 0 ? std::max<int64_t>((m_jobFrames + maxFrames - 1) / maxFrames, 1) : 1;
        const int64_t first = CardClipState().fileNumber;
        const int64_t last = first + clips - 1;
        if (first < 0 || last > LastClipNumber) {
            const int64_t unfit = first < 0 || first > LastClipNumber ? first : LastClipNumber + 1;
            Tell(Format("Clip number %lld does not fit a P2 clip id (0000AA to 9999AA)\nFormat the card, or "
                        "press Reset in Options to start the clip numbers again",
                        static_cast<long long>(unfit)));
            AviClose();
            started = false;
        }
    }
    if (started) {
        try {
            for (FrameBuffer* b : {&m_read, &m_reference, &m_good})
                b->bytes = std::make_unique_for_overwrite<uint8_t[]>(FrameBufferBytes);
        } catch (const std::bad_alloc&) {
            Tell("Could not alocate memory for frame buffer");
            started = false;
        }
    }
    if (started) {
        StartHDEngine();
        const CardAudioWriter previous =
            SetCardAudioWriter([this](int channel, const uint8_t* data, uint32_t bytes) {
                if (channel < 2)
                    m_sound.channel[channel].insert(m_sound.channel[channel].end(), data, data + bytes);
            });
        int64_t remaining = m_jobFrames;
        const int maxFrames = MaxClipFrames(m_analysis.frameSize);
        ClipState& s = CardClipState();
        bool ok = true;
        while (remaining > 0 && ok) {
            const int h = int(std::min<int64_t>(remaining, maxFrames));
            ok = WriteClip(s.fileNumber, h, folders);
            remaining -= h;
            if (ok && remaining > 0)
                s.fileNumber += 1;
        }
        SetCardAudioWriter(previous);
        AviClose();
        const bool wrote = !gReport.clips.empty();
        if (ok) {
            WriteLastClip(s.fileNumber);
            Tell(m_missing > 0 ? "Process complete but with some frames missing"
                               : "Process complete with no errors");
            gAnalysis.aviPath.clear();
        } else if (m_failed && wrote) {
            // The clips written whole before the failure stay; the next job starts behind them.
            WriteLastClip(s.fileNumber - 1);
        }
    }
    std::lock_guard<std::mutex> lock(gReportMutex);
    gReport.missingFrames = m_missing;
    if (!started || m_failed)
        gReport.end = CardJobEnd::Failed;
    else if (m_stopped)
        gReport.end = CardJobEnd::Stopped;
    else
        gReport.end = m_missing > 0 ? CardJobEnd::FramesMissing : CardJobEnd::Complete;
}

} // namespace

void CardWriterThread() {
    gStopRequested = false;
    {
        std::lock_guard<std::mutex> lock(gReportMutex);
        gReport = CardJobReport{};
    }
    {
        Job job;
        job.Run();
    }
    SaveCardState();
    gBusy = false;
}

bool StartJob() {
    const CardAnalysis& a = gAnalysis;
    if (!IsHDFrameFormat(a.frameFormat) || !a.accepted) {
        Tell(!a.accepted && a.frameFormat != 0 ? "DV25/DV50 functions not enabled."
                                               : "Cannot use this format for P2 Card");
        return false;
    }
    bool expected = false;
    if (!gBusy.compare_exchange_strong(expected, true))
        return false;
    if (gThread.joinable())
        gThread.join();
    gThread = std::thread(CardWriterThread);
    return true;
}

bool CardWriterBusy() {
    return gBusy;
}

void RequestCardStop() {
    gStopRequested = true;
}

void WaitForCardJob() {
    if (gThread.joinable())
        gThread.join();
}

CardJobReport LastCardJobReport() {
    std::lock_guard<std::mutex> lock(gReportMutex);
    return gReport;
}

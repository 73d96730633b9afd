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
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "AviReader.h"
#include "Card.h"
#include "CardAudio.h"
#include "CardState.h"
#include "ClipIcon.h"
#include "ClipXml.h"
#include "DifSequence.h"
#include "Engine.h"
#include "FormatProfile.h"
#include "FrameGeometry.h"
#include "MxfWriter.h"
#include "P2ClipWriter.h"
#include "ProxyCodec.h"
#include "ReferenceBlock.h"
#include "winapi/file.h"
#include "winapi/memory.h"
#include "winapi/msgbox.h"

namespace {

// No video file may reach 4 GiB: its header, index and footer take the rest.
constexpr int64_t ClipVideoByteLimit = 4293934528;
int64_t gClipVideoByteLimit = ClipVideoByteLimit;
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
winapi::UniqueFd gSource;
std::string gSourcePath;
ReferencedSourceFailure gSourceFailure;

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

bool IsDifFrame(const uint8_t* frame, size_t length) {
    return length >= 3 && frame[0] == 0x1F && frame[2] == 0;
}

bool IsHDFrameFormat(int format) {
    return format >= 1 && format <= 4;
}

// A frame buffer whose bytes are not cleared: only what a read has put in is ever used, and the
// pages a frame never reaches are never touched (each fresh page costs a fault, and the buffers are
// sized for the largest picture while a DVCPRO HD frame fills a few percent of them). Large pages
// make the part a frame fills one fault rather than a hundred.
struct FrameBuffer {
    winapi::LargeBuffer bytes;
    uint8_t* data() const { return bytes.data(); }
    size_t size() const { return bytes.size(); }
    bool Allocate() { return bytes || bytes.Allocate(FrameBufferBytes); }
};

// The frame buffers, once for the program: the analysis reads the first frame into the buffer the
// job reads its frames with, and job after job uses the same pages, faulted in once.
FrameBuffer gFrameBuffers[3];

// Frame 0 must be what the FrameFormat promises: a whole DIF frame of its size, or a reference frame
// naming a frame of this format and size. Anything else (AVC-Intra, another DV format) would be
// copied into a clip that claims DVCPRO HD.
bool FirstFrameFits(int format, uint32_t frameSize) {
    FrameBuffer& buffer = gFrameBuffers[0];
    if (frameSize > FrameBufferBytes || !buffer.Allocate())
        return false;
    uint8_t* frame = buffer.data();
    const CardAudioWriter previous = SetCardAudioWriter({});
    const DWORD length = AviReadFrame(frame, frameSize);
    SetCardAudioWriter(previous);
    if (length == 0)
        return false;
    if (IsDifFrame(frame, length))
        return length == frameSize;
    return IsReferenceFrame(frame, length) && ReferencedFrameFormat(frame) == format &&
           GetProxySourceFrameSize(frame, length) == frameSize;
}

// Why the AVI could not be opened, as the analysis and a start say it.
std::string AviOpenProblem(int result) {
    if (result == AviOpenNotAvi || result == AviOpenNoMovi)
        return "Not an AVI file, could not read AVI header";
    std::string text = AviOpenResultText(result);
    if (!text.empty())
        text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    if (result == AviOpenUnsupportedSound)
        text += ", the only sound a P2 card takes";
    return text;
}

} // namespace

CardAnalysis& CardAnalysisResult() {
    return gAnalysis;
}

int MaxClipFrames(uint32_t frameSize) {
    return frameSize == 0 ? 0 : int(std::max<int64_t>(gClipVideoByteLimit / frameSize, 1));
}

void SetClipVideoByteLimitForTests(int64_t bytes) {
    gClipVideoByteLimit = bytes > 0 ? bytes : ClipVideoByteLimit;
}

int64_t CardSoundSamples(int64_t frames, int rate, int scale) {
    if (rate <= 0 || scale <= 0)
        return 0;
    return frames * int64_t(scale) * int64_t(MxfWriter::AudioSampleRate) / rate;
}

std::string AnalyseCardAvi(const std::string& path) {
    if (gBusy)
        return path + "\r\n\r\nStop current process before opening another file\r\n";
    const CardOutputFolderHold hold;
    LoadCardState();
    CardAnalysis& a = gAnalysis;
    a = CardAnalysis{};
    a.aviPath = path;
    std::string report;
    DWORD frameCount = 0;
    int second = 0;
    if (const int opened = AviOpen(path.c_str(), frameCount, second); opened != AviOpenOk) {
        report = path + "\r\n\r\n" + AviOpenProblem(opened) + "\r\n";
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
            report += Format("P2 contents to be written to %s\r\n",
                             winapi::JoinPath(CardOutputFolder(), "P2Cards").c_str());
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
    gSource.Reset();
    gSourcePath.clear();
}

ReferencedSourceFailure LastReferencedSourceFailure() {
    return gSourceFailure;
}

int ReadReferencedFrame(uint8_t* output, const uint8_t* frame, size_t frameLength, uint32_t frameSize) {
    gSourceFailure = {};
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
    if (!gSource || gSourcePath != block.path) {
        CloseReferencedSource();
        const winapi::MediaFile source = winapi::OpenMediaFile(block.path.c_str(), GENERIC_READ);
        if (source.descriptor < 0) {
            gSourceFailure = {block.path, winapi::MediaOpenFailureText(source)};
            return -1;
        }
        gSource.Reset(source.descriptor);
        gSourcePath = block.path;
    }
    if (block.offset > uint64_t(INT64_MAX) ||
        winapi::ReadAt(gSource.Get(), int64_t(block.offset), output, frameSize) != int64_t(frameSize)) {
        CloseReferencedSource();
        return -1;
    }
    return 1;
}

namespace {

// The sound of the AVI as it is read: channels 1 and 2 wait here until the clip they belong to takes
// them, so every clip gets exactly its frames' samples and the surplus goes on into the next one.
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

// At most this many frames are read ahead of a clip's end for the sound the AVI keeps behind them.
constexpr int SoundReadAheadFrames = 256;

// The space the files of a clip of frames take on a card, in MB, as the analysis reckons it.
int ClipEstimateMB(uint32_t frameSize, int64_t frames) {
    return int((int64_t(frameSize / 1000) + 16) * frames / 1000);
}

// A message with the system's words for why behind it, when there are any.
std::string WithReason(const std::string& text, const std::string& reason) {
    return reason.empty() ? text : text + " (" + reason + ")";
}

// A clip that failed on its way is removed whole; the last line says which file failed and why.
std::string ClipRemovedText(const p2::P2ClipWriter& clip, p2::P2Error e, const std::string& id) {
    return "The clip " + id + " was not finished and was removed\n" +
           WithReason(p2::P2ErrorText(e, clip.FailedPath()), clip.FailedReason());
}

class Job {
public:
    void Run();

private:
    bool Prepare();
    bool WriteClip(int frames);
    bool NextFrame(uint8_t*& frame);
    // The next video chunk of the AVI into m_read: a chunk read ahead first. 0 when there is none.
    DWORD ReadChunk();
    void ReadAheadForSound(int64_t wanted);
    bool PassSound(p2::P2ClipWriter& clip);
    bool UseCard(int cardNumber);
    void Fail(const std::string& text);
    // Removes the folders the job made for a card it wrote no clip onto (as far as they are empty).
    void RemoveUnusedFolders();

    CardAnalysis m_analysis;
    p2::ClipRate m_rate;
    int64_t m_jobFrames = 0;
    DWORD m_aviFrames = 0;
    DWORD m_chunksRead = 0;
    FrameBuffer& m_read = gFrameBuffers[0];
    FrameBuffer& m_reference = gFrameBuffers[1];
    FrameBuffer& m_good =
        gFrameBuffers[2]; // the last frame read whole, written for a referenced frame that is not
    bool m_haveGood = false;
    DWORD m_heldChunk = 0; // the length of the AVI's first chunk, read for its timecode and kept in m_read
    std::deque<std::vector<uint8_t>> m_ahead; // chunks read ahead for the sound behind a clip's end
    int m_missing = 0;
    std::string m_unopenedSource; // a source file that could not be opened, said once
    int64_t m_inputFrame = 0;
    PendingSound m_sound;
    DifTimecodeState m_timecode; // of the next clip's first frame
    std::unique_ptr<p2::Card> m_card;
    int m_cardNumber = 0;
    winapi::UniqueFd m_outputLock;
    // The folders the job made (with the card they belong to) and the cards it wrote a clip onto.
    std::vector<std::pair<int, std::string>> m_madeFolders;
    std::set<int> m_cardsWritten;
    p2::IconBuffers m_icons;
    bool m_failed = false;
    bool m_stopped = false;
};

void Job::RemoveUnusedFolders() {
    // The card is let go first: its lock holds its root open.
    m_card.reset();
    for (auto made = m_madeFolders.rbegin(); made != m_madeFolders.rend(); ++made) {
        if (m_cardsWritten.count(made->first) != 0)
            continue;
        // Only an empty folder goes: whatever another program put there meanwhile stays.
        std::error_code ignored;
        std::filesystem::remove(made->second, ignored);
    }
    m_madeFolders.clear();
}

void Job::Fail(const std::string& text) {
    if (!m_failed && !text.empty())
        Tell(text);
    m_failed = true;
}

bool Job::UseCard(int cardNumber) {
    if (m_card && m_cardNumber == cardNumber)
        return true;
    // The folders this job makes are its own: a card it writes no clip onto is not left behind.
    std::vector<std::string> tree;
    if (CardClipState().P2option == 0)
        tree.push_back(winapi::JoinPath(CardOutputFolder(), "P2Cards"));
    const std::string root = CardRoot();
    if (!root.empty()) {
        tree.push_back(root);
        for (const std::string& folder : p2::Card(root, false).TreeFolders())
            tree.push_back(folder);
    }
    std::vector<std::string> missing;
    for (const std::string& folder : tree)
        if (!winapi::IsFolder(folder.c_str()))
            missing.push_back(folder);
    CardFolders folders;
    const bool made = MakeCardFolders(folders);
    for (const std::string& folder : missing)
        if (winapi::IsFolder(folder.c_str()))
            m_madeFolders.emplace_back(cardNumber, folder);
    if (!made)
        return false;
    auto card = std::make_unique<p2::Card>(folders.root, CardClipState().P2option == 1);
    if (card->Lock() != p2::P2Error::None) {
        Tell(p2::P2ErrorText(p2::P2Error::CardBusy, folders.root));
        return false;
    }
    m_card = std::move(card);
    m_cardNumber = cardNumber;
    return true;
}

DWORD Job::ReadChunk() {
    if (m_heldChunk > 0) {
        const DWORD length = m_heldChunk;
        m_heldChunk = 0;
        return length;
    }
    if (!m_ahead.empty()) {
        const std::vector<uint8_t> chunk = std::move(m_ahead.front());
        m_ahead.pop_front();
        std::memcpy(m_read.data(), chunk.data(), chunk.size());
        return DWORD(chunk.size());
    }
    // Past the declared count the reader gives the last frame again: that is no frame of the file.
    if (m_chunksRead >= m_aviFrames)
        return 0;
    ++m_chunksRead;
    return AviReadFrame(m_read.data(), m_read.size());
}

void Job::ReadAheadForSound(int64_t wanted) {
    while (int64_t(m_sound.Available()) < wanted && m_chunksRead < m_aviFrames &&
           m_ahead.size() < size_t(SoundReadAheadFrames)) {
        ++m_chunksRead;
        const DWORD length = AviReadFrame(m_read.data(), m_read.size());
        m_ahead.emplace_back(m_read.data(), m_read.data() + length);
    }
}

bool Job::PassSound(p2::P2ClipWriter& clip) {
    const size_t n =
        std::min<size_t>(m_sound.Available(), size_t(std::max<int64_t>(clip.SoundSamplesWanted(), 0)));
    if (n == 0)
        return true;
    const size_t taken = clip.WriteSound(m_sound.channel[0].data() + m_sound.start,
                                         m_sound.channel[1].data() + m_sound.start, n);
    m_sound.Take(taken);
    return true;
}

// Reads the next frame of the AVI. A frame the AVI does not hold whole ends the job; a referenced
// frame whose source cannot be read becomes the last good one, reported. Answers false with
// m_failed set when the job must end, and false alone when there is no good frame yet.
bool Job::NextFrame(uint8_t*& frame) {
    const DWORD length = ReadChunk();
    const int64_t index = m_inputFrame++;
    if (length == 0) {
        Fail(Format("Frame %lld of %s could not be read: the AVI is damaged or cut short",
                    static_cast<long long>(index), m_analysis.aviPath.c_str()));
        return false;
    }
    const int got = ReadReferencedFrame(m_reference.data(), m_read.data(), length, m_analysis.frameSize);
    if (got == 0 && length != m_analysis.frameSize) {
        Fail(p2::P2ErrorText(p2::P2Error::FrameNotOfThisFormat, m_analysis.aviPath));
        return false;
    }
    if (got < 0 && (!IsReferenceFrame(m_read.data(), length) ||
                    ReferencedFrameFormat(m_read.data()) != m_analysis.frameFormat)) {
        Fail(p2::P2ErrorText(p2::P2Error::FrameNotOfThisFormat, m_analysis.aviPath));
        return false;
    }
    if (got < 0) {
        ++m_missing;
        // A source file that cannot be opened is named once, not blamed frame after frame; with no
        // good frame before it there is nothing to write in its place, and the job ends there.
        const ReferencedSourceFailure source = LastReferencedSourceFailure();
        if (!source.path.empty() && !m_haveGood) {
            Fail(Format("Frame %lld could not be read: its source %s cannot be opened (%s)",
                        static_cast<long long>(index), source.path.c_str(), source.reason.c_str()));
            return false;
        }
        if (!source.path.empty()) {
            if (source.path != m_unopenedSource)
                Log(Format("Frame %lld could not be read: its source %s cannot be opened (%s); the frame "
                           "before it is used in its place, and in that of every later frame of that file",
                           static_cast<long long>(index), source.path.c_str(), source.reason.c_str()));
            m_unopenedSource = source.path;
            frame = m_good.data();
            return true;
        }
        Log(Format("Frame %lld could not be read%s", static_cast<long long>(index),
                   m_haveGood ? ": the frame before it is used in its place" : ""));
        if (!m_haveGood)
            return false;
        frame = m_good.data();
        return true;
    }
    // The frame read becomes the last good one; its buffer takes the next read.
    std::swap((got == 1 ? m_reference : m_read).bytes, m_good.bytes);
    m_haveGood = true;
    frame = m_good.data();
    return true;
}

bool Job::WriteClip(int frames) {
    ClipState& s = CardClipState();
    const int number = m_card->FreeClipNumberFrom(s.fileNumber);
    if (number == 0) {
        Fail(p2::P2ErrorText(p2::P2Error::NoFreeClipNumber, m_card->Root()));
        return false;
    }
    if (number != s.fileNumber)
        Log(Format("Clips up to %s are on the card already: this clip is %s", p2::ClipId(number - 1).c_str(),
                   p2::ClipId(number).c_str()));
    p2::ClipSettings settings;
    settings.clipNumber = number;
    settings.format = m_analysis.frameFormat;
    settings.rate = m_rate;
    settings.frames = frames;
    settings.userClipName = p2::UserClipNameOf(m_analysis.aviPath);
    settings.startTimecode = m_timecode;
    settings.iconBuffers = &m_icons;
    p2::P2ClipWriter clip(*m_card, settings);
    if (const p2::P2Error e = clip.Begin(); e != p2::P2Error::None) {
        Fail(WithReason(p2::P2ErrorText(e, clip.FailedPath()), clip.FailedReason()));
        return false;
    }
    const std::string id = p2::ClipId(number);
    int done = 0;
    int inputIndex = 0;
    int deferred = 0; // frames owed to the first good frame of the job
    while (done + deferred < frames) {
        if (gStopRequested) {
            m_stopped = true;
            clip.Abort();
            return false;
        }
        uint8_t* frame = nullptr;
        // With pulldown the second of every four input frames is written twice: A B B C D.
        int copies = m_rate.pulldown && inputIndex % 4 == 1 ? 2 : 1;
        ++inputIndex;
        if (!NextFrame(frame)) {
            if (m_failed) {
                clip.Abort();
                return false;
            }
            deferred += copies;
            continue;
        }
        copies += deferred;
        deferred = 0;
        for (; copies > 0 && done < frames; --copies) {
            if (const p2::P2Error e = clip.WriteFrame(frame, m_analysis.frameSize); e != p2::P2Error::None) {
                clip.Abort();
                if (e == p2::P2Error::FrameNotOfThisFormat)
                    Fail(p2::P2ErrorText(e, m_analysis.aviPath));
                else
                    Fail(ClipRemovedText(clip, e, id));
                return false;
            }
            ++done;
            // Sound goes out a second or so at a time rather than a few kilobytes per frame.
            if (done % SoundBatchFrames == 0)
                PassSound(clip);
        }
        Progress(Format("Writing %s Frame %d of %d", id.c_str(), done, frames),
                 m_jobFrames > 0 ? int(int64_t(done) * 100 / m_jobFrames) : 0);
    }
    // The sound of the clip's last frames may lie behind them in the AVI.
    ReadAheadForSound(clip.SoundSamplesWanted());
    PassSound(clip);
    const p2::P2Error e = clip.Complete();
    if (e != p2::P2Error::None && e != p2::P2Error::LastClipNotWritten) {
        Fail(ClipRemovedText(clip, e, id));
        return false;
    }
    // The clip is whole: it counts, whatever became of LASTCLIP.TXT.
    m_cardsWritten.insert(m_cardNumber);
    m_timecode = clip.NextTimecode();
    s.fileNumber = number + 1;
    s.lastClip = number;
    s.nextClip = number + 1;
    s.spaceUsed +=
        int((clip.BytesWritten() + (1 << 20) - 1) >> 20) - ClipEstimateMB(m_analysis.frameSize, frames);
    {
        std::lock_guard<std::mutex> lock(gReportMutex);
        gReport.clips.push_back(id);
        gReport.clipFrames.push_back(frames);
    }
    if (e == p2::P2Error::LastClipNotWritten) {
        Fail(p2::P2ErrorText(e));
        return false;
    }
    return true;
}

// Everything a start checks before a file is made: the output folder and its lock, the card state,
// the AVI, its rate and the clip numbers the job needs.
bool Job::Prepare() {
    Progress("Creating P2 folders...", 0);
    const std::string output = CardOutputFolder();
    if (output.empty() || !winapi::IsFolder(output.c_str())) {
        Tell("Quenlith output folder does not exist\nPlease configure Quenlith from the options popup");
        return false;
    }
    // One job at a time per output folder: its P2Stat.txt and virtual cards are the job's.
    m_outputLock = winapi::LockFolder(output.c_str());
    if (!m_outputLock) {
        Tell(p2::P2ErrorText(p2::P2Error::CardBusy, output));
        return false;
    }
    ClipState& s = CardClipState();
    s.cardNumber = 1;
    s.fileNumber = 1;
    s.spaceUsed = 0;
    s.maxSpace = 4096;
    if (!LoadCardState())
        return false;
    int second = 0;
    if (const int opened = AviOpen(m_analysis.aviPath.c_str(), m_aviFrames, second); opened != AviOpenOk) {
        Tell(m_analysis.aviPath + "\n" + AviOpenProblem(opened));
        return false;
    }
    const AviVideoDescription& video = AviVideo();
    if (!p2::ClipRateFor(m_analysis.frameFormat, video.rate, video.scale, m_rate)) {
        Tell(Format("A frame rate of %.3f frames a second is not one of this P2 format",
                    double(video.frameRate)));
        return false;
    }
    m_jobFrames = m_aviFrames;
    if (m_rate.pulldown) {
        Tell("1080/24P detected: Cardwright will add extra frames to make 1080i60");
        m_jobFrames = int64_t(m_aviFrames) * 5 / 4;
    }
    // Card mode reserves the whole job on the card at once; folder mode card by card, clip by clip.
    const int maxFrames = MaxClipFrames(m_analysis.frameSize);
    const int64_t firstClip = std::min<int64_t>(m_jobFrames, maxFrames);
    if (!ReserveCardSpace(s.P2option == 1 ? m_analysis.estimateMB
                                          : ClipEstimateMB(m_analysis.frameSize, firstClip)))
        return false;
    // Every clip's id must be four digits: a fifth would not fit the MXF files' name field, nor be
    // read back from LASTCLIP.TXT, so a job that would pass 9999AA is not started.
    const int64_t clips = maxFrames > 0 ? std::max<int64_t>((m_jobFrames + maxFrames - 1) / maxFrames, 1) : 1;
    const int64_t last = int64_t(s.fileNumber) + clips - 1;
    if (s.fileNumber < 0 || last > p2::LastClipNumber) {
        const int64_t unfit =
            s.fileNumber < 0 || s.fileNumber > p2::LastClipNumber ? s.fileNumber : p2::LastClipNumber + 1;
        Tell(Format("Clip number %lld does not fit a P2 clip id (0000AA to 9999AA)\nFormat the card, or "
                    "press Reset in Options to start the clip numbers again",
                    static_cast<long long>(unfit)));
        return false;
    }
    if (!UseCard(s.cardNumber))
        return false;
    for (FrameBuffer* b : {&m_read, &m_reference, &m_good})
        if (!b->Allocate()) {
            Tell("Could not alocate memory for frame buffer");
            return false;
        }
    return true;
}

void Job::Run() {
    m_analysis = gAnalysis;
    const ClipState before = CardClipState();
    bool started = Prepare();
    if (started) {
        StartHDEngine();
        const CardAudioWriter previous =
            SetCardAudioWriter([this](int channel, const uint8_t* data, uint32_t bytes) {
                if (channel < 2)
                    m_sound.channel[channel].insert(m_sound.channel[channel].end(), data, data + bytes);
            });
        // The clips start at the timecode the AVI's first frame carries.
        const DWORD first = ReadChunk();
        if (first > 0) {
            m_heldChunk = first;
            const int got =
                ReadReferencedFrame(m_reference.data(), m_read.data(), first, m_analysis.frameSize);
            const uint8_t* dif = got == 1 ? m_reference.data() : m_read.data();
            int32_t h = 0, m = 0, sec = 0, f = 0, drop = 0;
            if (got >= 0 && ReadDVTimecodePack(&h, &m, &sec, &f, &drop, dif, m_analysis.frameSize) == 1)
                m_timecode = MakeDifTimecode(h, m, sec, f, drop != 0);
        }
        int64_t remaining = m_jobFrames;
        const int maxFrames = MaxClipFrames(m_analysis.frameSize);
        ClipState& s = CardClipState();
        bool ok = true;
        bool firstClip = true;
        while (remaining > 0 && ok) {
            const int h = int(std::min<int64_t>(remaining, maxFrames));
            // In folder mode a clip that does not fit the card goes onto the next one.
            if (!firstClip && s.P2option == 0)
                ok = ReserveCardSpace(ClipEstimateMB(m_analysis.frameSize, h)) && UseCard(s.cardNumber);
            firstClip = false;
            ok = ok && WriteClip(h);
            remaining -= h;
        }
        SetCardAudioWriter(previous);
        if (ok) {
            Tell(m_missing > 0 ? "Process complete but with some frames missing"
                               : "Process complete with no errors");
            gAnalysis.aviPath.clear();
        }
    }
    AviClose();
    RemoveUnusedFolders();
    const bool wrote = !LastCardJobReport().clips.empty();
    // The state counts what was written: a job that wrote no clip leaves it as it was.
    if (wrote)
        SaveCardState();
    else
        CardClipState() = before;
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
        const CardOutputFolderHold hold;
        Job job;
        job.Run();
    }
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

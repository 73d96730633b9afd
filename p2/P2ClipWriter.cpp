#include "P2ClipWriter.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ClipXml.h"
#include "FormatProfile.h"

namespace p2 {

namespace {

constexpr uint32_t SilenceBytes = 96000;

int TimecodeDigits(int32_t tens, int32_t units) {
    return int(tens) * 10 + int(units);
}

std::string Hex(const uint8_t* bytes, size_t n) {
    static const char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += Digits[bytes[i] >> 4];
        text += Digits[bytes[i] & 15];
    }
    return text;
}

std::string XmlDate(const MxfDateTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

} // namespace

bool ClipRateFor(int format, int aviRate, int aviScale, ClipRate& rate) {
    if (aviRate <= 0 || aviScale <= 0)
        return false;
    const FormatProfile& profile = ProfileOf(format);
    if (profile.family != FormatFamily::DvcproHD)
        return false;
    // Rounded as the AVI's rates are rounded everywhere: 29.97 and 30 both mean the 59.94 system.
    const int64_t rounded = (int64_t(aviRate) * 2 + aviScale) / (int64_t(aviScale) * 2);
    rate = ClipRate{};
    if (profile.fiftyHz) {
        // 1080/50i runs at 25 frames a second, 720/50p at 50.
        const int wanted = profile.lines720 ? 50 : 25;
        if (rounded != wanted || int64_t(aviRate) != int64_t(wanted) * aviScale)
            return false;
        rate.rateNumerator = wanted;
        rate.rateDenominator = 1;
        return true;
    }
    if (profile.lines720) {
        if (rounded != 60)
            return false;
        rate.rateNumerator = 60000;
        rate.rateDenominator = 1001;
        return true;
    }
    if (rounded != 30 && rounded != 24)
        return false;
    rate.rateNumerator = 30000;
    rate.rateDenominator = 1001;
    rate.pulldown = rounded == 24;
    return true;
}

// Writes the frames on a thread of its own, so that the next frame is read while the last one goes
// to the file: the copy then takes about as long as its larger half rather than both. The next frame
// is handed over while the one before it is still being written, so the writer goes from one to the
// next without waiting for the reader to be woken: at most two are held, the one being written and
// the next.
class P2ClipWriter::WriteBehind {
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

    // Waits until every write handed over has ended; false when one failed.
    bool Wait() { return WaitUntilHeld(0); }
    // Waits until only the last write handed over may still be going on; false when one failed.
    bool WaitForAllButTheLast() { return WaitUntilHeld(1); }
    // The errno value of the first write that failed (0 when none did).
    int Error() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_error;
    }
    // A write that ended is never looked at again, so a failure is found without waiting.
    bool Failed() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_failed;
    }
    // Whether data is a buffer still waiting for, or going through, its write.
    bool Holds(const uint8_t* data) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (size_t i = 0; i < m_count; ++i)
            if (m_pieces[(m_first + i) % 2].data == data)
                return true;
        return false;
    }
    // Hands over n bytes for offset of fd; they are written after those handed over before. Waits
    // for room first: at most two are held.
    void Submit(int fd, int64_t offset, const uint8_t* data, size_t n) {
        WaitUntilHeld(1);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_pieces[(m_first + m_count) % 2] = {fd, offset, data, n};
            ++m_count;
        }
        m_wake.notify_one();
    }

private:
    struct Piece {
        int fd = -1;
        int64_t offset = 0;
        const uint8_t* data = nullptr;
        size_t bytes = 0;
    };

    bool WaitUntilHeld(size_t most) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_done.wait(lock, [this, most] { return m_count <= most; });
        return !m_failed;
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_count > 0 || m_quit; });
            if (m_count == 0)
                return;
            // The piece stays held while it is written, so Holds and the waits count it.
            const Piece piece = m_pieces[m_first];
            lock.unlock();
            bool ok = true;
            int error = 0;
            for (size_t done = 0; ok && done < piece.bytes;) {
                const int64_t put = winapi::WriteAt(piece.fd, piece.offset + int64_t(done), piece.data + done,
                                                    piece.bytes - done);
                if (put < 0 && errno == EINTR)
                    continue;
                ok = put > 0;
                if (ok)
                    done += size_t(put);
                else // a write that takes nothing is a disk that takes no more
                    error = put < 0 ? errno : ENOSPC;
            }
            lock.lock();
            if (!ok && !m_failed)
                m_error = error;
            m_failed = m_failed || !ok;
            m_first = (m_first + 1) % 2;
            --m_count;
            m_done.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake, m_done;
    Piece m_pieces[2];
    size_t m_first = 0, m_count = 0;
    bool m_failed = false, m_quit = false;
    int m_error = 0;
    std::thread m_thread;
};

P2ClipWriter::P2ClipWriter(const Card& card, ClipSettings settings)
    : m_card(card), m_settings(std::move(settings)), m_paths(card.PathsOf(m_settings.clipNumber)) {}

P2ClipWriter::~P2ClipWriter() {
    if (m_begun && !m_done)
        Abort();
    WaitForIcon();
}

void P2ClipWriter::MakeIcon() {
    const ClipSettings& s = m_settings;
    m_iconMade = ClipIconBytes(m_firstFrame.data(), m_firstFrameBytes, ProfileOf(s.format).height, s.format,
                               s.iconBuffers ? *s.iconBuffers : m_ownIconBuffers, m_iconBytes);
}

void P2ClipWriter::WaitForIcon() {
    if (m_iconThread.joinable())
        m_iconThread.join();
}

P2Error P2ClipWriter::Fail(P2Error error, const std::string& path, int systemError) {
    m_failedPath = path;
    m_failedReason = systemError != 0 ? std::strerror(systemError) : "";
    return error;
}

P2Error P2ClipWriter::CreateExclusive(const std::string& path, winapi::UniqueFd& fd) {
    const winapi::MediaFile file =
        winapi::OpenMediaFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (file.descriptor < 0)
        return Fail(file.error == EEXIST ? P2Error::ClipNumberTaken : P2Error::CannotCreateFile, path,
                    file.error == EEXIST ? 0 : file.error);
    fd.Reset(file.descriptor);
    Created(path);
    return P2Error::None;
}

void P2ClipWriter::Created(const std::string& path) {
    for (std::string& created : m_created)
        if (created.empty()) {
            created = path;
            break;
        }
}

P2Error P2ClipWriter::Begin() {
    const ClipSettings& s = m_settings;
    const FormatProfile& profile = ProfileOf(s.format);
    if (profile.family != FormatFamily::DvcproHD || s.rate.rateNumerator <= 0 ||
        s.rate.rateDenominator <= 0 || s.frames <= 0 || s.clipNumber < 1 || s.clipNumber > LastClipNumber)
        return P2Error::NotHDFormat;
    if (!m_card.ClipNumberFree(s.clipNumber))
        return Fail(P2Error::ClipNumberTaken, ClipId(s.clipNumber));
    m_begun = true;

    MxfHeaderSpec headerFields = MxfPictureFields(s.format);
    headerFields.clipName = ClipId(s.clipNumber);
    headerFields.duration = s.frames;
    headerFields.rateNumerator = s.rate.rateNumerator;
    headerFields.rateDenominator = s.rate.rateDenominator;
    headerFields.materialNumber = s.materialNumber;
    if (std::all_of(headerFields.materialNumber.begin(), headerFields.materialNumber.end(),
                    [](uint8_t b) { return b == 0; })) {
        MxfWriter::MakeRandomBytes(headerFields.materialNumber.data(), headerFields.materialNumber.size());
    }
    uint8_t umid[32];
    MxfWriter::MakeUmid(umid, headerFields.materialNumber.data());
    m_globalClipId = Hex(umid, 32);

    const DifTimecodeState& tc = s.startTimecode;
    const int base = profile.difTimecodeBase;
    const int64_t start = ((int64_t(TimecodeDigits(tc.hourTens, tc.hourUnits)) * 60 +
                            TimecodeDigits(tc.minuteTens, tc.minuteUnits)) *
                               60 +
                           TimecodeDigits(tc.secondTens, tc.secondUnits)) *
                              base +
                          TimecodeDigits(tc.frameTens, tc.frameUnits);
    for (int i = 0; i < 5; ++i) {
        const std::string& path = i == 0 ? m_paths.video : m_paths.audio[i - 1];
        if (const P2Error e = CreateExclusive(path, m_fds[i]); e != P2Error::None)
            return e;
        MxfWriter& w = m_writers[i];
        w.Init(i == 0 ? MxfWriter::KindVideo : MxfWriter::KindAudio);
        w.SetSources(s.sources);
        w.SetRevision(MxfRevision::CardWriter);
        w.ClearComplete();
        w.SetDifTimecode(tc);
        headerFields.audioChannel = i == 0 ? 0 : i - 1;
        if (!w.SetStartTimecode(start, base, tc.dropFrame) || !w.WriteHeader(m_fds[i].Get(), headerFields))
            return Fail(P2Error::WriteFailed, path, w.LastError() != 0 ? w.LastError() : errno);
    }
    try {
        m_behind = std::make_unique<WriteBehind>();
    } catch (const std::exception&) {
        return Fail(P2Error::WriteFailed, m_paths.video);
    }
    return P2Error::None;
}

P2Error P2ClipWriter::WriteFrame(uint8_t* frame, uint32_t bytes) {
    if (!m_behind)
        return Fail(P2Error::WriteFailed, m_paths.video);
    const FormatProfile& profile = ProfileOf(m_settings.format);
    if (!frame || bytes != uint32_t(profile.frameBytes) || frame[0] != 0x1F)
        return Fail(P2Error::FrameNotOfThisFormat, m_paths.video);
    if (m_framesWritten >= m_settings.frames)
        return P2Error::None; // the clip is whole
    // The frame may be one still on its way (a frame written twice): it is rewritten in place only
    // once its write has ended.
    MxfWriter& w = m_writers[0];
    if (m_behind->Holds(frame) ? !m_behind->Wait() : m_behind->Failed()) {
        w.WriteFailed();
        return Fail(P2Error::WriteFailed, m_paths.video, m_behind->Error());
    }
    if (!m_firstFrame) {
        // The icon is made at the end from the first frame as it came, before its timecode is restamped.
        if (!m_firstFrame.Allocate(bytes))
            return Fail(P2Error::WriteFailed, m_paths.icon);
        std::memcpy(m_firstFrame.data(), frame, bytes);
        m_firstFrameBytes = bytes;
        // The icon's decode takes about as long as a few dozen frames' copy: it is made beside them.
        // Without a thread of its own it is made by Complete.
        try {
            m_iconThread = std::thread([this] { MakeIcon(); });
        } catch (const std::system_error&) {
        }
    }
    const int64_t offset = w.GetFilePosition();
    const int64_t n = w.PrepareFrame(frame, m_settings.format, bytes);
    if (n < 0)
        return Fail(P2Error::FrameNotOfThisFormat, m_paths.video);
    w.Written(n);
    m_behind->Submit(m_fds[0].Get(), offset, frame, size_t(n));
    ++m_framesWritten;
    // The caller may fill the buffer of the frame before this one once this call returns.
    if (!m_behind->WaitForAllButTheLast()) {
        w.WriteFailed();
        return Fail(P2Error::WriteFailed, m_paths.video, m_behind->Error());
    }
    return P2Error::None;
}

int64_t P2ClipWriter::SoundSamplesWanted() const {
    const MxfWriter& w = m_writers[1];
    return (w.GetExpectedEssenceBytes() - w.GetAudioBytesWritten()) / MxfWriter::AudioSampleBytes;
}

size_t P2ClipWriter::WriteSound(const uint8_t* left, const uint8_t* right, size_t samples) {
    if (!m_begun || m_done)
        return 0;
    const size_t n = size_t(std::min<int64_t>(int64_t(samples), std::max<int64_t>(SoundSamplesWanted(), 0)));
    if (n == 0)
        return 0;
    static const uint8_t Silence[SilenceBytes] = {};
    for (int c = 0; c < 4; ++c) {
        MxfWriter& w = m_writers[c + 1];
        if (c < 2) {
            // The writer does not change sound bytes; it takes them as they are.
            uint8_t* data = const_cast<uint8_t*>(c == 0 ? left : right);
            w.WriteFrame(m_fds[c + 1].Get(), data, 0, uint32_t(n * 2));
            continue;
        }
        for (size_t done = 0; done < n * 2;) {
            const size_t part = std::min<size_t>(n * 2 - done, SilenceBytes);
            w.WriteFrame(m_fds[c + 1].Get(), const_cast<uint8_t*>(Silence), 0, uint32_t(part));
            done += part;
        }
    }
    // A failed write is kept by the writer and fails Complete.
    return n;
}

P2Error P2ClipWriter::Complete() {
    if (!m_begun || m_done || !m_behind)
        return Fail(P2Error::WriteFailed, m_paths.video);
    const ClipSettings& s = m_settings;
    if (!m_behind->Wait()) {
        m_writers[0].WriteFailed();
        const int error = m_behind->Error();
        Abort();
        return Fail(P2Error::WriteFailed, m_paths.video, error);
    }
    if (m_framesWritten != s.frames) {
        Abort();
        return Fail(P2Error::WriteFailed, m_paths.video);
    }
    const FormatProfile& profile = ProfileOf(s.format);
    for (int i = 0; i < 5; ++i) {
        MxfWriter& w = m_writers[i];
        const int fd = m_fds[i].Get();
        const bool ok = w.PadAudio(fd) &&
                        w.WriteFooter(fd, uint32_t(profile.frameBytes), s.rate.rateNumerator,
                                      s.rate.rateDenominator, s.format) &&
                        w.MarkComplete(fd) && w.Close(m_fds[i].Release());
        if (!ok) {
            const int error = w.LastError() != 0 ? w.LastError() : errno;
            Abort();
            return Fail(P2Error::WriteFailed, i == 0 ? m_paths.video : m_paths.audio[i - 1], error);
        }
        m_bytesWritten += w.GetFilePosition();
    }
    if (m_iconThread.joinable())
        WaitForIcon();
    else
        MakeIcon();
    if (!m_iconMade) {
        Abort();
        return Fail(P2Error::WriteFailed, m_paths.icon);
    }
    // The icon and the XML are each written aside and renamed into place: a copy killed while
    // writing them leaves no clip XML that looks finished.
    std::string reason;
    if (!WriteNewClipFile(m_paths.icon, m_iconBytes.data(), m_iconBytes.size(), &reason)) {
        Abort();
        Fail(P2Error::WriteFailed, m_paths.icon);
        m_failedReason = reason;
        return P2Error::WriteFailed;
    }
    Created(m_paths.icon);
    ClipXmlFields xml;
    xml.clipNumber = s.clipNumber;
    xml.frameFormat = s.format;
    xml.scale = s.rate.rateDenominator;
    xml.rate = s.rate.rateNumerator;
    xml.frames = s.frames;
    xml.pulldown = s.rate.pulldown;
    xml.userClipName = s.userClipName;
    xml.globalClipId = m_globalClipId;
    const DifTimecodeState& tc = s.startTimecode;
    char timecode[32];
    std::snprintf(timecode, sizeof timecode, "%02d:%02d:%02d:%02d", TimecodeDigits(tc.hourTens, tc.hourUnits),
                  TimecodeDigits(tc.minuteTens, tc.minuteUnits),
                  TimecodeDigits(tc.secondTens, tc.secondUnits), TimecodeDigits(tc.frameTens, tc.frameUnits));
    xml.startTimecode = timecode;
    xml.date = XmlDate(s.sources.now ? s.sources.now() : MxfWriter::GetSystemDateTime());
    const std::string text = ClipXmlText(xml);
    if (text.empty()) {
        Abort();
        return Fail(P2Error::NotHDFormat, m_paths.xml);
    }
    if (!WriteNewClipFile(m_paths.xml, text.data(), text.size(), &reason)) {
        Abort();
        Fail(P2Error::WriteFailed, m_paths.xml);
        m_failedReason = reason;
        return P2Error::WriteFailed;
    }
    Created(m_paths.xml);
    m_bytesWritten += int64_t(text.size()) + ClipIconFileBytes;
    m_done = true;
    m_behind.reset();
    return m_card.WriteLastClip(s.clipNumber);
}

void P2ClipWriter::Abort() {
    if (m_behind)
        m_behind->Wait();
    m_behind.reset();
    WaitForIcon();
    for (winapi::UniqueFd& fd : m_fds)
        fd.Reset();
    for (std::string& path : m_created)
        if (!path.empty()) {
            winapi::RemoveFile(path.c_str());
            path.clear();
        }
    m_done = true;
}

} // namespace p2

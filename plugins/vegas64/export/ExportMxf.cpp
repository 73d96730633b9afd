#include "ExportMxf.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "CardFolders.h"
#include "ExportClipXml.h"
#include "FormatProfile.h"
#include "OrvLog.h"
#include "P2Error.h"
#include "winapi/drives.h"
#include "winapi/file.h"
#include "winapi/msgbox.h"
#include "winapi/outputfile.h"
#include "winapi/utf.h"

namespace {

constexpr uint64_t BytesPerMB = 1048576;

std::string Narrow(const ORVString& text) {
    return winapi::ToUtf8(text.GetText());
}

// The export's own boxes, plain and captioned as the plug-in's.
void ShowBox(const std::u16string& text) {
    MessageBoxW(nullptr, text.c_str(), u"ORVMessageBox", MB_OK);
}

// The folder with every missing parent: a folder that is there counts as made; a few rounds of
// going up and down again at most, so a path that can never be made does not keep us busy. When it
// cannot be made, failed names the folder that could not be and why.
bool MakeFolderAndParents(const std::string& folder, std::string& failed) {
    const auto fail = [&](const std::string& which, int error) {
        failed = which + " (" + std::strerror(error) + ")";
        return false;
    };
    int error = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (winapi::EnsureFolder(folder))
            return true;
        error = errno;
        std::string missing = folder;
        while (true) {
            const size_t slash = missing.find_last_of('/');
            if (slash == std::string::npos || slash == 0)
                return fail(folder, error);
            const std::string parent = missing.substr(0, slash);
            if (winapi::IsFolder(parent.c_str()))
                break;
            missing = parent;
        }
        if (!winapi::EnsureFolder(missing))
            return fail(missing, errno);
    }
    return fail(folder, error);
}

// The sound bytes of one channel of a clip: 16-bit samples at 48 kHz for its frames.
uint64_t SoundBytesPerChannel(int64_t frames, int rateNumerator, int rateDenominator) {
    return uint64_t(SoundSamplesBefore(frames, rateNumerator, rateDenominator)) * 2u;
}

// The copy of a file the user chose (an icon, a proxy) onto one of the clip's own names: only a
// regular file is read, and the clip's file is replaced whole or not at all.
bool CopyOnto(const TCHAR* file, const std::string& target) {
    if (file == nullptr || target.empty())
        return false;
    const winapi::MediaFile source = winapi::OpenMediaFile(NativePath(file).c_str(), GENERIC_READ);
    const winapi::UniqueFd fd(source.descriptor);
    if (!fd)
        return false;
    const int64_t size = winapi::FileSize(fd.Get());
    winapi::OutputFile out;
    size_t copied = 0;
    return size >= 0 && out.Create(target) && out.CopyFrom(0, fd.Get(), 0, size_t(size), copied) &&
           out.Commit();
}

} // namespace

std::string NativePath(const ORVString& path) {
    std::string native = winapi::ResolveWindowsPath(Narrow(path));
    for (char& c : native)
        if (c == '\\')
            c = '/';
    return native;
}

// hh:mm:ss:ff (or ; before the frames): two digits each, a time of day and a frame below the base.
bool ParseStartTimecode(const std::string& text, int base, int& h, int& m, int& s, int& f) {
    if (text.size() != 11 || text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';'))
        return false;
    int fields[4];
    for (int i = 0; i < 4; ++i) {
        const char a = text[size_t(3 * i)], b = text[size_t(3 * i + 1)];
        if (a < '0' || a > '9' || b < '0' || b > '9')
            return false;
        fields[i] = (a - '0') * 10 + (b - '0');
    }
    h = fields[0];
    m = fields[1];
    s = fields[2];
    f = fields[3];
    return h < 24 && m < 60 && s < 60 && f < base;
}

std::array<uint8_t, 32> ExportUmidTemplate() {
    return {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0D, 0x43, 0x13, 0x00, 0x00, 0x00,
            0xDD, 0xC8, 0x4D, 0xAB, 0x92, 0x37, 0x05, 0xC3, 0x00, 0x80, 0x45, 0x82, 0x00, 0x00, 0x00, 0x02};
}

std::string MakeUniqueClipId(const p2::Card& card, int clipNumber) {
    for (char first = 'A'; first <= 'Z'; ++first)
        for (char second = 'A'; second <= 'Z'; ++second) {
            if (first == 'Z' && second == 'Z')
                return {};
            char id[32];
            std::snprintf(id, sizeof id, "%04d%c%c", clipNumber, first, second);
            if (card.ClipIdFree(id))
                return id;
        }
    return {};
}

CP2Cards::~CP2Cards() = default;

void CP2Cards::SetDestination(const ORVString& outputPath) {
    destination = outputPath;
    const VelFilePath split(outputPath.GetText());
    // The output's folder and, in it, a folder named as the output without its extension.
    std::u16string root = std::u16string(split.GetDriveAndFolder().GetText()) + split.GetName().GetText();
    const size_t separator = root.find_last_of(u"\\/");
    if (!root.empty() && root.back() != u'\\' && root.back() != u'/')
        root += separator == std::u16string::npos ? u'/' : root[separator];
    cardFolder = root.c_str();

    ULONGLONG freeBytes = 0;
    const ORVString& drive = split.GetDrive();
    std::u16string where = drive.IsEmpty() ? std::u16string(split.GetDriveAndFolder().GetText())
                                           : std::u16string(drive.GetText()) + u"\\";
    if (where.empty())
        where = u".";
    // A place whose room cannot be asked, or a file system with no room at all (such as /proc), says
    // nothing of a disk's room: the card's folders then fail to be made with the system's own reason.
    ULONGLONG totalBytes = 0;
    freeSpaceMB = GetDiskFreeSpaceExW(where.c_str(), &freeBytes, &totalBytes, nullptr) && totalBytes > 0
                      ? freeBytes / BytesPerMB
                      : UINT64_MAX;
}

void CP2Cards::Initialize(int format, int64_t frameCount, uint32_t frameBytes) {
    const bool valid = format > 0 && frameCount > 0;
    ORVAssert(valid, "CP2Cards::Initialize");
    if (!valid)
        return;
    videoBytes = uint64_t(frameCount) * frameBytes;
    clipSizeMB = videoBytes / BytesPerMB + 1;
}

CExportMxf::CExportMxf(const TCHAR* outputPath, ExportSources sources) : m_sources(std::move(sources)) {
    audioFiles.fill(-1);
    SetPath(outputPath);
    m_clipNumber = 1;
    videoWriter.Init(MxfWriter::KindVideo);
    videoWriter.SetSources(m_sources.writers);
    videoWriter.SetRevision(MxfRevision::Export);
    for (MxfWriter& w : audioWriters) {
        w.Init(MxfWriter::KindAudio);
        w.SetSources(m_sources.writers);
        w.SetRevision(MxfRevision::Export);
    }
}

CExportMxf::~CExportMxf() {
    // A chunk that never finished (it failed, or its road ended early) is no clip: its files go.
    if (!m_whole)
        Discard();
    CloseAll();
}

std::u16string CExportMxf::Discard() {
    CloseAll();
    // A file left behind is told: it is no part of any clip, and it keeps its clip id from being
    // used again.
    std::string left;
    for (const std::string& file : m_created)
        if (!winapi::RemoveFile(file.c_str()) && errno != ENOENT)
            left += (left.empty() ? "" : "\r\n") +
                    ("Could not remove " + file + " (" + std::strerror(errno) + ")");
    m_created.clear();
    if (m_card)
        m_card->Unlock();
    return winapi::ToUtf16(left);
}

void CExportMxf::DiscardAfterFailure() {
    const std::u16string left = Discard();
    if (!left.empty())
        m_failure = m_failure.IsEmpty() ? left.c_str()
                                        : (std::u16string(m_failure.GetText()) + u"\r\n" + left).c_str();
}

void CExportMxf::CloseAll() {
    if (videoFile >= 0)
        winapi::CloseDescriptor(std::exchange(videoFile, -1));
    for (int32_t& fd : audioFiles)
        if (fd >= 0)
            winapi::CloseDescriptor(std::exchange(fd, -1));
}

std::string CExportMxf::CardRoot() const {
    return NativePath(cards.cardFolder);
}

int CExportMxf::Random() const {
    if (m_sources.random)
        return m_sources.random() & 0x7FFF;
    uint8_t bytes[2];
    MxfWriter::MakeRandomBytes(bytes, sizeof bytes);
    return (bytes[0] | bytes[1] << 8) & 0x7FFF;
}

MxfDateTime CExportMxf::Now() const {
    return m_sources.now ? m_sources.now() : MxfWriter::GetSystemDateTime();
}

bool CExportMxf::Fail(const std::string& path, const std::string& reason) {
    if (m_failure.IsEmpty())
        m_failure = winapi::ToUtf16(p2::P2ErrorText(p2::P2Error::WriteFailed, path) +
                                    (reason.empty() ? std::string() : " (" + reason + ")"))
                        .c_str();
    return false;
}

bool CExportMxf::Fail(const std::string& path, const MxfWriter& writer) {
    // The writer's own record of the failing call: errno has long moved on by now.
    return Fail(path, writer.LastError() != 0 ? std::strerror(writer.LastError()) : std::string());
}

int CExportMxf::Start(ORVString& message, int audioChannels, bool widescreen) {
    ORVAssert(format > 0, "CExportMxf::Start");
    if (format <= 0)
        return 0;
    if (audioChannels < 0 || audioChannels > MaxAudioFiles)
        return 0;
    cards.SetDestination(path);

    // The room of the whole clip: its video and every sound file.
    const uint64_t soundBytes =
        SoundBytesPerChannel(frameCount, rateNumerator, rateDenominator) * uint64_t(audioChannels);
    const uint64_t neededMB = cards.videoBytes == 0 ? 0 : (cards.videoBytes + soundBytes) / BytesPerMB + 1;
    if (cards.freeSpaceMB < neededMB) {
        char text[160];
        std::snprintf(text, sizeof text, "Insufficient room on disk, need %lluMB, %lluMB available",
                      static_cast<unsigned long long>(neededMB),
                      static_cast<unsigned long long>(cards.freeSpaceMB));
        message = winapi::ToUtf16(text).c_str();
        error = ExportErrorNoRoom;
        return 0;
    }

    for (int i = 16; i <= 22; ++i)
        umid[size_t(i)] = uint8_t(Random() * 256 / 32768);
    ++umid[13];

    if (!CreateFolders())
        return 0;
    // A start that fails half way leaves none of the clip's files.
    if (OpenClipFiles(audioChannels, widescreen))
        return 1;
    if (const std::u16string left = Discard(); !left.empty())
        message = left.c_str();
    return 0;
}

bool CExportMxf::CreateFolders() {
    const std::u16string root = cards.cardFolder.GetText();
    const std::u16string contents = root + u"CONTENTS";
    const char16_t separator = root.empty() ? u'/' : root.back();
    VelFilePath* const paths[] = {&videoFolder, &audioFolder, &clipPath,
                                  &iconPath,    &voiceFolder, &proxyFolder};
    for (size_t i = 0; i < std::size(paths); ++i) {
        const std::u16string folder =
            contents + separator + winapi::ToUtf16(p2::CardSubfolders[i]) + separator;
        paths[i]->SetPath(folder.c_str());
    }
    bool made = !root.empty();
    std::string failed = "the card has no folder"; // the folder that could not be made, and why
    for (size_t i = 0; made && i < std::size(paths); ++i)
        made = MakeFolderAndParents(NativePath(paths[i]->GetDriveAndFolder()).c_str(), failed);
    if (made) {
        m_card.emplace(CardRoot(), false, p2::ClipFileNames::Export);
        made = m_card->MakeFolders() == p2::P2Error::None;
        if (!made)
            failed = m_card->Root() + "/CONTENTS (" + std::strerror(errno) + ")";
    }
    if (!made) {
        ShowBox(u"Problem creating MXF folders: " + winapi::ToUtf16(failed));
        return false;
    }
    return true;
}

int CExportMxf::CreateOutputFile(const std::string& native) {
    // Made new: a file of this name is never cut or written over, whatever made it.
    const winapi::MediaFile file =
        winapi::OpenMediaFile(native.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (file.descriptor < 0) {
        const std::string reason = file.failure == winapi::MediaOpenFailure::System
                                       ? std::strerror(file.error)
                                       : "not a regular file";
        ShowBox(
            winapi::ToUtf16(p2::P2ErrorText(p2::P2Error::CannotCreateFile, native) + " (" + reason + ")"));
        return -1;
    }
    m_created.push_back(native);
    return file.descriptor;
}

std::string CExportMxf::AudioPath(int channel) const {
    if (channel < 4)
        return m_paths.audio[channel];
    char name[16];
    std::snprintf(name, sizeof name, "%02d.MXF", channel);
    return m_card ? winapi::JoinPath(m_card->Folder("AUDIO"), Narrow(clipId) + name) : std::string();
}

int CExportMxf::OpenClipFiles(int audioChannels, bool widescreen) {
    // Two renders never pick the same id on one card nor write it at once.
    if (m_card->Lock() != p2::P2Error::None) {
        ShowBox(winapi::ToUtf16(p2::P2ErrorText(p2::P2Error::CardBusy, m_card->Root())));
        return 0;
    }
    const std::string id = MakeUniqueClipId(*m_card, m_clipNumber);
    if (id.empty()) {
        ShowBox(u"unable to generate unique name for clip. Please contact Orvane support");
        return 0;
    }
    clipId = winapi::ToUtf16(id).c_str();
    m_paths = m_card->PathsOf(id);
    videoFile = CreateOutputFile(m_paths.video);
    if (videoFile < 0)
        return 0;

    clipPath.SetParts(nullptr, nullptr, clipId.GetText(), u".xml");
    iconPath.SetParts(nullptr, nullptr, clipId.GetText(), u".bmp");

    // Exporting over a clip's video file (CONTENTS/VIDEO/0001XY.MXF) finds that clip's
    // CONTENTS/CLIP/0001XY.xml.
    VelFilePath source(path.GetText());
    if (outputName.IsEmpty())
        outputName = source.GetName();
    source.UpFolder(nullptr, true, 1);
    source.AddFolder(u"CLIP");
    source.SetParts(nullptr, nullptr, outputName.GetText(), u".xml");
    // Cameras write CLIP/0001XY.XML: the name is found in whatever case the card has it.
    const std::string sourceXml =
        Narrow(VelFilePath::FindNoCase(winapi::ToUtf16(NativePath(source.GetFullPath())).c_str()));
    if (!PrepareClipXml(sourceXml, audioChannels, widescreen))
        return 0;

    for (int channel = 0; channel < audioChannels; ++channel) {
        audioFiles[size_t(channel)] = CreateOutputFile(AudioPath(channel));
        if (audioFiles[size_t(channel)] < 0)
            return 0;
    }
    return 1;
}

bool CExportMxf::PrepareClipXml(const std::string& sourceXml, int audioChannels, bool widescreen) {
    m_xmlSource = std::make_unique<p2::SourceClipXml>();
    p2::SourceClipXml& source = *m_xmlSource;
    if (!p2::LoadSourceClipXml(sourceXml, source))
        return false;

    // The source clip's start, when it is a timecode at all. Its frames count in the clip's
    // timecode base (a 720p clip at 59.94 counts 30 a second), which the start frame keeps.
    if (!source.startTimecode.empty()) {
        int base = rateNumerator > 1000 ? rateNumerator / 1000 : rateNumerator;
        if (base == 60)
            base = 30;
        else if (base == 50)
            base = 25;
        int h = 0, m = 0, s = 0, f = 0;
        if (base > 0 && ParseStartTimecode(source.startTimecode, base, h, m, s, f)) {
            SetTimecodeText(winapi::ToUtf16(source.startTimecode).c_str());
            SetTimecodeFromFrames(int64_t(base) * (h * 3600 + m * 60 + s) + f, base, base, 0);
        }
    }

    p2::ExportClipFields fields;
    fields.clipId = Narrow(clipId);
    fields.userClipName = Narrow(outputName) + " " + fields.clipId;
    fields.format = format;
    fields.rateNumerator = rateNumerator;
    fields.rateDenominator = rateDenominator;
    fields.widescreen = widescreen;
    fields.dropFrame = dropFrame != 0;
    fields.binaryGroup = binaryGroup;
    if (pulldownText != nullptr)
        fields.pulldown = winapi::ToUtf8(pulldownText);
    fields.startTimecode = winapi::ToUtf8(timecodeText);
    fields.firstFrameBytes = frameBytes;
    fields.nextFrameBytes = nextFrameBytes;
    fields.umid = umid;
    fields.audioChannels = audioChannels;
    fields.firstRenderFrame = firstRenderFrame;
    const MxfDateTime now = Now();
    char when[64];
    std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", now.year, now.month, now.day,
                  now.hour, now.minute, now.second);
    fields.now = when;
    m_xmlFields = fields;
    return true;
}

bool CExportMxf::WriteClipXml(std::string& reason) {
    if (!m_xmlSource || m_paths.xml.empty())
        return false;
    p2::ExportClipFields fields = m_xmlFields;
    fields.frames = m_framesWritten;
    if (!p2::WriteExportClipXml(m_paths.xml, fields, *m_xmlSource, &reason))
        return false;
    m_created.push_back(m_paths.xml);
    return true;
}

bool CExportMxf::WriteHeaders(int64_t frames, int rateDenominatorValue, int rateNumeratorValue,
                              bool widescreen, int audioChannels) {
    const int F = format;
    const bool avc = IsAvcIntraCode(F);
    const bool progressive = IsProgressiveCode(F);
    MxfHeaderSpec fields;
    fields.frameLayout = progressive ? 0 : 1;
    fields.storedHeight = progressive ? height : height / 2;
    if (avc) {
        fields.horizontalSubsampling = 2;
        fields.verticalSubsampling = F <= 37 ? 2 : 1;
        fields.componentDepth = 10;
    } else {
        fields.horizontalSubsampling = F == 5 || F == 9 || F == 10 ? 4 : 2;
        fields.verticalSubsampling = F == 6 ? 2 : 1;
        fields.componentDepth = F >= 5 && F <= 10 ? 8 : 10;
    }
    fields.aspectNumerator = widescreen ? 16 : 4;
    fields.aspectDenominator = widescreen ? 9 : 3;
    const bool sized = frameBytes != 0 && displayWidth != 0 && height != 0;
    ORVAssert(sized, "CExportMxf::WriteHeaders");
    if (!sized || videoFile < 0 || audioChannels < 0 || audioChannels > MaxAudioFiles)
        return false;
    fields.frameBytes = frameBytes;
    fields.width = displayWidth;
    fields.format = F;
    fields.clipName = Narrow(clipId);
    fields.duration = frames;
    m_headerFrames = frames;
    fields.rateNumerator = rateNumeratorValue;
    fields.rateDenominator = rateDenominatorValue;
    std::memcpy(fields.materialNumber.data(), umid.data() + 16, 16);
    fields.umid = umid;
    fields.soundTracks = audioChannels;
    fields.nextFrameBytes = nextFrameBytes;
    fields.firstRenderFrame = firstRenderFrame;

    // At 59.94 and 50 frames a second the clip's timecode counts frame pairs (30 or 25 a second), as
    // its DIF frames do: a host base of 60 or 50 is halved, its start frame with it.
    int clipBase = timecodeBase;
    int64_t clipStart = startFrame;
    const int nominal =
        rateDenominatorValue > 0 ? int(double(rateNumeratorValue) / rateDenominatorValue + 0.1) : 0;
    if ((nominal == 60 || nominal == 50) && clipBase == nominal) {
        clipBase /= 2;
        clipStart /= 2;
    }
    auto prepare = [&](MxfWriter& w) {
        w.ClearComplete(); // marked complete only once its footer is down
        w.SetDifTimecode(difTimecode);
        return w.SetStartTimecode(clipStart, clipBase, dropFrame);
    };
    fields.audioChannel = 0;
    if (!prepare(videoWriter) || !(avc ? videoWriter.WriteAvcIntraHeaders(videoFile, fields)
                                       : videoWriter.WriteHeader(videoFile, fields)))
        return Fail(m_paths.video, videoWriter);
    for (int t = 0; t < audioChannels; ++t) {
        if (audioFiles[size_t(t)] < 0)
            return Fail(AudioPath(t));
        fields.audioChannel = t;
        if (!prepare(audioWriters[size_t(t)]) ||
            !audioWriters[size_t(t)].WriteHeader(audioFiles[size_t(t)], fields))
            return Fail(AudioPath(t), audioWriters[size_t(t)]);
    }
    return true;
}

bool CExportMxf::WriteVideo(uint8_t* data, uint32_t bytes) {
    if (videoFile < 0 || !m_failure.IsEmpty())
        return false;
    if (!videoWriter.WriteFrame(videoFile, data, format, bytes))
        return Fail(m_paths.video, videoWriter);
    ++m_framesWritten;
    return true;
}

bool CExportMxf::WriteAudio(uint8_t* data, uint32_t bytes, int channel) {
    if (data == nullptr || channel < 0 || channel >= MaxAudioFiles || audioFiles[size_t(channel)] < 0)
        return true; // nothing to write
    if (!m_failure.IsEmpty())
        return false;
    if (!audioWriters[size_t(channel)].WriteFrame(audioFiles[size_t(channel)], data, format, bytes))
        return Fail(AudioPath(channel), audioWriters[size_t(channel)]);
    return true;
}

bool CExportMxf::Finish() {
    if (m_whole)
        return false; // finished before: nothing is left to finish
    // A clip of no frame is no clip: its files go (the clip id was free, so every file of it is this
    // clip's own) and LASTCLIP.TXT goes on naming the clip before it.
    if (m_framesWritten == 0 && m_card) {
        DiscardAfterFailure();
        return false;
    }
    bool ok = m_failure.IsEmpty() && videoFile >= 0;
    // Every file ends at the frames actually written: a short or stopped chunk is a whole clip.
    if (ok && m_framesWritten < m_headerFrames) {
        ok = videoWriter.EndClipAfter(m_framesWritten) || Fail(m_paths.video, videoWriter);
        for (int t = 0; ok && t < MaxAudioFiles && audioFiles[size_t(t)] >= 0; ++t)
            ok = audioWriters[size_t(t)].EndClipAfter(m_framesWritten) ||
                 Fail(AudioPath(t), audioWriters[size_t(t)]);
    }
    for (int t = 0; ok && t < MaxAudioFiles && audioFiles[size_t(t)] >= 0; ++t)
        ok = audioWriters[size_t(t)].PadAudio(audioFiles[size_t(t)]) ||
             Fail(AudioPath(t), audioWriters[size_t(t)]);
    if (ok) {
        const bool footer =
            IsAvcIntraCode(format)
                ? videoWriter.WriteAvcIntraFooter(videoFile, frameBytes, nextFrameBytes, m_framesWritten,
                                                  rateNumerator, rateDenominator, format)
                : videoWriter.WriteFooter(videoFile, frameBytes, rateNumerator, rateDenominator, format);
        ok = (footer && videoWriter.MarkComplete(videoFile) &&
              videoWriter.Close(std::exchange(videoFile, -1))) ||
             Fail(m_paths.video, videoWriter);
    }
    for (int t = 0; ok && t < MaxAudioFiles && audioFiles[size_t(t)] >= 0; ++t) {
        MxfWriter& w = audioWriters[size_t(t)];
        const int fd = audioFiles[size_t(t)];
        ok = (w.PadAudio(fd) && w.WriteFooter(fd, frameBytes, rateNumerator, rateDenominator, format) &&
              w.MarkComplete(fd) && w.Close(std::exchange(audioFiles[size_t(t)], -1))) ||
             Fail(AudioPath(t), w);
    }
    CloseAll();
    // The icon and then the clip XML come once the essence is whole, each written aside and renamed
    // into place: a render killed before leaves no XML that claims frames its files lack, and the
    // XML says the length the clip ended with, a chunk that stopped early included.
    std::string reason;
    if (ok && !m_iconBytes.empty()) {
        ok = p2::WriteNewClipFile(m_paths.icon, m_iconBytes.data(), m_iconBytes.size(), &reason) ||
             Fail(m_paths.icon, reason);
        if (ok)
            m_created.push_back(m_paths.icon);
    }
    if (ok)
        ok = WriteClipXml(reason) || Fail(m_paths.xml, reason);
    // LASTCLIP.TXT names only a clip that is whole.
    if (ok && m_card && m_card->WriteLastClip(Narrow(clipId), m_clipNumber + 1, &reason) != p2::P2Error::None)
        ok = Fail(winapi::JoinPath(m_card->Root(), "LASTCLIP.TXT"), reason);
    // A clip that could not be finished (a write failed: a full disk, a file-size limit, a
    // LASTCLIP.TXT that cannot be made) is no clip: none of its files stay, and LASTCLIP.TXT still
    // names the clip before it.
    if (!ok) {
        DiscardAfterFailure();
        return false;
    }
    m_whole = true;
    if (m_card)
        m_card->Unlock();
    return true;
}

void CExportMxf::SetMetadata(const TCHAR* name, const TCHAR* value) {
    if (name != nullptr)
        clipXml.SetValue(name, value);
}

int CExportMxf::CopyIcon(const TCHAR* file) {
    return CopyOnto(file, m_paths.icon) ? 1 : 0;
}

int CExportMxf::CopyProxy(const TCHAR* file, const TCHAR* extension) {
    if (clipId.IsEmpty() || extension == nullptr)
        return 0;
    const std::string ext = winapi::ToUtf8(extension);
    // The extension names a kind of file, never a place.
    if (ext.find_first_of("/\\:") != std::string::npos)
        return 0;
    const std::string target =
        winapi::JoinPath(m_card ? m_card->Folder("PROXY") : std::string(), Narrow(clipId) + ext);
    return CopyOnto(file, target) ? 1 : 0;
}

bool CExportMxf::WriteIcon(const uint8_t* frame, uint32_t bytes, int iconFormat) {
    if (m_paths.icon.empty() || frame == nullptr)
        return false;
    // Without its icon the clip would lack one of its files: the chunk fails as for any write. The
    // icon is written with the clip XML, once the essence is whole (Finish).
    if (!p2::ExportIconBytes(frame, bytes, iconFormat, m_iconBytes, pictureWidth))
        return Fail(m_paths.icon);
    return true;
}

void CExportMxf::SetFrameCount(int64_t count, uint32_t bytes) {
    frameCount = count;
    if (format > 0 && count > 0)
        cards.Initialize(format, count, bytes);
}

void CExportMxf::SetFormat(int value, uint32_t bytes) {
    format = value;
    if (value > 0 && frameCount > 0)
        cards.Initialize(value, frameCount, bytes);
}

// The P2 export's clip target: a virtual P2 card beside the host's output file (D:\out\render.mxf
// gets the card D:\out\render\), one clip on it per render chunk: the video MXF, one sound MXF a
// channel, the clip XML and the icon, then the card's LASTCLIP.TXT.
//
// Nothing already there is touched: the clip id is one of which no file exists on the card, every
// file is made new, and the card is locked from Start to Finish so two renders never write one card.
// The MXF files stay marked unfinished until their footers are down, and the icon and the clip XML
// are made only after them (aside and renamed), so a render killed on the way leaves no clip XML for
// essence that is not whole; a chunk that stops early still ends as a whole clip of the frames it
// wrote.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Card.h"
#include "ExportClipXml.h"
#include "ExportBase.h"
#include "MxfClip.h"
#include "MxfWriter.h"
#include "ORVString.h"
#include "VelFilePath.h"

// Where the export's chance and time come from: the UMID's random bytes, the clip XML's dates and
// the MXF writers' instance UIDs and time stamps. Empty members are the host's own (the system's
// random source, MxfWriter::MakeRandomBytes; the system clock). Tests pin them.
struct ExportSources {
    std::function<int()> random;      // 0-32767
    std::function<MxfDateTime()> now; // UTC
    MxfWriterSources writers;
};

// The card of one export and the room it has.
class CP2Cards {
public:
    virtual ~CP2Cards();
    // The card root from the output path (its folder plus a folder named as the file without its
    // extension, ending in a separator) and the free space of the path's drive.
    void SetDestination(const ORVString& outputPath);
    // The video's size from the frame count and bytes; both must be positive.
    void Initialize(int format, int64_t frameCount, uint32_t frameBytes);

    uint64_t freeSpaceMB = 0;
    uint64_t clipSizeMB = 0; // the video alone, as Initialize reckons it
    ORVString cardFolder;
    ORVString destination;
    uint64_t videoBytes = 0;
};

class CExportMxf : public CExportBase {
public:
    static constexpr int MaxAudioFiles = 8;

    explicit CExportMxf(const TCHAR* outputPath, ExportSources sources = {});
    // A chunk that did not finish whole (it failed, or was left before Finish) leaves none of its
    // files: they are closed and removed, and the card is let go.
    ~CExportMxf() override;

    int Start(ORVString& message, int audioChannels, bool widescreen) override;
    // Ends the clip at the frames written: MXF footers, then the icon and the clip XML, then
    // LASTCLIP.TXT. False when any step fails (Failure() says which file; the clip's files are then
    // gone) and for a clip of no frame, which is no clip (its files gone, Failure() empty).
    bool Finish() override;
    // Closes and removes every file this chunk made and lets the card go. Answers what could not be
    // removed ("Could not remove <path> (<reason>)", a line each); empty when every file went.
    std::u16string Discard();
    bool WriteAudio(uint8_t* data, uint32_t bytes, int channel) override;
    bool WriteVideo(uint8_t* data, uint32_t bytes) override;
    bool WriteHeaders(int64_t frames, int rateDenominator, int rateNumerator, bool widescreen,
                      int audioChannels) override;
    void SetMetadata(const TCHAR* name, const TCHAR* value) override;
    int CopyIcon(const TCHAR* file) override;
    int CopyProxy(const TCHAR* file, const TCHAR* extension) override;
    bool WriteIcon(const uint8_t* frame, uint32_t bytes, int format) override;
    void SetFrameCount(int64_t count, uint32_t frameBytes) override;
    void SetFormat(int format, uint32_t frameBytes) override;

    // Why the last write, footer or Finish failed ("Could not write ..."); empty when none did.
    const ORVString& Failure() const { return m_failure; }
    int64_t FramesWritten() const { return m_framesWritten; }
    // The native path of the clip's video file (empty before Start made it).
    const std::string& VideoPath() const { return m_paths.video; }
    const p2::ClipPaths& Paths() const { return m_paths; }
    // Whether Finish left the clip whole: footers down, files closed, its XML saying its length.
    bool Whole() const { return m_whole; }
    std::string CardRoot() const;

    ORVString clipId;
    VelFilePath videoFolder, audioFolder, clipPath, iconPath, proxyFolder, voiceFolder;
    int32_t videoFile = -1;
    std::array<int32_t, MaxAudioFiles> audioFiles;
    MxfWriter videoWriter;
    std::array<MxfWriter, MaxAudioFiles> audioWriters;
    CP2Cards cards;
    ORVString outputName;
    // The frame of the whole render this chunk's clip starts at (its sound is counted from there).
    int64_t firstRenderFrame = 0;
    CMxfClip clipXml;

private:
    bool CreateFolders();
    int OpenClipFiles(int audioChannels, bool widescreen);
    // The clip XML's fields and the source clip's metadata, kept for WriteClipXml.
    bool PrepareClipXml(const std::string& sourceXml, int audioChannels, bool widescreen);
    // The clip XML for the frames the clip ended with, made new; reason receives the system's words
    // when it cannot be written.
    bool WriteClipXml(std::string& reason);
    // Makes a clip file new; -1 (after telling the user) when it cannot.
    int CreateOutputFile(const std::string& path);
    // Keeps the first failure: "Could not write <path>", with the system's reason behind it when
    // there is one ("Could not write <path> (No space left on device)").
    bool Fail(const std::string& path, const std::string& reason = {});
    // The same for a failure of writer's file, with the reason the writer kept.
    bool Fail(const std::string& path, const MxfWriter& writer);
    std::string AudioPath(int channel) const;
    void CloseAll();
    // Discard after a failure: what could not be removed is added to Failure().
    void DiscardAfterFailure();

    int Random() const;
    MxfDateTime Now() const;

    ExportSources m_sources;
    int m_clipNumber = 1;
    std::optional<p2::Card> m_card;
    p2::ClipPaths m_paths;
    int64_t m_framesWritten = 0;
    int64_t m_headerFrames = 0; // the clip's length as its headers announce it
    // What the clip XML is written from once the clip is whole, and the icon's bytes.
    p2::ExportClipFields m_xmlFields;
    std::vector<uint8_t> m_iconBytes;
    std::unique_ptr<p2::SourceClipXml> m_xmlSource;
    ORVString m_failure;
    // The files this chunk made (each made new by it), removed again unless the clip ends whole.
    std::vector<std::string> m_created;
    bool m_whole = false; // the clip's footers are down and its XML says its length
};

// The first id "%04d%c%c" of the clip number, letters AA, AB, ... ZY (ZZ is never used), of which no
// file is on the card; empty when all are taken.
std::string MakeUniqueClipId(const p2::Card& card, int clipNumber);
// A path as the host names it ("D:\out\render.mxf", through the drive table, or a native one) as
// this system's path.
std::string NativePath(const ORVString& path);

// The basic UMID of an export clip, before Start draws its random bytes.
std::array<uint8_t, 32> ExportUmidTemplate();
// A source clip's StartTimecode text as a start: hh:mm:ss:ff (or ; before the frames), two digits
// each, a time of day and a frame below base. False for anything else.
bool ParseStartTimecode(const std::string& text, int base, int& h, int& m, int& s, int& f);

// The clip target of the P2 export: what one render chunk writes its clip through. CExportMxf is its
// one implementation; the export's road fills most fields directly once its plan is made and calls
// only Start, Finish, WriteVideo, WriteHeaders, SetRateNumerator, SetTimecode and SetTimecodeText
// through the table. The virtual functions are declared in the order of the table the road and the
// host side know.
#pragma once

#include <array>
#include <cstdint>

#include "BGinfo.h"
#include "DifSequence.h"
#include "ORVString.h"

class CExportBase {
public:
    CExportBase() = default;
    CExportBase(const CExportBase&) = delete;
    CExportBase& operator=(const CExportBase&) = delete;

    virtual ~CExportBase();
    // 1 when the clip's files are made, 0 with message set (or left empty when a box told the user).
    virtual int Start(ORVString& message, int audioChannels, bool widescreen) = 0;
    virtual bool Finish() = 0;
    virtual bool WriteAudio(uint8_t* data, uint32_t length, int channel) = 0;
    // The frame may be rewritten in place (its DIF structure and timecode) before it is written.
    virtual bool WriteVideo(uint8_t* data, uint32_t length) = 0;
    virtual bool WriteHeaders(int64_t frameCount, int rateDenominator, int rateNumerator, bool widescreen,
                              int audioChannels) = 0;
    virtual void SetMetadata(const TCHAR* name, const TCHAR* value);
    virtual int CopyIcon(const TCHAR* file);
    virtual int CopyProxy(const TCHAR* file, const TCHAR* name);
    // frame: the host's picture of 32 bits per pixel.
    virtual bool WriteIcon(const uint8_t* frame, uint32_t bytes, int format) = 0;
    // frameBytes is for a target that reckons its room from the count; the base keeps the count only.
    virtual void SetFrameCount(int64_t count, uint32_t frameBytes);
    virtual void SetLength(int64_t value);
    virtual void SetRateNumerator(int n);
    virtual void SetFormat(int format, uint32_t frameBytes);
    virtual void SetClipFlag(int flag);
    virtual void SetRateDenominator(int d);
    virtual void SetSpeed(double x);
    // Formats the text from h, m, s and f when h is not negative; always keeps the start frame, base
    // and drop flag. Answers the drop flag.
    virtual int SetTimecode(int h, int m, int s, int f, int32_t startFrame, int timecodeBase, int dropFrame);
    virtual void SetFrameRate(int n);
    virtual void SetDropFrame(int flag);
    virtual void SetAuxValue(int n);
    virtual void SetRoundedRate(int n);
    // Copies up to 11 characters into timecodeText; answers 0.
    virtual int SetTimecodeText(const TCHAR* text);

    // Stores the path the clip goes beside (the host's output file) and sets the starting values.
    void SetPath(const TCHAR* outputPath);
    // The start timecode from a frame number a at b frames a second, in timecode base c, drop flag d:
    // text, start frame and the DIF timecode of the first frame.
    void SetTimecodeFromFrames(int64_t a, int b, int c, int d);

    ORVString path;
    const TCHAR* pulldownText = nullptr;
    int32_t clipFlag = 0;
    uint32_t frameBytes = 0;
    uint32_t nextFrameBytes = 0;
    int32_t format = 0;
    int32_t height = 0;
    int32_t displayWidth = 0;
    int32_t pictureWidth = 0; // the host's pictures' width (the display or the coded width); 0 unknown
    int32_t rateNumerator = 0;
    int32_t rateDenominator = 1;
    TCHAR timecodeText[12] = {};
    int32_t startFrame = 0;
    int32_t timecodeBase = 0;
    int32_t dropFrame = 0;
    double speed = 1.0;
    int32_t frameRate = 0;
    int32_t auxValue = 0;
    int32_t roundedRate = 0;
    std::array<uint8_t, 32> umid{};
    uint32_t binaryGroup = 0;
    int64_t frameCount = 0;
    int64_t length = 0;
    int32_t error = 0; // 1: no room on the disk
    // The DIF timecode the clip's first frame carries.
    DifTimecodeState difTimecode{};
    // The binary-group and AVC-Intra timecode stamping of this clip's frames: each export keeps its
    // own running timecode, so two exports at once stamp what each would alone.
    BGinfo stamping;
};

// Error values of CExportBase::error.
constexpr int32_t ExportErrorNoRoom = 1;

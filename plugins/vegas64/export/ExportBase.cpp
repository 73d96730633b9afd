/*
 * Default bodies for the clip target. Most setters only store their value in the matching public
 * field. The icon and proxy copies answer 1 without copying anything. SetTimecode formats the
 * start text, and SetTimecodeFromFrames turns a frame number into that text, a start frame and the
 * DIF timecode.
 */
#include "ExportBase.h"

#include <cstdio>

#include "MxfWriter.h"
#include "OrvLog.h"

CExportBase::~CExportBase() = default;

void CExportBase::SetMetadata(const TCHAR*, const TCHAR*) {}

int CExportBase::CopyIcon(const TCHAR*) {
    return 1;
}

int CExportBase::CopyProxy(const TCHAR*, const TCHAR*) {
    return 1;
}

void CExportBase::SetFrameCount(int64_t count, uint32_t) {
    frameCount = count;
}

void CExportBase::SetLength(int64_t value) {
    length = value;
}

void CExportBase::SetRateNumerator(int n) {
    rateNumerator = n;
}

void CExportBase::SetFormat(int value, uint32_t) {
    format = value;
}

void CExportBase::SetClipFlag(int flag) {
    clipFlag = flag;
}

void CExportBase::SetRateDenominator(int d) {
    rateDenominator = d;
}

void CExportBase::SetSpeed(double x) {
    speed = x;
}

int CExportBase::SetTimecode(int h, int m, int s, int f, int32_t start, int base, int drop) {
    if (h >= 0) {
        char text[32];
        // For example, 1, 2, 3, 4 gives "01:02:03:04", which is 11 characters. A value of three
        // digits makes longer text, and the copy below cuts it at 11.
        std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", h, m, s, f);
        // The text is ASCII; the field holds 11 characters and its terminator.
        size_t i = 0;
        for (; i + 1 < std::size(timecodeText) && text[i] != '\0'; ++i)
            timecodeText[i] = TCHAR(text[i]);
        timecodeText[i] = 0;
    }
    startFrame = start;
    timecodeBase = base;
    dropFrame = drop;
    return drop;
}

void CExportBase::SetFrameRate(int n) {
    frameRate = n;
}

void CExportBase::SetDropFrame(int flag) {
    dropFrame = flag;
}

void CExportBase::SetAuxValue(int n) {
    auxValue = n;
}

void CExportBase::SetRoundedRate(int n) {
    roundedRate = n;
}

int CExportBase::SetTimecodeText(const TCHAR* text) {
    size_t i = 0;
    for (; text != nullptr && i + 1 < std::size(timecodeText) && text[i] != 0; ++i)
        timecodeText[i] = text[i];
    timecodeText[i] = 0;
    return 0;
}

void CExportBase::SetPath(const TCHAR* outputPath) {
    const bool given = outputPath != nullptr && outputPath[0] != 0;
    ORVAssert(given, "CExportBase::SetPath");
    if (given)
        path = outputPath;
    // This runs whether or not a path was given, so the rate always starts at 24.
    SetRateNumerator(24);
}

void CExportBase::SetTimecodeFromFrames(int64_t a, int b, int c, int d) {
    if (b <= 0 || c <= 0 || a < 0)
        return; // no rate to count in
    auto split = [b](int64_t frames, int& h, int& m, int& s) {
        const int64_t seconds = frames / b;
        h = int(seconds / 3600 % 24);
        m = int(seconds / 60 % 60);
        s = int(seconds % 60);
    };
    int h = 0, m = 0, s = 0;
    split(a, h, m, s);
    int e = int(a % b);
    // When the rate and the base are the same, the text is left as it was and the start frame is a
    // itself. For example, a=90 at b=c=30 starts at frame 90.
    if (b == c) {
        SetTimecode(-1, -1, -1, -1, int32_t(a), c, d);
    } else if (d == 0 || (c != 24 && c != 25)) {
        // For example, a=125 at b=50 with c=25 gives 2 seconds, e=25*25/50=12 and start frame 62.
        e = c * e / b;
        SetTimecode(h, m, s, e, int32_t(a * c / b), c, d);
    } else {
        // A drop-frame count at a 24 or 25 base: the frames are taken at 1000/1001 of the rate.
        const int64_t dropped = (a * 1001 + 1000) / 1000;
        split(dropped, h, m, s);
        e = int(c * (dropped % b) / b);
        SetTimecode(h, m, s, e, int32_t(c * dropped / b), c, 0);
        d = 0;
    }
    difTimecode = MakeDifTimecode(h, m, s, e, d != 0);
}

#include "MxfPlugin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "CompressedFrameBuffer.h"
#include "FormatProfile.h"
#include "OrvChar.h"
#include "OrvLog.h"
#include "PassThroughCache.h"
#include "PooledFile.h"
#include "QuenlithCodec.h"
#include "RegistryValues.h"
#include "ReportPluginError.h"

namespace {

void ReportOnce(const char* text) {
    const OrvText wide = OrvFromUtf8(text);
    ReportPluginError(wide.c_str(), u"", true);
}

} // namespace

ClipReadSettings ReadClipSettings() {
    ClipReadSettings settings;
    settings.useProxy = RegReadInt(_T("UseProxy")) != 0;
    settings.blocky = RegReadInt(_T("Blocky")) != 0;
    settings.proxyMark = RegReadInt(_T("ProxyMarkFrame")) != 0;
    settings.noRecompress = RegReadInt(_T("NoRecompress")) != 0;
    settings.slateFlag = RegReadInt(_T("SlateFlag"));
    settings.audioTracks = RegReadInt(_T("AudioTracks"));
    settings.native = RegReadInt(_T("Native"));
    settings.codec = QuenlithCodec::ReadSettings();
    return settings;
}

bool MxfPlugin::Open(const TCHAR* path, DWORD flags) {
    m_refusal = ClipRefusal::None;
    m_hostFrameCount = 0;
    m_hostFrameRate = 0.0;
    m_duration = 0;
    m_pulldown = PulldownNone;
    m_pulldownApplied = false;
    if (Parse(path, flags) == ParseFailed)
        return false;
    // A proxy still being written has no header yet: nothing is read from it, nor reckoned.
    if (!IsHeaderComplete())
        return true;
    // The host's times are reckoned from the rate and the frame count in 64-bit units of 100 ns: a
    // clip the gate refuses is closed before anything is reckoned from it.
    m_refusal = CheckVideoClip(*this);
    if (m_refusal != ClipRefusal::None) {
        Close();
        return false;
    }
    m_hostFrameCount = GetDuration();
    m_hostFrameRate = GetFrameRate();
    m_duration = int64_t(double(m_hostFrameCount) / m_hostFrameRate * 10000000.0);
    return true;
}

std::string MxfPlugin::OpenFailureReason() const {
    return m_refusal != ClipRefusal::None ? ClipRefusalText(m_refusal) : GetParseReason();
}

void MxfPlugin::CloseFiles() {
    Close();
}

void MxfPlugin::ApplyClipPulldown() {
    // A clip opened again must not have its rate reduced twice.
    if (m_pulldownApplied)
        return;
    m_pulldownApplied = true;
    const ORVString pulldown = GetClipValue(_T("Pulldown"));
    const OrvText text = pulldown.GetText();
    m_pulldown = text == _T("2:3")       ? Pulldown23
                 : text == _T("2:3:3:2") ? Pulldown2332
                 : text == _T("2:2")     ? Pulldown22
                                         : 0;
    if (m_pulldown == PulldownNone)
        return;
    const int height = GetHeight();
    auto scale = [this](double factor) {
        m_hostFrameRate *= factor;
        m_hostFrameCount = int64_t(double(m_hostFrameCount) * factor);
    };
    auto rate = [this] { return int(m_hostFrameRate + 0.1); };
    if (rate() == 60 && height == 720) {
        if (m_pulldown == Pulldown23)
            scale(0.4);
        else if (m_pulldown == Pulldown22)
            scale(0.5);
    }
    if (rate() == 50 && height == 720 && m_pulldown == Pulldown22)
        scale(0.5);
    if (rate() == 30 && height == 1080 && m_pulldown == Pulldown2332)
        scale(0.8);
    if (rate() == 30 && height == 480 && m_pulldown == Pulldown2332)
        scale(0.8);
    // The product drops the pictures of a last pulldown group the clip ends in (36 frames of 2:3:3:2
    // hold 29 pictures, not 28): every picture whose stored frame is in the clip counts.
    const int64_t stored = GetDuration();
    if (m_hostFrameCount < stored && MapFrameIndex(4) != 4)
        while (MapFrameIndex(m_hostFrameCount) < stored)
            ++m_hostFrameCount;
}

int64_t MxfPlugin::MapFrameIndex(int64_t n) const {
    if (m_framesMappedAs)
        return m_framesMappedAs->MapFrameIndex(n);
    const int code = GetFormat();
    auto among = [code](std::initializer_list<int> codes) {
        for (int c : codes)
            if (c == code)
                return true;
        return false;
    };
    if (n < 0)
        return n;
    if (m_pulldown == Pulldown2332 && among({1, 5, 8, 10, 32, 38})) {
        const int64_t r = n % 4, q = n / 4;
        return 5 * q + r + (r >= 2 ? 1 : 0);
    }
    if (m_pulldown == Pulldown23 && among({2, 36, 42}))
        return 5 * (n / 2) + (n % 2 != 0 ? 2 : 0);
    if (m_pulldown == Pulldown22 && among({2, 4, 36, 37, 42, 43}))
        return 2 * n;
    return n;
}

bool MxfPlugin::HasOffsetInShot() {
    const ORVString value = GetClipValue(_T("OffsetInShot"));
    if (value.IsEmpty())
        return false;
    const std::string narrow(value.GetText(), value.GetText() + value.GetLength());
    return std::atoi(narrow.c_str()) > 0;
}

int MxfPlugin::GetFieldOrder() const {
    const int code = GetFormat();
    switch (code) {
    case 1:
    case 5:
    case 8:
    case 10:
    case 32:
    case 38: // clang-format off
        // clang-format on
        if (m_pulldown == Pulldown2332 || m_pulldown == Pulldown22 || int(GetFrameRate() + 0.5f) == 24)
            return 0;
        return (code == 1 || code == 32 || code == 38) ? 1 : 2;
    case 2:
    case 4:
    case 34:
    case 35:
    case 36:
    case 37:
    case 40:
    case 41:
    case 42:
    case 43: // clang-format off
        // clang-format on
        return 0;
    default:
        if (m_pulldown == Pulldown22)
            return 0;
        return (code < 5 || code > 10) ? 1 : 2;
    }
}

double MxfPlugin::GetPixelAspect() const {
    const int code = GetFormat();
    const double stored = CMxfFile::GetPixelAspect();
    if (code >= 5 && code <= 10)
        return GetAspectRatio() > 1.5f ? stored : stored * 0.75;
    if (IsAvcIntraCode(code))
        return stored;
    return m_settings.native != 0 ? stored : 1.0;
}

bool MxfPlugin::FramePlace(int64_t stored, int64_t* offset, DWORD* length) const {
    if (stored < 0 || stored >= GetDuration())
        return false;
    const int64_t base = GetVideoEssenceOffset();
    if (IsAvcIntraCode(GetFormat())) {
        *length = stored == 0 ? GetFrameSize() : GetNextFrameSize();
        *offset =
            stored == 0 ? base : base + int64_t(GetFrameSize()) + (stored - 1) * int64_t(GetNextFrameSize());
    } else {
        *length = GetFrameSize();
        *offset = base + stored * int64_t(GetFrameSize());
    }
    return *length > 0 && *length <= CompressedFrameBytes;
}

bool MxfPlugin::DecodeFrame(int64_t hostFrame, const DecodeTarget& target, PooledFile* file, int divisor,
                            bool tenBit) {
    const uint8_t* compressed = CompressedFrameBuffer();
    if (!compressed) {
        ReportOnce("Could not allocate memory for compressed data");
        return false;
    }
    const int code = GetFormat();
    if (hostFrame < 0 || hostFrame >= GetDuration() || !file)
        return false;
    if (!target.data) {
        char text[96];
        std::snprintf(text, sizeof text, "pData %ld compData %ld", long(0),
                      long(reinterpret_cast<intptr_t>(compressed)));
        ReportOnce(text);
        return false;
    }
    if (IsAvcIntraCode(code) && !QuenlithCodec::PrimeAvcIntra(*this, file, target, tenBit))
        return false;
    // The mapping may land past the essence of a clip whose XML claims a pulldown it does not have.
    int64_t offset = 0;
    DWORD length = 0;
    if (!FramePlace(MapFrameIndex(hostFrame), &offset, &length))
        return false;
    // Only the first two frames can be the slate: the clip XML is asked for them alone.
    if (hostFrame <= 1 && divisor <= 4 && !tenBit && !HasOffsetInShot()) {
        const int slate = m_settings.slateFlag;
        if ((hostFrame == 0 && slate == 1) || (hostFrame == 1 && slate == 2))
            return DrawMetadataSlate(target.data, target.width, target.height, target.bitCount, divisor);
    }
    file->SetPosition(offset);
    DWORD delivered = 0;
    if (IsAvcIntraCode(code)) {
        // (The AVC-Intra decoder reads its frames from the compressed-frame buffer.)
        if (file->Read(length, &delivered) != 1 || delivered != length)
            return false;
    } else {
        // A DIF frame that lies whole in one block of the pool is decoded where it lies, the
        // block held until the decode is done.
        const uint8_t* view = nullptr;
        if (file->ReadInPlace(length, &delivered, &view) != 1 || delivered != length || !view)
            return false;
        compressed = view;
    }
    struct ViewRelease {
        PooledFile* file;
        ~ViewRelease() { file->ReleaseView(); }
    } release{file};
    if (!IsAvcIntraCode(code) && (compressed[0] != 0x1F || compressed[2] != 0)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Bad compressed block? width = %d, height = %d, data = %02X, %02X, ixFrame = %d",
                      GetWidth(), GetHeight(), compressed[0], compressed[2], int(hostFrame));
        ReportOnce(text);
        return false;
    }
    if (!QuenlithCodec::DecodeFrame(compressed, length, GetHeight(), GetCodedWidth(), code, target, tenBit,
                                    hostFrame, m_settings.codec))
        return false;
    // Kept so that an export can write a frame the host passed through unchanged as it was read. The
    // AVC-Intra clip's first frame is left out. The picture's own size is what the cache keeps: at a
    // reduced scale it is no picture the host renders. A picture the settings drew on (rotated,
    // marked, framed, timecode burnt in) is not what the frame decodes to, so it is not kept.
    const QuenlithCodec::Settings& codec = m_settings.codec;
    const bool drawnOn =
        codec.rotate || codec.markFrame || codec.yuvMarkMode || codec.burnTimecode || codec.burnFilename;
    if (m_settings.noRecompress && !drawnOn && !(IsAvcIntraCode(code) && hostFrame <= 0))
        StorePassThroughFrame(target.data, compressed, length, code, target.height, target.width,
                              target.bitCount, PassThroughClip{GetFrameSize(), GetNextFrameSize()});
    return true;
}

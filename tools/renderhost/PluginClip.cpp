#include "PluginClip.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <new>

#include "OrvChar.h"
#include "RawFrames.h"

namespace renderhost {

namespace {

// Whether the file's first 64 KiB (an MXF file's run-in at most) hold the start of an MXF key. A file
// that does not is no MXF file whatever its name, and is not handed to the plug-in, whose read class
// would first speak of its tray program.
bool HoldsMxfKey(const std::string& path) {
    static constexpr char Key[] = {0x06, 0x0E, 0x2B, 0x34};
    const std::string start = FileStart(path, 65536);
    return std::search(start.begin(), start.end(), std::begin(Key), std::end(Key)) != start.end();
}

} // namespace

PluginClip::~PluginClip() {
    for (IUnknown* object : {static_cast<IUnknown*>(m_audio), static_cast<IUnknown*>(m_video),
                             static_cast<IUnknown*>(m_file), static_cast<IUnknown*>(m_readClass)})
        if (object)
            object->Release();
}

bool PluginClip::Open(PluginModule& module, REFCLSID plugin, const std::string& path, std::string& why) {
    const size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension != "mxf" || !HoldsMxfKey(path))
        return false;
    m_readClass = static_cast<ISfReadFileClass*>(module.Create(plugin, IID_ISfReadFileClass));
    const OrvText wide = OrvFromUtf8(path);
    if (!m_readClass || m_readClass->RecognizesFile(wide.c_str()) != S_OK)
        return false;
    void* stream = nullptr;
    if (m_readClass->CreateAndOpen(wide.c_str(), 1, &m_file) != S_OK || !m_file ||
        m_file->GetStream(&stream, 2, 0) != S_OK || !stream) {
        why = "the plug-in cannot open its pictures";
        return true;
    }
    m_video = static_cast<ISfReadVideoStream*>(stream);
    SfFormatRecord format{};
    format.size = SfFormatRecordBytes;
    m_video->GetFormat(&format);
    m_header = format.video.header;
    if (m_header.biBitCount != 24 || m_header.biWidth <= 0 || m_header.biHeight <= 0) {
        why = "the plug-in gives its pictures in 10-bit YUV (Yuv10BitMode), which this program does not "
              "hand on";
        return true;
    }
    LONGLONG frames = 0;
    m_video->GetFrameCount(&frames);
    // The stream's own count is the card's frames; the editor's timeline takes the clip's length
    // from the file's stream format: the pictures the stream reads, the pulldown taken out.
    frames = HostFrameCount(frames);
    m_format.width = m_header.biWidth;
    m_format.height = m_header.biHeight;
    m_format.frameRate = format.video.frameRate;
    m_format.fieldOrder = format.video.fieldOrder;
    m_format.pixelAspect = format.video.pixelAspect > 0 ? format.video.pixelAspect : 1.0;
    m_format.frames = frames;
    m_rowBytes = (size_t(m_header.biWidth) * 3 + 3) / 4 * 4;
    stream = nullptr;
    if (m_file->GetStream(&stream, 1, 1) == S_OK && stream)
        m_audio = static_cast<ISfReadAudioStream*>(stream);
    m_ready = true;
    return true;
}

bool PluginClip::Picture(int64_t index, uint8_t* out, size_t bytes) {
    const size_t width = size_t(m_format.width), height = size_t(m_format.height);
    const size_t outWidth = m_outWidth > 0 ? size_t(m_outWidth) : width;
    if (bytes < outWidth * height * 4)
        return false;
    try {
        m_picture.resize(m_rowBytes * height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    SfMemoryToken token{m_picture.data(), m_picture.size(), m_picture.size(), DWORD(getpid()), 0};
    const SfFrameRequest request{sizeof(SfFrameRequest), 0, 1.0};
    SfFrameRecord record{};
    LONG delivered = 0;
    if (m_video->ReadFrame(index, &request, &token, &record, &delivered) != S_OK ||
        size_t(delivered) < m_rowBytes * height)
        return false;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* from = m_picture.data() + y * m_rowBytes;
        uint8_t* to = out + y * outWidth * 4;
        if (outWidth == width) {
            for (size_t x = 0; x < width; ++x) {
                to[4 * x] = from[3 * x];
                to[4 * x + 1] = from[3 * x + 1];
                to[4 * x + 2] = from[3 * x + 2];
                to[4 * x + 3] = 0xFF;
            }
            continue;
        }
        // Linear between the two nearest stored pixels, centres matched.
        for (size_t x = 0; x < outWidth; ++x) {
            const double at = std::clamp((double(x) + 0.5) * double(width) / double(outWidth) - 0.5, 0.0,
                                         double(width - 1));
            const size_t left = std::min(size_t(at), width - 1), right = std::min(left + 1, width - 1);
            const double share = at - double(left);
            for (size_t c = 0; c < 3; ++c)
                to[4 * x + c] = uint8_t(std::lround(double(from[3 * left + c]) * (1.0 - share) +
                                                    double(from[3 * right + c]) * share));
            to[4 * x + 3] = 0xFF;
        }
    }
    return true;
}

int64_t PluginClip::Sound(int64_t first, int16_t* out, int64_t count) {
    if (!m_audio)
        return 0;
    SfMemoryToken token{out, uint64_t(count) * 4, uint64_t(count) * 4, DWORD(getpid()), 0};
    LONGLONG delivered = 0;
    m_audio->ReadAudio(first, &token, count, &delivered);
    return std::clamp<int64_t>(delivered, 0, count);
}

// The picture count of the file's stream format record, when the file gives one; else stored.
int64_t PluginClip::HostFrameCount(int64_t stored) const {
    SfFormatRecord record{};
    record.size = SfFormatRecordBytes;
    if (m_file->GetStreamFormats(&record, 0, 1) == S_OK && record.kind == 2 && record.count > 0)
        return record.count;
    return stored;
}

} // namespace renderhost

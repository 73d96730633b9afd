// A P2 clip read through the plug-in's own read class, as the editor reads it onto its timeline:
// its pictures (24-bit, bottom-up) widened to the 32-bit frames the host renders, and its first
// sound pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "HostStreams.h"
#include "PluginModule.h"
#include "hostsdk/SfInterfaces.h"

namespace renderhost {

class PluginClip {
public:
    PluginClip() = default;
    PluginClip(const PluginClip&) = delete;
    PluginClip& operator=(const PluginClip&) = delete;
    ~PluginClip();

    // Whether the file is an MXF file the read class of the module's plug-in (its class id plugin)
    // takes; why says what stops a file it takes from being read.
    bool Open(PluginModule& module, REFCLSID plugin, const std::string& path, std::string& why);
    bool Ready() const { return m_ready; }
    const VideoFormat& Format() const { return m_format; }
    // The width the pictures are handed on at: the clip's own, or wider (each row stretched).
    void SetOutputWidth(int width) { m_outWidth = width; }

    // Picture index as BGRA rows, bottom row first, at the output width; false when the plug-in
    // cannot read it or out is too small.
    bool Picture(int64_t index, uint8_t* out, size_t bytes);
    // Up to count stereo samples from sample first; how many it gave.
    int64_t Sound(int64_t first, int16_t* out, int64_t count);

private:
    int64_t HostFrameCount(int64_t stored) const;

    ISfReadFileClass* m_readClass = nullptr;
    ISfReadFile* m_file = nullptr;
    ISfReadVideoStream* m_video = nullptr;
    ISfReadAudioStream* m_audio = nullptr;
    BITMAPINFOHEADER m_header{};
    VideoFormat m_format;
    size_t m_rowBytes = 0;
    int m_outWidth = 0;
    std::vector<uint8_t> m_picture;
    bool m_ready = false;
};

} // namespace renderhost

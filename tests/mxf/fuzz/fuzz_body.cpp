#include "fuzz_body.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "MxfClip.h"
#include "MxfFile.h"

namespace mxffuzz {

int RunMxfFile(const uint8_t* data, size_t size) {
    // The reader wants a path: an anonymous in-memory file named through /proc keeps the run off the disk.
    int fd = memfd_create("mxffuzz", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t written = 0;
    while (written < size) {
        ssize_t n = write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int result;
    {
        CMxfFile file;
        result = file.Parse(OrvFromUtf8(path).c_str(), 1);
        if (result == CMxfFile::ParseVideo) {
            // No frame can be larger than the file that holds it.
            std::vector<BYTE> frame(size + 1);
            for (int64_t n : {int64_t(0), int64_t(1), int64_t(2), file.GetDuration() - 1, file.GetDuration()})
                file.ReadFrame(frame.data(), n, static_cast<DWORD>(frame.size()));
        } else if (result == CMxfFile::ParseAudio) {
            // The walk's handle sits in slot 0: read it as the converter's left channel.
            std::vector<BYTE> audio(4096);
            while (file.GetMxfAudioL(audio.data(), static_cast<DWORD>(audio.size())) > 0) {
            }
        }
    }
    close(fd);
    return result;
}

int RunMxfClip(const uint8_t* data, size_t size) {
    CMxfClip clip;
    bool loaded = clip.LoadBuffer(reinterpret_cast<const char*>(data), size);
    clip.GetValue(_T("UserClipName"));
    clip.GetValue(_T("ClipName"));
    return loaded ? 1 : 0;
}

} // namespace mxffuzz

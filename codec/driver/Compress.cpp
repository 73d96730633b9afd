#include "Compress.h"

#include <cerrno>
#include <cstring>

#include "CodecInstance.h"
#include "Decompress.h"
#include "DriverState.h"
#include "EssenceReader.h"
#include "QuenlithSettings.h"
#include "winapi/clock.h"
#include "winapi/file.h"
#include "winapi/msgbox.h"

namespace {

bool IsFolder(const std::string& path) {
    return winapi::IsFolder(path.c_str());
}

// Names tried after the first when it is taken: enough for any run started within the same second.
constexpr int SideFileNameAttempts = 1000;

} // namespace

LRESULT CompressQuery(const BITMAPINFOHEADER*, const BITMAPINFOHEADER* output) {
    if (!output)
        return ICERR_OK;
    return output->biCompression == FourCC_QNLT ? ICERR_OK : ICERR_BADFORMAT;
}

LRESULT CompressGetFormat(const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output) {
    if (!output)
        return 40;
    if (!input)
        return ICERR_BADFORMAT;
    *output = *input;
    output->biCompression = FourCC_QNLT;
    output->biBitCount = 24;
    output->biSizeImage = DWORD(CompressedFrameBytes);
    return ICERR_OK;
}

void ShowCompressError(CodecInstance& instance, const std::string& text) {
    if (!instance.showMessage)
        return;
    instance.showMessage = 0;
    MessageBoxA(nullptr, text.c_str(), "Quenlith Apex", MB_OK | MB_SYSTEMMODAL);
}

int CreateSideFile(const std::string& outputFolder, long long seconds, std::string& path) {
    std::string folder = outputFolder;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    folder += "/qnlt";
    if (!IsFolder(folder) && !winapi::MakeFolder(folder.c_str()) && errno != EEXIST)
        return -errno;
    // The time names the file; a name already taken belongs to essence other AVIs may point to.
    for (int attempt = 0; attempt < SideFileNameAttempts; ++attempt) {
        path = folder + "/File" + std::to_string(int32_t(uint32_t(seconds + attempt))) + ".qnlt";
        if (path.size() > 250)
            return -ENAMETOOLONG;
        int fd = CreateQnltFile(path.c_str());
        if (fd != -EEXIST)
            return fd;
    }
    return -EEXIST;
}

LRESULT CompressBegin(CodecInstance& instance) {
    QuenlithSettings& settings = DriverSettings();
    settings.Load();
    instance.sideFile = -1;
    instance.sideFilePath[0] = '\0';
    if (!settings.GetSelfContainedAvi()) {
        std::string folder = settings.GetOutputFolder().GetText();
        if (!IsFolder(folder)) {
            ShowCompressError(instance, "Output folder does not exist - check Quenlith Configuration");
            return ICERR_BADFORMAT;
        }
        std::string path;
        int fd = CreateSideFile(folder, static_cast<long long>(winapi::NowMilliseconds() / 1000), path);
        if (fd >= 0) {
            instance.sideFile = fd;
            std::memcpy(instance.sideFilePath, path.c_str(), path.size() + 1);
        }
    }
    instance.frameCounter = 0;
    instance.lastFrameSize = 0;
    instance.showMessage = 1;
    return ICERR_OK;
}

LRESULT CompressFrame(CodecInstance&, ICCOMPRESS&) {
    // Frames are encoded by the compressor proper, which is not part of this driver build yet.
    return ICERR_BADFORMAT;
}

LRESULT CompressEnd(CodecInstance& instance) {
    std::lock_guard lock(FrameBufferMutex());
    Buffers().fastBuffer.reset();
    if (instance.sideFile >= 0) {
        FinishQnltFile(instance.sideFile, instance.frameCounter, instance.lastFrameSize);
        instance.sideFile = -1;
    }
    return ICERR_OK;
}

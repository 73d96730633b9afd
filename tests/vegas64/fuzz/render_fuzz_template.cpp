// libFuzzer entry: any bytes as a template record the host hands the render class (copied, taken as
// a project, and rendered from), the first bytes also choosing the host picture's size, rate, field
// order and pixel aspect. The export is stood in for by a chunk that pulls each frame and its sound.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "export/HostIterators.h"
#include "HostStreams.h"
#include "export/RenderFile.h"
#include "export/RenderFileClass.h"
#include "winapi/msgbox.h"

namespace {

bool PullChunk(MxfSource& source, const TCHAR*, VideoIterator* video, AudioIterator* audio, CCaller* caller,
               int32_t* counter) {
    static std::vector<uint8_t> picture(ExportInputFrameBytes);
    static std::vector<uint8_t> sound(5 * 1602 * 4 + 100);
    for (int64_t i = 0; i < source.frameCount; ++i) {
        if (!caller->Continue(0, *counter))
            return false;
        uint8_t* buffers[1] = {picture.data()};
        int32_t stride = 0, received = 0;
        video->Next(buffers, nullptr, &stride);
        uint8_t* at = sound.data();
        audio->Next(at, &received, 1602 * 4);
        ++*counter;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The settings come from a store of the run's own; boxes are answered without a word.
    static std::string folder = (std::filesystem::temp_directory_path() / "render-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data())) {
        setenv("QUENLITH_REGISTRY", folder.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }
    winapi::SetMessageBoxSink([](const winapi::MessageBoxRequest&) { return IDOK; });
    SetChunkExport(&PullChunk);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12)
        return 0;
    // The record the host passes: its first field says how long it is, which a host keeps true.
    std::vector<uint8_t> record(data, data + size);
    const uint32_t claimed = uint32_t(size);
    std::memcpy(record.data(), &claimed, 4);

    auto* renderClass = new CRenderFileClass();
    renderClass->AddRef();
    void* out = nullptr;
    if (renderClass->CopyTemplate(&out, record.data(), record.data()) == S_OK)
        CoTaskMemFree(out);
    out = nullptr;
    if (renderClass->GetProjectTemplate(&out, record.data(), 2) == S_OK)
        CoTaskMemFree(out);

    renderhost::VideoFormat format;
    format.width = 1 + data[4] % 64;
    format.height = data[5] % 4 == 0 ? 1080 : data[5] % 4 == 1 ? 576 : 1 + data[5] % 128;
    const double rates[] = {25.0, 50.0, 30000.0 / 1001, 60000.0 / 1001, 0.0, -1.0, 1e300};
    format.frameRate = rates[data[6] % 7];
    format.fieldOrder = data[7] % 3;
    format.pixelAspect = data[8] / 100.0;
    format.frames = data[9] % 4;
    auto* video = renderhost::HostVideoStream::Create(format, [](int64_t, uint8_t* picture, size_t bytes) {
        std::memset(picture, 0x40, bytes);
        return true;
    });
    auto* audio =
        renderhost::HostAudioStream::Create(data[10] * 1000, [](int64_t, int16_t* samples, int64_t count) {
            std::memset(samples, 0, size_t(count) * 4);
            return count / 2;
        });
    audio->ClaimBlockAlign(LONG(int8_t(data[11])));
    ISfReadStream* streams[] = {video, audio};
    ISfRenderFile* file = nullptr;
    renderhost::HostProgress progress;
    if (renderClass->CreateRenderFile(&file, u"/nonexistent/fuzz.mxf", 2, streams, record.data()) == S_OK) {
        LONG count = 0;
        file->GetStreamCount(&count);
        file->Render(&progress);
        file->Release();
    }
    video->Release();
    audio->Release();
    renderClass->Release();
    return 0;
}

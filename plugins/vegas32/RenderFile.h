// One render to the plug-in's target: the output path, the host's streams and the template the
// render was made with. The plug-in writes no MXF here: a render makes an empty file of the name and
// tells the user which tools write P2 clips.
#pragma once

#include <string>

#include "RenderFileClass.h"
#include "hostsdk/ComObject.h"

namespace vegas32 {

// The user's message of every render that asked for sound or pictures.
inline constexpr const char* RenderTargetMessage =
    "Direct MXF file export or P2 Authoring from timeline supported in Vegas 9 or later versions only. "
    "An empty file will be created. Render a Quenlith AVI\r\nand use Cardwright for recording to the camera";

class CFfpExampleRenderFile final : public ComObject<CFfpExampleRenderFile, sf32::ISfRenderFile> {
public:
    // The new render file holds a reference on its class and takes the template (made by its
    // holder's service; may be empty). It starts with one reference, the caller's.
    static CFfpExampleRenderFile* New(CFfpExampleRenderFileClass* renderClass, HeldTemplate& renderTemplate);

    HRESULT GetFileClass(sf32::ISfRenderFileClass** out) override;
    HRESULT ClearFlag() override;
    HRESULT IsFlagClear() override;
    HRESULT SetFlag() override;
    HRESULT SetPath(const char16_t* path) override;
    HRESULT GetPath(char16_t* buffer, LONG length) override;
    HRESULT GetRenderClass(IUnknown** out) override;
    HRESULT GetStreamCount(LONG* count) override;
    HRESULT Reserved11() override;
    HRESULT Reserved12() override;
    HRESULT CopyTemplate(sf32::SfRenderTemplate** out) override;
    HRESULT FreeTemplate(sf32::SfRenderTemplate* target) override;
    HRESULT AttachStream(sf32::ISfReadStream* stream, LONG index) override;
    HRESULT SetProgress(sf32::ISfRenderProgress* progress) override;
    HRESULT Render(sf32::ISfRenderProgress* progress) override;
    HRESULT Value18() override;
    HRESULT Reserved19() override;
    HRESULT Reserved20() override;
    void Destroy() override;

private:
    explicit CFfpExampleRenderFile(CFfpExampleRenderFileClass* renderClass);
    ~CFfpExampleRenderFile();
    friend ComObject;
    HRESULT WriteRenderFile(sf32::ISfRenderProgress* progress);

    CFfpExampleRenderFileClass* m_class;
    std::u16string m_path;
    sf32::ISfReadAudioStream* m_audio = nullptr;
    sf32::ISfReadVideoStream* m_video = nullptr;
    sf32::ISfRenderProgress* m_progress = nullptr;
    HeldTemplate m_template;
    bool m_flag = false;
};

} // namespace vegas32

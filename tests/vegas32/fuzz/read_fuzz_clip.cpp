// libFuzzer entry: any bytes as one file of a P2 clip opened by the 32-bit plug-in's read side. The
// first byte chooses the file: 0 both sound files of the first pair, 1 the video file, 2 the clip
// XML; the rest are its bytes, and the clip's other files are whole. The clip is opened, its sound
// streams' formats taken and their sound read to the end, and every metadata tag asked for.
// Seeds (with ORV_FUZZ_SEEDS): a sound file and a clip XML as the writer and a camera make them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "MxfWriter.h"
#include "ReadFileClass.h"
#include "ReadMeta.h"
#include "fuzz_seeds.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/utf.h"
#include "write_support.h"

namespace {

// The card the runs write into, made once; its registry store private to the run.
// The card's folder is in memory where the system has it: every run writes its files anew.
struct FuzzCard {
    std::string folder = fuzzseeds::RunFolder("vegas32-read-fuzz");
    std::string video, clip, sound[2];
    std::vector<uint8_t> wholeVideo, wholeSound, wholeClip;
    // The file holds its whole version, as the last run left it.
    bool videoWhole = false, clipWhole = false, soundWhole[2] = {false, false};

    FuzzCard() {
        const std::string registry = folder + "/registry";
        std::filesystem::create_directories(registry);
        setenv("QUENLITH_REGISTRY", registry.c_str(), 1);
        const std::string contents = folder + "/CONTENTS";
        for (const char* sub : {"/VIDEO", "/AUDIO", "/CLIP"})
            std::filesystem::create_directories(contents + sub);
        video = contents + "/VIDEO/0001AB.MXF";
        clip = contents + "/CLIP/0001AB.XML";
        for (int i = 0; i < 2; ++i)
            sound[i] = contents + "/AUDIO/0001AB0" + std::to_string(i) + ".MXF";
        // A video file of one blank DIF frame of DVCPRO50 625: the read side takes only its header.
        std::vector<std::vector<uint8_t>> frames(1, std::vector<uint8_t>(288000, 0));
        mxfwrite::ClipOptions options;
        options.format = 7;
        options.rateNumerator = 25;
        options.rateDenominator = 1;
        mxfwrite::WriteVideoClip(video, frames, options);
        wholeVideo = testtools::ReadBytes(video);
        std::vector<int16_t> samples(5760);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(i * 7);
        mxfwrite::WriteAudioClip(sound[0], samples, 3, 25, 1, 0);
        wholeSound = testtools::ReadBytes(sound[0]);
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><P2Main><ClipContent><ClipName>0001AB"
            "</ClipName><ClipMetadata><UserClipName>Pier</UserClipName><Shooter>K</Shooter>"
            "</ClipMetadata></ClipContent></P2Main>";
        wholeClip.assign(xml.begin(), xml.end());
    }
};

FuzzCard& Card() {
    static FuzzCard card;
    return card;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzCard& card = Card();
    const std::string folder = fuzzseeds::Folder();
    if (folder.empty())
        return 0;
    auto seed = [&](uint8_t which, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> data{which};
        data.insert(data.end(), bytes.begin(), bytes.end());
        return data;
    };
    fuzzseeds::Write(folder, "sound.bin", seed(0, card.wholeSound));
    fuzzseeds::Write(folder, "clip.bin", seed(2, card.wholeClip));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    FuzzCard& card = Card();
    const std::vector<uint8_t> bytes(data + 1, data + size);
    const uint8_t which = data[0] % 3;
    // A whole file still in place from the run before is not written again (the video file is a
    // frame of 288,000 bytes).
    auto put = [&](const std::string& path, bool fromInput, const std::vector<uint8_t>& whole,
                   bool& isWhole) {
        if (fromInput || !isWhole)
            testtools::WriteBytes(path, fromInput ? bytes : whole);
        isWhole = !fromInput;
    };
    put(card.video, which == 1, card.wholeVideo, card.videoWhole);
    put(card.clip, which == 2, card.wholeClip, card.clipWhole);
    for (int i = 0; i < 2; ++i)
        put(card.sound[i], which == 0, card.wholeSound, card.soundWhole[i]);

    sf32::ISfReadFileClass* readClass = nullptr;
    if (vegas32::NewReadFileClass(sf32::IID_ISfReadFileClass, reinterpret_cast<void**>(&readClass)) != S_OK)
        std::abort();
    readClass->IsMyFile(winapi::ToUtf16(card.video).c_str());
    sf32::ISfReadFile* file = nullptr;
    if (readClass->CreateReadFile(&file, nullptr, winapi::ToUtf16(card.video).c_str(), TRUE) == S_OK) {
        LONG count = 0;
        file->GetStreamCount(&count);
        sf32::ISfReadStream* stream = nullptr;
        if (count > 1 && file->GetStream(&stream, -1, 1, 0, 0, nullptr) == S_OK) {
            auto* audio = static_cast<sf32::ISfReadAudioStream*>(stream);
            WAVEFORMATEX format{};
            audio->GetFormat(&format, sizeof format, nullptr, nullptr, 0, nullptr);
            LONGLONG total = 0;
            audio->GetSampleCount(&total);
            std::vector<int16_t> buffer(2 * 4096);
            for (LONGLONG at = 0; at < total; at += 4096) {
                LONGLONG read = -1;
                const HRESULT hr = audio->ReadAudio(at, 4096, buffer.data(), &read);
                if (read < 0 || read > 4096)
                    std::abort(); // never more than was asked for
                if (hr != S_OK)
                    break;
            }
            audio->Release();
        }
        sf32::ISfReadMeta* meta = nullptr;
        if (file->GetMeta(&meta) == S_OK) {
            char16_t text[64];
            static const char tags[][5] = {"IART", "ICMT", "ICRD", "INAM", "ISFT",
                                           "ISRC", "TAPE", "CMNT", "TCOD", "TCDO"};
            for (const auto& tag : tags)
                meta->GetMetaString(vegas32::MetaTag(tag), text, 64);
            meta->Release();
        }
        file->Release();
    }
    readClass->Release();
    return 0;
}

/*
 * Builds, copies and hands out the host's render template records, and creates the render files
 * that carry one out. Each record is one CoTaskMemAlloc block laid out by the TemplateRecord
 * offsets. AllocateTemplate zeroes a block and writes its size, private length and text count.
 * FillTemplate fills that block from a built-in RenderTemplate entry, and GetProjectTemplate fills
 * it from the project's record. CopyTemplate duplicates a host record instead. PutTexts reads the
 * Size and PrivateLength fields to place the texts, so it must run after AllocateTemplate.
 * CreateRenderFile wraps a template record, a path and the host's streams in a CRenderFile.
 */
#include "RenderFileClass.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ClassFactory.h"
#include "PluginGlobals.h"
#include "RenderFile.h"
#include "RenderTemplates.h"
#include "V210.h"
#include "hostsdk/SfRecords.h"
#include "winapi/msgbox.h"
#include "winapi/vfw.h"

namespace {

namespace R = TemplateRecord;

// Used as biCompression whenever Yuv10BitOutput is set, both in built records and in copies whose
// picture size is filled in.
constexpr uint32_t V210 = MakeFourCC('v', '2', '1', '0');

// memcpy lets a field sit at any offset without needing uint32_t alignment.
void Put32(uint8_t* record, size_t offset, uint32_t value) {
    std::memcpy(record + offset, &value, 4);
}

uint32_t Get32(const uint8_t* record, size_t offset) {
    uint32_t value;
    std::memcpy(&value, record + offset, 4);
    return value;
}

// The size a record of the host's claims in its first field, 0 when that is not a size a template
// record can have.
size_t ClaimedRecordBytes(const void* record) {
    // The same 1 MiB cap CRenderFile applies when it copies a record.
    constexpr size_t largest = 1 << 20;
    const uint32_t size = Get32(static_cast<const uint8_t*>(record), R::Size);
    return size >= R::FixedBytes && size <= largest ? size : 0;
}

BITMAPINFOHEADER HeaderAt(const uint8_t* record, size_t offset) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, record + offset, sizeof header);
    return header;
}

// The fixed values every record we build carries: the render class and the two stream counts.
void PutClassAndCounts(uint8_t* record) {
    std::memcpy(record + R::ClassId, &CLSID_QuenlithRenderFileClass, sizeof(GUID));
    Put32(record, R::AudioMark, 200);
    Put32(record, R::AudioCount, 1);
    Put32(record, R::VideoMark, 200);
    Put32(record, R::VideoCount, 1);
}

// An empty second video header takes the first.
void FillSecondHeader(uint8_t* record) {
    // A biSize of 0 means the second header was never written, as in a block zeroed by
    // AllocateTemplate.
    if (HeaderAt(record, R::VideoHeaderCopy).biSize == 0)
        std::memmove(record + R::VideoHeaderCopy, record + R::VideoHeader, sizeof(BITMAPINFOHEADER));
}

// The name and the description follow the private data, each zero-terminated and cut to what is left
// of the record.
void PutTexts(uint8_t* record, const char16_t* name, const char16_t* description) {
    const size_t bytes = Get32(record, R::Size);
    size_t at = R::PrivateData + Get32(record, R::PrivateLength);
    for (const char16_t* text : {name, description}) {
        if (!text)
            continue;
        // Room is counted in char16_t. For example, with 10 bytes left, room is 5, so a
        // 7-character name is cut to 4 characters plus the terminator. The description then finds
        // room 0 and the loop stops.
        const size_t room = bytes > at ? (bytes - at) / 2 : 0;
        if (room == 0)
            break;
        const size_t n = std::min(std::char_traits<char16_t>::length(text), room - 1);
        std::memcpy(record + at, text, n * 2);
        std::memset(record + at + n * 2, 0, 2);
        at += (n + 1) * 2;
    }
}

} // namespace

HRESULT CRenderFileClass::CreateReadFileClass(ISfReadFileClass** out) {
    return MakeReadFileClass(HostObject(), out);
}

HRESULT CRenderFileClass::Reserved12() {
    return S_OK;
}

HRESULT CRenderFileClass::CreateRenderFile(ISfRenderFile** out, const char16_t* path, LONG streamCount,
                                           ISfReadStream** streams, const void* templateRecord) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A negative count, or streams missing for a positive count, is refused before any file is
    // built.
    if (streamCount < 0 || (streamCount > 0 && !streams))
        return E_INVALIDARG;
    auto* file = new (std::nothrow) CRenderFile(this, templateRecord);
    if (!file)
        return E_OUTOFMEMORY;
    // This reference keeps the file alive through setup. The Release below leaves only the
    // reference QueryInterface handed out, or none when a step failed, which destroys the file.
    file->AddRef();
    // A null template record passes. A record whose claimed size is out of range leaves the copy
    // empty, and Valid refuses it.
    HRESULT hr = file->Valid() ? S_OK : E_INVALIDARG;
    if (SUCCEEDED(hr))
        hr = file->SetPath(path);
    // Each stream's index is its place in the array, and the first failure stops the loop.
    for (LONG i = 0; SUCCEEDED(hr) && i < streamCount; ++i)
        hr = file->AddStream(streams[i], i);
    if (SUCCEEDED(hr))
        hr = file->QueryInterface(IID_ISfRenderFile, reinterpret_cast<void**>(out));
    file->Release();
    return hr;
}

HRESULT CRenderFileClass::GetTemplateCount(LONG* count) {
    if (!count)
        return E_INVALIDARG;
    *count = LONG(RenderTemplateCount());
    return S_OK;
}

HRESULT CRenderFileClass::GetTemplate(LONG index, void** record) {
    if (!record)
        return E_INVALIDARG;
    *record = nullptr;
    // A negative LONG is refused before it could become a huge size_t index.
    const RenderTemplate* entry = index < 0 ? nullptr : RenderTemplateAt(size_t(index));
    if (!entry)
        return E_INVALIDARG;
    const std::u16string description = RenderTemplateDescription(*entry);
    return FillTemplate(record, entry, index, RenderTemplateName(entry->presetKey), description.c_str());
}

HRESULT CRenderFileClass::FindTemplateIndex(const GUID* templateId, LONG* index) {
    if (!templateId || !index)
        return E_INVALIDARG;
    // RenderTemplateAt's null past the last entry ends the search, and the first entry with a
    // matching id wins.
    for (size_t i = 0; const RenderTemplate* entry = RenderTemplateAt(i); ++i)
        if (entry->id == *templateId) {
            *index = LONG(i);
            return S_OK;
        }
    // *index is left untouched when no entry matches.
    return E_FAIL;
}

HRESULT CRenderFileClass::Reserved17() {
    return S_OK;
}

HRESULT CRenderFileClass::GetProjectTemplate(void** record, const void* project, LONG kind) {
    if (!record)
        return E_POINTER;
    *record = nullptr;
    if (kind != 2 || !project)
        return E_INVALIDARG;
    const size_t projectBytes = ClaimedRecordBytes(project);
    // The project record must reach past the second video header, the last field copied from it.
    if (projectBytes < R::VideoHeaderCopy + sizeof(BITMAPINFOHEADER))
        return E_INVALIDARG;
    const auto* from = static_cast<const uint8_t*>(project);
    const char16_t* name = u"Project Settings";
    const char16_t* description = u"Render Audio and Video";
    // The 16 private bytes stay zero: nothing is written there.
    HRESULT hr = AllocateTemplate(record, 16, name, description);
    if (FAILED(hr))
        return hr;
    auto* to = static_cast<uint8_t*>(*record);
    PutTexts(to, name, description);
    // Only the index, the audio format and the video sections come from the project. The class id
    // and stream counts are always set by PutClassAndCounts below.
    std::memcpy(to + R::Index, from + R::Index, 4);
    std::memcpy(to + R::AudioFormat, from + R::AudioFormat, sizeof(WAVEFORMATEX));
    std::memcpy(to + R::VideoHeader, from + R::VideoHeader, sizeof(BITMAPINFOHEADER));
    std::memcpy(to + R::VideoBlock, from + R::VideoBlock, R::VideoBlockBytes);
    std::memcpy(to + R::VideoHeaderCopy, from + R::VideoHeaderCopy, sizeof(BITMAPINFOHEADER));
    FillSecondHeader(to);
    PutClassAndCounts(to);
    return S_OK;
}

HRESULT CRenderFileClass::CopyTemplate(void** record, const void* source, const void* defaults) {
    if (!record || !source || !defaults)
        return E_INVALIDARG;
    *record = nullptr;
    const size_t bytes = ClaimedRecordBytes(source);
    if (bytes < R::VideoHeaderCopy + sizeof(BITMAPINFOHEADER) ||
        ClaimedRecordBytes(defaults) < R::VideoHeader + sizeof(BITMAPINFOHEADER))
        return E_INVALIDARG;
    auto* copy = static_cast<uint8_t*>(CoTaskMemAlloc(bytes));
    if (!copy)
        return E_OUTOFMEMORY;
    // The whole claimed size is copied, so the source's private data and texts come along
    // unchanged.
    std::memcpy(copy, source, bytes);
    BITMAPINFOHEADER header = HeaderAt(copy, R::VideoHeader);
    // A header with neither width nor height, or with no bit count, takes width, height and bit
    // count from the defaults. Its other fields, such as biSizeImage, stay as the source had them.
    if ((header.biWidth == 0 && header.biHeight == 0) || header.biBitCount == 0) {
        const BITMAPINFOHEADER preset = HeaderAt(static_cast<const uint8_t*>(defaults), R::VideoHeader);
        header.biWidth = preset.biWidth;
        header.biHeight = preset.biHeight;
        header.biBitCount = preset.biBitCount;
        header.biCompression = Yuv10BitOutput ? V210 : 0;
        std::memcpy(copy + R::VideoHeader, &header, sizeof header);
    }
    // This runs after the first header is fixed, so an empty second header takes the repaired one.
    FillSecondHeader(copy);
    *record = copy;
    return S_OK;
}

HRESULT CRenderFileClass::Reserved20() {
    return NotImplemented();
}

HRESULT CRenderFileClass::Reserved21() {
    return NotImplemented();
}

HRESULT CRenderFileClass::Reserved22() {
    return NotImplemented();
}

HRESULT CRenderFileClass::Reserved23() {
    return NotImplemented();
}

HRESULT CRenderFileClass::Reserved24() {
    return S_OK;
}

HRESULT CRenderFileClass::About(HWND window) {
    // MessageBoxW returns 0 only when the box could not be shown.
    return MessageBoxW(window, u"My render example about text:\n Hello,world", u"About", MB_OK) != 0 ? S_OK
                                                                                                     : E_FAIL;
}

HRESULT CRenderFileClass::Reserved26() {
    return NotImplemented();
}

HRESULT CRenderFileClass::AllocateTemplate(void** record, LONG privateBytes, const char16_t* name,
                                           const char16_t* description) {
    if (!record)
        return E_INVALIDARG;
    *record = nullptr;
    // The private length is bounded to 0 through 65536 before it sizes the allocation.
    if (privateBytes < 0 || privateBytes > (1 << 16))
        return E_INVALIDARG;
    const size_t bytes = TemplateRecordBytes(privateBytes, name, description);
    auto* made = static_cast<uint8_t*>(CoTaskMemAlloc(bytes));
    if (!made)
        return E_OUTOFMEMORY;
    std::memset(made, 0, bytes);
    // Both texts are counted with their terminators. For example, "Project Settings" (16 + 1) and
    // "Render Audio and Video" (22 + 1) give 40.
    const size_t characters = (name ? std::char_traits<char16_t>::length(name) + 1 : 0) +
                              (description ? std::char_traits<char16_t>::length(description) + 1 : 0);
    // PutTexts depends on these Size and PrivateLength fields being in place.
    Put32(made, R::Size, uint32_t(bytes));
    Put32(made, R::Version, R::VersionValue);
    Put32(made, R::PrivateLength, uint32_t(privateBytes));
    Put32(made, R::TextCharacters, uint32_t(characters));
    *record = made;
    return S_OK;
}

HRESULT CRenderFileClass::FillTemplate(void** record, const void* entryRecord, LONG index,
                                       const char16_t* name, const char16_t* description) {
    if (!record || !entryRecord)
        return E_INVALIDARG;
    const auto& entry = *static_cast<const RenderTemplate*>(entryRecord);
    // The private area is exactly as large as the entry's privateData array, which is copied in
    // whole below.
    const HRESULT hr = AllocateTemplate(record, LONG(sizeof entry.privateData), name, description);
    if (FAILED(hr))
        return hr;
    auto* made = static_cast<uint8_t*>(*record);
    Put32(made, R::Index, uint32_t(index));
    PutClassAndCounts(made);

    const WAVEFORMATEX wave =
        SfMakePcmWaveFormat(DWORD(entry.sampleRate), WORD(entry.bitsPerSample), WORD(entry.channels));
    std::memcpy(made + R::AudioFormat, &wave, sizeof wave);

    const bool tenBit = Yuv10BitOutput;
    const size_t rowBytes = tenBit ? V210RowBytes(entry.width) : (size_t(entry.width) * 3 + 3) / 4 * 4;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = entry.width;
    header.biHeight = entry.height;
    header.biPlanes = 1;
    header.biBitCount = tenBit ? 20 : 32;
    header.biCompression = tenBit ? V210 : 0;
    header.biSizeImage = DWORD(size_t(entry.height) * rowBytes);
    // The FrameFormat code rides in the high half of the pixels-per-metre: the render reads it back.
    header.biXPelsPerMeter = LONG(entry.frameFormat * 65536);
    header.biYPelsPerMeter = header.biXPelsPerMeter;
    std::memcpy(made + R::VideoHeader, &header, sizeof header);

    // Progressive is 0, the value the render reads as progressive. Interlaced 1080 is 1, and any
    // other interlaced height is 2.
    const int32_t fieldOrder = !entry.interlaced ? 0 : entry.height == 1080 ? 1 : 2;
    // For example, 24000 / 1001 gives about 23.976.
    const double rate = double(entry.rateNumerator) / entry.rateDenominator;
    const double aspect = TemplatePixelAspect(entry.frameFormat, entry.fourByThree != 0);
    // The video block holds its own size, then -1 at +4, the field order at +12, the rate as a
    // double at +16 and the pixel aspect as a double at +24.
    Put32(made, R::VideoBlock, uint32_t(R::VideoBlockBytes));
    Put32(made, R::VideoBlock + 4, uint32_t(-1));
    Put32(made, R::VideoBlock + 12, uint32_t(fieldOrder));
    std::memcpy(made + R::VideoBlock + 16, &rate, 8);
    std::memcpy(made + R::VideoBlock + 24, &aspect, 8);
    // The second header is the same as the first, so FillSecondHeader has nothing to fill for a
    // built record.
    std::memcpy(made + R::VideoHeaderCopy, &header, sizeof header);
    Put32(made, R::VideoCompressor, uint32_t(entry.videoCompressor));
    Put32(made, R::Marker432, 1);
    std::memcpy(made + R::PrivateData, entry.privateData, sizeof entry.privateData);

    // The texts go last, after the private data they follow.
    PutTexts(made, name, description);
    return S_OK;
}

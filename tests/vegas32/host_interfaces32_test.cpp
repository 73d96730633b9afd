// The older host's interfaces keep that host's slot numbers and counts: each function's slot is read
// from the compiler's member pointer (a virtual member pointer holds 1 + the byte offset of its slot),
// and an interface's slot count is the slot a function declared after its last one takes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostsdk/ComObject.h"
#include "hostsdk/sf32/SfInterfaces32.h"
#include "slot_of.h"

namespace {

using namespace sf32;

using testtools::SlotOf;

// An interface with one more function: that function's slot is the interface's slot count.
template <typename Interface> struct Extended : Interface { virtual void NextSlot() = 0; };
// Extended adds one virtual function after all of Interface's, so its slot equals Interface's slot
// count: ISfRenderProgress has IUnknown at 0 to 2 and its own three at 3 to 5, so NextSlot lands
// at 6.
template <typename Interface> int SlotCount() {
    return SlotOf(&Extended<Interface>::NextSlot);
}

// Each count is one past the slot of the interface's last function, for example
// ISfReadVideoStream's Destroy at 22 gives 23 and ISfTemplateService's GetTemplateDescription at 9
// gives 10.
TEST(Host32Interfaces, SlotCounts) {
    EXPECT_EQ(SlotCount<ISfReadFileClass>(), 16);
    EXPECT_EQ(SlotCount<ISfReadFile>(), 24);
    EXPECT_EQ(SlotCount<ISfReadStream>(), 11);
    EXPECT_EQ(SlotCount<ISfReadAudioStream>(), 19);
    EXPECT_EQ(SlotCount<ISfReadVideoStream>(), 23);
    EXPECT_EQ(SlotCount<ISfReadMeta>(), 9);
    EXPECT_EQ(SlotCount<ISfRenderFileClass>(), 33);
    EXPECT_EQ(SlotCount<ISfRenderFile>(), 22);
    EXPECT_EQ(SlotCount<ISfFIO_TemplateInfo_Renderer>(), 5);
    EXPECT_EQ(SlotCount<ISfFIO_PrivateCopyPreset>(), 4);
    EXPECT_EQ(SlotCount<ISfRenderMetaSupport2>(), 6);
    EXPECT_EQ(SlotCount<IPropertyPage>(), 14);
    EXPECT_EQ(SlotCount<ISfFileIOPropertyPage>(), 21);
    EXPECT_EQ(SlotCount<IPropertyPageSite>(), 7);
    EXPECT_EQ(SlotCount<ISfHostObject>(), 16);
    EXPECT_EQ(SlotCount<ISfTemplateService>(), 10);
    EXPECT_EQ(SlotCount<ISfRenderProgress>(), 6);
}

// Slots 0 to 2 belong to IUnknown, so every interface's first own function is at slot 3.
TEST(Host32Interfaces, ReadFileClassSlots) {
    EXPECT_SLOT(ISfReadFileClass::SetProperty, 3);
    EXPECT_SLOT(ISfReadFileClass::GetProperty, 4);
    EXPECT_SLOT(ISfReadFileClass::SetHostObject, 5);
    EXPECT_SLOT(ISfReadFileClass::GetClassId, 6);
    EXPECT_SLOT(ISfReadFileClass::GetFileType, 7);
    EXPECT_SLOT(ISfReadFileClass::GetCapabilities, 8);
    EXPECT_SLOT(ISfReadFileClass::PairRenderClass, 9);
    EXPECT_SLOT(ISfReadFileClass::GetNames, 10);
    EXPECT_SLOT(ISfReadFileClass::IsMyBuffer, 11);
    EXPECT_SLOT(ISfReadFileClass::IsMyFile, 12);
    EXPECT_SLOT(ISfReadFileClass::CreateReadFile, 13);
    EXPECT_SLOT(ISfReadFileClass::Reserved14, 14);
    EXPECT_SLOT(ISfReadFileClass::Destroy, 15);
}

TEST(Host32Interfaces, ReadFileSlots) {
    EXPECT_SLOT(ISfReadFile::GetFileClass, 3);
    EXPECT_SLOT(ISfReadFile::GetFileText, 4);
    EXPECT_SLOT(ISfReadFile::GetStreamText, 5);
    EXPECT_SLOT(ISfReadFile::GetFileValue, 6);
    EXPECT_SLOT(ISfReadFile::Reserved7, 7);
    EXPECT_SLOT(ISfReadFile::Duplicate, 8);
    EXPECT_SLOT(ISfReadFile::Close, 9);
    EXPECT_SLOT(ISfReadFile::IsClosed, 10);
    EXPECT_SLOT(ISfReadFile::Open, 11);
    EXPECT_SLOT(ISfReadFile::SetPath, 12);
    EXPECT_SLOT(ISfReadFile::GetPath, 13);
    EXPECT_SLOT(ISfReadFile::GetLength, 14);
    EXPECT_SLOT(ISfReadFile::GetStreamCount, 15);
    EXPECT_SLOT(ISfReadFile::GetFileType, 16);
    EXPECT_SLOT(ISfReadFile::GetStreamFormats, 17);
    EXPECT_SLOT(ISfReadFile::GetStreamKind, 18);
    EXPECT_SLOT(ISfReadFile::FindStream, 19);
    EXPECT_SLOT(ISfReadFile::GetStream, 20);
    EXPECT_SLOT(ISfReadFile::ProposeFormat, 21);
    EXPECT_SLOT(ISfReadFile::GetMeta, 22);
    EXPECT_SLOT(ISfReadFile::Destroy, 23);
}

// The audio and video streams both continue ISfReadStream's 11 slots, so their own functions start
// at slot 11.
TEST(Host32Interfaces, StreamAndMetaSlots) {
    EXPECT_SLOT(ISfReadStream::GetFileClass, 3);
    EXPECT_SLOT(ISfReadStream::GetFile, 4);
    EXPECT_SLOT(ISfReadStream::GetFlags, 5);
    EXPECT_SLOT(ISfReadStream::GetStreamKind, 6);
    EXPECT_SLOT(ISfReadStream::GetLength, 7);
    EXPECT_SLOT(ISfReadStream::GetStart, 8);
    EXPECT_SLOT(ISfReadStream::SetThreadId, 9);
    EXPECT_SLOT(ISfReadStream::CloseInput, 10);
    EXPECT_SLOT(ISfReadAudioStream::GetSampleCount, 11);
    EXPECT_SLOT(ISfReadAudioStream::GetFormat, 12);
    EXPECT_SLOT(ISfReadAudioStream::ProposeFormat, 13);
    EXPECT_SLOT(ISfReadAudioStream::Reserved14, 14);
    EXPECT_SLOT(ISfReadAudioStream::ReadAudio, 15);
    EXPECT_SLOT(ISfReadAudioStream::Reserved16, 16);
    EXPECT_SLOT(ISfReadAudioStream::Reserved17, 17);
    EXPECT_SLOT(ISfReadAudioStream::Destroy, 18);
    EXPECT_SLOT(ISfReadVideoStream::Reserved11, 11);
    EXPECT_SLOT(ISfReadVideoStream::GetFrameRate, 12);
    EXPECT_SLOT(ISfReadVideoStream::GetFrameCount, 13);
    EXPECT_SLOT(ISfReadVideoStream::GetFormat, 14);
    EXPECT_SLOT(ISfReadVideoStream::ReadFrame, 15);
    EXPECT_SLOT(ISfReadVideoStream::ReleaseFrame, 16);
    EXPECT_SLOT(ISfReadVideoStream::Reserved17, 17);
    EXPECT_SLOT(ISfReadVideoStream::Reserved19, 19);
    EXPECT_SLOT(ISfReadVideoStream::SetScale, 20);
    EXPECT_SLOT(ISfReadVideoStream::GetScale, 21);
    EXPECT_SLOT(ISfReadVideoStream::Destroy, 22);
    EXPECT_SLOT(ISfReadMeta::Reserved3, 3);
    EXPECT_SLOT(ISfReadMeta::Reserved5, 5);
    EXPECT_SLOT(ISfReadMeta::GetMetaString, 6);
    EXPECT_SLOT(ISfReadMeta::Reserved7, 7);
    EXPECT_SLOT(ISfReadMeta::Destroy, 8);
}

TEST(Host32Interfaces, RenderFileClassAndSideInterfaceSlots) {
    EXPECT_SLOT(ISfRenderFileClass::SetProperty, 3);
    EXPECT_SLOT(ISfRenderFileClass::GetProperty, 4);
    EXPECT_SLOT(ISfRenderFileClass::SetHostObject, 5);
    EXPECT_SLOT(ISfRenderFileClass::GetHostObject, 6);
    EXPECT_SLOT(ISfRenderFileClass::GetClassId, 7);
    EXPECT_SLOT(ISfRenderFileClass::GetFileType, 8);
    EXPECT_SLOT(ISfRenderFileClass::GetCapabilities, 9);
    EXPECT_SLOT(ISfRenderFileClass::PairReadClass, 10);
    EXPECT_SLOT(ISfRenderFileClass::GetNames, 11);
    EXPECT_SLOT(ISfRenderFileClass::Reserved12, 12);
    EXPECT_SLOT(ISfRenderFileClass::CreateRenderFile, 13);
    EXPECT_SLOT(ISfRenderFileClass::GetTemplateCount, 14);
    EXPECT_SLOT(ISfRenderFileClass::GetTemplateName, 15);
    EXPECT_SLOT(ISfRenderFileClass::GetTemplateDescription, 16);
    EXPECT_SLOT(ISfRenderFileClass::ResetTemplate, 17);
    EXPECT_SLOT(ISfRenderFileClass::GetTemplateId, 18);
    EXPECT_SLOT(ISfRenderFileClass::SaveTemplate, 19);
    EXPECT_SLOT(ISfRenderFileClass::LoadTemplate, 20);
    EXPECT_SLOT(ISfRenderFileClass::Reserved21, 21);
    EXPECT_SLOT(ISfRenderFileClass::IsClean, 22);
    EXPECT_SLOT(ISfRenderFileClass::MakeDefaultTemplate, 23);
    EXPECT_SLOT(ISfRenderFileClass::CopyCurrentTemplate, 24);
    EXPECT_SLOT(ISfRenderFileClass::SetCurrentTemplate, 25);
    EXPECT_SLOT(ISfRenderFileClass::FreeTemplate, 26);
    EXPECT_SLOT(ISfRenderFileClass::Value27, 27);
    EXPECT_SLOT(ISfRenderFileClass::CreatePropertyPage, 28);
    EXPECT_SLOT(ISfRenderFileClass::Reserved29, 29);
    EXPECT_SLOT(ISfRenderFileClass::Value30, 30);
    EXPECT_SLOT(ISfRenderFileClass::Reserved31, 31);
    EXPECT_SLOT(ISfRenderFileClass::Destroy, 32);
    EXPECT_SLOT(ISfFIO_TemplateInfo_Renderer::GetTemplateText, 3);
    EXPECT_SLOT(ISfFIO_TemplateInfo_Renderer::GetTemplateData, 4);
    EXPECT_SLOT(ISfFIO_PrivateCopyPreset::CopyPreset, 3);
    EXPECT_SLOT(ISfRenderMetaSupport2::Value3, 3);
    EXPECT_SLOT(ISfRenderMetaSupport2::Value4, 4);
    EXPECT_SLOT(ISfRenderMetaSupport2::GetValues, 5);
}

TEST(Host32Interfaces, RenderFilePageAndHostSlots) {
    EXPECT_SLOT(ISfRenderFile::GetFileClass, 3);
    EXPECT_SLOT(ISfRenderFile::ClearFlag, 4);
    EXPECT_SLOT(ISfRenderFile::IsFlagClear, 5);
    EXPECT_SLOT(ISfRenderFile::SetFlag, 6);
    EXPECT_SLOT(ISfRenderFile::SetPath, 7);
    EXPECT_SLOT(ISfRenderFile::GetPath, 8);
    EXPECT_SLOT(ISfRenderFile::GetRenderClass, 9);
    EXPECT_SLOT(ISfRenderFile::GetStreamCount, 10);
    EXPECT_SLOT(ISfRenderFile::CopyTemplate, 13);
    EXPECT_SLOT(ISfRenderFile::FreeTemplate, 14);
    EXPECT_SLOT(ISfRenderFile::AttachStream, 15);
    EXPECT_SLOT(ISfRenderFile::SetProgress, 16);
    EXPECT_SLOT(ISfRenderFile::Render, 17);
    EXPECT_SLOT(ISfRenderFile::Value18, 18);
    EXPECT_SLOT(ISfRenderFile::Reserved20, 20);
    EXPECT_SLOT(ISfRenderFile::Destroy, 21);
    // These are IPropertyPage's slots; ISfFileIOPropertyPage extends it, so its own functions
    // start at 14, one past TranslateAccelerator.
    EXPECT_SLOT(IPropertyPage::SetPageSite, 3);
    EXPECT_SLOT(IPropertyPage::Activate, 4);
    EXPECT_SLOT(IPropertyPage::Deactivate, 5);
    EXPECT_SLOT(IPropertyPage::GetPageInfo, 6);
    EXPECT_SLOT(IPropertyPage::SetObjects, 7);
    EXPECT_SLOT(IPropertyPage::Show, 8);
    EXPECT_SLOT(IPropertyPage::Move, 9);
    EXPECT_SLOT(IPropertyPage::IsPageDirty, 10);
    EXPECT_SLOT(IPropertyPage::Apply, 11);
    EXPECT_SLOT(IPropertyPage::Help, 12);
    EXPECT_SLOT(IPropertyPage::TranslateAccelerator, 13);
    EXPECT_SLOT(ISfFileIOPropertyPage::SetHostValues, 14);
    EXPECT_SLOT(ISfFileIOPropertyPage::RefreshTemplate, 15);
    EXPECT_SLOT(ISfFileIOPropertyPage::Destroy, 16);
    EXPECT_SLOT(ISfFileIOPropertyPage::LoadControls, 17);
    EXPECT_SLOT(ISfFileIOPropertyPage::SaveControls, 18);
    EXPECT_SLOT(ISfFileIOPropertyPage::IsOwnCommand, 19);
    EXPECT_SLOT(ISfFileIOPropertyPage::Value20, 20);
    EXPECT_SLOT(IPropertyPageSite::OnStatusChange, 3);
    EXPECT_SLOT(IPropertyPageSite::TranslateAccelerator, 6);
    // Reserved3 to Reserved13 fill slots 3 to 13, which puts UseReadClass at 14 and UseRenderClass
    // at 15, the slots HostObject records.
    EXPECT_SLOT(ISfHostObject::Reserved3, 3);
    EXPECT_SLOT(ISfHostObject::UseReadClass, 14);
    EXPECT_SLOT(ISfHostObject::UseRenderClass, 15);
    // These match the order the template service declares its functions in, one slot each from 3
    // to 9.
    EXPECT_SLOT(ISfTemplateService::CreateTemplate, 3);
    EXPECT_SLOT(ISfTemplateService::CopyTemplate, 4);
    EXPECT_SLOT(ISfTemplateService::LoadTemplate, 5);
    EXPECT_SLOT(ISfTemplateService::SaveTemplate, 6);
    EXPECT_SLOT(ISfTemplateService::FreeTemplate, 7);
    EXPECT_SLOT(ISfTemplateService::GetTemplateName, 8);
    EXPECT_SLOT(ISfTemplateService::GetTemplateDescription, 9);
    EXPECT_SLOT(ISfRenderProgress::SetText, 3);
    EXPECT_SLOT(ISfRenderProgress::SetRange, 4);
    EXPECT_SLOT(ISfRenderProgress::SetPosition, 5);
}

// The 32-bit plug-in reads these records by byte offset, so their sizes and field places must hold
// on every build of the tests.
TEST(Host32Records, SizesAndFieldPlaces) {
    // 16 bytes, with the size field CreateTemplate fills at 0, audioCount at 4 and videoCount at
    // 8.
    EXPECT_EQ(sizeof(SfRenderTemplate), 16u);
    EXPECT_EQ(offsetof(SfRenderTemplate, audioCount), 4u);
    EXPECT_EQ(offsetof(SfRenderTemplate, videoCount), 8u);
    EXPECT_EQ(sizeof(SfStreamFormat), 152u);
    EXPECT_EQ(offsetof(SfStreamFormat, length), 16u);
    EXPECT_EQ(offsetof(SfStreamFormat, format), 24u);
    EXPECT_EQ(offsetof(SfStreamFormat, record), 88u);
    // WAVEFORMATEX is packed: its seven fields take 2 + 2 + 4 + 4 + 2 + 2 + 2 = 18 bytes with no
    // padding.
    EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
    // The page record holds four pointers: 28 bytes on the host's 32-bit ABI, 48 with 64-bit pointers.
    EXPECT_EQ(sizeof(PROPPAGEINFO), sizeof(void*) == 4 ? 28u : 48u);
    // The leading count field is padded to pointer width before the title pointer, so size follows
    // at 8 with 4-byte pointers and at 16 with 8-byte ones.
    EXPECT_EQ(offsetof(PROPPAGEINFO, size), 2 * sizeof(void*));
}

// Each identity must print, braced and in capitals, exactly as the host's text shows it.
TEST(Host32Interfaces, IdentitiesPrintAsTheHostWritesThem) {
    struct Case {
        const GUID& guid;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {IID_ISfReadFileClass, "{39D2F263-7655-11D3-A483-00105A24AA37}"},
        {IID_ISfRenderFileClass, "{39D2F262-7655-11D3-A483-00105A24AA37}"},
        {IID_ISfReadFile, "{8632B6A1-7717-11D3-A483-00105A24AA37}"},
        {IID_ISfReadStream, "{60FD1C41-7825-11D3-A483-00105A24AA37}"},
        {IID_ISfReadAudioStream, "{8EBC1B81-775E-11D3-A483-00105A24AA37}"},
        {IID_ISfReadVideoStream, "{60FD1C42-7825-11D3-A483-00105A24AA37}"},
        {IID_ISfReadMeta, "{001420E1-938C-11D3-A483-00105A24AA37}"},
        {IID_ISfRenderFile, "{8400C581-86FC-11D3-A483-00105A24AA37}"},
        {IID_ISfFIO_TemplateInfo_Renderer, "{0EC75FC3-7DCA-11D4-B26A-00A0D2188387}"},
        {IID_ISfFIO_PrivateCopyPreset, "{0EC75FC2-7DCA-11D4-B26A-00A0D2188387}"},
        {IID_ISfRenderMetaSupport2, "{BA95F583-FA5C-436E-B45A-0B76B63B010F}"},
        {IID_ISfRenderMetaSupport2b, "{6084E4B3-9479-4545-B469-E2C0032F20C3}"},
        {IID_ISfFileIOPropertyPage, "{2F5B6D61-B2FC-11D3-BE36-00A0C9E216F4}"},
        {IID_IPropertyPage, "{B196B28D-BAB4-101A-B69C-00AA00341D07}"},
        {IID_ISfTemplateService, "{1D68CD81-8946-11D3-A483-00105A24AA37}"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // 38 characters of braced identity plus a terminator, which StringFromGUID2 counts in the
        // 39 it returns.
        char16_t text[39];
        ASSERT_EQ(StringFromGUID2(c.guid, text, 39), 39);
        EXPECT_EQ(std::string(text, text + 38), c.text);
    }
}

// An object of two of the render class's side interfaces on the plug-ins' COM template, counting
// its deletions.
class SideObject final : public ComObject<SideObject, ISfRenderMetaSupport2, ISfFIO_PrivateCopyPreset> {
public:
    // The counter is held by reference so the test can see the deletion after the object is gone.
    explicit SideObject(int& deleted) : m_deleted(deleted) {}
    HRESULT Value3() override { return S_OK; }
    HRESULT Value4() override { return S_OK; }
    HRESULT GetValues(LONG*, LONG*) override { return S_OK; }
    HRESULT CopyPreset(SfRenderTemplate*, BOOL) override { return S_OK; }

private:
    // Private, with ComObject as a friend, so only the template's final release can delete the
    // object.
    ~SideObject() { ++m_deleted; }
    friend ComObject;
    int& m_deleted;
};

// A release the holder never took leaves the count at 0 instead of wrapping it, so the object's
// first reference still frees it; an identity the object does not answer clears the caller's pointer;
// each identity it answers gives its own table.
TEST(ComObject32, ExtraReleaseAndRefusedIdentities) {
    // Trace: the object starts at count 0, two extra releases stay at 0 without deleting, each
    // accepted QueryInterface then adds one (1 for out, 2 for preset), so releasing preset gives 1
    // and releasing out gives 0 and deletes it.
    int deleted = 0;
    auto* object = new SideObject(deleted);
    ISfRenderMetaSupport2* meta = object;
    EXPECT_EQ(meta->Release(), 0u);
    EXPECT_EQ(meta->Release(), 0u);
    EXPECT_EQ(deleted, 0);
    // out is set to a non-null value first so the refusal is seen to clear it.
    void* out = object;
    EXPECT_EQ(meta->QueryInterface(IID_ISfRenderFile, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // The second meta support identity is answered with the same table as ISfRenderMetaSupport2,
    // as the next check shows.
    EXPECT_EQ(meta->QueryInterface(IID_ISfRenderMetaSupport2b, &out), S_OK);
    EXPECT_EQ(out, static_cast<ISfRenderMetaSupport2*>(object));
    void* preset = nullptr;
    // A different interface gives a different pointer into the same object, counted with the same
    // count.
    EXPECT_EQ(meta->QueryInterface(IID_ISfFIO_PrivateCopyPreset, &preset), S_OK);
    EXPECT_EQ(preset, static_cast<ISfFIO_PrivateCopyPreset*>(object));
    EXPECT_EQ(static_cast<ISfFIO_PrivateCopyPreset*>(preset)->Release(), 1u);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(static_cast<ISfRenderMetaSupport2*>(out)->Release(), 0u);
    EXPECT_EQ(deleted, 1);
}

} // namespace

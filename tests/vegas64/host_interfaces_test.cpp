// The host's interfaces keep the host's slot numbers: each function's slot is read from the
// compiler's member pointer (a virtual member pointer holds 1 + the byte offset of its slot). The
// objects' common IUnknown keeps them too, and counts references from any thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostsdk/ComObject.h"
#include "hostsdk/SfInterfaces.h"
#include "hostsdk/SfReadStreams.h"
#include "hostsdk/SfRecords.h"
#include "slot_of.h"

namespace {

using testtools::SlotOf;

// Each EXPECT_SLOT pairs a member with the table index the host calls it by. Slots 0 to 2 belong
// to IUnknown, so every interface's own functions begin at 3 or later, and an inserted, removed or
// reordered virtual function in a header shifts every index after it and fails here.
TEST(HostInterfaces, UnknownAndClassFactorySlots) {
    EXPECT_SLOT(IUnknown::QueryInterface, 0);
    EXPECT_SLOT(IUnknown::AddRef, 1);
    EXPECT_SLOT(IUnknown::Release, 2);
    EXPECT_SLOT(IClassFactory::CreateInstance, 3);
    EXPECT_SLOT(IClassFactory::LockServer, 4);
}

// Reserved16 holds slot 16, so About is at 17 only while that placeholder stays declared. The
// indexes skipped here (14 and 18) are slots this test does not check.
TEST(HostInterfaces, ReadFileClassSlots) {
    EXPECT_SLOT(ISfReadFileClass::SetProperty, 3);
    EXPECT_SLOT(ISfReadFileClass::GetProperty, 4);
    EXPECT_SLOT(ISfReadFileClass::SetHostObject, 5);
    EXPECT_SLOT(ISfReadFileClass::GetHostService, 6);
    EXPECT_SLOT(ISfReadFileClass::GetClassId, 7);
    EXPECT_SLOT(ISfReadFileClass::GetCapabilities, 8);
    EXPECT_SLOT(ISfReadFileClass::GetFlags, 9);
    EXPECT_SLOT(ISfReadFileClass::CreateRenderFileClass, 10);
    EXPECT_SLOT(ISfReadFileClass::GetStrings, 11);
    EXPECT_SLOT(ISfReadFileClass::RecognizesBuffer, 12);
    EXPECT_SLOT(ISfReadFileClass::RecognizesFile, 13);
    EXPECT_SLOT(ISfReadFileClass::CreateAndOpen, 15);
    EXPECT_SLOT(ISfReadFileClass::Reserved16, 16);
    EXPECT_SLOT(ISfReadFileClass::About, 17);
    EXPECT_SLOT(ISfReadFileClass::CreateReadFile, 19);
}

// SetProperty (3) and GetClassId (7) sit at the same indexes as on the read class, so one slot
// number works on either class object; the load test reads the class identity through slot 7 on
// both.
TEST(HostInterfaces, RenderFileClassSlots) {
    EXPECT_SLOT(ISfRenderFileClass::SetProperty, 3);
    EXPECT_SLOT(ISfRenderFileClass::GetClassId, 7);
    EXPECT_SLOT(ISfRenderFileClass::CreateReadFileClass, 10);
    EXPECT_SLOT(ISfRenderFileClass::GetStrings, 11);
    EXPECT_SLOT(ISfRenderFileClass::CreateRenderFile, 13);
    EXPECT_SLOT(ISfRenderFileClass::GetTemplateCount, 14);
    EXPECT_SLOT(ISfRenderFileClass::GetTemplate, 15);
    EXPECT_SLOT(ISfRenderFileClass::FindTemplateIndex, 16);
    EXPECT_SLOT(ISfRenderFileClass::GetProjectTemplate, 18);
    EXPECT_SLOT(ISfRenderFileClass::CopyTemplate, 19);
    EXPECT_SLOT(ISfRenderFileClass::Reserved24, 24);
    EXPECT_SLOT(ISfRenderFileClass::About, 25);
    EXPECT_SLOT(ISfRenderFileClass::AllocateTemplate, 27);
    EXPECT_SLOT(ISfRenderFileClass::FillTemplate, 28);
}

// The load test calls these by number: 3 GetFileClass, 10 IsOpen, 13 GetPath, 16 GetCapabilities,
// 20 GetStream, 22 GetMeta. Any move here has to be matched by the numbers there.
TEST(HostInterfaces, ReadFileSlots) {
    EXPECT_SLOT(ISfReadFile::GetFileClass, 3);
    EXPECT_SLOT(ISfReadFile::GetFileInfoText, 4);
    EXPECT_SLOT(ISfReadFile::GetStreamText, 5);
    EXPECT_SLOT(ISfReadFile::GetFileValue, 6);
    EXPECT_SLOT(ISfReadFile::GetStreamInfo, 7);
    EXPECT_SLOT(ISfReadFile::Duplicate, 8);
    EXPECT_SLOT(ISfReadFile::Close, 9);
    EXPECT_SLOT(ISfReadFile::IsOpen, 10);
    EXPECT_SLOT(ISfReadFile::Open, 11);
    EXPECT_SLOT(ISfReadFile::SetPath, 12);
    EXPECT_SLOT(ISfReadFile::GetPath, 13);
    EXPECT_SLOT(ISfReadFile::GetDuration, 14);
    EXPECT_SLOT(ISfReadFile::GetStreamCount, 15);
    EXPECT_SLOT(ISfReadFile::GetCapabilities, 16);
    EXPECT_SLOT(ISfReadFile::GetStreamFormats, 17);
    EXPECT_SLOT(ISfReadFile::GetStreamKind, 18);
    EXPECT_SLOT(ISfReadFile::GetStreamNumber, 19);
    EXPECT_SLOT(ISfReadFile::GetStream, 20);
    EXPECT_SLOT(ISfReadFile::GetMeta, 22);
    EXPECT_SLOT(ISfReadFile::Reserved23, 23);
}

// Both stream kinds start their own functions at 11, right after Reserved10 of the shared
// ISfReadStream part. Slot 11 is therefore GetFrameCount on a video stream and GetSampleCount on
// an audio stream, so the caller must know the stream's kind before calling by number.
TEST(HostInterfaces, StreamSlots) {
    EXPECT_SLOT(ISfReadStream::GetFileClass, 3);
    EXPECT_SLOT(ISfReadStream::GetFile, 4);
    EXPECT_SLOT(ISfReadStream::GetStreamKind, 6);
    EXPECT_SLOT(ISfReadStream::GetLength, 7);
    EXPECT_SLOT(ISfReadStream::SetProperty, 9);
    EXPECT_SLOT(ISfReadStream::Reserved10, 10);
    EXPECT_SLOT(ISfReadVideoStream::GetFrameCount, 11);
    EXPECT_SLOT(ISfReadVideoStream::GetFormat, 12);
    EXPECT_SLOT(ISfReadVideoStream::CompareFormat, 14);
    EXPECT_SLOT(ISfReadVideoStream::GetFrameBytes, 15);
    EXPECT_SLOT(ISfReadVideoStream::FillFrameFormat, 16);
    EXPECT_SLOT(ISfReadVideoStream::ReadFrame, 17);
    EXPECT_SLOT(ISfReadVideoStream::SetScale, 20);
    EXPECT_SLOT(ISfReadVideoStream::GetScale, 21);
    EXPECT_SLOT(ISfReadVideoStream::GetFrameRate, 22);
    EXPECT_SLOT(ISfReadAudioStream::GetSampleCount, 11);
    EXPECT_SLOT(ISfReadAudioStream::GetBlockAlign, 12);
    EXPECT_SLOT(ISfReadAudioStream::GetFormat, 13);
    EXPECT_SLOT(ISfReadAudioStream::CompareFormat, 15);
    EXPECT_SLOT(ISfReadAudioStream::ReadAudio, 16);
    EXPECT_SLOT(ISfReadAudioStream::Reserved18, 18);
}

// Interfaces whose first checked slot is above 3 have slots below it that this test does not
// check. Only the listed indexes are held fixed.
TEST(HostInterfaces, MetaRenderFileInfoAndProgressSlots) {
    EXPECT_SLOT(ISfReadMeta::GetMetaString, 6);
    EXPECT_SLOT(ISfReadMeta::Reserved7, 7);
    EXPECT_SLOT(ISfReadGenericMeta::Reserved4, 4);
    EXPECT_SLOT(ISfRenderFile::GetFileClass, 3);
    EXPECT_SLOT(ISfRenderFile::SetPath, 7);
    EXPECT_SLOT(ISfRenderFile::GetPath, 8);
    EXPECT_SLOT(ISfRenderFile::GetStreamCount, 9);
    EXPECT_SLOT(ISfRenderFile::AddStream, 12);
    EXPECT_SLOT(ISfRenderFile::SetHostObject, 13);
    EXPECT_SLOT(ISfRenderFile::Render, 16);
    EXPECT_SLOT(ISfRenderFile::SetupStreamWriters, 18);
    EXPECT_SLOT(ISfRenderFile::OpenOutput, 19);
    EXPECT_SLOT(ISfRenderFile::CreateStreamList, 20);
    EXPECT_SLOT(ISfUnsharedFIOPluginInfo::Initialize, 3);
    EXPECT_SLOT(ISfUnsharedFIOPluginInfo::GetEntryCount, 4);
    EXPECT_SLOT(ISfUnsharedFIOPluginInfo::GetEntry, 5);
    EXPECT_SLOT(ISfProgress::SetTotal, 5);
    EXPECT_SLOT(ISfProgress::SetDone, 6);
}

// The host's video stream puts ReadFrame at 16, where the plug-in's ISfReadVideoStream has
// FillFrameFormat. The host's table and the plug-in's table must therefore never be called through
// each other's numbers.
TEST(HostInterfaces, HostVideoStreamSlots) {
    EXPECT_SLOT(ISfHostVideoStream::GetStreamKind, 6);
    EXPECT_SLOT(ISfHostVideoStream::GetFrameCount, 11);
    EXPECT_SLOT(ISfHostVideoStream::GetFormat, 12);
    EXPECT_SLOT(ISfHostVideoStream::GetClearedFormat, 13);
    EXPECT_SLOT(ISfHostVideoStream::Reserved15, 15);
    EXPECT_SLOT(ISfHostVideoStream::ReadFrame, 16);
    EXPECT_SLOT(ISfHostVideoStream::ReleaseFrame, 17);
}

// The made format is compared byte for byte with the 18 bytes of a WAVEFORMATEX, including its
// two-byte extra-size field. For 44100 Hz, 8 bits and one channel, block align is 1 channel × 8 /
// 8 = 1 and bytes per second are 44100 × 1 = 44100.
TEST(HostRecords, PcmWaveFormatWorksOutItsBlockAndRate) {
    const WAVEFORMATEX format = SfMakePcmWaveFormat(48000, 16, 2);
    const uint8_t expected[18] = {1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0, 4, 0, 16, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&format, expected, sizeof expected), 0);
    SfFormatRecord record{};
    SfSetWaveFormat(&record, SfMakePcmWaveFormat(44100, 8, 1));
    EXPECT_EQ(record.wave.nBlockAlign, 1);
    EXPECT_EQ(record.wave.nAvgBytesPerSec, 44100u);
}

// A stream that counts the references the collection holds.
class CountedStream final : public ComObject<CountedStream, ISfReadAudioStream> {
public:
    // The count starts at 1 for the pointer new returns. The collection's own reference later
    // raises it to 2, which the test's Release brings back to 1.
    explicit CountedStream(int* destroyed) : ComObject(1), m_destroyed(destroyed) {}
    // Every interface function answers E_NOTIMPL. The tests only count references and
    // destructions, and the overrides are needed only so the class is not abstract.
    HRESULT GetFileClass(ISfReadFileClass**) override { return E_NOTIMPL; }
    HRESULT GetFile(ISfReadFile**) override { return E_NOTIMPL; }
    HRESULT GetFlags(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetStreamKind(LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetLength(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetStart(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT SetProperty(LONG) override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT GetSampleCount(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetBlockAlign(LONG*) override { return E_NOTIMPL; }
    HRESULT GetFormat(void*) override { return E_NOTIMPL; }
    HRESULT GetClearedFormat(void*) override { return E_NOTIMPL; }
    HRESULT CompareFormat(const void*) override { return E_NOTIMPL; }
    HRESULT ReadAudio(LONGLONG, void*, LONGLONG, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT Reserved17() override { return E_NOTIMPL; }
    HRESULT Reserved18() override { return E_NOTIMPL; }

private:
    // The destructor is private, so only ComObject, named friend here, can destroy the object. It
    // adds one to the counter the test passed in, which is how the test sees the last Release.
    friend ComObject;
    ~CountedStream() { ++*m_destroyed; }
    int* m_destroyed;
};

// Add takes a reference of its own. After the test's Release the stream lives on with count 1, and
// it is destroyed only when the collection leaves scope. A null stream is refused with E_POINTER
// and not stored, so Count stays 1; At past the end gives null, and IndexAt gives back the index
// given to Add.
TEST(HostRecords, StreamCollectionHoldsItsStreams) {
    int destroyed = 0;
    auto* stream = new CountedStream(&destroyed);
    {
        SfReadStreams streams;
        EXPECT_EQ(streams.Add(stream, 3), S_OK);
        EXPECT_EQ(streams.Add(nullptr, 4), E_POINTER);
        EXPECT_EQ(stream->Release(), 1u); // the collection's reference keeps it
        EXPECT_EQ(destroyed, 0);
        ASSERT_EQ(streams.Count(), 1u);
        EXPECT_EQ(streams.At(0), stream);
        EXPECT_EQ(streams.IndexAt(0), 3);
        EXPECT_EQ(streams.At(1), nullptr);
    }
    EXPECT_EQ(destroyed, 1);
}

// Each identity must print as 38 characters: braces, uppercase hex and dashes.
TEST(HostInterfaces, IdentitiesPrintAsTheHostWritesThem) {
    struct Case {
        const GUID& guid;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
        {IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
        {IID_ISfReadFileClass, "{EEF647F1-02AB-4FCD-B06E-A501AEFF2D34}"},
        {IID_ISfReadFile, "{08458FE3-09B8-4C25-8B42-FA7A460DFC47}"},
        {IID_ISfReadVideoStream, "{D8E86F3C-4C2F-403C-AC5B-43F02AF1B427}"},
        {IID_ISfReadStream, "{60FD1C41-7825-11D3-A483-00105A24AA37}"},
        {IID_ISfReadAudioStream, "{6E362EA8-F473-4167-B85F-074EAB3290CE}"},
        {IID_ISfReadMeta, "{001420E1-938C-11D3-A483-00105A24AA37}"},
        {IID_ISfRenderFileClass, "{5F351064-46AD-47EE-8999-548769E73639}"},
        {IID_ISfRenderFile, "{A69223F6-6701-4B79-95E5-864C2B24DCD7}"},
        {IID_ISfUnsharedFIOPluginInfo, "{404E18A7-C288-4499-8E42-33FECFA1642C}"},
        {IID_SfHostService, "{D4FF4749-8ACE-457E-A878-D4AD332174BA}"},
        {IID_SfHostVideoStream, "{68EFE083-5F0C-4415-9334-F6CE84487829}"},
    };
    // clang-format on
    for (const Case& c : cases) {
        char16_t text[39];
        // The return value counts characters written including the terminator, so 38 visible
        // characters give 39.
        ASSERT_EQ(StringFromGUID2(c.guid, text, 39), 39);
        EXPECT_EQ(std::string(text, text + 38), c.text);
    }
    char16_t small[38];
    // A 38-character buffer leaves no room for the terminator, so the call fails and returns 0.
    EXPECT_EQ(StringFromGUID2(IID_IUnknown, small, 38), 0);
    EXPECT_TRUE(IsEqualGUID(IID_ISfReadStream, IID_ISfReadStream));
    EXPECT_FALSE(IsEqualGUID(IID_ISfReadStream, IID_ISfReadMeta));
}

TEST(HostInterfaces, BstrKeepsItsLengthAndTerminator) {
    BSTR text = SysAllocString(u"P2 Card");
    ASSERT_NE(text, nullptr);
    // SysStringLen counts UTF-16 characters, not bytes: the seven-character literal gives 7.
    EXPECT_EQ(SysStringLen(text), 7u);
    EXPECT_EQ(std::u16string(text), u"P2 Card");
    SysFreeString(text);
    // Embedded zeros count; a null source gives zeros of the asked length.
    BSTR zeros = SysAllocStringLen(nullptr, 3);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 3u);
    EXPECT_EQ(zeros[0], 0);
    // Index 3 is past the three counted characters; it must still hold a terminator.
    EXPECT_EQ(zeros[3], 0);
    SysFreeString(zeros);
    // A null source to SysAllocString gives null, the length of null is 0, and freeing null is
    // allowed.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    // A length this large is refused with null instead of being allocated.
    EXPECT_EQ(SysAllocStringLen(u"x", 0x7FFFFFFF), nullptr);
    void* block = CoTaskMemAlloc(16);
    ASSERT_NE(block, nullptr);
    CoTaskMemFree(block);
    // CoTaskMemFree accepts null as well as a block it gave out.
    CoTaskMemFree(nullptr);
}

// An object with two interface tables, counting its destructions.
class TwoTables final : public ComObject<TwoTables, IClassFactory, ISfUnsharedFIOPluginInfo> {
public:
    // Like CountedStream, the count starts at 1 for the creator. LockServer and Initialize answer
    // S_OK; the other functions are E_NOTIMPL, because the tests only query tables and count
    // references.
    explicit TwoTables(int* destroyed) : ComObject(1), m_destroyed(destroyed) {}
    HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT LockServer(BOOL) override { return S_OK; }
    HRESULT Initialize() override { return S_OK; }
    HRESULT GetEntryCount(LONG*) override { return E_NOTIMPL; }
    HRESULT GetEntry(LONG, CLSID*, char16_t*, LONG, LONG*, LONG*, LONG*, LONG*, LONG*, LONG*, void*,
                     LONG*) override {
        return E_NOTIMPL;
    }

private:
    friend ComObject;
    ~TwoTables() { ++*m_destroyed; }
    int* m_destroyed;
};

TEST(ComObject, AnswersEachTableAndIUnknownThroughTheFirst) {
    // The template adds no slot of its own.
    EXPECT_SLOT(TwoTables::QueryInterface, 0);
    EXPECT_SLOT(TwoTables::Release, 2);
    EXPECT_SLOT(TwoTables::LockServer, 4);
    // The count goes 1 after new, 2 after the query for the second table, and 3 after the IUnknown
    // query. The refused query adds nothing. The three Releases then return 2, 1 and 0, and only
    // the last one destroys the object.
    int destroyed = 0;
    auto* object = new TwoTables(&destroyed);
    IClassFactory* factory = object;
    void* out = nullptr;
    ASSERT_EQ(factory->QueryInterface(IID_ISfUnsharedFIOPluginInfo, &out), S_OK);
    EXPECT_EQ(out, static_cast<ISfUnsharedFIOPluginInfo*>(object));
    // A class with two interface bases has two table pointers at different addresses. The second
    // interface therefore comes back as a pointer distinct from the factory pointer.
    EXPECT_NE(out, static_cast<void*>(factory));
    auto* info = static_cast<ISfUnsharedFIOPluginInfo*>(out);
    // Asked through the second table, IUnknown is still the first table's.
    ASSERT_EQ(info->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(factory));
    // out is preset to a non-null marker, so the test can see E_NOINTERFACE clear it.
    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(info->QueryInterface(IID_ISfReadFile, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(info->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(info->Release(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

// Eight threads each run 20000 rounds of two AddRef and one Release, a net gain of one per round.
// Afterwards the count is 1 + 8 × 20000 = 160001, and the next AddRef returns 160002. A lost
// update in either direction shows up as a different number.
TEST(ComObject, CountsReferencesFromManyThreads) {
    int destroyed = 0;
    auto* object = new TwoTables(&destroyed);
    constexpr int Threads = 8, Rounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([object, t] {
            // Odd threads go through the IClassFactory table and even ones through the other
            // table. Both must therefore reach one shared count rather than one per table.
            IUnknown* table = t % 2 ? static_cast<IUnknown*>(static_cast<IClassFactory*>(object))
                                    : static_cast<IUnknown*>(static_cast<ISfUnsharedFIOPluginInfo*>(object));
            for (int i = 0; i < Rounds; ++i) {
                table->AddRef();
                table->AddRef();
                table->Release();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(static_cast<IClassFactory*>(object)->AddRef(), ULONG(1 + Threads * Rounds + 1));
    // Releasing 160001 times brings the count from 160002 down to 1, so the object must still
    // live. Only the final Release reaches 0 and destroys it.
    for (int i = 0; i < Threads * Rounds + 1; ++i)
        static_cast<IClassFactory*>(object)->Release();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(static_cast<IClassFactory*>(object)->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

} // namespace

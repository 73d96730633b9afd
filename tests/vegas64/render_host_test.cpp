// The render side of the loaded module, driven through raw slot numbers as the editor drives it: the
// template list, a render file made for the host's streams, its slots, and a render the module
// refuses before any export starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "HostStreams.h"
#include "RegistryValues.h"
#include "test_host.h"
#include "test_tools.h"
#include "vegas64_test_support.h"

namespace {

using vegas64test::CallSlot;
using vegas64test::Host;
using vegas64test::PluginClsid;

class RenderHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Host().Loaded()) << Host().Error();
        ASSERT_EQ(Host().Create(PluginClsid, IID_ISfRenderFileClass, &renderClass), S_OK);
        video = renderhost::HostVideoStream::Create({8, 1080, 25.0, 1, 1.0, 10},
                                                    [](int64_t, uint8_t*, size_t) { return true; });
        audio = renderhost::HostAudioStream::Create(48000, {});
    }
    void TearDown() override {
        if (renderClass) {
            // Slot 2 is IUnknown's Release; a count of 0 here shows that no test left an extra
            // reference on the render class.
            EXPECT_EQ(CallSlot<ULONG>(renderClass, 2), 0u);
        }
        video->Release();
        audio->Release();
        // Puts Output60i back to 0 so the next test starts from the 10-template list.
        RegWriteInt(u"Output60i", 0);
    }
    // The template record of index, freed by the caller with CoTaskMemFree.
    uint8_t* Template(LONG index) {
        void* record = nullptr;
        EXPECT_EQ(CallSlot<HRESULT>(renderClass, 15, index, &record), S_OK);
        return static_cast<uint8_t*>(record);
    }

    void* renderClass = nullptr;
    renderhost::HostVideoStream* video = nullptr;
    renderhost::HostAudioStream* audio = nullptr;
};

TEST_F(RenderHost, TheTemplateListFollowsOutput60i) {
    // Each setting is checked in turn: 1 gives 14 templates, 0 gives 10. The index equal to count
    // is one past the end, so it must fail with E_INVALIDARG and leave record null.
    for (int on : {1, 0}) {
        ASSERT_EQ(RegWriteInt(u"Output60i", on), 0);
        LONG count = 0;
        EXPECT_EQ(CallSlot<HRESULT>(renderClass, 14, &count), S_OK);
        EXPECT_EQ(count, on ? 14 : 10);
        void* record = nullptr;
        EXPECT_EQ(CallSlot<HRESULT>(renderClass, 15, LONG(count), &record), E_INVALIDARG);
        EXPECT_EQ(record, nullptr);
        uint8_t* last = Template(count - 1);
        ASSERT_NE(last, nullptr);
        // The template's name is read as a NUL-terminated UTF-16 string starting 552 bytes into
        // the record.
        const std::u16string name(reinterpret_cast<const char16_t*>(last + 552));
        EXPECT_EQ(name, on ? u"For 50Hz formats set Quenlith Control 50i/50p option"
                           : u"For 60Hz formats set Quenlith Control 60i/60p option");
        CoTaskMemFree(last);
    }
    // These slots are called with no arguments, so only their fixed answer is checked.
    for (int slot : {20, 21, 22, 23, 26})
        EXPECT_EQ(CallSlot<HRESULT>(renderClass, slot), E_NOTIMPL) << slot;
    for (int slot : {12, 17, 24})
        EXPECT_EQ(CallSlot<HRESULT>(renderClass, slot), S_OK) << slot;
}

TEST_F(RenderHost, ARenderFileAnswersItsSlots) {
    // Template 1 gives the file a real stream count, unlike the null template in
    // ARenderWithoutSoundIsRefused.
    uint8_t* record = Template(1);
    ASSERT_NE(record, nullptr);
    testtools::TempFolder folder;
    const std::string output = folder.File("out.mxf");
    const std::u16string path(output.begin(), output.end());
    ISfReadStream* streams[] = {video, audio};
    void* file = nullptr;
    // Slot 13 makes a render file for the output path, its 2 streams (video, then audio) and the
    // template record.
    ASSERT_EQ(CallSlot<HRESULT>(renderClass, 13, &file, path.c_str(), LONG(2), &streams[0],
                                static_cast<const void*>(record)),
              S_OK);
    CoTaskMemFree(record); // the file keeps its own copy
    ASSERT_NE(file, nullptr);

    void* owner = nullptr;
    EXPECT_EQ(CallSlot<HRESULT>(file, 3, &owner), S_OK);
    EXPECT_EQ(owner, renderClass);
    CallSlot<ULONG>(owner, 2);
    EXPECT_EQ(CallSlot<HRESULT>(file, 3, static_cast<void**>(nullptr)), E_INVALIDARG);
    char16_t buffer[8];
    // With room for 8 characters the path comes back cut to its first 7 plus the terminating NUL.
    EXPECT_EQ(CallSlot<HRESULT>(file, 8, &buffer[0], LONG(8)), S_OK);
    EXPECT_EQ(std::u16string(buffer), path.substr(0, 7));
    LONG count = 0;
    EXPECT_EQ(CallSlot<HRESULT>(file, 9, &count), S_OK);
    EXPECT_EQ(count, 2);
    for (int slot : {4, 5, 6, 10, 11, 17})
        EXPECT_EQ(CallSlot<HRESULT>(file, slot), S_OK) << slot;
    for (int slot : {14, 15})
        EXPECT_EQ(CallSlot<HRESULT>(file, slot), E_NOTIMPL) << slot;
    EXPECT_EQ(CallSlot<HRESULT>(file, 18), E_UNEXPECTED);
    void* list = nullptr;
    EXPECT_EQ(CallSlot<HRESULT>(file, 20, &list), S_OK);
    EXPECT_EQ(CallSlot<HRESULT>(file, 20, static_cast<void**>(nullptr)), E_INVALIDARG);

    // The output opens as a new file; one of the user's keeps its bytes.
    EXPECT_EQ(CallSlot<HRESULT>(file, 19), S_OK);
    EXPECT_TRUE(std::filesystem::is_regular_file(output));
    const std::vector<uint8_t> userBytes = {'u', 's', 'e', 'r'};
    testtools::WriteBytes(folder.File("kept.mxf"), userBytes);
    const std::string kept = folder.File("kept.mxf");
    // Slot 7 renames the output to a file that already holds the user's bytes. The next open
    // through slot 19 must leave those four bytes unchanged.
    EXPECT_EQ(CallSlot<HRESULT>(file, 7, std::u16string(kept.begin(), kept.end()).c_str()), S_OK);
    EXPECT_EQ(CallSlot<HRESULT>(file, 19), S_OK);
    EXPECT_EQ(testtools::ReadBytes(kept), userBytes);
    // A null name is accepted and empties the stored name, so the next read through slot 8 returns
    // an empty string.
    EXPECT_EQ(CallSlot<HRESULT>(file, 7, static_cast<const char16_t*>(nullptr)), S_OK);
    EXPECT_EQ(CallSlot<HRESULT>(file, 8, &buffer[0], LONG(8)), S_OK);
    EXPECT_EQ(buffer[0], 0);
    // This Release drops the last reference, so the file is gone and is not touched again.
    EXPECT_EQ(CallSlot<ULONG>(file, 2), 0u);
}

TEST_F(RenderHost, ARenderWithoutSoundIsRefused) {
    ISfReadStream* streams[] = {video};
    void* file = nullptr;
    // Only a video stream and no template are given; making the file still succeeds, and the
    // refusal comes when the render starts.
    ASSERT_EQ(CallSlot<HRESULT>(renderClass, 13, &file, u"/nonexistent/out.mxf", LONG(1), &streams[0],
                                static_cast<const void*>(nullptr)),
              S_OK);
    renderhost::HostProgress progress;
    // Slot 16 starts the render with a progress sink and refuses with E_INVALIDARG. Progress never
    // gets a total (it stays -1) and no video frame is read.
    EXPECT_EQ(CallSlot<HRESULT>(file, 16, static_cast<IUnknown*>(&progress)), E_INVALIDARG);
    EXPECT_EQ(progress.Total(), -1);
    EXPECT_TRUE(video->Reads().empty());
    // Without a template the file has no stream count to give.
    LONG count = 0;
    EXPECT_EQ(CallSlot<HRESULT>(file, 9, &count), E_FAIL);
    EXPECT_EQ(CallSlot<ULONG>(file, 2), 0u);
}

} // namespace

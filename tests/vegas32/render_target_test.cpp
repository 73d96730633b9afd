// The render target through the loaded module, driven by the older host's objects: the render class
// with its templates and side interfaces, renders that make an empty file, and the two property pages
// on the dialog model.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fifo_guard.h"
#include "host32_support.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/utf.h"
#include "winapi/window.h"

namespace {

using namespace vegas32test;

// The notice the render must print to standard error when it makes an empty file. Each render case
// looks for it as a substring of the captured text, so the embedded carriage return and line feed
// must match exactly.
const char* const RenderMessage =
    "Quenlith Plug-in: Direct MXF file export or P2 Authoring from timeline supported in Vegas 9 or later "
    "versions only. An empty file will be created. Render a Quenlith AVI\r\nand use Cardwright for recording "
    "to the camera";

// Streams the whole file through its buffer into a string. A file that cannot be opened yields
// whatever was read, which is nothing.
std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A render class made by the host and given the host object; everything it made is let go and
// checked to be let go when the test ends.
class RenderTarget : public ::testing::Test {
protected:
    // ASSERT ends SetUp at the first failure. If Create fails, m_class stays null and TearDown
    // skips the Release. The host object is handed over only after the class exists.
    void SetUp() override {
        ASSERT_TRUE(Host32().Loaded()) << Host32().Error();
        ASSERT_EQ(
            Host32().Create(PluginClsid32, sf32::IID_ISfRenderFileClass, reinterpret_cast<void**>(&m_class)),
            S_OK);
        ASSERT_EQ(m_class->SetHostObject(&m_host), S_OK);
    }
    void TearDown() override {
        if (m_class) {
            // The test holds the class's only reference. Any side interface, page or render file
            // left unreleased keeps this above zero.
            EXPECT_EQ(m_class->Release(), 0u);
        }
        // Every template went back to the host and every reference the plug-in took was dropped.
        EXPECT_EQ(m_host.Templates().LiveTemplates(), 0u);
        // The host object starts with one reference of its own. Anything above one means the
        // plug-in kept a reference it took through SetHostObject or GetHostObject.
        EXPECT_EQ(m_host.References(), 1u);
        EXPECT_EQ(m_host.Templates().References(), 1u);
    }
    // The class takes char16_t paths, so a name in the fixture's temporary folder is converted to
    // UTF-16 here.
    std::u16string Output(const std::string& name) const { return winapi::ToUtf16(m_folder.File(name)); }

    // The host given to the class. It counts the references taken on it, the templates it hands
    // out and the read classes registered with it.
    HostObject m_host;
    // Null until SetUp creates the class. It holds the test's single reference, which TearDown
    // releases.
    sf32::ISfRenderFileClass* m_class = nullptr;
    // The folder that holds every output path built by Output.
    testtools::TempFolder m_folder;
};

// Asks the class for a side interface and returns it with the reference QueryInterface added,
// which the caller must Release or TearDown's count fails. EXPECT is used because ASSERT cannot
// return a value; callers ASSERT the result is non-null.
template <typename Interface> Interface* Side(sf32::ISfRenderFileClass* renderClass, const IID& iid) {
    void* out = nullptr;
    EXPECT_EQ(renderClass->QueryInterface(iid, &out), S_OK);
    return static_cast<Interface*>(out);
}

// Covers the plain values of the class: the property round trip, its class id, file type,
// capability bits, names, template ids and the unimplemented slots.
TEST_F(RenderTarget, ClassIdentityNamesAndValues) {
    EXPECT_EQ(m_class->SetProperty(17), S_OK);
    LONG property = 0;
    EXPECT_EQ(m_class->GetProperty(&property), S_OK);
    EXPECT_EQ(property, 17);
    CLSID clsid{};
    EXPECT_EQ(m_class->GetClassId(&clsid), S_OK);
    // The two ids differ only in their first field: E3 for the render class, E4 for the read
    // class.
    const CLSID renderClassId = {
        0xBE00A7E3, 0xA0F6, 0x11D4, {0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x19, 0x60}};
    const CLSID readClassId = {0xBE00A7E4, 0xA0F6, 0x11D4, {0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x19, 0x60}};
    EXPECT_TRUE(clsid == renderClassId);
    LONG type = 0;
    EXPECT_EQ(m_class->GetFileType(&type), S_OK);
    EXPECT_EQ(type, 3);
    DWORD flags = 0;
    EXPECT_EQ(m_class->GetCapabilities(&flags), S_OK);
    // All of the bits 0x1, 0x2, 0x4, 0x20 and 0x100 must be set, and both 0x8 and 0x10 must be
    // clear. No other bit is checked.
    EXPECT_EQ(flags & 0x127u, 0x127u);
    EXPECT_EQ(flags & 0x18u, 0u);
    // Slot 10 hands the host the read class's id.
    EXPECT_EQ(m_class->PairReadClass(), S_OK);
    // The host records exactly one read class, and the pairing registers no render class.
    ASSERT_EQ(m_host.readClasses.size(), 1u);
    EXPECT_TRUE(m_host.readClasses[0] == readClassId);
    EXPECT_TRUE(m_host.renderClasses.empty());

    char16_t name[64], extensions[64], description[8];
    // The description buffer holds eight char16_t values, so the result is its first seven
    // characters plus the terminator.
    EXPECT_EQ(m_class->GetNames(name, 64, extensions, 64, description, 8), S_OK);
    EXPECT_EQ(Narrow(name), "Quenlith MXF File Format");
    EXPECT_EQ(Narrow(extensions), "*.mxf");
    EXPECT_EQ(Narrow(description), "Quenlit"); // cut to the buffer, terminator kept
    LONG count = 0;
    EXPECT_EQ(m_class->GetTemplateCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    DWORD id = 0;
    EXPECT_EQ(m_class->GetTemplateId(0, &id), S_OK);
    // The only template, index 0, has id 0x01000000. Index 1 fails because the count is one.
    EXPECT_EQ(id, 0x01000000u);
    EXPECT_EQ(m_class->GetTemplateId(1, &id), E_FAIL);
    EXPECT_EQ(m_class->Value27(), 2);
    EXPECT_EQ(m_class->Value30(), 1);
    // All four reserved slots answer E_NOTIMPL.
    for (HRESULT hr :
         {m_class->Reserved12(), m_class->Reserved21(), m_class->Reserved29(), m_class->Reserved31()})
        EXPECT_EQ(hr, E_NOTIMPL);

    // The kept host object comes back with a reference.
    sf32::ISfHostObject* host = nullptr;
    EXPECT_EQ(m_class->GetHostObject(&host), S_OK);
    EXPECT_EQ(host, &m_host);
    // Three references: the host's own, the one the class took in SetHostObject, and the one
    // GetHostObject just added. Releasing the last brings it back so TearDown sees one.
    EXPECT_EQ(m_host.References(), 3u);
    host->Release();
}

// Clearing the host object turns every call that needs the host into a failure, while renders can
// still be made.
TEST_F(RenderTarget, WithoutAHostObjectTheHostSlotsFail) {
    ASSERT_EQ(m_class->SetHostObject(nullptr), S_OK);
    // Setting null drops the class's reference, leaving only the host's own.
    EXPECT_EQ(m_host.References(), 1u);
    // The out pointer starts as a non-null value so the test can see that the failing call writes
    // null.
    sf32::ISfHostObject* host = reinterpret_cast<sf32::ISfHostObject*>(0x1);
    EXPECT_EQ(m_class->GetHostObject(&host), E_NOINTERFACE);
    EXPECT_EQ(host, nullptr);
    EXPECT_EQ(m_class->PairReadClass(), E_FAIL);
    char16_t text[32];
    // Template names come through the host, so they fail without one.
    EXPECT_EQ(m_class->GetTemplateName(0, text, 32), E_FAIL);
    sf32::ISfRenderFile* file = nullptr;
    // A render without templates still makes its file, and has nothing to render.
    ASSERT_EQ(m_class->CreateRenderFile(&file, Output("none.mxf").c_str(), 0, nullptr), S_OK);
    // The count starts at -1 so a written zero can be told apart from an untouched value.
    LONG streams = -1;
    EXPECT_EQ(file->GetStreamCount(&streams), S_OK);
    EXPECT_EQ(streams, 0);
    EXPECT_EQ(file->Release(), 0u);
}

// Exercises the side interfaces reached by QueryInterface on the class. Each is released at the
// end so the class's count returns to zero.
TEST_F(RenderTarget, SideInterfacesTextsDataAndMetaValues) {
    auto* info = Side<sf32::ISfFIO_TemplateInfo_Renderer>(m_class, sf32::IID_ISfFIO_TemplateInfo_Renderer);
    ASSERT_NE(info, nullptr);
    sf32::SfRenderTemplate* t = nullptr;
    // The copy is a host template that counts as live until FreeTemplate at the end of the test.
    ASSERT_EQ(m_class->CopyCurrentTemplate(&t), S_OK);
    struct TextCase {
        LONG kind;
        HRESULT hr;
        const char* text;
    };
    // Kinds 1 to 5 give texts. Kinds 0 and 6 answer S_FALSE and still write an empty string.
    const TextCase texts[] = {
        {1, S_OK, "Example Audio Codec"},
        {2, S_OK, "Example Video Codec"},
        {3, S_OK,
         "Nicely formatted string describing the format of the data that will be rendered if this template "
         "is "
         "used"},
        {4, S_OK, "10 Kbits/Sec"},
        {5, S_OK, "100 Kbits/Sec"},
        {0, S_FALSE, ""},
        {6, S_FALSE, ""},
    };
    for (const TextCase& c : texts) {
        // Only the first character is 'x' and the rest are zero. An empty result therefore proves
        // the call wrote a terminator even when it answered S_FALSE.
        char16_t buffer[200] = {u'x'};
        EXPECT_EQ(info->GetTemplateText(t, c.kind, buffer, 200), c.hr) << c.kind;
        EXPECT_EQ(Narrow(buffer), c.text) << c.kind;
    }
    char16_t buffer[8];
    // A null template fails, whatever the kind.
    EXPECT_EQ(info->GetTemplateText(nullptr, 1, buffer, 8), E_FAIL);
    BYTE data[9];
    // The 0xAA fill shows which bytes the call left untouched.
    std::fill(std::begin(data), std::end(data), BYTE(0xAA));
    EXPECT_EQ(info->GetTemplateData(t, 3, data, 9), S_OK);
    // Kind 3 writes eight zero bytes, leaving the ninth byte unchanged.
    EXPECT_EQ(std::vector<BYTE>(data, data + 9), (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0, 0, 0xAA}));
    // A seven-byte buffer is too small for kind 3's eight bytes, so the call fails rather than
    // writing part of the data.
    EXPECT_EQ(info->GetTemplateData(t, 4, data, 7), E_FAIL);
    EXPECT_EQ(info->GetTemplateData(t, 2, data, 9), S_FALSE);

    // The private copy: the default template into a given one, never without a target or with the flag.
    auto* preset = Side<sf32::ISfFIO_PrivateCopyPreset>(m_class, sf32::IID_ISfFIO_PrivateCopyPreset);
    ASSERT_NE(preset, nullptr);
    // A null target answers E_OUTOFMEMORY and a TRUE flag answers E_FAIL. Only a real template
    // with FALSE is copied into.
    EXPECT_EQ(preset->CopyPreset(nullptr, FALSE), E_OUTOFMEMORY);
    EXPECT_EQ(preset->CopyPreset(t, TRUE), E_FAIL);
    // The host-side record behind the template, which lets the test change the name directly.
    HostTemplate* held = m_host.Templates().Find(t);
    // Spoiling the first character shows the copy rewrote the name, not just left it as it was.
    held->name[0] = u'Z';
    EXPECT_EQ(preset->CopyPreset(t, FALSE), S_OK);
    EXPECT_EQ(Narrow(held->name), "Default template");
    EXPECT_EQ(Narrow(held->description), "Default template description");

    // Both ids must give an object that works as ISfRenderMetaSupport2 and answers the same
    // values.
    for (const IID* iid : {&sf32::IID_ISfRenderMetaSupport2, &sf32::IID_ISfRenderMetaSupport2b}) {
        auto* meta = Side<sf32::ISfRenderMetaSupport2>(m_class, *iid);
        ASSERT_NE(meta, nullptr);
        EXPECT_EQ(meta->Value3(), 0);
        EXPECT_EQ(meta->Value4(), 1);
        LONG first = 7, second = 7;
        EXPECT_EQ(meta->GetValues(&first, &second), S_OK);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(second, 0);
        // Slots 0 to 2 are the class's: IUnknown is the main table.
        void* unknown = nullptr;
        EXPECT_EQ(meta->QueryInterface(IID_IUnknown, &unknown), S_OK);
        // COM identity: IUnknown from the side table is the class's own pointer.
        EXPECT_EQ(unknown, static_cast<void*>(m_class));
        // Both references taken in this iteration are dropped so TearDown's Release still reaches
        // zero.
        static_cast<IUnknown*>(unknown)->Release();
        meta->Release();
    }
    EXPECT_EQ(m_class->FreeTemplate(t), S_OK);
    preset->Release();
    info->Release();
}

// Checks the template names, then how setting, saving, resetting and loading move the dirty flag
// read by IsClean. S_OK means clean and S_FALSE means dirty.
TEST_F(RenderTarget, TemplatesAndTheDirtyFlag) {
    char16_t text[64];
    EXPECT_EQ(m_class->GetTemplateName(0, text, 64), S_OK);
    EXPECT_EQ(Narrow(text), "Default template");
    EXPECT_EQ(m_class->GetTemplateDescription(0, text, 64), S_OK);
    EXPECT_EQ(Narrow(text), "Default template description");
    EXPECT_EQ(m_class->GetTemplateName(1, text, 64), E_FAIL);
    EXPECT_EQ(m_class->IsClean(), S_OK);

    sf32::SfRenderTemplate* edited = nullptr;
    ASSERT_EQ(m_class->CopyCurrentTemplate(&edited), S_OK);
    // A changed count gives the saved file something to hold.
    edited->audioCount = 2;
    // Slot 25 takes the settings and marks the class dirty; 19 clears it only when asked, 17 and 20
    // always.
    const std::string store = m_folder.File("store");
    // One call and the IsClean answer expected right after it.
    struct Step {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT clean; // slot 22 afterwards
    };
    // The order matters because each expected answer follows from the steps before it. "Save
    // keeping dirty" leaves the flag set by "set", and "load" clears the flag set by "set once
    // more".
    const Step steps[] = {
        {"set", [&] { return m_class->SetCurrentTemplate(edited); }, S_FALSE},
        {"save keeping dirty", [&] { return m_class->SaveTemplate(const_cast<char*>(store.c_str()), FALSE); },
         S_FALSE},
        {"save", [&] { return m_class->SaveTemplate(const_cast<char*>(store.c_str()), TRUE); }, S_OK},
        {"set again", [&] { return m_class->SetCurrentTemplate(edited); }, S_FALSE},
        {"reset", [&] { return m_class->ResetTemplate(); }, S_OK},
        {"set once more", [&] { return m_class->SetCurrentTemplate(edited); }, S_FALSE},
        {"load", [&] { return m_class->LoadTemplate(const_cast<char*>(store.c_str())); }, S_OK},
    };
    // Every step must itself answer S_OK before its clean state is compared.
    for (const Step& step : steps) {
        EXPECT_EQ(step.call(), S_OK) << step.what;
        EXPECT_EQ(m_class->IsClean(), step.clean) << step.what;
    }
    // The loaded template is the saved one; reset gave back the default's counts.
    sf32::SfRenderTemplate* current = nullptr;
    ASSERT_EQ(m_class->CopyCurrentTemplate(&current), S_OK);
    // The current template carries the edited audio count of 2 after the load.
    EXPECT_EQ(current->audioCount, 2);
    EXPECT_EQ(m_class->FreeTemplate(current), S_OK);
    // A store file that does not exist fails the load.
    EXPECT_EQ(m_class->LoadTemplate(const_cast<char*>(m_folder.File("missing").c_str())), E_FAIL);
    EXPECT_EQ(m_class->SetCurrentTemplate(nullptr), E_POINTER);
    // Slot 23 copies the default into a given template.
    edited->videoCount = 5;
    // The copy overwrites the edited count of 5 with the default's video count of 1.
    EXPECT_EQ(m_class->MakeDefaultTemplate(edited), S_OK);
    EXPECT_EQ(edited->videoCount, 1);
    // The edited copy is freed here, after its last use, so TearDown finds no live templates.
    EXPECT_EQ(m_class->FreeTemplate(edited), S_OK);
}

// One render: the streams attached, the counts of the template, and what the render must leave.
struct RenderCase {
    const char* name;
    // Which host streams are passed to CreateRenderFile.
    bool audio, video; // host streams attached
    // The counts the host's new templates get, and so the template the render uses.
    LONG audioCount, videoCount;
    bool progress; // a progress object is kept (slot 16)
    // The HRESULT Render must return.
    HRESULT expected;
    // fileMade says whether the output exists before the render and must exist after it. message
    // says whether the notice must appear on standard error.
    bool fileMade, message;
};

// Reuses the fixture's setup and teardown for each RenderCase. The cases show that a render with
// no streams attached makes no file, that counted streams without a matching attached stream give
// SF_E_NOTHINGTORENDER without the notice, and that the file is emptied either way.
class Renders : public RenderTarget, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(Renders, MakeAnEmptyFileAndAnswerByWhatWasRequested) {
    const RenderCase& c = GetParam();
    // Set before the reset so that the template the class makes takes these counts. The stream
    // count below shows they arrived.
    m_host.Templates().newAudioCount = c.audioCount;
    m_host.Templates().newVideoCount = c.videoCount;
    // The host starts from the class's default settings.
    ASSERT_EQ(m_class->ResetTemplate(), S_OK);
    HostAudioStream audio;
    HostVideoStream video;
    std::vector<sf32::ISfReadStream*> streams;
    if (c.audio)
        streams.push_back(&audio);
    if (c.video)
        streams.push_back(&video);
    // A file of the name is made anew: what it held is gone.
    const std::string path = m_folder.File("CLIP0001.MXF");
    // Three bytes are written first, so a size of zero afterwards shows the render truncated the
    // file.
    testtools::WriteBytes(path, {1, 2, 3});
    // Without the file, the existence check after the render shows the render did not create one.
    if (!c.fileMade)
        std::filesystem::remove(path);
    sf32::ISfRenderFile* file = nullptr;
    ASSERT_EQ(
        m_class->CreateRenderFile(&file, winapi::ToUtf16(path).c_str(), LONG(streams.size()), streams.data()),
        S_OK);
    // Each attached stream gains exactly one reference held by the render file. A stream left out
    // keeps only its own.
    EXPECT_EQ(audio.References(), c.audio ? 2u : 1u);
    EXPECT_EQ(video.References(), c.video ? 2u : 1u);
    LONG count = 0;
    EXPECT_EQ(file->GetStreamCount(&count), S_OK);
    // The count comes from the template, not from the attached streams. For example,
    // NoStreamAttached reports 1 + 1 = 2 with nothing attached.
    EXPECT_EQ(count, c.audioCount + c.videoCount);
    HostProgress progress;
    // The progress object is kept only in progress cases. Render gets the same pointer or null.
    if (c.progress) {
        EXPECT_EQ(file->SetProgress(&progress), S_OK);
    }
    HRESULT hr;
    std::string shown;
    {
        // The capture covers only the Render call, and its text is read before the capture ends.
        StderrCapture box;
        hr = file->Render(c.progress ? &progress : nullptr);
        shown = box.Text();
    }
    EXPECT_EQ(hr, c.expected) << std::hex << hr;
    EXPECT_EQ(std::filesystem::exists(path), c.fileMade);
    if (c.fileMade) {
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
        if (c.progress) {
            EXPECT_EQ(progress.texts, std::vector<std::string>{"Writing file"});
            EXPECT_EQ(progress.range, 10000);
        }
    }
    EXPECT_EQ(shown.find(RenderMessage) != std::string::npos, c.message) << shown;
    // The position stays at its starting -1 unless the notice was shown with a progress object,
    // which then ends at the full range of 10000.
    EXPECT_EQ(progress.position, c.message && c.progress ? 10000 : -1);
    // Releasing the render file must drop every stream and progress reference it took.
    EXPECT_EQ(file->Release(), 0u);
    EXPECT_EQ(audio.References(), 1u);
    EXPECT_EQ(video.References(), 1u);
    EXPECT_EQ(progress.References(), 1u);
}

// clang-format off
const RenderCase renderCases[] = {
    {"VideoRequested", false, true, 0, 1, true, S_OK, true, true},
    {"AudioRequested", true, false, 1, 0, true, S_OK, true, true},
    {"BothRequestedWithoutProgress", true, true, 1, 1, false, S_OK, true, true},
    {"NeitherCounted", true, true, 0, 0, true, sf32::SF_E_NOTHINGTORENDER, true, false},
    {"AudioCountedOnlyVideoAttached", false, true, 2, 0, true, sf32::SF_E_NOTHINGTORENDER, true, false},
    {"NoStreamAttached", false, false, 1, 1, true, S_OK, false, false},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(RenderTarget, Renders, ::testing::ValuesIn(renderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each output that cannot be a regular new file must fail with SF_E_CANNOTCREATEFILE, and the
// render must return rather than block.
TEST_F(RenderTarget, AnOutputThatCannotBeCreatedNeverHangsTheRender) {
    // Opening a FIFO for writing can wait for a reader. ReturnsWithoutWaitingOn checks the render
    // never waits on this one.
    ASSERT_EQ(mkfifo(m_folder.File("fifo.mxf").c_str(), 0600), 0);
    std::filesystem::create_directory(m_folder.File("folder.mxf"));
    // A path under a folder that does not exist, a directory, the FIFO and a device.
    const std::string outputs[] = {m_folder.File("missing/CLIP.MXF"), m_folder.File("folder.mxf"),
                                   m_folder.File("fifo.mxf"), "/dev/null"};
    HostVideoStream video;
    for (const std::string& output : outputs) {
        sf32::ISfReadStream* streams[] = {&video};
        sf32::ISfRenderFile* file = nullptr;
        ASSERT_EQ(m_class->CreateRenderFile(&file, winapi::ToUtf16(output).c_str(), 1, streams), S_OK);
        HostProgress progress;
        HRESULT hr = S_OK;
        EXPECT_TRUE(testtools::ReturnsWithoutWaitingOn(m_folder.File("fifo.mxf"), [&] {
            hr = file->Render(&progress);
        })) << output;
        EXPECT_EQ(hr, sf32::SF_E_CANNOTCREATEFILE) << output;
        // A failed render never moves the progress.
        EXPECT_EQ(progress.position, -1);
        file->Release();
    }
    // The render does not create the missing parent folder.
    EXPECT_FALSE(std::filesystem::exists(m_folder.File("missing")));
    // The FIFO is still a FIFO, so the render did not replace it with a file.
    EXPECT_TRUE(std::filesystem::is_fifo(m_folder.File("fifo.mxf")));
}

// Exercises the render file's own slots: its template, owner, flag, path and stream attachment.
TEST_F(RenderTarget, RenderFileSlots) {
    HostVideoStream video;
    HostAudioStream other(3);
    sf32::ISfRenderFile* file = nullptr;
    // Before the class has a template of its own, a render gets none.
    ASSERT_EQ(m_class->CreateRenderFile(&file, Output("a.mxf").c_str(), 0, nullptr), S_OK);
    sf32::SfRenderTemplate* copy = nullptr;
    // The render copies the class's template when it is made, so this render has nothing to copy.
    EXPECT_EQ(file->CopyTemplate(&copy), E_FAIL);
    EXPECT_EQ(file->Release(), 0u);
    // A null target makes the class build its own default, which later renders then carry.
    ASSERT_EQ(m_class->MakeDefaultTemplate(nullptr), S_OK);
    ASSERT_EQ(m_class->CreateRenderFile(&file, Output("a.mxf").c_str(), 0, nullptr), S_OK);
    sf32::ISfRenderFileClass* owner = nullptr;
    // Both owner queries return the class with an added reference, released right away to keep the
    // class's count exact.
    EXPECT_EQ(file->GetFileClass(&owner), S_OK);
    EXPECT_EQ(owner, m_class);
    owner->Release();
    IUnknown* unknown = nullptr;
    EXPECT_EQ(file->GetRenderClass(&unknown), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(m_class));
    unknown->Release();
    // S_OK means the flag is clear. SetFlag turns the answer to S_FALSE and ClearFlag turns it
    // back.
    EXPECT_EQ(file->IsFlagClear(), S_OK);
    EXPECT_EQ(file->SetFlag(), S_OK);
    EXPECT_EQ(file->IsFlagClear(), S_FALSE);
    EXPECT_EQ(file->ClearFlag(), S_OK);
    EXPECT_EQ(file->IsFlagClear(), S_OK);
    // The path keeps up to 259 characters and its terminator.
    const std::u16string longPath(300, u'p');
    EXPECT_EQ(file->SetPath(longPath.c_str()), S_OK);
    char16_t path[400];
    EXPECT_EQ(file->GetPath(path, 400), S_OK);
    // A 300-character path is stored as its first 259 characters.
    EXPECT_EQ(std::u16string(path), longPath.substr(0, 259));
    EXPECT_EQ(file->GetPath(path, 4), S_OK);
    // A four-unit buffer gets three characters and the terminator.
    EXPECT_EQ(std::u16string(path), u"ppp");
    // A stream of no known kind is refused; a second video stream replaces the first.
    EXPECT_EQ(file->AttachStream(&other, 0), E_OUTOFMEMORY);
    EXPECT_EQ(other.References(), 1u);
    EXPECT_EQ(file->AttachStream(nullptr, 0), E_POINTER);
    HostVideoStream second;
    EXPECT_EQ(file->AttachStream(&video, 0), S_OK);
    EXPECT_EQ(file->AttachStream(&second, 0), S_OK);
    EXPECT_EQ(video.References(), 1u);
    // Replacing the video stream gives back the first one's reference and takes one on the second.
    EXPECT_EQ(second.References(), 2u);
    EXPECT_EQ(file->CopyTemplate(&copy), S_OK);
    ASSERT_NE(copy, nullptr);
    // Three templates are live: the class's default, the file's copy of it and the copy just
    // taken.
    EXPECT_EQ(m_host.Templates().LiveTemplates(), 3u); // the class's default, the file's and the copy
    EXPECT_EQ(file->FreeTemplate(copy), S_OK);
    EXPECT_EQ(file->Value18(), 0);
    EXPECT_EQ(file->Reserved11(), E_NOTIMPL);
    EXPECT_EQ(file->Reserved19(), E_NOTIMPL);
    // A failed attach while the file is made gives the failure and no file.
    sf32::ISfReadStream* streams[] = {&video, &other};
    sf32::ISfRenderFile* refused = reinterpret_cast<sf32::ISfRenderFile*>(0x1);
    // The out pointer starts non-null so the test sees that a failed creation writes null.
    EXPECT_EQ(m_class->CreateRenderFile(&refused, Output("b.mxf").c_str(), 2, streams), E_OUTOFMEMORY);
    EXPECT_EQ(refused, nullptr);
    // The reference taken on the video stream during the failed creation is given back.
    EXPECT_EQ(video.References(), 1u);
    EXPECT_EQ(file->Release(), 0u);
    // Releasing the file drops its reference on the stream that replaced the first.
    EXPECT_EQ(second.References(), 1u);
}

// The host's site of its pages.
class HostPageSite final : public sf32::IPropertyPageSite {
public:
    // Offers no interfaces. The out pointer is always cleared.
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Counts without freeing anything, so a test can check the page gave back every reference it
    // took.
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override { return --m_refCount; }
    ULONG References() const { return m_refCount; }
    HRESULT OnStatusChange(DWORD) override { return S_OK; }
    HRESULT GetLocaleID(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(void*) override { return E_NOTIMPL; }

private:
    // Starts at one for the site's owner. A page holding it raises the count.
    ULONG m_refCount = 1;
};

// The module's dialogs act as the script file says while it lives (the user's part: the module's own
// dialog model runs it when a page shows). DUMP in the text names the script's dump file.
class PageScript {
public:
    // Replaces each DUMP with the dump file's path, writes the script and points the environment
    // variable at it. The dialogs read it only while this object lives, so one script is active at
    // a time.
    explicit PageScript(std::string text) {
        for (size_t at = text.find("DUMP"); at != std::string::npos; at = text.find("DUMP", at))
            text.replace(at, 4, m_folder.File("dump"));
        testtools::WriteBytes(m_folder.File("script"), std::vector<uint8_t>(text.begin(), text.end()));
        setenv("QUENLITH_DIALOG_SCRIPT", m_folder.File("script").c_str(), 1);
    }
    // Removes the variable so later pages run with no script.
    ~PageScript() { unsetenv("QUENLITH_DIALOG_SCRIPT"); }
    // What the script's dump commands wrote so far.
    std::string Dump() const { return ReadText(m_folder.File("dump")); }

private:
    // Holds the script and its dump file, and is removed when the object is.
    testtools::TempFolder m_folder;
};

// The page index, its title, and the id and text of its check box.
struct PageCase {
    LONG index;
    const char* title;
    int checkBox;
    const char* checkBoxText;
};
// The video page is index 0 with check box 2009. The audio page is index 1 with check box 2000.
const PageCase pageCases[] = {{0, "Video", 2009, "&Include video"}, {1, "Audio", 2000, "&Include audio"}};

// Gives back the file I/O interface with the one reference from QueryInterface. The IPropertyPage
// reference is released right away, so the caller owns exactly one. Returns null if the page was
// not made.
sf32::ISfFileIOPropertyPage* OpenPage(sf32::ISfRenderFileClass* renderClass, LONG index) {
    sf32::IPropertyPage* page = nullptr;
    EXPECT_EQ(renderClass->CreatePropertyPage(index, &page), S_OK);
    if (!page)
        return nullptr;
    void* fileIo = nullptr;
    EXPECT_EQ(page->QueryInterface(sf32::IID_ISfFileIOPropertyPage, &fileIo), S_OK);
    page->Release();
    return static_cast<sf32::ISfFileIOPropertyPage*>(fileIo);
}

// Takes each page through its life: information, objects, activation with a script, show and move,
// site and apply, then teardown. The page must never become dirty or dirty the class.
TEST_F(RenderTarget, PropertyPagesOpenShowAndCloseWithoutBecomingDirty) {
    for (const PageCase& c : pageCases) {
        SCOPED_TRACE(c.title);
        sf32::ISfFileIOPropertyPage* page = OpenPage(m_class, c.index);
        ASSERT_NE(page, nullptr);
        const RECT rect{10, 20, 310, 170};
        // A page cannot be activated before it has its objects.
        EXPECT_EQ(page->Activate(nullptr, &rect, FALSE), E_UNEXPECTED); // no objects yet

        sf32::PROPPAGEINFO info{};
        ASSERT_EQ(page->GetPageInfo(&info), S_OK);
        // The record as this build lays it out: 28 bytes on the host's 32-bit ABI.
        EXPECT_EQ(info.cb, sizeof(sf32::PROPPAGEINFO));
        EXPECT_EQ(Narrow(info.pszTitle), c.title);
        EXPECT_EQ(info.size.cx, 300);
        EXPECT_EQ(info.size.cy, 150);
        EXPECT_EQ(info.pszDocString, nullptr);
        ASSERT_NE(info.pszHelpFile, nullptr);
        EXPECT_EQ(info.pszHelpFile[0], u'\0');
        EXPECT_EQ(info.dwHelpContext, 0u);
        // Both strings come from the COM task allocator, and the caller frees them.
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszHelpFile);

        IUnknown* objects[] = {m_class, m_class};
        // More than one object is refused with E_UNEXPECTED, a null array with E_POINTER, and an
        // object that is not a render class with E_NOINTERFACE.
        EXPECT_EQ(page->SetObjects(2, objects), E_UNEXPECTED);
        EXPECT_EQ(page->SetObjects(1, nullptr), E_POINTER);
        IUnknown* notAClass[] = {&m_host};
        EXPECT_EQ(page->SetObjects(1, notAClass), E_NOINTERFACE);
        ASSERT_EQ(page->SetObjects(1, objects), S_OK);

        // The user ticks the page's check box: the page shows it, and keeps nothing.
        PageScript script(std::string("dialog ") + c.title + "\ndump DUMP\nclick " +
                          std::to_string(c.checkBox) + "\ndump DUMP\n");
        // A parent that is no window of the page's model: the dialog cannot be made.
        EXPECT_EQ(page->Activate(reinterpret_cast<HWND>(0x10), &rect, FALSE), E_OUTOFMEMORY);
        ASSERT_EQ(page->Activate(nullptr, &rect, FALSE), S_OK);
        const std::string line = std::to_string(c.checkBox) + " Button ";
        // The first dump shows the box unticked (0) and the second shows it ticked (1) after the
        // click.
        EXPECT_EQ(script.Dump(), std::string("dialog ") + c.title + "\n" + line + "0 " + c.checkBoxText +
                                     "\n" + "dialog " + c.title + "\n" + line + "1 " + c.checkBoxText + "\n");
        // The click changed only the control, so the page stays clean.
        EXPECT_EQ(page->IsPageDirty(), S_FALSE);
        EXPECT_EQ(page->Activate(nullptr, &rect, FALSE), E_UNEXPECTED); // active already

        // Hide, normal show and show are accepted. A minimize command is refused with
        // E_INVALIDARG.
        for (UINT command : {UINT(SW_HIDE), UINT(SW_SHOWNORMAL), UINT(SW_SHOW)})
            EXPECT_EQ(page->Show(command), S_OK) << command;
        EXPECT_EQ(page->Show(SW_MINIMIZE), E_INVALIDARG);
        const RECT moved{0, 0, 300, 150};
        EXPECT_EQ(page->Move(&moved), S_OK);
        EXPECT_EQ(page->Move(nullptr), E_POINTER);

        // Apply needs a site; a page that is not dirty hands nothing to the class.
        HostPageSite site;
        // Apply fails until a site is set. The site cannot be cleared before it is set or set
        // twice.
        EXPECT_EQ(page->Apply(), E_UNEXPECTED);
        EXPECT_EQ(page->SetPageSite(nullptr), E_UNEXPECTED);
        EXPECT_EQ(page->SetPageSite(&site), S_OK);
        EXPECT_EQ(page->SetPageSite(&site), E_UNEXPECTED);
        EXPECT_EQ(page->Apply(), S_OK);
        // Applying a clean page leaves the class clean.
        EXPECT_EQ(m_class->IsClean(), S_OK);
        EXPECT_TRUE(page->IsOwnCommand(UINT(c.checkBox)));
        // Adding the two ids and subtracting this page's gives the other page's id, so each page
        // rejects the other's check box.
        EXPECT_FALSE(page->IsOwnCommand(2009 + 2000 - UINT(c.checkBox)));
        EXPECT_EQ(page->SetHostValues(1, 2, 3), S_OK);
        EXPECT_EQ(page->RefreshTemplate(), S_OK);
        EXPECT_EQ(page->LoadControls(), S_OK);
        EXPECT_EQ(page->SaveControls(), S_OK);
        EXPECT_EQ(page->Value20(), 0);
        EXPECT_EQ(page->Help(u""), E_NOTIMPL);
        EXPECT_EQ(page->TranslateAccelerator(nullptr), E_NOTIMPL);

        // A second deactivate and a show after deactivation both fail because the page is no
        // longer active.
        EXPECT_EQ(page->Deactivate(), S_OK);
        EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);
        EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);
        // The host may show the page again.
        EXPECT_EQ(page->Activate(nullptr, nullptr, FALSE), S_OK);
        EXPECT_EQ(page->Deactivate(), S_OK);

        // Clearing the site gives back the page's reference, leaving the site's own.
        EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
        EXPECT_EQ(site.References(), 1u);
        // With no objects the page cannot be activated again, and the last release frees it.
        EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
        EXPECT_EQ(page->Activate(nullptr, &rect, FALSE), E_UNEXPECTED);
        EXPECT_EQ(page->Release(), 0u);
    }
    // Only indexes 0 and 1 make pages. Others answer E_NOINTERFACE and write null over the
    // starting value.
    sf32::IPropertyPage* none = reinterpret_cast<sf32::IPropertyPage*>(0x1);
    EXPECT_EQ(m_class->CreatePropertyPage(2, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(m_class->CreatePropertyPage(-1, &none), E_NOINTERFACE);
}

// Sets a named template with counts, shows both pages, saves the template and has a separate
// reader program read the store file.
TEST_F(RenderTarget, PagesShowTheSettingsAndTheSavedTemplateIsReadBackByAnotherProcess) {
    sf32::SfRenderTemplate* edited = nullptr;
    ASSERT_EQ(m_class->CopyCurrentTemplate(&edited), S_OK);
    HostTemplate* settings = m_host.Templates().Find(edited);
    // Twelve and sixteen units copy each text with its terminator.
    std::copy_n(u"Card render", 12, settings->name);
    std::copy_n(u"For the P2 card", 16, settings->description);
    edited->audioCount = 2;
    edited->videoCount = 1;
    // Setting the template marks the class dirty. The copy is then freed because the class keeps
    // its own.
    ASSERT_EQ(m_class->SetCurrentTemplate(edited), S_OK);
    EXPECT_EQ(m_class->FreeTemplate(edited), S_OK);

    // The store lives in a second temporary folder, and its file name holds a space, which is why
    // the paths are quoted for the command.
    testtools::TempFolder folder;
    // Only dumps, so each page writes its dialog once when activated.
    PageScript script("dump DUMP\n");
    std::vector<sf32::ISfFileIOPropertyPage*> pages;
    for (const PageCase& c : pageCases) {
        pages.push_back(OpenPage(m_class, c.index));
        ASSERT_NE(pages.back(), nullptr);
        IUnknown* objects[] = {m_class};
        ASSERT_EQ(pages.back()->SetObjects(1, objects), S_OK);
        // Activation shows the page, which runs the script.
        ASSERT_EQ(pages.back()->Activate(nullptr, nullptr, FALSE), S_OK);
    }
    // One dump per page, in the order the pages were opened.
    EXPECT_EQ(script.Dump(),
              "dialog Video\n2009 Button 0 &Include video\ndialog Audio\n2000 Button 0 &Include audio\n");
    // Showing the pages did not clear the dirty flag set by SetCurrentTemplate.
    EXPECT_EQ(m_class->IsClean(), S_FALSE);
    const std::string store = folder.File("render template");
    // Saving with TRUE clears the flag, as in the dirty-flag steps.
    ASSERT_EQ(m_class->SaveTemplate(const_cast<char*>(store.c_str()), TRUE), S_OK);
    EXPECT_EQ(m_class->IsClean(), S_OK);
    for (sf32::ISfFileIOPropertyPage* page : pages) {
        EXPECT_EQ(page->Deactivate(), S_OK);
        EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
        // Each page is deactivated and cleared of its objects before its last release, which must
        // reach zero.
        EXPECT_EQ(page->Release(), 0u);
    }

    int status = -1;
    // Runs the reader on the store file and captures its output and exit status.
    const std::string read = testtools::RunCommand(
        testtools::Quote(TEMPLATE_READER_PATH) + " " + testtools::Quote(store), &status);
    EXPECT_EQ(status, 0);
    // The reader must report the name, description and counts set at the start of the test.
    EXPECT_EQ(read,
              "loaded 00000000 clean 0\nname Card render\ndescription For the P2 card\naudio 2 video 1\n");
}

} // namespace

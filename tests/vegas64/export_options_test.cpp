// The export's options with their defaults, and the default behaviour of the export's caller,
// source and iterators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MxfSource.h"
#include "export/MxfOptions.h"
#include "PluginGlobals.h"
#include "winapi/msgbox.h"

namespace {

// Turns an ORVString into a std::u16string through GetText, so EXPECT_EQ can compare and print
// option names and values.
std::u16string Text(const ORVString& s) {
    return s.GetText();
}

// The test walks GetFirst and GetNext and compares the whole ordered list. A changed default, a
// renamed option or a moved position each fails it, and DesiredFrameSize is read once more through
// its own getter.
TEST(MxfOptions, SixteenDefaultsInOrder) {
    MxfOptions options;
    // clang-format off
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"AddPulldown", u"0"}, {u"RemovePulldown", u"0"}, {u"Rotation", u"0"}, {u"ShowFrames", u"0"},
        {u"DesiredFrameRate", u"23.976"}, {u"DesiredFrameSize", u"no conversion"}, {u"FrameScale", u"Half size"},
        {u"CardSize", u"16"}, {u"DestinationFolder", u"C:\\quenlithFiles"}, {u"ReduceNoise", u"0"},
        {u"Add32", u"0"}, {u"AddAdvanced", u"0"}, {u"Remove32", u"0"}, {u"RemoveAdvanced", u"0"},
        {u"ShowUpdates", u"1"}, {u"BreadCrumbs", u"0"},
    };
    // clang-format on
    std::vector<std::pair<std::u16string, std::u16string>> got;
    // These are out-parameters for the walk: each call that returns true points them at the
    // current name and value, and the loop copies both texts before the next call.
    ORVString* name = nullptr;
    ORVString* value = nullptr;
    for (bool more = options.GetFirst(&name, &value); more; more = options.GetNext(&name, &value))
        got.emplace_back(Text(*name), Text(*value));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(Text(options.GetDesiredFrameSize()), u"no conversion");
}

// The table pins down how GetFlag reads a value: only the exact text "0" reads false, every other
// value in the table reads true, and an option that does not exist reads false.
TEST(MxfOptions, FlagsCompareTwoCharactersWithZero) {
    MxfOptions options;
    // Every cadence and conversion flag starts off. The failure message narrows each UTF-16 unit
    // to a char, which is enough for these ASCII names.
    for (const char16_t* flag : {u"AddPulldown", u"RemovePulldown", u"Rotation", u"ReduceNoise", u"Add32",
                                 u"AddAdvanced", u"Remove32", u"RemoveAdvanced"})
        EXPECT_FALSE(options.GetFlag(flag))
            << std::string(flag, flag + std::char_traits<char16_t>::length(flag));
    EXPECT_TRUE(options.GetFlag(u"ShowUpdates"));
    EXPECT_FALSE(options.GetFlag(u"NoSuchOption"));
    struct Case {
        const char16_t* value;
        bool flag;
    };
    const Case cases[] = {{u"0", false}, {u"1", true},  {u"", true},
                          {u"00", true}, {u"0 ", true}, {u"10", true}};
    for (const Case& c : cases) {
        // The same option is overwritten each round, so each check sees only the value set just
        // before it.
        options.SetString(u"Rotation", c.value);
        EXPECT_EQ(options.GetFlag(u"Rotation"), c.flag);
    }
}

// The loaded plug-in's options must carry the same conversion-free defaults as a new MxfOptions;
// const_cast only lets the same accessors run, and nothing is written.
TEST(MxfOptions, TheLoadedPluginsOptionsConvertNothing) {
    PluginLoad();
    const MxfOptions* loaded = PluginExportOptions();
    ASSERT_NE(loaded, nullptr);
    auto& options = const_cast<MxfOptions&>(*loaded);
    for (const char16_t* flag : {u"AddPulldown", u"RemovePulldown", u"Rotation", u"ReduceNoise", u"Add32",
                                 u"AddAdvanced", u"Remove32", u"RemoveAdvanced"})
        EXPECT_FALSE(options.GetFlag(flag));
    EXPECT_EQ(Text(options.GetDesiredFrameSize()), u"no conversion");
}

// Captures every message box request while alive and answers each with IDOK, so nothing waits for
// a user; the destructor installs an empty sink so nothing reaches this object's vector after it
// is gone.
struct Boxes {
    Boxes() {
        winapi::SetMessageBoxSink([this](const winapi::MessageBoxRequest& r) {
            seen.push_back(r);
            return IDOK;
        });
    }
    ~Boxes() { winapi::SetMessageBoxSink({}); }
    std::vector<winapi::MessageBoxRequest> seen;
};

// Overrides only OnAbstract, so every other CCaller method keeps its default for the tests below.
class PlainCaller : public CCaller {
public:
    void OnAbstract() override {}
};

// Only ShowMessage reaches the sink: LogMessage makes no box and Continue reports true, so exactly
// one request is seen, system-modal, with the OK button and no icon bits.
TEST(ExportInterfaces, DefaultCallerShowsBoxesDropsLogTextsAndGoesOn) {
    Boxes boxes;
    PlainCaller caller;
    EXPECT_FALSE(caller.aborted);
    caller.ShowMessage(ORVString(u"Could not create folder"), 0, true);
    caller.LogMessage(u"Frame 12 written", 0, true);
    EXPECT_TRUE(caller.Continue(1, 12));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "Could not create folder");
    EXPECT_EQ(boxes.seen[0].caption, "Quenlith Apex");
    EXPECT_EQ(boxes.seen[0].type & MB_SYSTEMMODAL, MB_SYSTEMMODAL);
    EXPECT_EQ(boxes.seen[0].type & 0xF0u, 0u); // no icon
    EXPECT_EQ(boxes.seen[0].type & 0xFu, MB_OK);
}

TEST(ExportInterfaces, PlainSourceOpensAndStartsEmpty) {
    MxfSource source;
    PlainCaller caller;
    EXPECT_TRUE(source.OpenOrReport(&caller));
    EXPECT_EQ(source.frameCount, 0);
    EXPECT_EQ(source.format, 0);
    EXPECT_EQ(source.state, 0);
}

// Next reads at the current count, then increments it, and hands back through value the stride
// ReadAt chose; ReadAt stores the frame index's low byte in the first buffer byte.
class CountingVideo : public VideoIterator {
public:
    bool ReadAt(uint8_t* buffer, void*, int32_t frameIndex, int32_t* stride) override {
        buffer[0] = uint8_t(frameIndex);
        *stride = 4;
        return true;
    }
    bool Next(uint8_t** buffers, void* info, int32_t* value) override {
        int32_t stride = 0;
        const bool ok = ReadAt(buffers[0], info, count, &stride);
        ++count;
        *value = stride;
        return ok;
    }
};

// Next fills the whole wanted length with the count's low byte before incrementing, and reports
// all of it received.
class CountingAudio : public AudioIterator {
public:
    bool ReadAt(uint8_t* buffer, int32_t* received, int32_t wanted) override {
        std::fill_n(buffer, wanted, uint8_t(count));
        *received = wanted;
        return true;
    }
    bool Next(uint8_t*& buffer, int32_t* received, int32_t wanted) override {
        const bool ok = ReadAt(buffer, received, wanted);
        ++count;
        return ok;
    }
};

// count lives in the base classes, so GetCount through a VideoIterator reference gives the same 5.
TEST(ExportInterfaces, IteratorsCountTheirReads) {
    CountingVideo video;
    CountingAudio audio;
    uint8_t frame[4] = {};
    uint8_t* buffers[1] = {frame};
    uint8_t samples[8] = {};
    uint8_t* sampleBuffer = samples;
    for (int i = 0; i < 5; ++i) {
        int32_t value = 0, received = 0;
        ASSERT_TRUE(video.Next(buffers, nullptr, &value));
        ASSERT_TRUE(audio.Next(sampleBuffer, &received, 8));
    }
    EXPECT_EQ(video.GetCount(), 5);
    EXPECT_EQ(audio.GetCount(), 5);
    // The reads were at indices 0 to 4, so the last one left 4 in frame[0].
    EXPECT_EQ(frame[0], 4);
    VideoIterator& base = video;
    EXPECT_EQ(base.GetCount(), 5);
}

} // namespace

// The Green path's graph hand-over with backends of the test's own: a graph that decodes every frame
// into a known YUY2 picture, one that never delivers, and ones that fail while being built; and the
// default graph, whose vendor decoder is missing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "GreenPath.h"
#include "winapi/gdi.h"
#include "winapi/msgbox.h"

namespace {

// The picture a test graph "decodes" from a frame: a pattern that depends on the frame's first byte.
std::vector<uint8_t> Picture(int format, uint8_t seed) {
    // The picture is YUY2 at the format's native size: two bytes per pixel, each 4-byte group
    // holding a pixel pair as luma, U, luma, V, which is how Rgb below reads it.
    const int width = GreenNativeWidth(format), height = GreenHeight(format);
    std::vector<uint8_t> p(size_t(width) * height * 2);
    for (int y = 0; y < height; ++y)
        for (int pair = 0; pair < width / 2; ++pair) {
            // Start of the group for this pair in row y: for width 960, pair 3 of row 1 begins at
            // (960 + 6) × 2 = 1932.
            uint8_t* q = &p[(size_t(y) * width + pair * 2) * 2];
            // Each byte mixes pair, row and seed differently, so neighbouring pixels and frames
            // with different seeds differ; the casts wrap modulo 256.
            q[0] = uint8_t(pair * 2 + y + seed);
            q[1] = uint8_t(pair * 3 + seed * 7);
            q[2] = uint8_t(pair * 5 + 2 * y);
            q[3] = uint8_t(y * 5 + pair + seed);
        }
    return p;
}

// How one test graph misbehaves. A failure code of 0 means no failure, so the default filter
// choices matter only when a code is set.
struct Options {
    bool deliver = true;
    GreenFilter failCreate = GreenFilter::Graph;
    HRESULT createFailure = 0;
    GreenFilter failAdd = GreenFilter::Graph;
    HRESULT addFailure = 0;
    // The pin count Filters reports for the grabber; 1 stands for a grabber without its output
    // pin.
    int grabberPins = 2;
};

// What the graphs of a test were asked: graphs made and frames handed to their sources.
struct Counts {
    // Atomic because SetFrame raises frames on the decoding side while the test thread reads the
    // counts.
    std::atomic<int> creates{0};
    std::atomic<int> frames{0};
};

// Run starts a worker thread that runs Stream, and SetFrame hands it a frame pointer under the
// lock. Stream takes that pointer, builds the picture from the frame's first byte and calls the
// callback on the worker thread. Only the pointer is kept, so the frame bytes must stay alive
// until Stream has read them.
class TestGraph : public GreenGraphBackend {
public:
    explicit TestGraph(Options options, Counts* counts) : m_options(options), m_counts(counts) {}
    ~TestGraph() override {
        // Stop must come before join: without the flag the worker would wait on the condition
        // variable forever and join would block.
        Stop();
        if (m_worker.joinable())
            m_worker.join();
    }
    HRESULT Create(GreenFilter filter) override {
        // Only the graph's own creation is counted, so creates equals the number of graphs built,
        // whichever filter later fails.
        if (filter == GreenFilter::Graph)
            ++m_counts->creates;
        // Parsed as (code set and this filter) ? code : 0, so Create fails only for the chosen
        // filter.
        return m_options.createFailure && filter == m_options.failCreate ? m_options.createFailure : 0;
    }
    HRESULT Add(GreenFilter filter, const std::string& name) override {
        if (m_options.addFailure && filter == m_options.failAdd)
            return m_options.addFailure;
        // A filter whose Add failed is not listed; the grabber's pin count comes from the options,
        // the decoder has 2 and every other filter 1.
        m_filters.emplace_back(name, filter == GreenFilter::Grabber   ? m_options.grabberPins
                                     : filter == GreenFilter::Decoder ? 2
                                                                      : 1);
        return 0;
    }
    std::vector<std::pair<std::string, int>> Filters() override { return m_filters; }
    // Connect never fails, so a refused graph can only come from the pin counts that Filters
    // reports.
    HRESULT Connect(int, int, int, int) override { return 0; }
    HRESULT Run() override {
        m_worker = std::thread([this] { Stream(); });
        return 0;
    }
    void Stop() override {
        std::lock_guard guard(m_lock);
        // The flag is set under the lock so Stream's wait predicate cannot miss it between
        // checking and sleeping.
        m_stopping = true;
        m_wake.notify_all();
    }
    void SetFrameFormat(int format) override { m_format = format; }
    void SetFrame(const uint8_t* frame, size_t) override {
        // Only real frames are counted; a null pointer just clears a frame Stream has not taken
        // yet.
        if (frame)
            ++m_counts->frames;
        std::lock_guard guard(m_lock);
        m_pending = frame;
        m_wake.notify_all();
    }
    void SetCallback(std::function<void(const uint8_t*, size_t)> callback) override { m_callback = callback; }

private:
    void Stream() {
        for (;;) {
            const uint8_t* frame = nullptr;
            {
                std::unique_lock lock(m_lock);
                // The predicate covers spurious wakeups and a notify sent before Stream started
                // waiting.
                m_wake.wait(lock, [&] { return m_stopping || m_pending; });
                // Stopping wins over a pending frame, so a frame handed in during shutdown is
                // dropped.
                if (m_stopping)
                    return;
                // Taking and clearing in one step hands each frame to Stream once; a second
                // SetFrame before Stream wakes replaces the first.
                frame = std::exchange(m_pending, nullptr);
            }
            // A graph that does not deliver still takes the frame, so the caller sees nothing
            // until its timeout.
            if (!m_options.deliver)
                continue;
            // The picture depends only on the format and the frame's first byte, which is why the
            // fixture writes the seed there.
            const std::vector<uint8_t> picture = Picture(m_format, frame[0]);
            // The buffer is a local of this loop pass and lives only for the callback's duration.
            m_callback(picture.data(), picture.size());
        }
    }

    Options m_options;
    Counts* m_counts;
    std::vector<std::pair<std::string, int>> m_filters;
    std::thread m_worker;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    const uint8_t* m_pending = nullptr;
    int m_format = 0;
    std::function<void(const uint8_t*, size_t)> m_callback;
};

// The conversion as the formula gives it, for one pixel of the picture.
std::array<uint8_t, 3> Rgb(const std::vector<uint8_t>& picture, int width, int x, int y) {
    // The group holding pixel x: x & ~1 rounds down to the pair, so x = 5 uses the group of pixels
    // 4 and 5.
    const uint8_t* pair = &picture[(size_t(y) * width + (x & ~1)) * 2];
    // Even x takes the first luma byte and odd x the second; U and V are centred on 128. For
    // example, luma 128 gives (29 × 128 >> 5) − 6 = 110, and with U = V = 128 each channel is 75 ×
    // 110 >> 6 = 128.
    const int luma = ((29 * pair[(x & 1) * 2]) >> 5) - 6, u = pair[1] - 128, v = pair[3] - 128;
    auto clamp = [](int c) { return uint8_t(std::clamp(c, 0, 255)); };
    // Components are in the output's byte order: the first uses only U, the middle both, the last
    // only V; each is clamped to 0..255.
    return {clamp((75 * luma + 129 * u) >> 6), clamp((75 * luma - 25 * u - 52 * v) >> 6),
            clamp((75 * luma + 102 * v) >> 6)};
}

struct Green : testing::Test {
    // Graphs keep a pointer to these counts, so they must not outlive the fixture; TearDown clears
    // the factory.
    Counts counts;
    // Only the first byte ever changes; the test graph reads nothing else.
    std::vector<uint8_t> frame = std::vector<uint8_t>(64, 0);

    void Use(Options options) {
        // Each graph the decoder asks for gets its own copy of the options.
        SetGreenBackend([options, this] { return std::make_unique<TestGraph>(options, &counts); });
    }
    void TearDown() override {
        // The empty factory is what the default-graph test runs with, and the timeout is put back
        // after tests that shorten it.
        SetGreenBackend({});
        SetGreenTimeout(2000);
    }
    int32_t Decode(int format, int scale, int width, int bytesPerPixel, int yuy2, int rotate,
                   std::vector<uint8_t>& out, uint8_t seed) {
        frame[0] = seed;
        // Rows shrink with the scale: format 2 has 720 rows, so scale 2 gives 360.
        const int rows = GreenHeight(format) / std::abs(scale);
        // YUY2 rows are width × 2 bytes; RGB rows use DibRowBytes at 8 bits per byte of pixel.
        const size_t stride = yuy2 ? size_t(width) * 2 : DibRowBytes(width, WORD(bytesPerPixel * 8));
        // Filling with 0xEE makes any byte the decoder did not write stand out.
        out.assign(stride * rows, 0xEE);
        GreenFrameRequest r{frame.data(), frame.size(), format,     yuy2,          scale,
                            width,        out.data(),   out.size(), bytesPerPixel, rotate};
        return GreenDecodeFrame(r);
    }
};

} // namespace

TEST_F(Green, DefaultGraphReportsTheMissingDecoderEveryTime) {
    std::vector<uint8_t> out;
    // Asked twice, the default graph gives the same error both times.
    EXPECT_EQ(Decode(2, 1, 960, 3, 0, 0, out, 1), GreenDecoderNotInstalled);
    EXPECT_EQ(Decode(2, 1, 960, 3, 0, 0, out, 1), GreenDecoderNotInstalled);
}

TEST_F(Green, FramesArriveConvertedMirroredAndInTurn) {
    Use({});
    struct Case {
        int format, scale, width, bytesPerPixel, rotate;
    };
    // clang-format off
    const Case cases[] = {
        {2, 1, 960, 3, 0}, {2, 1, 960, 4, 1}, {2, 2, 480, 3, 0}, {4, 4, 240, 3, 1}, {1, 1, 1920, 3, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.format << " " << c.scale << " " << c.bytesPerPixel << " " << c.rotate);
        // Two seeds through one graph show that each frame yields its own picture, not a stale
        // earlier one.
        for (uint8_t seed : {uint8_t(3), uint8_t(90)}) { // two frames through one graph
            std::vector<uint8_t> out;
            ASSERT_EQ(Decode(c.format, c.scale, c.width, c.bytesPerPixel, 0, c.rotate, out, seed), 0);
            const std::vector<uint8_t> picture = Picture(c.format, seed);
            const int native = GreenNativeWidth(c.format), rows = GreenHeight(c.format) / c.scale;
            // Only a width other than native / scale means stretching; of these cases only 1920
            // from native 1280 is.
            const bool full = c.width != native / c.scale;
            const size_t stride = DibRowBytes(c.width, WORD(c.bytesPerPixel * 8));
            // Rows and columns at both edges and the middle, plus column 3, which the full-width
            // rule maps differently from column 2.
            for (int m : {0, 1, rows / 2, rows - 1})
                for (int x : {0, 2, 3, c.width - 1}) {
                    // Full width from 1280: pixels 3k and 3k+2 are source pixels 2k and 2k+1.
                    const int decimated = full ? x / 3 * 2 + (x % 3 == 2) : x * c.scale;
                    // Without Rotate the rows go bottom-up; with it the picture is turned by 180
                    // degrees: rows top-down, each one mirrored.
                    const int srcY = (c.rotate ? m : rows - 1 - m) * c.scale;
                    // Turned pictures read columns from the right: with native 960 and no stretch,
                    // x = 0 reads source column 959.
                    const int srcX = c.rotate ? native - 1 - decimated : decimated;
                    // Rows are stride apart, so DIB row padding is skipped over.
                    const uint8_t* px = &out[size_t(m) * stride + size_t(x) * c.bytesPerPixel];
                    EXPECT_EQ((std::array<uint8_t, 3>{px[0], px[1], px[2]}), Rgb(picture, native, srcX, srcY))
                        << m << " " << x;
                    if (c.bytesPerPixel == 4) {
                        // With 4 bytes per pixel the fourth byte must be 0.
                        EXPECT_EQ(px[3], 0);
                    }
                }
        }
    }
}

TEST_F(Green, Yuy2OutputIsCopiedOrStretched) {
    Use({});
    std::vector<uint8_t> out;
    // Native width: rows copied bottom-up.
    ASSERT_EQ(Decode(2, 1, 960, 2, 1, 0, out, 5), 0);
    // At native width the rows are copied bottom-up, so the picture's top row of 1920 bytes ends
    // the output.
    const std::vector<uint8_t> p2 = Picture(2, 5);
    EXPECT_TRUE(std::equal(p2.begin(), p2.begin() + 1920, out.end() - 1920));
    // 1280 to 1920: four pixels become six.
    ASSERT_EQ(Decode(1, 1, 1920, 2, 1, 0, out, 6), 0);
    const std::vector<uint8_t> p1 = Picture(1, 6);
    const uint8_t* s = p1.data();
    // Output row 1079 is the last, so it holds the picture's top row.
    const uint8_t* o = &out[size_t(1079) * 1920 * 2];
    // Two source groups (four pixels) become three (six pixels). Pixels 0 and 2 copy source lumas
    // 0 and 1, and pixel 1 is their rounded average. The middle group takes U from the first
    // source group and V from the second.
    const uint8_t want1[12] = {s[0], s[1], uint8_t((s[0] + s[2] + 1) >> 1), s[3], s[2], s[1],
                               s[4], s[7], uint8_t((s[4] + s[6] + 1) >> 1), s[5], s[6], s[7]};
    EXPECT_EQ(std::vector<uint8_t>(o, o + 12), std::vector<uint8_t>(want1, want1 + 12));
    // 960 to 1280: six pixels become eight.
    ASSERT_EQ(Decode(4, 1, 1280, 2, 1, 0, out, 7), 0);
    const std::vector<uint8_t> p4 = Picture(4, 7);
    s = p4.data();
    o = &out[size_t(719) * 1280 * 2];
    // Rounds halves up: avg(3, 4) = (3 + 4 + 1) >> 1 = 4.
    auto avg = [](int a, int b) { return uint8_t((a + b + 1) >> 1); };
    // Three source groups become four, and here chroma is also averaged across groups where output
    // pixels fall between them.
    const uint8_t want4[16] = {s[0],
                               s[1],
                               avg(s[0], s[2]),
                               s[3],
                               avg(s[2], s[4]),
                               avg(s[1], s[5]),
                               s[4],
                               avg(s[3], s[7]),
                               s[6],
                               avg(s[5], s[9]),
                               avg(s[6], s[8]),
                               avg(s[7], s[11]),
                               avg(s[8], s[10]),
                               s[9],
                               s[10],
                               s[11]};
    EXPECT_EQ(std::vector<uint8_t>(o, o + 16), std::vector<uint8_t>(want4, want4 + 16));
}

TEST_F(Green, RefusedScalesAndOutputs) {
    Use({});
    std::vector<uint8_t> out(16);
    GreenFrameRequest r{frame.data(), frame.size(), 2, 0, 8, 120, out.data(), out.size(), 3, 0};
    // Scale 8 is refused before anything else is checked.
    EXPECT_EQ(GreenDecodeFrame(r), GreenScaleTooLarge);
    r.yuy2 = 1;
    r.scale = 2;
    // YUY2 output is accepted only at scale 1.
    EXPECT_EQ(GreenDecodeFrame(r), GreenYuy2NotFullSize);
    r.yuy2 = 0;
    r.scale = 1;
    r.outputWidth = 961;
    // 961 is neither format 2's native width nor a stretch target, so the output is refused.
    EXPECT_EQ(GreenDecodeFrame(r), GreenBadOutput);
    r.outputWidth = 960; // the buffer is far too small for 720 rows
    EXPECT_EQ(GreenDecodeFrame(r), GreenBadOutput);
    // Refusals build no graph and are not remembered: a frame whose output fits is decoded.
    EXPECT_EQ(counts.creates, 0);
    std::vector<uint8_t> fits;
    EXPECT_EQ(Decode(2, 1, 960, 3, 0, 0, fits, 1), 0);
    EXPECT_EQ(counts.creates, 1);
}

TEST_F(Green, AGraphThatNeverDeliversTimesOutAndThenFailsAtOnce) {
    Options never;
    never.deliver = false;
    Use(never);
    // A short timeout keeps the test quick; TearDown restores 2000.
    SetGreenTimeout(200);
    std::vector<uint8_t> out;
    EXPECT_EQ(Decode(3, 1, 1440, 3, 0, 0, out, 1), GreenTimedOut);
    // The one frame was handed over before the wait ran out.
    EXPECT_EQ(counts.frames, 1);
    // The next frame fails without waiting on the graph: nothing more is handed to it, and the
    // output is left as it was.
    EXPECT_EQ(Decode(3, 1, 1440, 3, 0, 0, out, 2), GreenTimedOut);
    EXPECT_EQ(counts.frames, 1);
    EXPECT_EQ(counts.creates, 1);
    // Decode refilled the buffer with 0xEE just before the second call, so this shows that call
    // wrote nothing.
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE));
}

// Every filter that cannot be made or added: its message (the decoder's creation has none) under
// "DurazOdor Message", once, and its HRESULT for that frame and every later one of the FrameFormat.
TEST_F(Green, ConstructionFailuresAreShownOnceAndRemembered) {
    std::vector<winapi::MessageBoxRequest> boxes;
    // Message boxes go to this sink instead of the screen, each answered with IDOK; the previous
    // sink is put back after the loop.
    winapi::MessageBoxSink previous = winapi::SetMessageBoxSink([&](const winapi::MessageBoxRequest& r) {
        boxes.push_back(r);
        return IDOK;
    });
    struct Case {
        bool add; // else created
        GreenFilter filter;
        const char* text; // null: no message
    } cases[] = {
        {false, GreenFilter::Graph, "Couldn't create Filter Graph, DirectX not installed?  hr=0x80004005"},
        {false, GreenFilter::Source,
         "Couldn't create Quenlith Green Ball, Quenlith Setup not done? hr=0x80004005"},
        {false, GreenFilter::NullRenderer,
         "Couldn't create null renderer, DirectX not installed? hr=0x80004005"},
        {false, GreenFilter::Grabber,
         "Couldn't create Quenlith Green Grabber, Quenlith Setup not done? hr=0x80004005"},
        {false, GreenFilter::Decoder, nullptr},
        {true, GreenFilter::Source,
         "Couldn't add Quenlith Green Ball Filter to graph, Quenlith Setup not done? hr=0x80004005"},
        {true, GreenFilter::Decoder,
         "Couldn't add Panasonic DVCPRO-HD Decoder Filter to graph, P2 Viewer Setup not done? hr=0x80004005"},
        {true, GreenFilter::Grabber,
         "Couldn't add Quenlith Green Grabber Filter to graph, Quenlith Setup not done? hr=0x80004005"},
        {true, GreenFilter::NullRenderer, "Couldn't add Null Renderer to graph,  hr=0x80004005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "the decoder cannot be made");
        Options failing;
        (c.add ? failing.failAdd : failing.failCreate) = c.filter;
        (c.add ? failing.addFailure : failing.createFailure) = HRESULT(0x80004005u);
        Use(failing);
        boxes.clear();
        // Counts are reset for each case because the loop reuses one fixture.
        counts.creates = 0;
        std::vector<uint8_t> out;
        EXPECT_EQ(Decode(2, 1, 960, 3, 0, 0, out, 1), HRESULT(0x80004005u));
        EXPECT_EQ(Decode(2, 1, 960, 3, 0, 0, out, 1), HRESULT(0x80004005u));
        // Both decodes returned the failure, yet only one graph was built: the second call reused
        // the remembered result.
        EXPECT_EQ(counts.creates, 1);
        if (!c.text) {
            // The decoder's creation fails silently; only its HRESULT is returned.
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        // One box for two decodes: the message is shown once.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].caption, "DurazOdor Message");
        EXPECT_NE(boxes[0].type & MB_ICONERROR, 0u);
    }
    winapi::SetMessageBoxSink(previous);
    std::vector<uint8_t> out;

    // A grabber without its output pin cannot be connected: the graph is refused, not run.
    Options onePin;
    onePin.grabberPins = 1;
    Use(onePin);
    // Construction succeeds, but a grabber listed with one pin cannot be connected, so the frame
    // gets GreenPinNotConnected.
    EXPECT_EQ(Decode(2, 1, 960, 3, 0, 0, out, 1), GreenPinNotConnected);
}

/*
 * Decodes DVCPRO HD frames through a filter graph kept per format, whose grabber callback turns
 * each decoded YUY2 picture into the caller's RGB or YUY2 output. GreenDecodeFrame and GreenCall
 * trade frames through two counters: the caller stores the request and raises requested, and the
 * callback writes the picture, raises delivered, then parks until requested moves again before
 * handing the graph the next frame. Every wait is bounded by g_timeoutMs, and an error stored in a
 * record sticks for that format. SetGreenBackend swaps in a new backend factory and retires every
 * existing graph.
 */
#include "GreenPath.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "FormatProfile.h"
#include "winapi/gdi.h"
#include "winapi/msgbox.h"

namespace {

// The decoder gives the coded width; widening to the display width turns two pixels into three
// (1280 to 1920) or three into four (960 to 1280, 1440 to 1920).
bool WidensTwoToThree(int frameFormat) {
    // True only when display width times 2 equals coded width times 3: 1280 coded to 1920 shown
    // gives 3840 on both sides, while 960 to 1280 gives 2560 against 2880 and takes the
    // three-to-four path.
    const FormatProfile& profile = ProfileOf(frameFormat);
    return profile.displayWidth * 2 == profile.codedWidth * 3;
}

// The default graph: everything is there except the vendor's decoder.
class MissingDecoderGraph : public GreenGraphBackend {
public:
    // Only the decoder fails, so CreateGreenFilters stops at its last step with
    // GreenDecoderNotInstalled and shows no message, since that step has none.
    HRESULT Create(GreenFilter filter) override {
        return filter == GreenFilter::Decoder ? GreenDecoderNotInstalled : 0;
    }
    HRESULT Add(GreenFilter, const std::string&) override { return 0; }
    std::vector<std::pair<std::string, int>> Filters() override { return {}; }
    HRESULT Connect(int, int, int, int) override { return GreenPinNotConnected; }
    HRESULT Run() override { return GreenDecoderNotInstalled; }
    void Stop() override {}
    void SetFrameFormat(int) override {}
    void SetFrame(const uint8_t*, size_t) override {}
    void SetCallback(std::function<void(const uint8_t*, size_t)>) override {}
};

// One record per format, shared by the decompressing thread and the graph's streaming thread; the
// atomics carry the handshake between them.
struct GreenGraph {
    std::unique_ptr<GreenGraphBackend> graph;
    bool built = false;
    std::atomic<int> running{0};
    std::atomic<int> stopRequest{0};
    // requested counts frames asked for since the graph started, delivered counts callbacks that
    // finished writing a picture; delivered >= requested means the caller's frame is done.
    std::atomic<int> requested{0};
    std::atomic<int> delivered{0};
    // Nonzero while GreenCall runs, so SetGreenBackend can tell when a retired graph's callback
    // has left.
    std::atomic<int> inCallback{0};
    // Once nonzero, GreenDecodeFrame returns it for this format without touching the graph, until
    // SetGreenBackend drops the record.
    int32_t error = 0;
    // The frame being handed over; written by the decompressing thread before requested moves.
    const uint8_t* currentFrame = nullptr;
    size_t frameBytes = 0;
    uint8_t* output = nullptr;
    size_t outputBytes = 0;
    int frameFormat = 0;
    int yuy2 = 0;
    int bytesPerPixel = 3;
    int scale = 1;
    int outputWidth = 0;
    bool nativeWidth = true;
    int rotate = 0;
    // 1 by default; a negative scale in the request sets it to 0.
    int flip = 1;
    // Scratch copy for rotate, so the graph's own sample is never changed.
    std::vector<uint8_t> mirrored;
};

std::mutex g_lock; // the table and the factory; never held while waiting for a picture
GreenBackendFactory g_factory;
std::array<std::unique_ptr<GreenGraph>, 5> g_graphs; // by DVCPRO HD code, 1-4
// Bound for each WaitBounded; SetGreenTimeout keeps it at 1 ms or more.
std::atomic<int> g_timeoutMs{2000};

void GreenMessage(const char* format, HRESULT hr) {
    // snprintf truncates the formatted message to 512 characters.
    char text[513];
    std::snprintf(text, sizeof text, format, unsigned(hr));
    MessageBoxA(nullptr, text, "DurazOdor Message", MB_OK | MB_ICONERROR);
}

int Clamp(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

void PutRgb(uint8_t* out, int bytesPerPixel, int y, int u, int v) {
    // Fixed-point YUV to RGB: for y = u = v = 128, y1 = (3712 >> 5) - 6 = 110 and every channel is
    // (75 * 110) >> 6 = 128. out[0] takes the u term and out[2] the v term, the byte order of a
    // DIB pixel.
    const int y1 = ((29 * y) >> 5) - 6, u1 = u - 128, v1 = v - 128;
    out[0] = uint8_t(Clamp((75 * y1 + 129 * u1) >> 6));
    out[1] = uint8_t(Clamp((75 * y1 - 25 * u1 - 52 * v1) >> 6));
    out[2] = uint8_t(Clamp((75 * y1 + 102 * v1) >> 6));
    if (bytesPerPixel == 4)
        out[3] = 0;
}

// Rounds halves up: Avg(1, 2) is 2.
uint8_t Avg(int a, int b) {
    return uint8_t((a + b + 1) >> 1);
}

// The grabber's callback: the picture of the frame requested, then wait for the next one.
void GreenCall(GreenGraph& g, const uint8_t* sample, size_t bytes) {
    g.inCallback = 1;
    const int width = GreenNativeWidth(g.frameFormat), height = GreenHeight(g.frameFormat);
    // A sample shorter than a whole YUY2 picture writes nothing, but still counts as delivered
    // below.
    const size_t pictureBytes = size_t(width) * height * 2;
    if (sample && bytes >= pictureBytes && g.output) {
        const uint8_t* picture = sample;
        if (g.rotate) {
            g.mirrored.assign(sample, sample + pictureBytes);
            GreenMirrorYuy2(g.mirrored.data(), width, height);
            picture = g.mirrored.data();
        }
        // Rows run bottom-up when flip and rotate differ: flip 1 alone reverses rows, while flip 1
        // with rotate mirrors each row and writes them top-down.
        const bool bottomUp = g.flip != g.rotate;
        if (!g.yuy2) {
            GreenYuy2ToRgb(picture, g.frameFormat, g.nativeWidth, g.scale, g.bytesPerPixel, bottomUp,
                           g.output, g.outputBytes, g.outputWidth);
        } else if (g.nativeWidth) {
            const size_t row = size_t(width) * 2;
            for (int i = 0; i < height; ++i)
                std::memcpy(g.output + size_t(bottomUp ? height - 1 - i : i) * row, picture + size_t(i) * row,
                            row);
        } else if (WidensTwoToThree(g.frameFormat)) {
            GreenStretchYuy2From1280(picture, width, height, g.output, bottomUp);
        } else {
            GreenStretchYuy2(picture, width, height, g.output, bottomUp);
        }
    }
    // After delivery the callback parks here, checking every millisecond until the next request or
    // a stop request arrives.
    ++g.delivered;
    while (g.delivered >= g.requested) {
        // Stopping from inside the callback clears the frame and zeroes running, which ends
        // GreenDecodeFrame's wait with GreenGraphStopped.
        if (g.stopRequest) {
            g.graph->SetFrame(nullptr, 0);
            g.graph->Stop();
            g.stopRequest = 0;
            g.running = 0;
            g.inCallback = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // currentFrame and frameBytes were written before requested moved, so this hands over the new
    // frame.
    g.graph->SetFrameFormat(g.frameFormat);
    g.graph->SetFrame(g.currentFrame, g.frameBytes);
    g.inCallback = 0;
}

// Creates the filters in order; the first failure shows its message (none for the decoder) and
// returns its HRESULT.
HRESULT CreateGreenFilters(GreenGraphBackend& graph) {
    struct Step {
        GreenFilter filter;
        const char* message;
    };
    // clang-format off
    const Step steps[] = {
        {GreenFilter::Graph, "Couldn't create Filter Graph, DirectX not installed?  hr=0x%x"},
        {GreenFilter::Source, "Couldn't create Quenlith Green Ball, Quenlith Setup not done? hr=0x%x"},
        {GreenFilter::NullRenderer, "Couldn't create null renderer, DirectX not installed? hr=0x%x"},
        {GreenFilter::Grabber, "Couldn't create Quenlith Green Grabber, Quenlith Setup not done? hr=0x%x"},
        {GreenFilter::Decoder, nullptr},
    };
    // clang-format on
    for (const Step& s : steps)
        if (HRESULT hr = graph.Create(s.filter); hr != 0) {
            if (s.message)
                GreenMessage(s.message, hr);
            return hr;
        }
    return 0;
}

// Format and first frame are set before the callback and the remaining filters. The callback
// captures the record by reference, so the record must outlive the graph.
HRESULT BuildGreenGraph(GreenGraph& g) {
    GreenGraphBackend& graph = *g.graph;
    if (HRESULT hr = CreateGreenFilters(graph))
        return hr;
    if (HRESULT hr = graph.Add(GreenFilter::Source, "Bouncing Ball")) {
        GreenMessage("Couldn't add Quenlith Green Ball Filter to graph, Quenlith Setup not done? hr=0x%x",
                     hr);
        return hr;
    }
    graph.SetFrameFormat(g.frameFormat);
    graph.SetFrame(g.currentFrame, g.frameBytes);
    graph.SetCallback([&g](const uint8_t* sample, size_t bytes) { GreenCall(g, sample, bytes); });
    if (HRESULT hr = graph.Add(GreenFilter::Decoder, "Panasonic DVCPRO-HD Decoder")) {
        GreenMessage(
            "Couldn't add Panasonic DVCPRO-HD Decoder Filter to graph, P2 Viewer Setup not done? hr=0x%x",
            hr);
        return hr;
    }
    if (HRESULT hr = graph.Add(GreenFilter::Grabber, "SampleGrabber")) {
        GreenMessage("Couldn't add Quenlith Green Grabber Filter to graph, Quenlith Setup not done? hr=0x%x",
                     hr);
        return hr;
    }
    if (HRESULT hr = graph.Add(GreenFilter::NullRenderer, "Null Renderer")) {
        GreenMessage("Couldn't add Null Renderer to graph,  hr=0x%x", hr);
        return hr;
    }
    // Pins by the filters' names; each one the graph needs must be there and must connect, or the
    // graph would run without ever delivering.
    int source = -1, decoder = -1, grabber = -1, renderer = -1;
    const auto filters = graph.Filters();
    // Only the first 10 filters are looked at; when two names match one role, the later index
    // wins.
    for (size_t i = 0; i < filters.size() && i < 10; ++i) {
        const auto& [name, pins] = filters[i];
        const int index = int(i);
        if (name.find("Bouncing Ball") != std::string::npos && pins >= 1)
            source = index;
        else if (name.find("DVCPRO-HD") != std::string::npos && pins >= 2)
            decoder = index;
        else if (name.find("Null Renderer") != std::string::npos && pins >= 1)
            renderer = index;
        else if (name.find("SampleGrabber") != std::string::npos && pins >= 2)
            grabber = index;
    }
    if (source < 0 || decoder < 0 || grabber < 0 || renderer < 0)
        return GreenPinNotConnected;
    // Chain source out 0 to decoder in 0, decoder pin 1 to grabber pin 0, grabber pin 1 to
    // renderer pin 0; any failure reports GreenPinNotConnected.
    if (graph.Connect(source, 0, decoder, 0) != 0 || graph.Connect(decoder, 1, grabber, 0) != 0 ||
        graph.Connect(grabber, 1, renderer, 0) != 0)
        return GreenPinNotConnected;
    return graph.Run();
}

// Creates the record on first use, from the factory's backend or MissingDecoderGraph. The
// reference outlives the lock; only SetGreenBackend replaces the table.
GreenGraph& RecordOf(int frameFormat) {
    std::lock_guard guard(g_lock);
    // No range check here; GreenDecodeFrame calls this only after IsDvcproHDCode accepts the
    // format.
    auto& slot = g_graphs[size_t(frameFormat)];
    if (!slot) {
        slot = std::make_unique<GreenGraph>();
        slot->graph = g_factory ? g_factory() : nullptr;
        if (!slot->graph)
            slot->graph = std::make_unique<MissingDecoderGraph>();
    }
    return *slot;
}

// Waits (1 ms at a time) until done, for at most the time-out.
template <class Done> bool WaitBounded(Done done) {
    // The time-out is read once, when the wait starts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_timeoutMs.load());
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// These three return 0 for any other code, which GreenYuy2ToRgb refuses.
int GreenNativeWidth(int f) {
    return IsDvcproHDCode(f) ? ProfileOf(f).codedWidth : 0;
}
int GreenFullWidth(int f) {
    return IsDvcproHDCode(f) ? ProfileOf(f).displayWidth : 0;
}
int GreenHeight(int f) {
    return IsDvcproHDCode(f) ? ProfileOf(f).height : 0;
}

// Reverses the pairs in each row, then swaps the two Y values in each pair, so chroma stays with
// its pair: Y0 U Y1 V | Y2 U' Y3 V' becomes Y3 U' Y2 V' | Y1 U Y0 V.
void GreenMirrorYuy2(uint8_t* picture, int width, int height) {
    const int pairs = width / 2;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture + size_t(y) * width * 2;
        for (int a = 0, b = pairs - 1; a < b; ++a, --b)
            std::swap_ranges(row + a * 4, row + a * 4 + 4, row + b * 4);
        for (int p = 0; p < pairs; ++p)
            std::swap(row[p * 4], row[p * 4 + 2]);
    }
}

// Samples every scale-th row and pixel, converts each row to a packed 3-byte line, then copies or
// widens it. False when the format, scale, depth, output width or output size does not fit;
// GreenCall ignores the result.
bool GreenYuy2ToRgb(const uint8_t* sample, int frameFormat, bool nativeWidth, int scale, int bytesPerPixel,
                    bool bottomUp, uint8_t* output, size_t outputBytes, int outputWidth) {
    const int width = GreenNativeWidth(frameFormat), height = GreenHeight(frameFormat);
    if (!width || (scale != 1 && scale != 2 && scale != 4) || (bytesPerPixel != 3 && bytesPerPixel != 4))
        return false;
    const int decimated = width / scale, rows = height / scale;
    const int expected = nativeWidth ? decimated : GreenFullWidth(frameFormat) / scale;
    // RGB rows use DIB row padding, so stride can exceed outputWidth * bytesPerPixel.
    const size_t stride = DibRowBytes(outputWidth, WORD(bytesPerPixel * 8));
    if (outputWidth != expected || outputBytes < stride * size_t(rows))
        return false;
    std::vector<uint8_t> line(size_t(decimated) * 3);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* in = sample + size_t(r) * scale * width * 2;
        for (int x = 0; x < decimated; ++x) {
            // An even pixel takes the pair's first Y (byte 0), an odd one its second (byte 2);
            // both share U and V.
            const int pixel = x * scale, pair = pixel / 2;
            const uint8_t* p = in + pair * 4;
            PutRgb(&line[size_t(x) * 3], 3, p[(pixel & 1) * 2], p[1], p[3]);
        }
        uint8_t* out = output + size_t(bottomUp ? rows - 1 - r : r) * stride;
        auto put = [&](int x, const uint8_t* rgb) {
            std::memcpy(out + size_t(x) * bytesPerPixel, rgb, 3);
            if (bytesPerPixel == 4)
                out[size_t(x) * 4 + 3] = 0;
        };
        auto mix = [&](int x, const uint8_t* a, const uint8_t* b) {
            const uint8_t rgb[3] = {Avg(a[0], b[0]), Avg(a[1], b[1]), Avg(a[2], b[2])};
            put(x, rgb);
        };
        const uint8_t* s = line.data();
        if (nativeWidth) {
            for (int x = 0; x < decimated; ++x)
                put(x, s + x * 3);
        } else if (WidensTwoToThree(frameFormat)) {
            // 1280 decimated pixels make 640 groups and 1920 outputs; at scale 2, 640 make 960.
            for (int k = 0; k < decimated / 2; ++k) { // two pixels become three
                put(3 * k, s + 6 * k);
                mix(3 * k + 1, s + 6 * k, s + 6 * k + 3);
                put(3 * k + 2, s + 6 * k + 3);
            }
        } else {
            // 960 pixels make 320 groups and 1280 outputs; 1440 make 480 groups and 1920.
            for (int k = 0; k < decimated / 3; ++k) { // three pixels become four
                const uint8_t* a = s + 9 * k;
                put(4 * k, a);
                mix(4 * k + 1, a, a + 3);
                mix(4 * k + 2, a + 3, a + 6);
                put(4 * k + 3, a + 6);
            }
        }
    }
    return true;
}

// Every 4 input pixels become 6, an averaged Y placed after y0 and after y2, with chroma repeated;
// 1280 wide becomes 1920, width * 3 bytes per row.
void GreenStretchYuy2From1280(const uint8_t* sample, int width, int height, uint8_t* output, bool bottomUp) {
    const size_t inRow = size_t(width) * 2, outRow = size_t(width) * 3;
    for (int i = 0; i < height; ++i) {
        const uint8_t* s = sample + size_t(i) * inRow;
        uint8_t* o = output + size_t(bottomUp ? height - 1 - i : i) * outRow;
        for (int k = 0; k < width / 4; ++k, s += 8, o += 12) {
            const int y0 = s[0], u0 = s[1], y1 = s[2], v0 = s[3], y2 = s[4], u1 = s[5], y3 = s[6], v1 = s[7];
            const uint8_t group[12] = {uint8_t(y0), uint8_t(u0), Avg(y0, y1), uint8_t(v0),
                                       uint8_t(y1), uint8_t(u0), uint8_t(y2), uint8_t(v1),
                                       Avg(y2, y3), uint8_t(u1), uint8_t(y3), uint8_t(v1)};
            std::memcpy(o, group, sizeof group);
        }
    }
}

// Every 6 input pixels become 8, with averaged Y and chroma between them; rows are width * 8 / 3
// bytes, so 1440 becomes 1920 and 960 becomes 1280.
void GreenStretchYuy2(const uint8_t* sample, int width, int height, uint8_t* output, bool bottomUp) {
    const size_t inRow = size_t(width) * 2, outRow = size_t(width) * 8 / 3;
    for (int i = 0; i < height; ++i) {
        const uint8_t* s = sample + size_t(i) * inRow;
        uint8_t* o = output + size_t(bottomUp ? height - 1 - i : i) * outRow;
        for (int k = 0; k < width / 6; ++k, s += 12, o += 16) {
            const int y0 = s[0], u0 = s[1], y1 = s[2], v0 = s[3], y2 = s[4], u1 = s[5], y3 = s[6], v1 = s[7];
            const int y4 = s[8], u2 = s[9], y5 = s[10], v2 = s[11];
            const uint8_t group[16] = {uint8_t(y0), uint8_t(u0), Avg(y0, y1), uint8_t(v0),
                                       Avg(y1, y2), Avg(u0, u1), uint8_t(y2), Avg(v0, v1),
                                       uint8_t(y3), Avg(u1, u2), Avg(y3, y4), Avg(v1, v2),
                                       Avg(y4, y5), uint8_t(u2), uint8_t(y5), uint8_t(v2)};
            std::memcpy(o, group, sizeof group);
        }
    }
}

int32_t GreenDecodeFrame(const GreenFrameRequest& request) {
    const int format = request.frameFormat;
    if (!IsDvcproHDCode(format) || !request.frame || !request.output)
        return GreenBadOutput;
    GreenGraph& g = RecordOf(format);
    if (g.error)
        return g.error;
    // The previous frame's picture first; a graph that stopped delivering fails from now on
    // rather than holding the caller (and its frame lock) for ever.
    if (!WaitBounded([&] { return !g.running || g.delivered >= g.requested; }))
        return g.error = GreenTimedOut;
    int scale = request.scale;
    // A negative scale asks for top-down rows: -2 gives flip 0 and scale 2.
    g.flip = scale < 0 ? 0 : 1;
    scale = std::abs(scale);
    // Checked in this order: above 4, then YUY2 at reduced size, then 3, which is not a supported
    // factor.
    if (scale > 4)
        return GreenScaleTooLarge;
    if (request.yuy2 && scale > 1)
        return GreenYuy2NotFullSize;
    if (scale != 1 && scale != 2 && scale != 4)
        return GreenBadOutput;
    const int native = GreenNativeWidth(format) / scale, full = GreenFullWidth(format) / scale;
    // The output width selects the mode: for a format coded 1280 and shown 1920, scale 2 accepts
    // 640 (native) or 960 (widened) and nothing else.
    const bool nativeWidth = request.outputWidth == native;
    if (!nativeWidth && request.outputWidth != full)
        return GreenBadOutput;
    const int rows = GreenHeight(format) / scale;
    // YUY2 rows are width * 2 bytes with no padding; RGB rows are padded DIB rows.
    const size_t stride = request.yuy2 ? size_t(request.outputWidth) * 2
                                       : DibRowBytes(request.outputWidth, WORD(request.bytesPerPixel * 8));
    if ((!request.yuy2 && request.bytesPerPixel != 3 && request.bytesPerPixel != 4) ||
        request.outputBytes < stride * size_t(rows))
        return GreenBadOutput;
    // Every field is stored before requested is raised, so the parked callback reads this
    // request's values.
    g.scale = scale;
    g.frameFormat = format;
    g.outputWidth = request.outputWidth;
    g.yuy2 = request.yuy2;
    g.output = request.output;
    g.outputBytes = request.outputBytes;
    g.currentFrame = request.frame;
    g.frameBytes = request.frameBytes;
    g.rotate = request.rotate ? 1 : 0;
    g.bytesPerPixel = request.bytesPerPixel;
    g.nativeWidth = nativeWidth;
    // A running graph needs only one more request to release the parked callback; otherwise the
    // counters restart and the graph is built once, since built is set before the attempt.
    if (g.running) {
        ++g.requested;
    } else {
        g.requested = 1;
        g.delivered = 0;
        g.stopRequest = 0;
        if (!g.built) {
            g.built = true;
            if (HRESULT hr = BuildGreenGraph(g))
                return g.error = hr;
        }
        g.running = 1;
    }
    bool stopped = false;
    // A graph that stopped ends the wait as GreenGraphStopped without storing an error; a time-out
    // does store one.
    const bool done = WaitBounded([&] {
        if (!g.running)
            return stopped = true;
        return g.delivered >= g.requested;
    });
    if (stopped)
        return GreenGraphStopped;
    if (!done)
        return g.error = GreenTimedOut;
    return 0;
}

// The table is swapped out under the lock, so later calls build fresh records from the new factory
// while the old graphs are stopped outside it.
void SetGreenBackend(GreenBackendFactory factory) {
    std::array<std::unique_ptr<GreenGraph>, 5> old;
    {
        std::lock_guard guard(g_lock);
        g_factory = std::move(factory);
        old.swap(g_graphs);
    }
    for (auto& g : old) {
        if (!g)
            continue;
        // A streaming thread parked in the callback stops the graph itself on the request; one that
        // never comes back leaves its graph to the process rather than hang here.
        g->stopRequest = 1;
        if (g->graph)
            g->graph->Stop();
        if (!WaitBounded([&] { return !g->inCallback.load(); }))
            (void)g.release();
    }
}

void SetGreenTimeout(int milliseconds) {
    // Zero or negative values become 1 ms.
    g_timeoutMs = std::max(1, milliseconds);
}

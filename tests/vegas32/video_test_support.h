// What the video stream's tests share: a private registry store with the codec driver in its driver
// table, card clips written by the MXF writer from ffmpeg's DIF frames, a stream of a stand-in read
// file, the engine's own decode, and the message boxes shown.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "PluginGlobals.h"
#include "engine_picture.h"
#include "ReadVideoStream.h"
#include "fake_owner.h"
#include "oracle_skip.h"
#include "write_support.h"
#include "winapi/msgbox.h"
#include "winapi/vfw.h"

namespace vegas32test {

using namespace mxfwrite;
using vegas32::CFfpExampleReadVideoStream;

constexpr DWORD QNLT = MakeFourCC('Q', 'N', 'L', 'T');
constexpr DWORD DVSD = MakeFourCC('d', 'v', 's', 'd');

// The settings the stream and the codec driver read. The driver's settings object takes a change only
// after every 25 reads: a program sets the decode quality once, before its first frame.
void SaveSettings(int native, int slateFlag, int maxQuality = 0);

struct Rate {
    int numerator, denominator;
};
Rate RateOf(int code);

// A clip XML with the pulldown and aspect elements (each left out when empty).
std::string ClipXml(const std::string& pulldown, const std::string& aspect);

// A card clip: CONTENTS/<videoFolder>/0001AA.MXF of count frames (ffmpeg's three frames of the code
// in turn), and its clip XML in CONTENTS/CLIP when xml is given.
struct Clip {
    TempFolder folder;
    std::string video;
    std::vector<std::vector<uint8_t>> frames; // as the file holds them
    int code = 0;
};
std::unique_ptr<Clip> MakeClip(int code, int count, const std::optional<std::string>& xml,
                               std::optional<DifTimecodeState> timecode = std::nullopt,
                               const std::string& videoFolder = "VIDEO");

// What one ReadFrame hands back, kept as the host keeps it.
struct Delivered {
    void* buffer = nullptr;
    const BITMAPINFOHEADER* format = nullptr;
    const BYTE* record = nullptr;
    LONGLONG position = -5;
    HRESULT From(sf32::ISfReadVideoStream* video, LONGLONG frame, DWORD flags = 0) {
        return video->ReadFrame(frame, &buffer, &format, &record, &position, flags);
    }
};

// A stream of a stand-in read file; detached when the test ends.
struct Stream {
    FakeOwner owner;
    CFfpExampleReadVideoStream* s = nullptr;
    HRESULT opened = E_FAIL;
    explicit Stream(const std::string& path);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    BITMAPINFOHEADER Input();
    struct Record {
        int32_t size, minusOne, zero, fieldOrder;
        double rate, aspect;
        uint8_t rest[32];
    };
    Record GetRecord();
    // Reads a frame and gives it back: its format and picture, or nothing when the read failed.
    std::optional<std::pair<BITMAPINFOHEADER, std::vector<uint8_t>>> Read(LONGLONG frame,
                                                                          HRESULT* result = nullptr);
};

// The message boxes shown while it lives (each answered OK), the once-rule reset.
struct Boxes {
    Boxes();
    ~Boxes();
    bool Has(const std::string& start, const std::string& caption = vegas32::PluginCaption) const;
    std::vector<winapi::MessageBoxRequest> shown;
};

// Asks on other threads while a message box is up. Each ask is free when it finished within two
// seconds, that is when the box holds no lock it needs; one that waits finishes once the read lets
// its locks go, and every ask has finished when this goes (before what the asks use).
class AsksDuringBoxes {
public:
    template <typename F> bool Free(F ask) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        m_threads.emplace_back([ask, done] {
            ask();
            done->set_value();
        });
        return finished.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    }
    ~AsksDuringBoxes() {
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    std::vector<std::thread> m_threads;
};

// The settings back at their defaults around each test; skipped without ffmpeg, which makes the
// frames.
class VideoStream : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace vegas32test

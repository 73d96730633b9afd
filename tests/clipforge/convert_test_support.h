// Helpers of the conversion tests: a registry store and the codec driver for the whole program, P2
// clips written by our MXF writer into card folders, a host that records the log and can press
// Stop, scripted answers to the questions, and the oracles' view of the AVIs made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConverterHost.h"
#include "write_support.h"
#include "winapi/vfw.h"

namespace converttest {

using mxfwrite::TempFolder;
using testtools::HaveTool;
using testtools::Quote;
using testtools::ReadBytes;
using testtools::RunCommand;
using testtools::StreamField;
using testtools::WriteBytes;

// The options and settings a test sets; every test starts from the defaults.
void SetOption(const char* name, int value);
void SetOptionText(const char* name, const std::string& value);
void SetCodecSettings(bool selfContained, bool native);
void ClearOptionsAndSettings();

class RecordingHost : public ConverterHost {
public:
    void AppendLog(const char* text) override { log += text; }
    void ReportProgress(const char* text, int percent) override;
    bool StopRequested() override { return stopAfter >= 0 && progressCalls >= stopAfter; }

    std::string log;
    int progressCalls = 0;
    int lastPercent = -1;
    int stopAfter = -1; // press Stop once this many progress reports were made
};

// Answers the converter's questions in turn (Yes when the list runs out) and keeps their texts.
class ScriptedAnswers {
public:
    explicit ScriptedAnswers(std::vector<bool> yes = {});
    ~ScriptedAnswers();
    ScriptedAnswers(const ScriptedAnswers&) = delete;
    ScriptedAnswers& operator=(const ScriptedAnswers&) = delete;
    std::vector<std::string> asked;

private:
    std::vector<bool> m_yes;
};

struct ClipSpec {
    int format = 1;
    int frames = 10;
    int rateNumerator = 30000;
    int rateDenominator = 1001;
    bool sound = true; // the first two sound files of the clip
    int hours = 0, minutes = 0, seconds = 0, frameDigits = 0, dropFrame = 0; // DIF timecode of frame 0
    std::vector<int> repeatBits; // per frame (cycled): binary-group repeat bits, -1 for no valid group
    std::string name = "0001AB";
};

struct CardClip {
    std::string video;                        // the MXF path to convert
    std::vector<std::vector<uint8_t>> frames; // the DIF frames as the file holds them
    std::vector<int16_t> left, right;         // the samples of sound files 00 and 01
    // The stereo samples as the AVI's sound stream should carry them.
    std::vector<uint8_t> Interleaved() const;
    // The frames with the given indexes, one after another.
    std::vector<uint8_t> Frames(const std::vector<int>& indexes) const;
};

// Writes the clip into card/CONTENTS/VIDEO and card/CONTENTS/AUDIO, its frames cycled from the
// ffmpeg-made DIF fixtures of the format.
CardClip WriteCardClip(const std::filesystem::path& card, const ClipSpec& clipSpec);
// A sound-only MXF file of the given samples.
void WriteSoundFile(const std::string& path, const std::vector<int16_t>& samples);

ConvertSummary Convert(const std::vector<std::string>& paths, RecordingHost& host);

// The AVI's streams through ffmpeg's stream copy; false when ffmpeg failed.
bool CopyStreams(const std::string& avi, std::vector<uint8_t>* video, std::vector<uint8_t>* audio);
// The positions and sizes of the video packets, as ffprobe finds them.
struct Packet {
    int64_t pos = 0;
    int64_t size = 0;
};
std::vector<Packet> VideoPackets(const std::string& avi);

// Opens the codec driver as an editor does (MaxQuality on, every other setting at its default) and
// decodes single frames through ICDecompress.
class CodecPlaybackTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // One frame into a 24-bit picture of width x height.
    std::vector<uint8_t> Decode(std::vector<uint8_t> frame, LONG width, LONG height);

    HIC hic = nullptr;
    TempFolder card;
};

// The same, for tests that check their files with ffmpeg and ffprobe.
class OracleCodecPlaybackTest : public CodecPlaybackTest {
protected:
    void SetUp() override;
};

} // namespace converttest

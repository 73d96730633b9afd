// The card writer's analysis and worker: a codec AVI is analysed (its FrameFormat, rates, the size
// estimate and whether the card writer takes it), and the worker copies its DVCPRO HD frames, sound
// and the clip's icon and XML into P2 clips of at most 4 GiB of video on the card.
//
// Process-wide, like the AVI reader it drives: one analysis and one job at a time. The analysis,
// the options and a new start are refused while a job runs, so the worker's reader and state are
// never changed under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "winapi/types.h"

// What the analysis found; the worker reads it.
struct CardAnalysis {
    std::string aviPath; // cleared after a successful job
    int frameFormat = 0; // 0: none
    uint32_t frameSize = 0;
    int estimateMB = 0;
    bool accepted = false;
    DWORD frameCount = 0;
    int width = 0;
    int height = 0;
};

CardAnalysis& CardAnalysisResult();

// Analyses path and answers the report the main dialog shows. While a job runs nothing is analysed
// and the report says so.
std::string AnalyseCardAvi(const std::string& path);

// The options dialog's OK: the choice of mode, drive letter and virtual card size (4, 8, 16 or 32
// GB), and the Reset button's effect. Refused while a job runs, after telling the user.
struct CardOptionsChoice {
    int P2option = 0;       // 1 card mode, 0 folder mode
    char driveLetter = 'x'; // card mode's drive
    int cardSizeGB = 4;
    bool reset = false; // space used and clip number back to the start
};
bool ApplyCardOptions(const CardOptionsChoice& choice);

// How the last job ended.
enum class CardJobEnd {
    None,     // no job ran
    Complete, // every frame of the AVI reached the card
    FramesMissing,
    Stopped,
    Failed, // a message said why; the clip being written was removed
};

struct CardJobReport {
    CardJobEnd end = CardJobEnd::None;
    std::vector<std::string> clips; // the ids of the clips written whole
    std::vector<int> clipFrames;    // their frame counts
    int missingFrames = 0;
};

// The Start button. Answers whether a job was started; otherwise a message said why.
bool StartJob();
// The job itself, on the caller's thread (StartJob runs it on a thread of its own).
void CardWriterThread();
bool CardWriterBusy();
// The progress dialog's Stop: the worker ends the job at its next frame.
void RequestCardStop();
// Waits for the job started by StartJob to end.
void WaitForCardJob();
CardJobReport LastCardJobReport();

// Progress: shown (text, percent) while a job runs, and a line for the log per event worth noting.
using CardProgressSink = std::function<void(const std::string& text, int percent)>;
using CardLogSink = std::function<void(const std::string& line)>;
CardProgressSink SetCardProgressSink(CardProgressSink sink);
CardLogSink SetCardLogSink(CardLogSink sink);

// Fills output (frameSize bytes) with the frame that the reference frame of frameLength bytes
// names: 1 when it was read, 0 when the frame is itself a DIF frame, -1 when the referenced frame
// cannot be read (a bad block, a path over 250 characters, a missing or short file). The source file
// stays open while consecutive frames name it.
int ReadReferencedFrame(uint8_t* output, const uint8_t* frame, size_t frameLength, uint32_t frameSize);
// Closes the source file kept open by ReadReferencedFrame.
void CloseReferencedSource();
// The source file the last ReadReferencedFrame could not open, with the system's reason; both empty
// when that call opened its source or failed otherwise.
struct ReferencedSourceFailure {
    std::string path;
    std::string reason;
};
ReferencedSourceFailure LastReferencedSourceFailure();

// The 4 GiB video file limit: the most frames of frameSize bytes a clip holds.
int MaxClipFrames(uint32_t frameSize);
// Test hook: a video file limit of bytes instead of 4 GiB, so that a split takes a few frames rather
// than 8945 (0 restores the limit).
void SetClipVideoByteLimitForTests(int64_t bytes);
// The sound samples of the first frames frames of a clip at rate / scale (48 kHz).
int64_t CardSoundSamples(int64_t frames, int rate, int scale);

// What the clip conversion worker needs from the program around it: the log box, the progress
// window and the Stop button. The worker never talks to windows itself, so the window shell, the
// command line and the tests each bring their own host.
#pragma once

#include <cstdint>
#include <string>

class ConverterHost {
public:
    virtual ~ConverterHost() = default;
    // Appends text (lines end in "\r\n") to the log the user reads.
    virtual void AppendLog(const char* text) = 0;
    // The progress window: the clip's path (or a short text) and 0..100.
    virtual void ReportProgress(const char* text, int percent) = 0;
    // The Stop button: polled before each clip and each frame.
    virtual bool StopRequested() = 0;
};

// How a run went, for the exit status and the tests.
struct ConvertSummary {
    int converted = 0;         // clips whose AVI or WAV was written to the end (or to the stop)
    int failed = 0;            // clips that were started but could not be written completely
    int skipped = 0;           // paths that were not convertible (not a movie, QuickTime, no FOURCC)
    int silentOutsideCard = 0; // video clips outside a card converted without sound: none was found
    int secondNames = 0;       // paths left out as second names of a card's clip converted in the run
    bool stopped = false;      // the stop flag ended the run
    bool runAborted = false;   // the run ended early (processor check, frame buffer, output folder)
    std::string lastFailure;   // why the last clip that failed did (empty when none did)
    bool AllConverted() const {
        return failed == 0 && skipped == 0 && silentOutsideCard == 0 && !stopped && !runAborted;
    }
};

// Converts the queued paths in order (MXF video clips to AVI, sound-only MXF files to WAV).
// Questions ("Remove 2:3:3:2 pulldown?", "Remove extra frames or pulldown?") go through
// MessageBoxA with MB_YESNO, so the host answers them with its message-box sink.
ConvertSummary ConvertClips(int count, const char* const* paths, ConverterHost& host);

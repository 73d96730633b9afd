// What one conversion run shares between its clips: the host, the options and settings read at the
// start of the run, and the log and question helpers. Internal to the conversion worker.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "ConvertOptions.h"
#include "ConverterHost.h"

class CMxfFile;

struct ConvertRun {
    explicit ConvertRun(ConverterHost& h) : host(h) {}
    ConverterHost& host;
    ConverterOptions options;
    bool native = false;        // decoded width is the coded width
    bool selfContained = false; // reference-frame clips keep their whole frames instead
    bool use709 = false;        // BT.709 constants for AVC-Intra proxies
    // The AVIs this run has kept: a later clip never writes over one of them.
    std::set<std::string> aviPaths;
    // The file the stop cut short, and how much of its clip it holds (empty when none was cut).
    std::string cutShort;
    // The clip just converted had no sound to go with it.
    bool silent = false;

    // The reason the last clip that failed gave (the file and the system's words where it has them).
    std::string lastFailure;

    // printf-style text appended to the log box.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Logs that the clip failed and why, and keeps why as the run's last failure.
    void ClipFailed(const std::string& why);
    // A Yes/No question through the message-box sink; true for Yes.
    bool Ask(const char* question);
};

enum class ClipOutcome {
    Converted, // written to the end (or to a stop)
    Stopped,   // written up to the stop flag; no further clip starts
    Failed,    // started but not written completely
    Skipped,   // not convertible
    RunEnds,   // the run cannot go on (no frame buffer)
};

// A buffer of the given size, or false when memory cannot be had.
bool TryAllocate(std::vector<unsigned char>& buffer, size_t bytes);

// A video clip (the reader has walked it with result 1) to an AVI.
ClipOutcome ConvertVideoClip(ConvertRun& run, CMxfFile& mxf, const std::string& path);
// A sound-only MXF file (result 2) to a mono WAV file.
ClipOutcome ConvertSoundClip(ConvertRun& run, CMxfFile& mxf, const std::string& path);

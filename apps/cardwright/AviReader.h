// The card writer's AVI input: codec AVIs (and plain DV AVIs) read strictly front to back. One
// open, then one call per video frame in file order; frames are found by walking the chunks of the
// movi lists across the RIFF "AVIX" segments of an OpenDML file, never through idx1 or the indx
// tables. Sound chunks met on the way go to SplitAudioToChannels.
//
// A process-wide module serving one file at a time, for one thread at a time. The file is opened
// read-only and must be a regular file. Every length the file gives is checked against the buffer
// it is read into; a frame is never written past the caller's buffer.
//
// The sound is that of the first sound stream (the file's others are passed over), and all of it:
// the chunks that follow the last frame (writers put the end of the sound there) go to the sink with
// the last frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "winapi/types.h"

// AviOpen's answers. The callers treat every answer but AviOpenOk alike.
enum AviOpenResult : int {
    AviOpenOk = 0,
    AviOpenNoMovi = 1,           // the file ended before a movi list
    AviOpenNotAvi = 2,           // not a RIFF "AVI " file (or a later segment before movi is no RIFF)
    AviOpenCannotOpen = 4,       // missing, unreadable or not a regular file
    AviOpenUncompressed = 6,     // uncompressed video of more than 24 bits per pixel
    AviOpenNoFrames = 7,         // the headers count no frame: nothing to read or repeat
    AviOpenUnsupportedSound = 8, // a sound stream that is not 48 kHz 16-bit stereo PCM
};

// A short text for the user's log saying why an open failed; "" for AviOpenOk.
const char* AviOpenResultText(int result);

// The video description the analysis and the worker read. They write rate and scale too: the
// analysis normalises 25 and 50 Hz, the worker sets the NTSC rates.
struct AviVideoDescription {
    char fccHandler[5] = {};  // the video stream header's handler, as text
    char compression[5] = {}; // biCompression of the video format, as text
    int32_t rate = 0;
    int32_t scale = 0;
    float frameRate = 0; // rate / scale, set only when scale is not 0
    bool uncompressed = false;
};

// The sound stream's format as its header gives it (all 0 when the file has none).
struct AviSoundFormat {
    bool present = false;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint16_t bitsPerSample = 0;
};

// Opens path and reads its headers; on AviOpenOk the reader stands at the first chunk of the first
// movi list. frameCount gets the frame count (the OpenDML dmlh count when there is one, else the
// main header's); hasSecondRiff gets 1 when the first RIFF segment is followed by another.
int AviOpen(const char* path, DWORD& frameCount, int& hasSecondRiff);
// Closes the file, if any. AviOpen closes the earlier file itself.
void AviClose();

int AviGetWidth();
int AviGetHeight();
// A stream header of type "ivas" or "iavs" was the last one read.
bool AviIsInterleavedDv();
AviVideoDescription& AviVideo();
const AviSoundFormat& AviSound();

// Why AviReadFrame answered 0 (AviReadOk when it answered a frame). Every answer but AviReadOk means
// the AVI lacks that frame; only AviReadUnusableFrame lets the next call go on with the next one.
enum AviReadResult : int {
    AviReadOk = 0,
    AviReadCut = 1,           // the file ends inside a chunk or before the frames its headers declare
    AviReadUnusableFrame = 2, // a video chunk of length 0 or longer than the buffer (passed over)
    AviReadBadSegment = 3,    // after a RIFF segment comes something other than an OpenDML extension
    AviReadNotOpen = 4,       // no file is open (or its open failed)
};
// A short text for the user's log saying why a frame could not be read; "" for AviReadOk.
const char* AviReadResultText(int result);

// Reads the next video chunk into buffer and answers its length; 0 when the frame cannot be had
// (AviLastReadResult says why): the file cut short, a zero-length chunk or one longer than bufferSize
// (passed over whole, so the next call reads the frame after it), a damaged segment. Once the
// declared frame count has been read, every call gives the last frame again. Sound chunks met before
// the frame go to SplitAudioToChannels; with the last declared frame, so do all the file's sound
// chunks after it, and a file cut among them gives 0 (AviReadCut) for that frame.
DWORD AviReadFrame(uint8_t* buffer, size_t bufferSize);
// The result of the last AviReadFrame since the last open.
int AviLastReadResult();

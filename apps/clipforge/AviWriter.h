// The converter's AVI output: one OpenDML (AVI 2.0) file at a time, a video stream of whole codec
// frames and, unless the clip is silent, a 48 kHz 16-bit stereo PCM stream, one audio chunk before
// each video chunk. The header has a fixed size and layout (the card writer's reader depends on its
// byte positions); sizes, counts and indexes known only later are patched in place. Past 1 GiB of
// chunk data, or 3500 frames, the file goes on in further RIFF "AVIX" segments.
//
// A process-wide module used by one thread. Every call answers whether it succeeded: once a write
// has failed, every later call fails as well and AviWriterClose answers false, so a clip that could
// not be written completely is never taken for a finished one. AviWriterLastError says why.
//
// The file is written under its part name ("<path>.part") and gets its own name only when
// AviWriterClose has written it whole: a failed, abandoned or killed conversion leaves nothing under
// the AVI's name whose header counts frames that are not there, and an older file of that name stays
// until the new one replaces it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "winapi/gdi.h"
#include "winapi/types.h"
#include "winapi/vfw.h"

// Starts the file for path (an existing file of that name is replaced at the close) and writes the
// header up to and including the movi index placeholders. The frame rate is rate / scale (30000 and 1001);
// both must be above 0. frames is the expected frame count; format's biSizeImage is the nominal frame size,
// which decides how many frames a segment holds. sourcePath (cut at its first NUL) and startTime (in
// 100 ns units) go into the INFO and timecode lists. aspectRatio is not stored.
bool AviWriterOpen(const char* path, DWORD frames, DWORD scale, DWORD rate, float aspectRatio,
                   std::string_view sourcePath, int64_t startTime, const BITMAPINFOHEADER& format,
                   bool silent);
// One audio chunk (chunkId "01wb") of interleaved 16-bit stereo samples; nothing for a silent file.
bool AviWriteAudioChunk(FOURCC chunkId, const void* data, DWORD length);
// One "00db" chunk holding a whole frame.
bool AviWriteVideoFrame(const void* data, DWORD length);
// One "00db" chunk of headLength bytes from head followed by sourceLength bytes copied from
// sourceOffset of the open file sourceFd, without passing through this process where the system
// allows. A source that ends early fails the file.
bool AviWriteVideoFrameFrom(const void* head, DWORD headLength, int sourceFd, int64_t sourceOffset,
                            DWORD sourceLength);
// The final frame rate rate / scale: the main header's frame duration and the video stream's rate
// and scale. Refused (false, nothing changed) when either is 0 or less or no file is open.
bool AviSetFrameRate(LONG rate, LONG scale);
// Closes the last segment, patches the totals to what was written, cuts the file at its end, closes
// it and puts it under its name. Answers false when anything written since AviWriterOpen failed (or
// the open itself); the unfinished file is then removed. With no file open it answers whether the
// last file ended well.
bool AviWriterClose();
// Gives up the open file: it is removed and the AVI's name keeps what it had. Nothing when no file
// is open.
void AviWriterAbandon();

bool AviWriterIsOpen();
// True once a write of the current (or last) file has failed.
bool AviWriteFailed();
// The reason of the first failure of the current (or last) file; empty when there was none.
const std::string& AviWriterLastError();

// Layout constants other modules and tests rely on.
namespace avi {
constexpr DWORD HeaderListSize = 96768;   // the hdrl list, always
constexpr DWORD InfoListSize = 8192;      // the INFO list, always
constexpr DWORD IndexChunkSize = 32248;   // payload of every indx, ix00, ix01 and placeholder
constexpr DWORD SuperIndexEntries = 2014; // room in a super index
constexpr DWORD StandardIndexEntries = 3500;
constexpr DWORD MaxFramesPerSegment = 3500;
constexpr DWORD SegmentDataLimit = 0x40000000; // movi bytes after which a segment is closed
constexpr DWORD Idx1ChunkLimit = 10500;
constexpr int64_t FirstChunkWithAudio = 169776;
constexpr int64_t FirstChunkSilent = 137520;
// The largest chunk accepted: keeps every segment's 32-bit sizes and the index sizes exact.
constexpr DWORD MaxChunkLength = 0x40000000;
} // namespace avi

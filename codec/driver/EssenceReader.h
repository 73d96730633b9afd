// The codec's own small KLV layer: a reader that walks an MXF (or .qnlt) file up to its first
// essence element so that a frame of fixed size is found by arithmetic, and the writer of .qnlt side
// files (a fixed picture descriptor and one DV-DIF essence element the compressor appends frames to).
// All numbers big-endian. Reader and writer keep process-wide state: one reader, one side file at a
// time per process.
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint8_t CdciDescriptorKey[16];
extern const uint8_t Aes3DescriptorKey[16];
extern const uint8_t DvDifElementKey[16];
extern const uint8_t SoundElementKey[16];

// Descriptor values larger than this are refused rather than read whole into memory.
constexpr int64_t MaxDescriptorBytes = 65536;
// Lengths are accumulated in 64 bits, so at most 8 length bytes can be honoured.
constexpr int MaxBerLengthBytes = 8;

// What OpenMxfEssence found.
struct MxfEssenceInfo {
    int64_t duration = 0;
    int height = 0;
    int width = 0;
    int bits = 0;
    float rate = 0.0f;
    int frameSize = 0;
    float aspect = 0.0f;
    int frameFormat = 0;
};

// Reads 16 bytes into the reader's key buffer: true when all arrived and they start 06 0E.
bool ReadKlvKey(int fd);
const uint8_t* LastKlvKey();
// A BER length, or -1 after printing "Incomplete BER length in file " or
// "BER length exceeds maximum bytes " to the standard output.
int64_t ReadBerLength(int fd);

// 1 when the walk stopped at a picture essence (the file stays open as the reader's picture file),
// 2 at a sound essence (it joins the sound list), 0 when none was found, the file did not open or
// was refused; refused and essence-less files are closed. Camera files are opened read-only.
int OpenMxfEssence(const char* path, MxfEssenceInfo& info);
// Reads frame `frameNumber` of the open picture essence into the reader's buffer and derives its
// FrameFormat from width x height and the frame size; an unsupported size shows "This type MXF is
// not supported." and gives FrameFormat 0. False when nothing could be read.
bool ReadMxfFrame(int64_t frameNumber, int width, int height);
const uint8_t* MxfFrameData();
int MxfFrameFormat();
// Closes every file the reader holds (picture and sound).
void CloseMxfEssence();
int MxfSoundFileCount();

bool WriteKlvKey(int fd, const uint8_t key[16]);
bool WriteBerLength8(int fd, uint64_t value);
bool WriteU16BE(int fd, uint16_t value);
bool WriteU32BE(int fd, uint32_t value);

// Creates a new side file, refusing to replace one that exists (other AVIs may point into it).
// Answers its descriptor, positioned at byte 110 for the first frame, or a negative value (-errno
// style: -EEXIST when the name is taken).
int CreateQnltFile(const char* path);
// Writes the essence length and duration of frameCount frames of frameSize bytes, then closes the
// file. False when a write failed (the file is closed all the same).
bool FinishQnltFile(int fd, int frameCount, int frameSize);
// The first frame's position in a side file.
constexpr int64_t QnltFirstFrameOffset = 110;

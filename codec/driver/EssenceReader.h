// The codec's own small KLV layer: a reader that walks an MXF (or .qnlt) file up to its first
// essence element so that a frame of fixed size is found by arithmetic, and the writer of .qnlt side
// files (a fixed picture descriptor and one DV-DIF essence element the compressor appends frames to).
// All numbers big-endian. A reader object keeps its own state; the side-file writer keeps
// process-wide state (one side file at a time per process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern const uint8_t CdciDescriptorKey[16];
extern const uint8_t Aes3DescriptorKey[16];
extern const uint8_t DvDifElementKey[16];
extern const uint8_t SoundElementKey[16];

// Descriptor values larger than this are refused rather than read whole into memory.
constexpr int64_t MaxDescriptorBytes = 65536;
// Stored widths and heights above this are not read: no frame format's picture comes near it.
constexpr int MaxStoredPictureSide = 8192;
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

// The reader proper: one picture file and up to two sound files walked to their essence, and the
// last frame read. Each object keeps its own files and buffers, so readers of different clips never
// meet; the free functions below work on one process-wide object, as the driver has always used it.
class EssenceReader {
public:
    EssenceReader() = default;
    ~EssenceReader();
    EssenceReader(const EssenceReader&) = delete;
    EssenceReader& operator=(const EssenceReader&) = delete;

    // Reads 16 bytes into the key buffer: true when all arrived and they start 06 0E.
    bool ReadKlvKey(int fd);
    const uint8_t* LastKlvKey() const { return m_key; }
    // 1 when the walk stopped at a picture essence (the file stays open as the picture file,
    // positioned at its first frame), 2 at a sound essence (it joins the sound list), 0 when none was
    // found, the file did not open or was refused; refused and essence-less files are closed.
    // Camera files are opened read-only.
    int Open(const char* path, MxfEssenceInfo& info);
    // Reads frame `frameNumber` of the open picture essence into the frame buffer and derives its
    // FrameFormat from width x height and the frame size; an unsupported size shows "This type MXF
    // is not supported." and gives FrameFormat 0. False when nothing could be read.
    bool ReadFrame(int64_t frameNumber, int width, int height);
    const uint8_t* FrameData() const { return m_frame.empty() ? nullptr : m_frame.data(); }
    int FrameFormat() const { return m_frameFormat; }
    // Reads the frame at the reader's position into buffer (room bytes) and moves past it: false,
    // with nothing read, when the picture essence has no whole frame left there or the buffer is too
    // small.
    bool ReadNextEssenceFrame(uint8_t* buffer, size_t room);
    // Closes every file the reader holds (picture and sound).
    void Close();
    int SoundFileCount() const { return m_soundCount; }
    // Where the open picture essence lies in its file, and how long it says it is.
    int64_t PictureStart() const { return m_pictureStart; }
    int64_t PictureLength() const { return m_pictureLength; }

private:
    static constexpr int MaxSoundFiles = 2;
    uint8_t m_key[16] = {};
    int m_pictureFile = -1;
    int64_t m_pictureStart = 0;
    int64_t m_pictureLength = 0;
    int64_t m_nextFrame = 0; // the position ReadNextEssenceFrame reads from
    int m_frameSize = 0;
    int m_soundFiles[MaxSoundFiles] = {-1, -1};
    int m_soundCount = 0;
    std::vector<uint8_t> m_frame;
    int m_frameFormat = 0;
};

// A BER length, or -1 after printing "Incomplete BER length in file " or
// "BER length exceeds maximum bytes " to the standard output.
int64_t ReadBerLength(int fd);

// The driver's reader, one per process, and its calls as free functions.
EssenceReader& ProcessEssenceReader();
bool ReadKlvKey(int fd);
const uint8_t* LastKlvKey();
int OpenMxfEssence(const char* path, MxfEssenceInfo& info);
bool ReadMxfFrame(int64_t frameNumber, int width, int height);
const uint8_t* MxfFrameData();
int MxfFrameFormat();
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

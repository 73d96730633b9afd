#include "EssenceReader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "FormatProfile.h"
#include "winapi/byteorder.h"
#include "winapi/file.h"
#include "winapi/msgbox.h"

const uint8_t CdciDescriptorKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                       0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00};
const uint8_t Aes3DescriptorKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                       0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x47, 0x00};
const uint8_t DvDifElementKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                     0x0D, 0x01, 0x03, 0x01, 0x18, 0x01, 0x02, 0x01};
const uint8_t SoundElementKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                     0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x04, 0x01};

namespace {

struct QnltItem {
    uint16_t tag;
    uint16_t length;
    uint32_t word0;
    uint32_t word1;
};

// The five descriptor items every side file gets; the duration holds the last finished count.
struct QnltWriterState {
    QnltItem items[5] = {
        {0x3002, 8, 0, 100}, {0x3001, 8, 24000, 1001}, {0x3203, 8, 1280, 0},
        {0x3202, 8, 720, 0}, {0x320E, 8, 16, 9},
    };
    int64_t itemsPosition = 25;
    int64_t lengthPosition = 101;
};

QnltWriterState& Writer() {
    static QnltWriterState state;
    return state;
}

bool ReadExact(int fd, void* data, size_t bytes) {
    return winapi::ReadUpTo(fd, data, bytes) == bytes;
}

bool WriteExact(int fd, const void* data, size_t bytes) {
    return winapi::WriteAll(fd, data, bytes);
}

// Word index of the value, big-endian; bytes past the value's end read as zeros.
uint32_t Word(const uint8_t* value, size_t length, size_t index) {
    uint8_t bytes[4] = {};
    for (size_t i = 0; i < 4 && index * 4 + i < length; ++i)
        bytes[i] = value[index * 4 + i];
    return winapi::ReadBE32(bytes);
}

// Only the DV-family labels are told apart here (by byte 14; any byte 13 but IEC DV's 1 reads as
// DVCPRO's 2); any other label leaves the format as it was.
int FormatFromCodingLabel(const uint8_t* label, int current) {
    const uint8_t family = label[13] == 1 ? 1 : 2;
    for (int code = 1; code < FrameFormatCount; ++code) {
        const MxfFormatLabels& mxf = ProfileOf(code).mxf;
        if (mxf.anyByte15 && mxf.coding[0] == family && mxf.coding[1] == label[14])
            // The driver knows DVCPRO 525/59.94 by IEC DV 525/59.94's code: their pictures share
            // one layout and decode alike.
            return code == FormatDVCPRO525 ? FormatDV525 : code;
    }
    return family == 1 ? 6 : current;
}

// A stored width or height as the reader keeps it: one larger than any picture is damage, kept as
// not known (0) rather than as a number the height's doubling or a caller's sums could overflow.
int StoredPictureSide(uint32_t stored) {
    return stored <= uint32_t(MaxStoredPictureSide) ? int(stored) : 0;
}

// A 720-wide picture's descriptor stores the height of one field, which the frame doubles; a file
// that stores the whole frame's height keeps it, and a height of no such field is left as stored.
bool IsFieldOf720WidePicture(int height) {
    for (int code = 1; code < FrameFormatCount; ++code)
        if (ProfileOf(code).displayWidth == 720 && ProfileOf(code).height == 2 * int64_t(height))
            return true;
    return false;
}

void WalkDescriptor(const uint8_t* value, size_t length, MxfEssenceInfo& info) {
    size_t at = 0;
    while (length - at >= 4) {
        uint16_t tag = winapi::ReadBE16(value + at);
        size_t itemLength = winapi::ReadBE16(value + at + 2);
        at += 4;
        if (itemLength > length - at)
            break; // an item running past its set ends the walk
        const uint8_t* item = value + at;
        uint32_t w0 = Word(item, itemLength, 0), w1 = Word(item, itemLength, 1);
        switch (tag) {
        case 0x3001:
            // Kept as the file gives it: whoever uses the rate checks it first.
            info.rate = w1 == 0 ? 0.0f : float(w0) / float(w1);
            break;
        case 0x3002:
            info.duration = int64_t((uint64_t(w0) << 32) | w1);
            break;
        case 0x3201:
            if (itemLength >= 15)
                info.frameFormat = FormatFromCodingLabel(item, info.frameFormat);
            break;
        case 0x3202:
            info.height = StoredPictureSide(w0);
            break;
        case 0x3203:
            info.width = StoredPictureSide(w0);
            break;
        case 0x320E:
            info.aspect = w1 == 0 ? 1.0f : float(w0) / float(w1);
            break;
        case 0x3D01:
            info.bits = int(w0);
            break;
        default:
            break;
        }
        at += itemLength;
    }
}

void CloseIfOpen(int& fd) {
    if (fd >= 0)
        winapi::CloseDescriptor(fd);
    fd = -1;
}

} // namespace

EssenceReader::~EssenceReader() {
    Close();
}

bool EssenceReader::ReadKlvKey(int fd) {
    return ReadExact(fd, m_key, 16) && m_key[0] == 0x06 && m_key[1] == 0x0E;
}

int64_t ReadBerLength(int fd) {
    uint8_t first = 0;
    if (!ReadExact(fd, &first, 1)) {
        std::printf("Incomplete BER length in file ");
        std::fflush(stdout);
        return -1;
    }
    if (first < 0x80)
        return first;
    int count = first & 0x7F;
    if (count > MaxBerLengthBytes) {
        std::printf("BER length exceeds maximum bytes ");
        std::fflush(stdout);
        return -1;
    }
    uint8_t bytes[MaxBerLengthBytes];
    if (!ReadExact(fd, bytes, size_t(count))) {
        std::printf("Incomplete BER length in file ");
        std::fflush(stdout);
        return -1;
    }
    uint64_t value = winapi::ReadBE(bytes, count);
    // A length beyond what a file offset can reach is as broken as a missing one.
    if (value > uint64_t(std::numeric_limits<int64_t>::max())) {
        std::printf("BER length exceeds maximum bytes ");
        std::fflush(stdout);
        return -1;
    }
    return int64_t(value);
}

int EssenceReader::Open(const char* path, MxfEssenceInfo& info) {
    if (!path)
        return 0;
    // Read-only: these are often a camera's own files, which the codec never writes. Only a regular
    // file is walked, and the open never waits on what the path names.
    int fd = winapi::OpenMediaFile(path, GENERIC_READ).descriptor;
    if (fd < 0)
        return 0;
    bool sound = false;
    for (;;) {
        if (!ReadKlvKey(fd))
            break;
        uint8_t key[16];
        std::memcpy(key, m_key, 16);
        int64_t length = ReadBerLength(fd);
        if (length <= 0)
            break;
        bool soundDescriptor = std::memcmp(key, Aes3DescriptorKey, 16) == 0;
        if (soundDescriptor || std::memcmp(key, CdciDescriptorKey, 16) == 0) {
            if (soundDescriptor)
                sound = true;
            if (length > MaxDescriptorBytes)
                break;
            std::vector<uint8_t> value(static_cast<size_t>(length));
            if (!ReadExact(fd, value.data(), value.size()))
                break;
            WalkDescriptor(value.data(), value.size(), info);
            continue;
        }
        bool pictureElement = std::memcmp(key, DvDifElementKey, 16) == 0;
        if (pictureElement || std::memcmp(key, SoundElementKey, 16) == 0) {
            int64_t start = winapi::SetFilePosition(fd, 0, FILE_CURRENT);
            // Frames are found by dividing the essence by the duration: none means no frames.
            if (start < 0 || info.duration <= 0)
                break;
            if (sound) {
                if (m_soundCount >= MaxSoundFiles)
                    break; // no room for a third sound file
                m_soundFiles[m_soundCount++] = fd;
                return 2;
            }
            // The essence is DIF, its format told later by the frame's size and picture rather than
            // by the label: a frame larger than any DIF format's is damage, never a size to read or
            // allocate.
            int64_t frameSize = (length / info.duration) / 1000 * 1000;
            if (frameSize <= 0 || frameSize > LargestDifFrameBytes)
                break;
            if (info.width == 1920)
                info.height = 1080;
            else if (info.width == 720 && IsFieldOf720WidePicture(info.height))
                info.height *= 2;
            info.frameSize = int(frameSize);
            // The reader holds one picture file; the one it replaces is not needed any more.
            CloseIfOpen(m_pictureFile);
            m_pictureFile = fd;
            m_pictureStart = start;
            m_pictureLength = length;
            m_nextFrame = start;
            m_frameSize = int(frameSize);
            return 1;
        }
        if (winapi::SetFilePosition(fd, length, FILE_CURRENT) < 0)
            break;
    }
    winapi::CloseDescriptor(fd);
    return 0;
}

bool EssenceReader::ReadFrame(int64_t frameNumber, int width, int height) {
    if (m_pictureFile < 0 || m_frameSize <= 0 || frameNumber < 0 ||
        frameNumber >= m_pictureLength / m_frameSize)
        return false;
    m_frame.resize(size_t(m_frameSize));
    int64_t offset = m_pictureStart + frameNumber * m_frameSize;
    bool read = winapi::SetFilePosition(m_pictureFile, offset, FILE_BEGIN) == offset &&
                ReadExact(m_pictureFile, m_frame.data(), m_frame.size());
    int size = m_frameSize;
    if (width == 1920 && height == 1080)
        m_frameFormat = size == 480000 ? 1 : 3;
    else if (width == 1280 && height == 720)
        m_frameFormat = size == 240000 ? 2 : 4;
    else if (width == 720 && height == 480)
        m_frameFormat = size == 240000 ? 8 : 5;
    else if (width == 720 && height == 576)
        m_frameFormat = size == 288000 ? 7 : 6;
    else {
        MessageBoxA(nullptr, "This type MXF is not supported.", "Quenlith Apex", MB_OK | MB_SYSTEMMODAL);
        m_frameFormat = 0;
    }
    return read;
}

bool EssenceReader::ReadNextEssenceFrame(uint8_t* buffer, size_t room) {
    if (m_pictureFile < 0 || m_frameSize <= 0 || !buffer || room < size_t(m_frameSize))
        return false;
    // Whole frames only, and none past the essence's own end.
    const int64_t end = m_pictureStart + m_pictureLength;
    if (m_nextFrame < m_pictureStart || m_nextFrame > end - m_frameSize)
        return false;
    if (winapi::ReadAt(m_pictureFile, m_nextFrame, buffer, size_t(m_frameSize)) != m_frameSize)
        return false;
    m_nextFrame += m_frameSize;
    return true;
}

void EssenceReader::Close() {
    CloseIfOpen(m_pictureFile);
    for (int& fd : m_soundFiles)
        CloseIfOpen(fd);
    m_soundCount = 0;
    m_frameSize = 0;
}

EssenceReader& ProcessEssenceReader() {
    static EssenceReader reader;
    return reader;
}

bool ReadKlvKey(int fd) {
    return ProcessEssenceReader().ReadKlvKey(fd);
}
const uint8_t* LastKlvKey() {
    return ProcessEssenceReader().LastKlvKey();
}
int OpenMxfEssence(const char* path, MxfEssenceInfo& info) {
    return ProcessEssenceReader().Open(path, info);
}
bool ReadMxfFrame(int64_t frameNumber, int width, int height) {
    return ProcessEssenceReader().ReadFrame(frameNumber, width, height);
}
const uint8_t* MxfFrameData() {
    return ProcessEssenceReader().FrameData();
}
int MxfFrameFormat() {
    return ProcessEssenceReader().FrameFormat();
}
int MxfSoundFileCount() {
    return ProcessEssenceReader().SoundFileCount();
}
void CloseMxfEssence() {
    ProcessEssenceReader().Close();
}

bool WriteKlvKey(int fd, const uint8_t key[16]) {
    return WriteExact(fd, key, 16);
}

bool WriteBerLength8(int fd, uint64_t value) {
    uint8_t bytes[9] = {0x88};
    winapi::WriteBE64(bytes + 1, value);
    return WriteExact(fd, bytes, sizeof bytes);
}

bool WriteU16BE(int fd, uint16_t value) {
    uint8_t bytes[2];
    winapi::WriteBE16(bytes, value);
    return WriteExact(fd, bytes, 2);
}

bool WriteU32BE(int fd, uint32_t value) {
    uint8_t bytes[4];
    winapi::WriteBE32(bytes, value);
    return WriteExact(fd, bytes, 4);
}

namespace {
bool WriteItems(int fd) {
    for (const QnltItem& item : Writer().items)
        if (!WriteU16BE(fd, item.tag) || !WriteU16BE(fd, item.length) || !WriteU32BE(fd, item.word0) ||
            !WriteU32BE(fd, item.word1))
            return false;
    return true;
}
} // namespace

int CreateQnltFile(const char* path) {
    if (!path)
        return -EINVAL;
    int fd = winapi::OpenDescriptor(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (fd < 0)
        return -errno;
    QnltWriterState& writer = Writer();
    bool ok = WriteKlvKey(fd, CdciDescriptorKey) && WriteBerLength8(fd, 60);
    writer.itemsPosition = 25;
    ok = ok && WriteItems(fd) && WriteKlvKey(fd, DvDifElementKey);
    writer.lengthPosition = 101;
    ok = ok && WriteBerLength8(fd, 0);
    if (!ok) {
        winapi::CloseDescriptor(fd);
        winapi::RemoveFile(path);
        return -EIO;
    }
    return fd;
}

bool FinishQnltFile(int fd, int frameCount, int frameSize) {
    if (fd < 0)
        return false;
    QnltWriterState& writer = Writer();
    uint64_t count = frameCount > 0 ? uint64_t(frameCount) : 0;
    uint64_t size = frameSize > 0 ? uint64_t(frameSize) : 0;
    bool ok = winapi::SetFilePosition(fd, writer.lengthPosition, FILE_BEGIN) == writer.lengthPosition &&
              WriteBerLength8(fd, count * size);
    writer.items[0].word0 = 0;
    writer.items[0].word1 = uint32_t(count);
    ok = ok && winapi::SetFilePosition(fd, writer.itemsPosition, FILE_BEGIN) == writer.itemsPosition &&
         WriteItems(fd);
    if (!winapi::CloseDescriptor(fd))
        ok = false;
    return ok;
}

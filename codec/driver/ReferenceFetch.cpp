/*
 * Resolves a reference frame into the compressed bytes it points to. It checks and unpacks the
 * block, and opens the named file unless the instance already holds it open under that path. It
 * then works out the frame size, seeks and reads into the caller's buffer. Every failure answers
 * texts for the error picture; a failed seek or read also closes the file and clears the
 * remembered path, so the next frame reopens it.
 */
#include "ReferenceFetch.h"

#include <atomic>
#include <cstring>

#include "CodecInstance.h"
#include "DriverState.h"
#include "FormatProfile.h"
#include "ProxyCodec.h"
#include "ReferenceBlock.h"
#include "winapi/file.h"

namespace {

// Counts successful opens of all instances together; ReferenceFileOpenCount reads it.
std::atomic<uint64_t> g_opens{0};

// Only a path read from a reference block is kept in the instance, and its buffer holds any path a
// block can carry with its terminating zero.
static_assert(sizeof(CodecInstance::referencePath) > ReferencePathBytes);

const char* const BadBlock = "Bad format in video data block, AVI File corrupted?";

enum class FileKind { Other, Mxf, Qnlt };

FileKind KindOf(const std::string& path) {
    // The names are matched anywhere in the path, not only at its end, and .qnlt is tested first.
    // Any other path gives empty texts.
    if (path.find(".qnlt") != std::string::npos)
        return FileKind::Qnlt;
    if (path.find(".MXF") != std::string::npos || path.find(".mxf") != std::string::npos)
        return FileKind::Mxf;
    return FileKind::Other;
}

const char* OpenText(FileKind kind) {
    return kind == FileKind::Qnlt  ? "Could not open .qnlt (quenlith) file"
           : kind == FileKind::Mxf ? "Could not open MXF file"
                                   : "";
}
const char* IndexText(FileKind kind) {
    return kind == FileKind::Qnlt  ? "Could not index into .qnlt (quenlith) file"
           : kind == FileKind::Mxf ? "Could not index into MXF file"
                                   : "";
}
const char* ReadText(FileKind kind) {
    return kind == FileKind::Qnlt  ? "Could not read data from .qnlt (quenlith) file"
           : kind == FileKind::Mxf ? "Could not read data from MXF file"
                                   : "";
}

void ForgetFile(CodecInstance& instance) {
    if (instance.referenceFile >= 0)
        winapi::CloseDescriptor(instance.referenceFile);
    instance.referenceFile = -1;
    instance.referencePath[0] = '\0';
}

bool SeekTo(int fd, int64_t offset) {
    // The new position must equal the target; any other answer, a failure among them, counts as a
    // failed seek.
    return winapi::SetFilePosition(fd, offset, FILE_BEGIN) == offset;
}

ReferenceFetchResult Failure(const char* message, const char* detail = "") {
    ReferenceFetchResult result;
    result.message = message;
    result.detail = detail;
    return result;
}

} // namespace

uint64_t ReferenceFileOpenCount() {
    return g_opens.load();
}

ReferenceFetchResult FetchReferencedFrame(CodecInstance& instance, const uint8_t* frame, size_t frameBytes,
                                          uint8_t* buffer, size_t bufferBytes, int lastAvcCode) {
    if (!IsReferenceFrame(frame, frameBytes))
        return Failure(BadBlock);
    int format = ReferencedFrameFormat(frame);
    size_t proxyLength = GetProxyFrameLength(frame, frameBytes);
    ReferenceBlockContents block;
    switch (UnpackReferenceBlock(frame, frameBytes, proxyLength, block)) {
    case ReferenceBlockStatus::Ok:
        break;
    case ReferenceBlockStatus::BadFrame:
    case ReferenceBlockStatus::PathTooLong:
        return Failure(BadBlock);
    }
    // A path beginning with the character '0' ends the fetch with empty texts before any file is
    // touched.
    if (!block.path.empty() && block.path[0] == '0')
        return Failure("");

    ReferenceFetchResult result;
    result.path = block.path;
    result.frameFormat = format;
    FileKind kind = KindOf(block.path);

    // Comparing against the remembered path is what lets consecutive frames of one file reuse its
    // open descriptor.
    if (block.path != instance.referencePath) {
        ForgetFile(instance);
        // Only a regular file is read, and the open never waits on what the path names.
        int fd = winapi::OpenMediaFile(block.path.c_str(), GENERIC_READ).descriptor;
        if (fd < 0) {
            result.message = OpenText(kind);
            result.detail = "File moved or deleted?";
            return result;
        }
        ++g_opens;
        instance.referenceFile = fd;
        std::memcpy(instance.referencePath, block.path.c_str(), block.path.size() + 1);
    } else if (instance.referenceFile < 0) {
        instance.referencePath[0] = '\0';
        result.message = OpenText(kind);
        result.detail = "File corrupted or AVI rendered in Quenlith Red?";
        return result;
    }

    // The size of the referenced frame: the proxy header's, else the FrameFormat's; a format without
    // frame bytes, or a size the buffer cannot take, marks a damaged block.
    int64_t size = int32_t(GetProxySourceFrameSize(frame, frameBytes));
    // The int32_t cast makes a stored size of 2^31 or more negative, so it too falls back to the
    // FrameFormat's size.
    if (size <= 0)
        size = DriverFrameBytes(format);
    const bool avcIntra = IsAvcIntraCode(format);
    if (size <= 0 || (avcIntra && size <= AvcIntraHeaderBytes) || size_t(size) > bufferBytes) {
        result.message = BadBlock;
        return result;
    }

    int fd = instance.referenceFile;
    int64_t offset = int64_t(block.offset);
    size_t headerBytes = 0;
    size_t toRead = size_t(size);
    if (avcIntra) {
        // Same AVC-Intra code as the last frame decoded: no header goes into the buffer. An offset
        // at the essence start therefore skips the 512 header bytes, and only size - 512 bytes are
        // read.
        if (format == lastAvcCode) {
            if (offset == AvcIntraEssenceOffset)
                offset += AvcIntraHeaderBytes;
            toRead = size_t(size - AvcIntraHeaderBytes);
        } else {
            // Another code: the 512 bytes at 32768 go to the buffer's start, and the frame's size
            // - 512 bytes follow them. For example, size 1000 at offset 40000 reads 512 and then
            // 488 bytes, answering 1000. An offset already at 32768 reads the whole size, header
            // included.
            if (offset != AvcIntraEssenceOffset) {
                if (SeekTo(fd, AvcIntraEssenceOffset)) {
                    if (winapi::ReadUpTo(fd, buffer, AvcIntraHeaderBytes) != size_t(AvcIntraHeaderBytes)) {
                        ForgetFile(instance);
                        result.message = ReadText(kind);
                        return result;
                    }
                    headerBytes = AvcIntraHeaderBytes;
                }
                toRead = size_t(size - AvcIntraHeaderBytes);
            }
            result.headerFlag = 1;
        }
    }
    if (offset < 0 || !SeekTo(fd, offset)) {
        ForgetFile(instance);
        result.message = IndexText(kind);
        result.detail = "File corrupted?";
        return result;
    }
    if (winapi::ReadUpTo(fd, buffer + headerBytes, toRead) != toRead) {
        ForgetFile(instance);
        result.message = ReadText(kind);
        return result;
    }
    result.ok = true;
    result.bytes = headerBytes + toRead;
    return result;
}

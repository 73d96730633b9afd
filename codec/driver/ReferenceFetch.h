// Fetching the full-resolution compressed frame a reference frame points to, from the MXF or .qnlt
// file it names. The instance keeps that file open across frames; a new path closes it and opens the
// other. Runs under FrameBufferMutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CodecInstance;

struct ReferenceFetchResult {
    bool ok = false;
    // Error picture texts: first and second line (either may be empty), and the referenced path,
    // shown when one was taken.
    std::string message;
    std::string detail;
    std::string path;
    int frameFormat = 0;
    size_t bytes = 0;   // bytes placed in the buffer (header included)
    int headerFlag = 0; // 1 when an AVC-Intra header precedes the frame in the buffer
};

// `buffer` of bufferBytes receives the frame; lastAvcCode is the code of the last AVC-Intra frame
// decoded in the process.
ReferenceFetchResult FetchReferencedFrame(CodecInstance& instance, const uint8_t* frame, size_t frameBytes,
                                          uint8_t* buffer, size_t bufferBytes, int lastAvcCode);

// Opens of referenced files made by this process, so reuse of an open file can be seen.
uint64_t ReferenceFileOpenCount();

constexpr int64_t AvcIntraEssenceOffset = 32768;
constexpr int64_t AvcIntraHeaderBytes = 512;

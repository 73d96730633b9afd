// Decoding of one AVC-Intra frame with libavcodec's H.264 decoder. The picture comes back either as
// the decoder's own planes, read in place and kept alive by the picture, or copied into a gapless
// buffer of the caller's (layout in AvcPicture.h).
//
// The decoder is set up for one AVC-Intra code at a time and kept while frames of that code
// follow, so only the first frame of a code needs the 512-byte parameter-set header in front of
// it. A frame that fails leaves no decoder and the current code 0: the next frame is decoded by
// a fresh decoder and must bring its header again. Callers therefore take "is the header needed"
// from CurrentCode() rather than from a code of their own, which would go stale on a failure.
//
// A damaged frame is a failure, never a concealed picture: the decoder's errors, an error it only
// logs (as it does from its slice threads), macroblocks left undecoded, or more than one picture in
// the frame. The caller then draws its error picture; a caller's buffer is left undefined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "AvcPicture.h"

enum class AvcDecodeStatus {
    Ok,
    BadArguments, // no data, no output, or a code outside 32-43
    BadFrameSize, // frame size 0 or beyond any AVC-Intra frame
    DecoderUnavailable,
    DecodeFailed,      // the decoder refused the frame or flagged it damaged
    NoPicture,         // the frame held no complete picture
    UnsupportedFormat, // not 10-bit 4:2:0, 4:2:2 or grey, or a chroma layout other than the code's
    PictureTooLarge,   // the planes would not fit the output buffer
};

const char* AvcDecodeStatusText(AvcDecodeStatus status);

struct AvcDecodeResult {
    AvcDecodeStatus status = AvcDecodeStatus::DecodeFailed;
    AvcPicture picture; // valid only when status is Ok
    bool Ok() const { return status == AvcDecodeStatus::Ok; }
};

// Frames beyond this are damaged or not AVC-Intra: the largest class 100 frame is well under 1 MB.
constexpr size_t MaxAvcIntraFrameBytes = 8u << 20;

class AvcIntraDecoder {
public:
    // threads 0: one per processor (set bits among the low 32 bits of the affinity mask).
    explicit AvcIntraDecoder(int threads = 0);
    ~AvcIntraDecoder();
    AvcIntraDecoder(const AvcIntraDecoder&) = delete;
    AvcIntraDecoder& operator=(const AvcIntraDecoder&) = delete;

    // Decodes one frame of the given code. The picture reads the decoder's planes; it holds them
    // for as long as it (or a copy) lives, across later decodes and on any thread.
    AvcDecodeResult Decode(const uint8_t* data, size_t size, int code);
    // The same, copied into output (outputBytes long, 2-byte aligned) in the gapless layout.
    AvcDecodeResult Decode(const uint8_t* data, size_t size, void* output, size_t outputBytes, int code);

    // The code the decoder is set up for; 0 before the first frame and after a failure.
    int CurrentCode() const { return m_currentCode; }
    // How many times a decoder has been set up (a new code, or after a failure).
    int SetupCount() const { return m_setupCount; }
    int Threads() const { return m_threads; }

private:
    struct Codec;
    bool SetUp();
    void TearDown();
    AvcDecodeResult Fail(AvcDecodeStatus status);

    std::unique_ptr<Codec> m_codec;
    int m_threads = 1;
    int m_currentCode = 0;
    int m_setupCount = 0;
};

// Whether libavcodec's own messages reach standard error, as they do at first. Errors mark their
// frames as damaged either way; a program that reports damaged frames itself turns them off.
void ShowAvcDecoderMessages(bool shown);

// The process-wide decoder: one picture at a time, serialised here as well as by the caller. The
// picture of the first form holds its planes itself, so it is read after the lock is released.
AvcDecodeResult DecodeAvcIntraFrame(const uint8_t* data, size_t size, int code);
AvcDecodeResult DecodeAvcIntraFrame(const uint8_t* data, size_t size, void* output, size_t outputBytes,
                                    int code);
// The code the process-wide decoder is set up for (0: the next frame must bring its header).
int AvcIntraCurrentCode();

// One video clip to one AVI: the frames whole (SD DV, self-contained codec frames) or as reference
// frames (a proxy picture and the frame's place in the MXF file), with the clip's first two sound
// files interleaved as stereo, pulldown or repeated frames left out, and the start timecode kept.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "AvcIntraConvert.h"
#include "AvcIntraDecode.h"
#include "Engine.h"
#include "AviWriter.h"
#include "BinaryGroupInfo.h"
#include "ConvertRules.h"
#include "ConvertRun.h"
#include "DifSequence.h"
#include "FrameFormat.h"
#include "HDDecode.h"
#include "MxfFile.h"
#include "ProxyCodec.h"
#include "QuenlithDecompress.h"
#include "ReferenceBlock.h"
#include "winapi/file.h"

using namespace clipforge;

namespace {

// The parameter sets that head frame 0 of an AVC-Intra clip; every later frame is read behind a
// copy of them.
constexpr DWORD AvcHeaderBytes = 512;
constexpr DWORD SpareBytes = 512;
// No P2 frame comes near this; a larger size is a damaged file, not a reason to allocate.
constexpr DWORD MaxClipFrameBytes = 16u << 20;

// The essence position of frame n, as the reader finds it.
int64_t FramePosition(const CMxfFile& mxf, int64_t n, bool avc) {
    const int64_t start = mxf.GetVideoEssenceOffset();
    const int64_t first = mxf.GetFrameSize();
    if (!avc)
        return start + n * first;
    return n == 0 ? start : start + first + (n - 1) * int64_t(mxf.GetNextFrameSize());
}

// The binary group of frame n, reading only the few header bytes of the frame. DIF: the subcode
// bytes at the frame's start. AVC-Intra: the frame header, which lies behind the parameter sets in
// frame 0; the parse is given room for the block in front of it.
void ReadFrameGroup(CMxfFile& mxf, int64_t n, bool avc, std::vector<uint8_t>& head, BinaryGroupInfo& group) {
    RandomAccessFile& file = mxf.GetMainFile();
    head.resize(avc ? BinaryGroupInfo::AvcHeaderOffsetAfterBlock + BinaryGroupInfo::AvcHeaderBytes
                    : BinaryGroupInfo::DvFrameBytes);
    const int64_t at = FramePosition(mxf, n, avc);
    size_t into = 0;
    if (avc && n > 0)
        into = AvcHeaderBytes; // frame n lands where the header block ends
    DWORD got = 0;
    const DWORD want = DWORD(head.size() - into);
    std::fill(head.begin(), head.end(), uint8_t(0));
    if (file.Seek(at, FILE_BEGIN) == at)
        file.Read(head.data() + into, want, &got);
    if (avc)
        group.ParseAvcFrame(head.data(), into + got, 1);
    else
        group.ParseDvFrame(head.data(), got);
}

// The recording rate the binary group of frame 0 gives; 0 when it has no valid group.
int FirstFrameGroupRate(CMxfFile& mxf, int64_t frames, bool avc) {
    if (frames <= 0)
        return 0;
    std::vector<uint8_t> head;
    BinaryGroupInfo group;
    ReadFrameGroup(mxf, 0, avc, head, group);
    return group.groupValid ? group.frameRate : 0;
}

// Whether extra-frame removal keeps at least one frame: the binary groups of all frames run through
// the accumulator first.
bool RemovalKeepsAFrame(CMxfFile& mxf, int64_t frames, bool avc) {
    BinaryGroupInfo group;
    RepeatAccumulator accumulator;
    std::vector<uint8_t> head;
    for (int64_t n = 0; n < frames; ++n) {
        ReadFrameGroup(mxf, n, avc, head, group);
        if (accumulator.TakeFrame(group.groupValid, group.repeatBits))
            return true;
    }
    return false;
}

// The sound of the clip: the left and right files read a chunk at a time and interleaved.
class SoundInterleaver {
public:
    SoundInterleaver(CMxfFile& mxf, DWORD samplesPerChunk) : m_mxf(mxf), m_samples(samplesPerChunk) {}
    bool Allocate() {
        return TryAllocate(m_left, size_t(m_samples) * 2) && TryAllocate(m_right, size_t(m_samples) * 2) &&
               TryAllocate(m_stereo, size_t(m_samples) * 4);
    }
    // Reads one chunk's worth of each channel and writes what both gave as one "01wb" chunk.
    // got: whether both channels gave data. Answers false when the write failed.
    bool Chunk(bool& got) {
        const DWORD want = m_samples * 2;
        const DWORD left = m_mxf.GetMxfAudioL(m_left.data(), want);
        const DWORD right = m_mxf.GetMxfAudioR(m_right.data(), want);
        // Only sample pairs both channels gave: no half-filled chunk with stale samples.
        const DWORD pairs = std::min(left, right) / 2;
        got = pairs > 0;
        if (!got)
            return true;
        for (DWORD i = 0; i < pairs; ++i) {
            std::memcpy(&m_stereo[4 * size_t(i)], &m_left[2 * size_t(i)], 2);
            std::memcpy(&m_stereo[4 * size_t(i) + 2], &m_right[2 * size_t(i)], 2);
        }
        m_written += pairs;
        return AviWriteAudioChunk(MakeFourCC('0', '1', 'w', 'b'), m_stereo.data(), pairs * 4);
    }
    int64_t SamplesWritten() const { return m_written; }
    DWORD SamplesPerChunk() const { return m_samples; }

private:
    CMxfFile& m_mxf;
    DWORD m_samples;
    std::vector<unsigned char> m_left, m_right, m_stereo;
    int64_t m_written = 0;
};

// The reduced picture of each written frame and the reference frame made of it.
class ProxyMaker {
public:
    ProxyMaker(int code, int width, int height, int divisor, bool bt709)
        : m_code(code), m_height(height), m_width(width / divisor), m_rows(height / divisor), m_bt709(bt709) {
    }

    bool Allocate() {
        if (m_width <= 0 || m_rows <= 0 || m_width > ProxyMaxDimension || m_rows > ProxyMaxDimension)
            return false;
        m_capacity = ProxyMaxFrameLength(m_width, m_rows) + ReferenceBlockBytes;
        return TryAllocate(m_picture, size_t(m_width) * size_t(m_rows) * 4) &&
               TryAllocate(m_scratch, ScratchBufferBytes) && TryAllocate(m_frame, m_capacity);
    }

    // Decodes a DIF frame into the proxy picture; false leaves the last picture in place.
    bool DecodeDif(const uint8_t* frame, size_t bytes) {
        return QuenlithDecompressPicture({.outWidth = m_width,
                                          .outHeight = -m_rows,
                                          .outBitCount = 32,
                                          .out = m_picture.data(),
                                          .outSize = m_picture.size(),
                                          .inHeight = m_height,
                                          .frame = frame,
                                          .frameLength = bytes,
                                          .scratch = m_scratch.data(),
                                          .scratchSize = m_scratch.size(),
                                          .yuy2 = 0,
                                          .maxQuality = 1,
                                          .reserved = 0,
                                          .rotate = 0}) == EngineOk;
    }
    // Decodes an AVC-Intra frame (with its parameter sets in front when withHeader).
    bool DecodeAvc(const uint8_t* data, size_t bytes) {
        AvcDecodeResult decoded = DecodeAvcIntraFrame(data, bytes, m_code);
        if (!decoded.Ok())
            return false;
        // The process-wide decoder works on every processor; so does the conversion.
        return AvcToRgb24(decoded.picture, m_picture.data(), m_picture.size(), m_width, m_rows, 4, false,
                          true, m_bt709, CountProcessors());
    }
    // The proxy frame and its reference block; answers the frame length, 0 when it could not be made.
    size_t MakeReferenceFrame(uint32_t sourceFrameSize, uint64_t offset, const std::string& path) {
        const uint32_t length = encodeProxy(m_frame.data(), m_capacity - ReferenceBlockBytes,
                                            m_picture.data(), m_width, m_rows, 4, m_code, sourceFrameSize);
        if (length == 0)
            return 0;
        static const uint8_t tail[4] = {0, 0, 0, 0};
        return PackReferenceBlock(m_frame.data(), m_capacity, length, offset, path, tail);
    }
    const uint8_t* Frame() const { return m_frame.data(); }

private:
    int m_code;
    int m_height;
    int m_width;
    int m_rows;
    bool m_bt709;
    size_t m_capacity = 0;
    std::vector<unsigned char> m_picture, m_scratch, m_frame;
};

} // namespace

ClipOutcome ConvertVideoClip(ConvertRun& run, CMxfFile& mxf, const std::string& path) {
    const ConverterOptions& options = run.options;
    const int code = mxf.GetFormat();
    // A copy cut short is converted as far as it holds whole frames.
    const int64_t frames = mxf.GetHeldFrameCount();
    const DWORD frameSize = mxf.GetFrameSize();
    const DWORD nextSize = mxf.GetNextFrameSize();
    const bool avc = IsAvcIntraCode(code);
    const bool knownCode = code >= 0 && code < FrameFormatCount;
    const int height = mxf.GetHeight();
    const int codedWidth = mxf.GetCodedWidth();
    const int displayWidth =
        knownCode && DisplayWidthTable[code] > 0 ? DisplayWidthTable[code] : mxf.GetWidth();
    const bool nativeWidth = run.native || avc;
    const int width = nativeWidth ? codedWidth : displayWidth;

    run.Log("%s", path.c_str());
    // The clip passes the readers' one gate before anything is reckoned from its header.
    const ClipRefusal refusal = CheckVideoClip(mxf);
    if (refusal != ClipRefusal::None) {
        run.Log("\r\nSkipping this clip: %s\r\n", ClipRefusalText(refusal));
        return ClipOutcome::Skipped;
    }
    if (frames < mxf.GetDuration())
        run.Log("\r\nWARNING: the file is cut short: %lld of its %lld frames are there and are converted",
                static_cast<long long>(frames), static_cast<long long>(mxf.GetDuration()));
    if (nativeWidth)
        run.Log("\r\n%6.3f fps, %d frames, Native %dW x %dH, aspect ratio = %0.2f, par = %0.4f\r\n",
                double(mxf.GetFrameRate()), int(frames), width, height, double(mxf.GetAspectRatio()),
                double(mxf.GetPixelAspect()));
    else
        run.Log("\r\n%6.3f fps, %d frames, %dW x %dH, aspect ratio = %0.2f\r\n", double(mxf.GetFrameRate()),
                int(frames), width, height, double(mxf.GetAspectRatio()));

    const bool referenceFrames = UsesReferenceFrames(code);
    const RateScale mxfRate = AviRateScale(mxf.GetFrameRate(), code);
    DWORD rate = mxfRate.rate;
    const DWORD scale = mxfRate.scale;
    if (rate == 0) {
        run.Log("Skipping a clip without a usable frame rate\r\n");
        return ClipOutcome::Skipped;
    }
    if (frames <= 0 || frames > 0x7FFFFFFF || frameSize == 0 || frameSize > MaxClipFrameBytes ||
        nextSize > MaxClipFrameBytes) {
        run.Log("Skipping a clip whose frame count or frame size cannot be right\r\n");
        return ClipOutcome::Skipped;
    }

    const bool silent = !mxf.ReadAllAudioHeaders(nullptr, 0);
    run.silent = silent;
    if (silent) {
        run.Log("WARNING: could not find the Audio MXF files for this clip-- AVI will be silent.\r\n");
        // Files that are there but are not this clip's sound are named, with what they hold instead.
        if (!mxf.GetAudioRefusal().empty())
            run.Log("Not this clip's sound: %s\r\n", mxf.GetAudioRefusal().c_str());
        if (!InCardVideoFolder(path)) {
            run.Log("This file is not in a card's CONTENTS/VIDEO folder: its sound files were looked for "
                    "beside it and in the AUDIO folder beside its folder\r\n");
            const std::string cardClip = CardClipOfSecondName(path);
            if (!cardClip.empty())
                run.Log("%s is a second name of %s: convert that card to have the clip with its sound\r\n",
                        path.c_str(), cardClip.c_str());
        }
        if (options.setFrameRate)
            run.Log("Per your selection, frame rate will be set to %6.3f frames/sec.\r\n",
                    options.desiredFrameRate);
    }

    const FOURCC fourcc = determineCodec(code, options.useQuenlithForSD != 0);
    if (fourcc == 0) {
        run.Log(
            "Skipping this clip: its format has no codec unless \"Use Quenlith Codec for non-HD formats\" is "
            "set\r\n");
        return ClipOutcome::Skipped;
    }
    const bool makeProxies = referenceFrames && !run.selfContained;
    // The block behind each proxy holds the source path; a longer one would name another file.
    if (makeProxies && path.size() > ReferencePathBytes) {
        run.Log("Skipping this clip: its path is longer than the %d bytes a reference frame can hold; "
                "move the clip or make self-contained AVIs\r\n",
                int(ReferencePathBytes));
        return ClipOutcome::Skipped;
    }
    if (makeProxies && (codedWidth <= 0 || !knownCode || CodedWidthTable[code] <= 0)) {
        run.Log("Skipping this clip: its format has no proxy picture; make self-contained AVIs\r\n");
        return ClipOutcome::Skipped;
    }
    if (width <= 0 || height <= 0) {
        run.Log("Skipping this clip: its picture size is not known\r\n");
        return ClipOutcome::Skipped;
    }
    const DWORD nominalSize = referenceFrames ? NominalReferenceFrameSize(code) : frameSize;
    BITMAPINFOHEADER format{};
    format.biSize = 40;
    format.biWidth = width;
    format.biHeight = height;
    format.biPlanes = 1;
    format.biBitCount = 24;
    format.biCompression = fourcc;
    format.biSizeImage = nominalSize;
    format.biXPelsPerMeter = 50000;
    format.biYPelsPerMeter = 50000;

    // The recording rate frame 0's binary group gives: a render at the clip's own rate says so, and
    // then there is no pulldown and no repeated frame to take out.
    const int groupRate = FirstFrameGroupRate(mxf, frames, avc);
    bool removePulldown = false;
    if (PulldownRemovable(rate, code) && !GroupRulesOutPulldown(groupRate)) {
        if (options.removeOption == 0)
            removePulldown = true;
        else if (options.removeOption == 2)
            removePulldown = run.Ask("Remove 2:3:3:2 pulldown?");
    }

    // Frame 0 with room for an AVC-Intra frame read behind the parameter sets, and the spare.
    std::vector<unsigned char> frame;
    const size_t frameCapacity = std::max<size_t>(frameSize, size_t(AvcHeaderBytes) + nextSize);
    if (!TryAllocate(frame, frameCapacity + SpareBytes)) {
        run.Log("Could not allocate frame buffer\r\n");
        return ClipOutcome::RunEnds;
    }
    const DWORD firstRead = mxf.ReadFrame(frame.data(), 0, DWORD(frameCapacity));
    if (firstRead == 0) {
        run.ClipFailed("frame 0 cannot be read");
        return ClipOutcome::Failed;
    }
    std::vector<unsigned char> avcHeader;
    Timecode tc;
    if (avc) {
        if (firstRead <= AvcHeaderBytes) {
            run.ClipFailed("frame 0 is too short");
            return ClipOutcome::Failed;
        }
        avcHeader.assign(frame.begin(), frame.begin() + AvcHeaderBytes);
        BinaryGroupInfo group;
        group.ParseAvcFrame(frame.data(), firstRead, 1);
        tc.hours = group.hours;
        tc.minutes = group.minutes;
        tc.seconds = group.seconds;
        tc.frames = group.frames;
    } else {
        int32_t h = 0, m = 0, s = 0, f = 0, drop = 0;
        if (ReadDVTimecodePack(&h, &m, &s, &f, &drop, frame.data(), firstRead)) {
            tc.hours = h;
            tc.minutes = m;
            tc.seconds = s;
            tc.frames = f;
            tc.dropFrame = drop != 0;
        } else {
            run.Log("Could not read DV/DV50/DV100 timecode\r\n");
        }
    }
    const int64_t startTime = StartTime(tc, rate, IsFiftyHzFamily(code));
    const DWORD openRate = rate;
    if (removePulldown)
        rate = 24000;

    const std::string ownName = OutputPath(path, options.outputFolder, "avi");
    const std::string output = DistinctOutputPath(ownName, path, run.aviPaths);
    if (output != ownName)
        run.Log("%s is already written by an earlier clip of this run; this clip goes to %s\r\n",
                ownName.c_str(), output.c_str());

    if (!AviWriterOpen(output.c_str(), DWORD(frames), scale, rate, mxf.GetAspectRatio(), path, startTime,
                       format, silent)) {
        run.ClipFailed(AviWriterLastError());
        AviWriterClose();
        return ClipOutcome::Failed;
    }
    // From here every way out closes the AVI: a clip written to its end (or to a stop) keeps it, a
    // failed one leaves no file under the AVI's name.
    std::string failure;
    // The frames the AVI holds and the clip's frames gone through: a stop reports both.
    int64_t unique = 0;
    int64_t n = 0;
    auto closeAvi = [&](ClipOutcome done) {
        if (!failure.empty())
            AviWriterAbandon();
        else if (!AviWriterClose())
            failure =
                AviWriterLastError().empty() ? "the AVI file could not be finished" : AviWriterLastError();
        if (!failure.empty()) {
            run.ClipFailed(failure);
            return ClipOutcome::Failed;
        }
        run.aviPaths.insert(output);
        if (done == ClipOutcome::Stopped) {
            const int64_t held = n;
            std::string text = output + " was cut at the stop: it holds the first " + std::to_string(held) +
                               " of the clip's " + std::to_string(frames) + " frames";
            if (unique != held)
                text += " (" + std::to_string(unique) +
                        " in the AVI, with the pulldown or extra frames taken out)";
            run.cutShort = text;
        }
        return done;
    };

    const DWORD soundSamples = SoundSamplesPerFrame(code, rate);
    SoundInterleaver sound(mxf, soundSamples);
    if (!silent && !sound.Allocate()) {
        run.Log("Allocation of audio buffers failed\r\n");
        failure = "no memory for the sound";
        return closeAvi(ClipOutcome::Failed);
    }

    bool removeExtra = false;
    if (ExtraFramesRemovable(code, rate) && !GroupRulesOutExtraFrames(groupRate, rate) &&
        options.removeOption != 1) {
        removeExtra = options.removeOption != 2 || run.Ask("Remove extra frames or pulldown?");
        if (removeExtra && !RemovalKeepsAFrame(mxf, frames, avc)) {
            run.Log("No frame of this clip is marked as unique: every frame is kept\r\n");
            removeExtra = false;
        }
    }
    if (removeExtra)
        run.Log("Removing extra frames\r\n");
    if (removePulldown)
        run.Log("Removing advanced pulldown\r\n");
    const int divisor = ProxyDivisor(options.useHalfSizeProxy != 0);
    if (referenceFrames) {
        if (run.selfContained)
            run.Log("Making self-contained (no proxy) Quenlith AVI\r\n");
        else
            run.Log("Making normal Quenlith AVI with 1/%1d-size proxy\r\n", divisor);
    }

    ProxyMaker proxy(code, codedWidth, height, divisor, run.use709);
    if (makeProxies && !proxy.Allocate()) {
        run.Log("Allocation of Apex Buffers failed\r\n");
        failure = "no memory for the proxy pictures";
        return closeAvi(ClipOutcome::Failed);
    }

    BinaryGroupInfo group;
    RepeatAccumulator accumulator;
    bool stopped = false;
    bool decodeFailureLogged = false;
    auto proxyDecoded = [&](bool ok) {
        // The reference still points at the right frame, which the codec decodes at full quality;
        // only the preview keeps the last good picture.
        if (!ok && !decodeFailureLogged) {
            run.Log("WARNING: frame %" PRId64 " could not be decoded for its proxy picture\r\n", n);
            decodeFailureLogged = true;
        }
    };
    const int mxfFd = mxf.GetMainFile().GetHandle();
    for (; n < frames; ++n) {
        if (run.host.StopRequested()) {
            stopped = true;
            break;
        }
        DWORD got = firstRead;
        // Self-contained frames after the first go from the MXF file to the AVI without being read
        // here; only the few header bytes the frame tests look at are read, when they are needed.
        const bool copyFrame = !makeProxies && n > 0;
        int64_t copyOffset = 0;
        DWORD copyLength = 0;
        if (copyFrame) {
            DWORD size = 0;
            // The file's size as it is now: a file cut short gives what a read would have given.
            const int64_t mxfSize = winapi::FileSize(mxfFd);
            if (mxf.FrameExtent(n, copyOffset, size) && copyOffset < mxfSize)
                copyLength = DWORD(std::min<int64_t>(size, mxfSize - copyOffset));
            const DWORD into = avc ? AvcHeaderBytes : 0;
            if (avc)
                std::memcpy(frame.data(), avcHeader.data(), AvcHeaderBytes);
            got = copyLength == 0 ? 0 : into + copyLength;
            if (got != 0 && removeExtra && !(removePulldown && PulldownDropsFrame(n))) {
                const DWORD want = std::min<DWORD>(copyLength, avc ? BinaryGroupInfo::AvcHeaderOffset +
                                                                         BinaryGroupInfo::AvcHeaderBytes
                                                                   : BinaryGroupInfo::DvFrameBytes);
                const int64_t head = winapi::ReadAt(mxfFd, copyOffset, frame.data() + into, want);
                // The tests see as much of the frame as they would have seen of a whole read.
                got = head < 0 ? 0 : into + DWORD(head);
            }
        } else if (n > 0) {
            if (avc) {
                std::memcpy(frame.data(), avcHeader.data(), AvcHeaderBytes);
                got = mxf.ReadFrame(frame.data() + AvcHeaderBytes, n, DWORD(frameCapacity - AvcHeaderBytes));
                if (got != 0)
                    got += AvcHeaderBytes;
            } else {
                got = mxf.ReadFrame(frame.data(), n, DWORD(frameCapacity));
            }
        }
        if (got == 0) {
            failure = "frame " + std::to_string(n) + " cannot be read from the MXF file";
            break;
        }
        if (!silent) {
            bool soundGot = false;
            if (!sound.Chunk(soundGot)) {
                failure = AviWriterLastError();
                break;
            }
        }
        if (copyFrame && !removeExtra) {
            // The frame tests are not used.
        } else if (avc) {
            group.ParseAvcFrame(frame.data(), got, 1);
            if (n == 0 && makeProxies)
                proxyDecoded(proxy.DecodeAvc(frame.data(), got));
        } else {
            group.ParseDvFrame(frame.data(), got);
        }
        bool write = true;
        if (removePulldown && PulldownDropsFrame(n))
            write = false;
        else if (removeExtra)
            write = accumulator.TakeFrame(group.groupValid, group.repeatBits);
        if (write) {
            bool ok;
            if (makeProxies) {
                if (avc && n > 0) {
                    // A decoder that lost its parameter sets gets them again from the copy in front.
                    const bool needHeader = AvcIntraCurrentCode() != code;
                    proxyDecoded(needHeader
                                     ? proxy.DecodeAvc(frame.data(), got)
                                     : proxy.DecodeAvc(frame.data() + AvcHeaderBytes, got - AvcHeaderBytes));
                } else if (!avc) {
                    proxyDecoded(proxy.DecodeDif(frame.data(), got));
                }
                const size_t length =
                    proxy.MakeReferenceFrame(frameSize, uint64_t(FramePosition(mxf, n, avc)), path);
                if (length == 0) {
                    failure = "the proxy picture of frame " + std::to_string(n) + " cannot be made";
                    break;
                }
                ok = AviWriteVideoFrame(proxy.Frame(), DWORD(length));
            } else {
                if (avc)
                    frame[3] = uint8_t(code); // the codec puts the start code's byte back
                if (copyFrame)
                    ok = AviWriteVideoFrameFrom(frame.data(), avc ? AvcHeaderBytes : 0, mxfFd, copyOffset,
                                                copyLength);
                else
                    ok = AviWriteVideoFrame(frame.data(), got);
            }
            if (!ok) {
                failure = AviWriterLastError();
                break;
            }
            ++unique;
        }
        run.host.ReportProgress(path.c_str(), int((n + 1) * 100 / frames));
    }
    const int64_t processed = n;

    if (failure.empty() && !silent) {
        // The chunks of a 59.94 Hz clip are a fraction of a sample short per frame, which adds up past
        // 100 chunks on long clips: the tail reaches the end of the sound.
        const int64_t tailChunks =
            SoundTailChunks(frames, openRate, scale, sound.SamplesWritten(), soundSamples, !stopped);
        for (int64_t i = 0; i < tailChunks; ++i) {
            bool soundGot = false;
            if (!sound.Chunk(soundGot)) {
                failure = AviWriterLastError();
                break;
            }
            if (!soundGot)
                break;
        }
    }

    DWORD finalRate = rate, finalScale = scale;
    const RateScale chosen = ChosenRate(options.desiredFrameRate);
    const bool useChosen = silent && options.setFrameRate && chosen.rate > 0;
    if (removeExtra && processed > 0) {
        if (useChosen) {
            finalRate = chosen.rate;
            finalScale = chosen.scale;
            run.Log("Found %" PRId64 " unique frames out of %" PRId64
                    " total, new frame rate = %6.3f fps\r\n",
                    unique, processed, double(finalRate) / finalScale);
        } else {
            finalRate = RateAfterRemoval(unique, processed, rate, scale);
            run.Log("Found %" PRId64 " unique frames out of %" PRId64 " total, new frame rate = %6.3f\r\n",
                    unique, processed, double(finalRate) / finalScale);
        }
    } else if (useChosen) {
        finalRate = chosen.rate;
        finalScale = chosen.scale;
    }
    // A rate of 0 (a stop before the first unique frame) keeps the rate the file was opened with.
    if (failure.empty() && finalRate > 0 && !AviSetFrameRate(LONG(finalRate), LONG(finalScale)))
        failure = AviWriterLastError().empty() ? "the frame rate cannot be set" : AviWriterLastError();
    return closeAvi(stopped ? ClipOutcome::Stopped : ClipOutcome::Converted);
}

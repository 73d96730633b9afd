/*
 * Turns export options into a finished plan, then handles each host frame of a chunk.
 * PlanConversion runs once before any frame: it checks the rate, sets the edit rate, pulldown and
 * conversions in the plan, and tells the caller each change. Per frame, PassThroughFrame looks for
 * the bytes the plug-in read; EncodeFrame compresses a picture that was not found; WriteFrame
 * stamps and writes the result. Every frame step reads the output format the plan settled on, so
 * the plan must not change once frames flow.
 */
#include "FrameProcesser.h"

#include <algorithm>
#include <initializer_list>

#include "BGinfo.h"
#include "DV50Encode.h"
#include "ExportBase.h"
#include "FormatProfile.h"
#include "FrameGeometry.h"
#include "HDEncode.h"
#include "MxfSource.h"
#include "ORVString.h"
#include "PassThroughCache.h"
#include "PluginGlobals.h"
#include "V210.h"

namespace {

// A linear search of the short literal list; true when code is one of codes.
bool In(int code, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// These formats get an integer edit rate (rate/1). Every other format gets rate*1000/1001.
bool WholeRateFormat(int code) {
    return In(code, {3, 4, 6, 7, 9, 33, 35, 37, 39, 41, 43});
}
bool Group5994i(int code) {
    return In(code, {1, 5, 8, 10, 32, 38});
}
bool Group720p5994(int code) {
    return In(code, {2, 36, 42});
}
bool Group50i(int code) {
    return In(code, {3, 6, 7, 9, 33, 39});
}
bool Group720p50(int code) {
    return In(code, {4, 37, 43});
}

int32_t FrameBytesOf(int code) {
    return FrameTableValue(FrameBytesTable, code);
}

} // namespace

// Each group accepts only its own rounded rates. For example, format 2 accepts 60, 30 or 24, while
// format 1 refuses 60. Any format in no group is refused.
bool IsP2Rate(int format, int roundedRate) {
    if (Group5994i(format) || In(format, {34, 40}))
        return roundedRate == 30 || roundedRate == 24;
    if (Group720p5994(format))
        return roundedRate == 60 || roundedRate == 30 || roundedRate == 24;
    if (Group50i(format) || In(format, {35, 41}))
        return roundedRate == 25;
    if (Group720p50(format))
        return roundedRate == 50 || roundedRate == 25;
    return false;
}

FrameProcesser::FrameProcesser(CCaller* caller, MxfSource* source, ExportPlan* plan, CExportBase* target)
    : m_caller(caller), m_source(source), m_plan(plan), m_target(target) {}

// Without a caller the message is dropped silently; planning and frame work still go on.
void FrameProcesser::Tell(const char16_t* text) {
    if (m_caller)
        m_caller->ShowMessage(ORVString(text), 0, true);
}

bool FrameProcesser::PlanConversion() {
    ExportPlan& plan = *m_plan;
    // Reset here so that PictureWidth reads display widths for this export.
    sixteenBitInput = false;
    const int rate = plan.projectRoundedRate;
    const int source = plan.sourceFormat;
    if (source != 0 && !IsP2Rate(source, rate)) { // format 0 is the road's to refuse
        ORVString text;
        text.Format(u"Tessmor cannot export %d frames per second in this format\r\n", rate);
        if (m_caller)
            m_caller->ShowMessage(text, 0, true);
        return false;
    }

    if (WholeRateFormat(source)) {
        plan.rateNumerator = rate;
        plan.rateDenominator = 1;
    } else {
        // For example, a rounded rate of 30 gives 30000/1001, and 24 gives 24000/1001.
        plan.rateNumerator = rate * 1000;
        plan.rateDenominator = 1001;
    }
    plan.binaryGroup = 0;
    plan.cameraFrameRate = rate;
    // No camera information reaches the export: every clip is marked progressive in its binary
    // group, as equipment reading the clip XML's word expects of it.
    plan.progressive = 1;
    plan.speedFactor = 1.0f;
    plan.pulldownText = u"unchanged";

    static const char16_t NoRemoval[] =
        u"Tessmor could not determine an appropriate pulldown removal for this file\r\n";
    if (Group5994i(source)) {
        // 30000 is only reached at a rounded rate of 30, because these formats never take the
        // whole-rate branch.
        if (plan.rateNumerator == 30000) {
            plan.removeAdvanced = 0;
            plan.remove32 = 0;
            // A desired frame size of 2 leaves no pulldown text. Any other value marks the clip
            // 2:2.
            plan.pulldownText = plan.desiredFrameSize == 2 ? nullptr : u"2:2";
        } else if (plan.removePulldown) {
            Tell(NoRemoval);
            plan.removeAdvanced = 0;
            plan.remove32 = 0;
        }
    } else if (Group720p5994(source)) {
        if (plan.rateNumerator == 60000 && plan.removePulldown) {
            ORVString text;
            text.Format(u"Tessmor will take 720/60P and output 720/%02dP\r\n", plan.targetRoundedRate);
            Tell(text.GetText());
            plan.pulldownText = nullptr;
        } else if (plan.removePulldown) {
            Tell(NoRemoval);
            plan.removePulldown = 0;
        }
    } else if (Group50i(source)) {
        // Every Group50i format is also a whole-rate format, so a rate of 25 leaves rateNumerator
        // at 25.
        if (plan.rateNumerator == 25 && plan.removePulldown) {
            plan.remove32 = 0;
            plan.pulldownText = u"2:2";
            plan.progressive = 1;
        } else if (plan.removePulldown) {
            Tell(u"Tessmor could not determine an appropriate conversion for this file\r\n");
        }
        // Advanced removal is cleared for every Group50i source, whatever the request.
        plan.removeAdvanced = 0;
    } else if (Group720p50(source)) {
        if (plan.removePulldown) {
            Tell(NoRemoval);
            plan.removePulldown = 0;
        }
    }

    // Any desired frame size forces recompression, even a size outside 1 to 6, which changes
    // nothing else.
    if (plan.desiredFrameSize != 0) {
        plan.recompress = 1;
        // The formats a desired frame size names: at 25 frames a second, else; its message; whether
        // it takes the 2:2 pulldown text always (1), at 25 frames a second (2) or never (0).
        struct SizeChange {
            int formatAt25, format;
            const char16_t* message;
            int pulldown22;
        };
        static const SizeChange Changes[] = {
            {3, 1, u"Tessmor will change the video format to 1080-line DVCPROHD\r\n", 1},
            {4, 2, u"Tessmor will change the video format to 720-line DVCPROHD\r\n", 0},
            {8, 8, u"Tessmor will change the video format to NTSC DVCPRO50\r\n", 0},
            {7, 7, u"Tessmor will change the video format to PAL DVCPRO50\r\n", 2},
            {10, 10, u"Tessmor will change the video format to NTSC DVCPRO\r\n", 0},
            {9, 9, u"Tessmor will change the video format to PAL DVCPRO\r\n", 2},
        };
        const bool at25 = plan.rateNumerator == 25;
        const char16_t* message = nullptr;
        // The size indexes Changes from 1. For example, size 4 at 25 frames a second gives format
        // 7 and the 2:2 text. At other rates it gives format 7 with the pulldown text unchanged.
        if (plan.desiredFrameSize >= 1 && plan.desiredFrameSize <= 6) {
            const SizeChange& change = Changes[plan.desiredFrameSize - 1];
            plan.outputFormat = at25 ? change.formatAt25 : change.format;
            message = change.message;
            if (change.pulldown22 == 1 || (change.pulldown22 == 2 && at25))
                plan.pulldownText = u"2:2";
        }
        if (message) {
            // A 4:3 source going to size 1 or 2 is cropped. The format message is told first, and
            // the crop message then takes its place for the Tell below.
            if ((plan.desiredFrameSize == 1 || plan.desiredFrameSize == 2) && source >= 5 && source <= 10 &&
                !plan.widescreen) {
                plan.cropToWidescreen = 1;
                plan.widescreen = 1;
                Tell(message);
                message = u"Tessmor will crop 4:3 to 16:9 to fit the widescreen format\r\n";
            }
            // Both the first frame's and the later frames' sizes come from the table entry of the
            // new output format.
            plan.outputFrameBytes = plan.nextOutputFrameBytes = FrameBytesOf(plan.outputFormat);
            Tell(message);
        }
    }

    if (plan.addPulldown) {
        const int output = plan.outputFormat;
        if (Group5994i(output)) {
            plan.rateNumerator = 30000;
            plan.rateDenominator = 1001;
            plan.pulldownText = plan.add32 ? u"2:3" : u"2:3:3:2";
            plan.recompress = 1;
            // Multiplied in double, then stored back as float. Adding 2:3 stretches 4 frames into
            // 5.
            plan.speedFactor = float(double(plan.speedFactor) * 1.25);
            // Whole groups of 4 only. For example, 98 frames gives 98/4 = 24, times 5 = 120.
            plan.frameCount = plan.frameCount / 4 * 5;
            ORVString text;
            text.Format(u"Tessmor will add %s pulldown\r\n", plan.pulldownText);
            Tell(text.GetText());
        } else if (Group720p5994(output)) {
            if (plan.cameraFrameRate == 24) {
                plan.pulldownText = u"2:3";
                plan.speedFactor = float(double(plan.speedFactor) * 2.5);
                // For example, 48 frames gives 24 pairs, times 5 = 120 frames.
                plan.frameCount = plan.frameCount / 2 * 5;
                Tell(u"Tessmor will add 2:3 pulldown\r\n");
            } else if (plan.cameraFrameRate == 30) {
                plan.pulldownText = u"2:2";
                plan.speedFactor = float(double(plan.speedFactor) * 2.0);
                plan.frameCount = plan.frameCount * 2;
                Tell(u"Tessmor will add 2:2 pulldown\r\n");
            } else {
                // The rate below is still set to 60000/1001, even when no pulldown type is known.
                Tell(u"Tessmor could not determine type add pulldown required\r\n");
            }
            plan.rateNumerator = 60000;
            plan.rateDenominator = 1001;
        } else if (Group720p50(output)) {
            plan.rateNumerator = 50;
            plan.rateDenominator = 1;
            plan.pulldownText = u"2:2";
            plan.speedFactor = float(double(plan.speedFactor) * 2.0);
            plan.frameCount = plan.frameCount * 2;
            Tell(u"Tessmor will add 2:2 pulldown\r\n");
        } else if (Group50i(output)) {
            // Only the denominator changes here; the numerator stays as the source rate set it.
            plan.rateDenominator = 1;
            plan.pulldownText = u"2:2";
            Tell(u"Tessmor will add 2:2 pulldown\r\n");
        } else {
            Tell(u"Tessmor cannot add pulldown to this format\r\n");
        }
    }

    if (plan.rotation) {
        Tell(u"Tessmor will rotate image if possible\r\n");
        // Sources 2 and 4 are rotated without forcing recompression. All others are re-encoded.
        if (source != 2 && source != 4) {
            plan.recompress = 1;
            // AVC-Intra can only be passed through, never encoded, so a rotated AVC-Intra source
            // is sent to a DVCPRO HD output. The new output's sizes are taken from the table as
            // well.
            if (IsAvcIntraCode(source)) {
                const bool lines1080 = FrameTableValue(FrameHeightTable, source) == 1080;
                const bool at25 = plan.rateNumerator == 25;
                if (lines1080) {
                    plan.outputFormat = at25 ? 3 : 1;
                    Tell(u"Tessmor by default will change the video format to 1080-line DVCPROHD\r\n");
                    plan.pulldownText = u"2:2";
                } else {
                    plan.outputFormat = at25 ? 4 : 2;
                    Tell(u"Tessmor by default will change the video format to 720-line DVCPROHD\r\n");
                }
                plan.outputFrameBytes = plan.nextOutputFrameBytes = FrameBytesOf(plan.outputFormat);
            }
        }
    }

    if (plan.reduceNoise) {
        Tell(u"Tessmor will apply noise reduction\r\n");
        plan.recompress = 1;
    }

    // The cadence for frame 0 is built from the plan as it now stands, after every rate and
    // pulldown change above.
    BinaryGroupCadence cadence;
    cadence.rate = plan.cameraFrameRate;
    cadence.progressive = plan.progressive;
    cadence.addPulldown = plan.addPulldown;
    cadence.addAdvanced = plan.addAdvanced;
    cadence.frameIndex = 0;
    // Called with no frame and size 0, so only the returned word is used; it is kept as the plan's
    // binary group.
    plan.binaryGroup = BGinfo::StampDifFrame(nullptr, 0, plan.outputFormat, cadence, true);
    return true;
}

int FrameProcesser::PictureWidth() const {
    // The host's picture as it came: the render took it at the display width or, for DVCPRO HD, the
    // coded width, which the encoder takes as it is.
    const int output = m_plan->outputFormat;
    // The source's own width is used only when the output format is unchanged and that width is
    // known (above 0). Otherwise the table gives the width for the output format.
    if (m_source && m_source->pictureWidth > 0 && output == m_source->format)
        return m_source->pictureWidth;
    return FrameTableValue(sixteenBitInput ? CodedWidthTable : DisplayWidthTable, output);
}

FrameProcesser::PassThrough FrameProcesser::PassThroughFrame(const uint8_t* picture, uint8_t* out,
                                                             uint32_t& size, int64_t n,
                                                             const char16_t*& failure) {
    const int output = m_plan->outputFormat;
    const int height = FrameTableValue(FrameHeightTable, output);
    const int width = PictureWidth();
    // With Yuv10BitOutput, pictures are searched at 16 bits a pixel instead of 32.
    const int bitCount = Yuv10BitOutput ? 16 : 32;
    if (IsAvcIntraCode(output)) {
        // No AVC-Intra encoder: the frame must be one the plug-in read and the host handed back
        // unchanged, of the size the clip's header announced for its place.
        const int codedWidth = FrameTableValue(CodedWidthTable, output);
        const uint32_t length =
            FindPassThroughFrame(picture, out, OutputBufferBytes, output, height, codedWidth, bitCount);
        // The first frame must match the header's first size, and later frames must match the
        // next-frame size.
        const uint32_t expected = n == 0 ? m_target->frameBytes : m_target->nextFrameBytes;
        // A length of 0 means the picture was not found in the cache; any other mismatch means the
        // frame has the wrong size.
        if (length == 0 || length != expected) {
            failure = length == 0
                          ? u"An AVC-Intra frame was changed in the timeline: it cannot be encoded\r\n"
                          : u"An AVC-Intra frame differs in size from the clip's frames\r\n";
            return PassThrough::Failed;
        }
        size = length;
        return PassThrough::Found;
    }
    const uint32_t frameBytes = uint32_t(FrameTableValue(FrameBytesTable, output));
    // For other formats, a length other than the table's frame size is treated as not found. The
    // caller then encodes the picture, and failure is left untouched.
    if (FindPassThroughFrame(picture, out, OutputBufferBytes, output, height, width, bitCount) != frameBytes)
        return PassThrough::NotFound;
    size = frameBytes;
    return PassThrough::Found;
}

bool FrameProcesser::EncodeFrame(const uint8_t* picture, uint8_t* out, uint32_t& size,
                                 const char16_t*& failure) {
    const int output = m_plan->outputFormat;
    const int height = FrameTableValue(FrameHeightTable, output);
    const int width = PictureWidth();
    uint8_t* scratch = inputBuffers[1];
    int bytesPerPixel = 4;
    int yuy2 = 0;
    if (Yuv10BitOutput) {
        // The 10-bit V210 picture becomes UYVY in buffer 1. Scratch moves to buffer 2 so the
        // encoder does not overwrite its own input.
        V210ToUyvy(picture, inputBuffers[1], width, height);
        picture = inputBuffers[1];
        scratch = inputBuffers[2];
        bytesPerPixel = 2;
        yuy2 = 1;
    }
    // For example, 1920 x 1080 at 4 bytes a pixel is 8294400 bytes.
    const size_t pictureBytes = size_t(width) * size_t(height) * size_t(bytesPerPixel);
    const bool encoded =
        output <= 4
            ? hdEncoder.Encode(out, OutputBufferBytes, scratch, InputBufferBytes, picture, pictureBytes,
                               width, height, yuy2, output, bytesPerPixel, 0, 1, colourSelector)
            : encodeDV50(out, OutputBufferBytes, nullptr, picture, pictureBytes, width, height, yuy2, 0,
                         output, 0, bytesPerPixel, 0, 1, colourSelector);
    if (!encoded) {
        failure = u"The frame could not be encoded\r\n";
        return false;
    }
    // The size reported is the table's fixed frame size for the format, not a length returned by
    // the encoder.
    size = uint32_t(FrameTableValue(FrameBytesTable, output));
    return true;
}

// The timecode of a 720p clip counts frame pairs: 30 (or 25) a second at 59.94 (or 50).
int FrameProcesser::TimecodeFramesPerSecond() const {
    const int base = m_target->timecodeBase;
    // Any other base, such as 25 or 30, already counts whole frames and is used as it is.
    return base == 60 ? 30 : base == 50 ? 25 : base;
}

void FrameProcesser::StampFrame(uint8_t* frame, uint32_t size, int64_t n) {
    const ExportPlan& plan = *m_plan;
    const int output = plan.outputFormat;
    // The same cadence as planning used, but with this frame's index, so each frame gets its own
    // place in the pattern.
    BinaryGroupCadence cadence{plan.cameraFrameRate, plan.progressive, plan.addPulldown, plan.addAdvanced, n};
    if (IsAvcIntraCode(output))
        m_target->stamping.StampAvcFrame(frame, size, n == 0, TimecodeFramesPerSecond(), cadence);
    else
        BGinfo::StampDifFrame(frame, size, output, cadence, false);
}

bool FrameProcesser::WriteFrame(uint8_t* frame, uint32_t size, int64_t n) {
    // The stamp edits the frame in place, so the bytes written already carry their binary groups.
    StampFrame(frame, size, n);
    return m_target->WriteVideo(frame, size);
}

// One chunk of a P2 export: the plan of its conversions, the clip target on a card beside the
// host's output file, then every host frame encoded (or passed through), stamped and written with
// its share of the sound, and the clip finished.
#include <algorithm>
#include <cstring>
#include <string>

#include "BGinfo.h"
#include "Engine.h"
#include "ExportMxf.h"
#include "ExportRoad.h"
#include "FrameGeometry.h"
#include "FrameProcesser.h"
#include "MxfOptions.h"
#include "MxfSource.h"
#include "PassThroughCache.h"
#include "PluginGlobals.h"
#include "VelFilePath.h"
#include "winapi/file.h"
#include "winapi/memory.h"
#include "winapi/utf.h"

namespace {

// The DesiredFrameSize text's code: every name found in it sets its code, the later ones winning.
int DesiredFrameSizeCode(const ORVString& text) {
    static const char16_t* const Names[] = {
        u"1920", u"1280", u"NTSC DVCPRO50", u"PAL DVCPRO50", u"NTSC DV/DVCPRO25", u"PAL DVCPRO25"};
    const std::u16string value = text.GetText();
    int code = 0;
    for (int i = 0; i < 6; ++i)
        if (value.find(Names[i]) != std::u16string::npos)
            code = i + 1;
    return code;
}

// Every buffer of a chunk, made before its first frame: the frame loop allocates nothing.
struct ChunkBuffers {
    winapi::LargeBuffer input[FrameProcesser::BufferCount];
    winapi::LargeBuffer output[FrameProcesser::BufferCount];
    winapi::LargeBuffer sound, left, right;

    bool AllocateFrames() {
        for (int i = 0; i < FrameProcesser::BufferCount; ++i)
            if (!input[i].Allocate(FrameProcesser::InputBufferBytes) ||
                !output[i].Allocate(FrameProcesser::OutputBufferBytes))
                return false;
        return true;
    }
};

// The clip target of a chunk as the plan and the source make it.
void CompleteTarget(CExportMxf& target, const ExportPlan& plan, const MxfSource& source,
                    const ORVString& start) {
    const int output = plan.outputFormat;
    if (output > 0 && plan.frameCount > 0)
        target.cards.Initialize(output, plan.frameCount, uint32_t(plan.nextOutputFrameBytes));
    target.rateNumerator = plan.rateNumerator;
    target.rateDenominator = plan.rateDenominator;
    const bool avcIntra = IsAvcIntraCode(output);
    target.frameBytes = uint32_t(avcIntra ? source.firstFrameBytes : plan.outputFrameBytes);
    target.nextFrameBytes = uint32_t(avcIntra ? source.nextFrameBytes : plan.nextOutputFrameBytes);
    target.displayWidth = FrameTableValue(DisplayWidthTable, output);
    target.height = FrameTableValue(FrameHeightTable, output);
    target.format = output;
    target.frameCount = plan.frameCount;
    target.clipFlag = plan.recompress;
    target.speed = plan.speedFactor;
    target.frameRate = source.timecodeBase;
    target.dropFrame = source.dropFrame;
    target.auxValue = int32_t(source.startFrame);
    target.startFrame = int32_t(source.startFrame);
    target.timecodeBase = source.timecodeBase;
    target.roundedRate = int(source.frameRate + 0.5f);
    target.binaryGroup = plan.binaryGroup;
    target.SetTimecodeText(start.GetText());
    target.difTimecode = MakeDifTimecode(source.startHours, source.startMinutes, source.startSeconds,
                                         source.startFrames, source.dropFrame != 0);
    target.umid = ExportUmidTemplate();
    target.umid[10] = 0x0D;
    TheBGinfo().SetRunningTimecode(source.startHours, source.startMinutes, source.startSeconds,
                                   source.startFrames);
    // A progressive picture in an interlaced 1080 format is carried as two fields of one frame.
    if (target.height != 720 && plan.rateNumerator != 24000 && source.progressive)
        target.pulldownText = u"2:2";
}

} // namespace

bool RunP2Export(MxfSource& source, const TCHAR* outputPath, VideoIterator* video, AudioIterator* audio,
                 CCaller* caller, int32_t* frameCounter) {
    if (!caller || !video || !audio || !frameCounter || !outputPath || !outputPath[0])
        return false;
    if (!source.OpenOrReport(caller))
        return false;
    // The card goes beside the output file: beside a clip's own video file it would be written into
    // another card, and the host's output would stand for one of that card's clips.
    if (IsInCardVideoFolder(NativePath(ORVString(outputPath)))) {
        caller->ShowMessage(
            ORVString(u"The output file lies in a P2 card's VIDEO folder, among its clips' own "
                      u"files: choose another folder to render to.\r\n"),
            0, true);
        caller->aborted = true;
        return false;
    }

    // The plan from the source and the options.
    ExportPlan plan;
    plan.inputFrameBytes = plan.outputFrameBytes = source.firstFrameBytes;
    plan.nextOutputFrameBytes = source.nextFrameBytes;
    plan.frameCount = source.frameCount;
    MxfOptions defaults;
    MxfOptions& options = PluginExportOptions() ? const_cast<MxfOptions&>(*PluginExportOptions()) : defaults;
    plan.rotation = options.GetFlag(u"Rotation");
    plan.remove32 = options.GetFlag(u"Remove32");
    plan.removeAdvanced = options.GetFlag(u"RemoveAdvanced");
    plan.add32 = options.GetFlag(u"Add32");
    plan.addAdvanced = options.GetFlag(u"AddAdvanced");
    plan.addPulldown = options.GetFlag(u"AddPulldown");
    plan.removePulldown = options.GetFlag(u"RemovePulldown");
    plan.reduceNoise = options.GetFlag(u"ReduceNoise");
    const bool widescreen = source.aspectRatio > 1.5f;
    plan.widescreen = widescreen ? 1 : 0;
    plan.projectFrameRate = source.frameRate;
    plan.projectRoundedRate = plan.targetRoundedRate = int(source.frameRate + 0.5f);
    plan.speedFactor = 1.0f;
    plan.sourceFormat = plan.outputFormat = source.format;
    plan.pulldownText = u"unchanged";
    plan.desiredFrameSize = DesiredFrameSizeCode(options.GetDesiredFrameSize());

    ChunkBuffers buffers;
    if (!buffers.AllocateFrames()) {
        caller->LogMessage(u"Could not allocate frame buffer\r\n", 0, true);
        return false;
    }

    ORVString start;
    start.Format(u"%02d:%02d:%02d:%02d", source.startHours, source.startMinutes, source.startSeconds,
                 source.startFrames);

    // The first frame comes before the target: its picture makes the clip's icon.
    uint8_t* inputs[FrameProcesser::BufferCount];
    for (int i = 0; i < FrameProcesser::BufferCount; ++i)
        inputs[i] = buffers.input[i].data();
    int32_t value = 0;
    bool haveFrame = video->Next(inputs, nullptr, &value);

    CExportMxf target(outputPath);
    target.outputName = VelFilePath(outputPath).GetName();
    target.firstRenderFrame = *frameCounter;
    FrameProcesser processer(caller, &source, &plan, &target);
    for (int i = 0; i < FrameProcesser::BufferCount; ++i) {
        processer.inputBuffers[i] = inputs[i];
        processer.outputBuffers[i] = buffers.output[i].data();
    }
    if (!processer.PlanConversion()) {
        caller->aborted = true;
        return false;
    }
    if (plan.rateNumerator <= 0 || plan.rateDenominator <= 0) {
        caller->LogMessage(u"This format is not supported.\r\n", 0, true);
        return false;
    }
    CompleteTarget(target, plan, source, start);
    // An AVC-Intra chunk starts with whichever frame of the clip the host hands first (a clip's
    // first frame carries its parameter sets and may be longer than the others): the clip's first
    // frame is sized by that frame as the plug-in read it.
    if (IsAvcIntraCode(plan.outputFormat) && haveFrame) {
        const int output = plan.outputFormat;
        const uint32_t length =
            FindPassThroughFrame(inputs[0], buffers.output[0].data(), FrameProcesser::OutputBufferBytes,
                                 output, FrameTableValue(FrameHeightTable, output),
                                 FrameTableValue(CodedWidthTable, output), Yuv10BitOutput ? 16 : 32);
        if (length > 0)
            target.frameBytes = length;
    }

    source.state = 2;
    ORVString message;
    if (!target.Start(message, 4, widescreen)) {
        if (!message.IsEmpty())
            caller->ShowMessage(message, 0, true);
        caller->LogMessage(u"\r\nError encountered during Initialization.\r\n", 0, true);
        caller->aborted = true;
        return false;
    }
    target.WriteIcon(inputs[0], uint32_t(FrameProcesser::InputBufferBytes), plan.sourceFormat);
    if (source.format == 0) {
        caller->LogMessage(u"This format is not supported.\r\n", 0, true);
        return false;
    }
    // A chunk that fails after its files were made says why and ends the render.
    const auto fail = [&](const std::u16string& why) {
        caller->ShowMessage(ORVString(why.c_str()), 0, true);
        caller->aborted = true;
        target.Finish();
        return false;
    };
    if (!target.WriteHeaders(plan.frameCount, plan.rateDenominator, plan.rateNumerator, widescreen, 4))
        return fail(target.Failure().IsEmpty() ? u"Could not write the clip's headers"
                                               : target.Failure().GetText());

    // Sound: the samples of one frame, stereo 16-bit; the largest share any frame has.
    int sharePerFrame = 1;
    if (plan.removePulldown && plan.remove32 &&
        (plan.sourceFormat == 1 || plan.sourceFormat == 5 || plan.sourceFormat == 8 ||
         plan.sourceFormat == 10 || plan.sourceFormat == 32 || plan.sourceFormat == 38))
        sharePerFrame = 5;
    const int64_t mostSamples =
        (int64_t(48000) * plan.rateDenominator + plan.rateNumerator - 1) / plan.rateNumerator;
    const size_t soundBytes = size_t(5 * mostSamples * 4 + 100);
    if (!buffers.sound.Allocate(soundBytes) || !buffers.left.Allocate(soundBytes / 2) ||
        !buffers.right.Allocate(soundBytes / 2)) {
        caller->LogMessage(u"Could not allocate frame buffer\r\n", 0, true);
        target.Finish();
        return false;
    }

    // The encoders of the output's half of the engine (started once; later starts find them running),
    // with the colour setting as it is now.
    if (plan.outputFormat >= 1 && plan.outputFormat <= 4)
        StartHDEngine();
    else if (plan.outputFormat >= 5 && plan.outputFormat <= 10)
        StartDV50Engine();
    ReloadUse709Color();

    // The host's output file becomes a second name of the first clip's video.
    if (*frameCounter == 0)
        CreateHardLinkW(outputPath, winapi::ToUtf16(target.VideoPath()).c_str(), nullptr);

    for (int64_t j = 0; j < plan.frameCount; ++j) {
        if (j > 0)
            haveFrame = video->Next(inputs, nullptr, &value);
        if (!haveFrame || caller->aborted)
            break;
        const int64_t k = *frameCounter;
        const int64_t samples = (SoundSamplesBefore(k + 1, plan.rateNumerator, plan.rateDenominator) -
                                 SoundSamplesBefore(k, plan.rateNumerator, plan.rateDenominator)) *
                                sharePerFrame;
        const int32_t wanted = int32_t(samples * 4);
        uint8_t* sound = buffers.sound.data();
        int32_t received = 0;
        audio->Next(sound, &received, wanted);
        // What the host did not give is silence, never what the buffer held before.
        received = std::clamp(received, 0, wanted) & ~3;
        std::memset(sound + received, 0, size_t(wanted - received));
        auto* left = reinterpret_cast<int16_t*>(buffers.left.data());
        auto* right = reinterpret_cast<int16_t*>(buffers.right.data());
        for (int64_t s = 0; s < samples; ++s) {
            std::memcpy(&left[s], sound + 4 * s, 2);
            std::memcpy(&right[s], sound + 4 * s + 2, 2);
        }
        if (!target.WriteAudio(buffers.left.data(), uint32_t(samples * 2), 0) ||
            !target.WriteAudio(buffers.right.data(), uint32_t(samples * 2), 1))
            return fail(target.Failure().GetText());
        if (!processer.ProcessFrame())
            return fail(processer.failure);
        if (!processer.WriteFrames())
            return fail(target.Failure().GetText());
        const int32_t before = (*frameCounter)++;
        if (!caller->Continue(0, before)) {
            caller->aborted = true;
            break;
        }
    }

    if (!caller->aborted)
        caller->LogMessage(u"Processing audio, please wait...\r\n", 0, true);
    if (!target.Finish() && !target.Failure().IsEmpty()) {
        caller->ShowMessage(target.Failure(), 0, true);
        caller->aborted = true;
    }
    return !caller->aborted;
}

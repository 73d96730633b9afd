// One chunk of a P2 export: the plan of its conversions, the clip target on a card beside the
// host's output file, then every host frame encoded (or passed through), stamped and written with
// its share of the sound, and the clip finished.
#include "ExportRoad.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "BGinfo.h"
#include "CardPlace.h"
#include "Engine.h"
#include "ExportMxf.h"
#include "FrameGeometry.h"
#include "FramePipeline.h"
#include "FrameProcesser.h"
#include "MxfOptions.h"
#include "MxfSource.h"
#include "MxfWriter.h"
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
    winapi::LargeBuffer output[FramePipeline::SlotCount]; // each frame's compressed frame, until written
    winapi::LargeBuffer sound;                            // the host's interleaved sound of a frame
    winapi::LargeBuffer left[FramePipeline::SlotCount];   // each frame's channels, until written
    winapi::LargeBuffer right[FramePipeline::SlotCount];

    bool AllocateFrames() {
        for (winapi::LargeBuffer& buffer : input)
            if (!buffer.Allocate(FrameProcesser::InputBufferBytes))
                return false;
        for (winapi::LargeBuffer& buffer : output)
            if (!buffer.Allocate(FrameProcesser::OutputBufferBytes))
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
    target.frameBytes = uint32_t(plan.outputFrameBytes);
    target.nextFrameBytes = uint32_t(plan.nextOutputFrameBytes);
    target.displayWidth = FrameTableValue(DisplayWidthTable, output);
    target.pictureWidth = source.pictureWidth;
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
    target.stamping.SetRunningTimecode(source.startHours, source.startMinutes, source.startSeconds,
                                       source.startFrames);
    // A progressive picture in an interlaced 1080 format is carried as two fields of one frame.
    if (target.height != 720 && plan.rateNumerator != 24000 && source.progressive)
        target.pulldownText = u"2:2";
}

// Whether path is a second name of a file in videoFolder: the host's output left naming one of this
// card's clips by an earlier render (whole, or killed before it was).
bool NamesClipOfCard(const std::string& path, const std::string& videoFolder) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
        return false;
    bool found = false;
    winapi::ListFolder(videoFolder.c_str(), [&](const char* name) {
        std::error_code different;
        found =
            std::filesystem::equivalent(path, winapi::JoinPath(videoFolder, name), different) && !different;
        return !found;
    });
    return found;
}

// The host's output file becomes a second name of the first clip's video, made once that clip is
// whole, so the name never stands for a clip that a failure or a kill left unfinished. A name that
// an earlier render left on one of this card's clips moves onto the new clip (linked aside, then
// renamed over it); any other file of that name is the user's and is left as it is. Answers what to
// tell the user when the name is not made; empty when it is.
std::string LinkOutputToClip(const std::string& output, const std::string& video) {
    const std::string videoFolder = std::filesystem::path(video).parent_path().string();
    if (winapi::MakeHardLink(video.c_str(), output.c_str()))
        return {};
    int error = errno;
    if (error == EEXIST) {
        if (!NamesClipOfCard(output, videoFolder))
            return "The output file " + output +
                   " is not one of this card's clips: it is left as it is and does not name the clip " +
                   video + ".\r\n";
        const std::string aside = output + ".link";
        if (winapi::MakeHardLink(video.c_str(), aside.c_str())) {
            std::error_code renamed;
            std::filesystem::rename(aside, output, renamed);
            if (!renamed)
                return {};
            winapi::RemoveFile(aside.c_str());
            error = renamed.value();
        } else {
            error = errno;
        }
    }
    return "The output file " + output + " could not be made a second name of the clip's video file " +
           video + " (" + std::strerror(error) + "); the clip is on the card all the same.\r\n";
}

} // namespace

bool RunP2Export(MxfSource& source, const TCHAR* outputPath, VideoIterator* video, AudioIterator* audio,
                 CCaller* caller, int32_t* frameCounter, bool oneFrameAtATime) {
    if (!caller || !video || !audio || !frameCounter || !outputPath || !outputPath[0])
        return false;
    if (!source.OpenOrReport(caller))
        return false;
    // The card goes beside the output file: beside a clip's own video file it would be written into
    // another card, and the host's output would stand for one of that card's clips.
    const std::string nativeOutput = NativePath(ORVString(outputPath));
    if (const p2::CardContentsPlace place = p2::FindCardContents(nativeOutput);
        place.kind != p2::CardContentsPlace::Outside) {
        caller->ShowMessage(
            ORVString(winapi::ToUtf16(p2::CardContentsRefusal(nativeOutput, place) + "\r\n").c_str()), 0,
            true);
        caller->aborted = true;
        return false;
    }

    // The encoders take the format's own sizes only: any other picture would be read with the wrong
    // rows. AVC-Intra frames are found by the pictures the plug-in read, at the clip's stored size.
    if (source.pictureWidth > 0 && source.format >= 1 && source.format <= 10) {
        const int display = FrameTableValue(DisplayWidthTable, source.format),
                  coded = FrameTableValue(CodedWidthTable, source.format),
                  rows = FrameTableValue(FrameHeightTable, source.format);
        const bool hd = source.format <= 4;
        if (source.pictureHeight != rows ||
            (source.pictureWidth != display && !(hd && source.pictureWidth == coded))) {
            ORVString text;
            if (hd && coded != display)
                text.Format(
                    u"The rendered pictures are %dx%d: this P2 format takes %dx%d or %dx%d pictures\r\n",
                    source.pictureWidth, source.pictureHeight, display, rows, coded, rows);
            else
                text.Format(u"The rendered pictures are %dx%d: this P2 format takes %dx%d pictures\r\n",
                            source.pictureWidth, source.pictureHeight, display, rows);
            caller->ShowMessage(text, 0, true);
            caller->aborted = true;
            return false;
        }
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
    // Without a first picture there is no clip to make (an input without video): nothing is written.
    if (!haveFrame) {
        caller->ShowMessage(ORVString(u"The render gave no picture: no clip was written.\r\n"), 0, true);
        caller->aborted = true;
        return false;
    }

    CExportMxf target(outputPath);
    target.outputName = VelFilePath(outputPath).GetName();
    target.firstRenderFrame = *frameCounter;
    FrameProcesser processer(caller, &source, &plan, &target);
    for (int i = 0; i < FrameProcesser::BufferCount; ++i)
        processer.inputBuffers[i] = inputs[i];
    if (!processer.PlanConversion()) {
        caller->aborted = true;
        return false;
    }
    if (plan.rateNumerator <= 0 || plan.rateDenominator <= 0) {
        caller->LogMessage(u"This format is not supported.\r\n", 0, true);
        return false;
    }
    // An AVC-Intra chunk is made of frames of a clip the plug-in read, in that clip's sizes: its
    // first frame as the plug-in read the frame the host hands first (a clip's first frame carries
    // its parameter sets and may be longer than the others), the others in the clip's later size.
    // A first frame the plug-in did not read is no frame this chunk can write: nothing is made.
    if (IsAvcIntraCode(plan.outputFormat)) {
        const int output = plan.outputFormat;
        PassThroughClip clip;
        const uint32_t length =
            FindPassThroughFrame(inputs[0], buffers.output[0].data(), FrameProcesser::OutputBufferBytes,
                                 output, FrameTableValue(FrameHeightTable, output),
                                 FrameTableValue(CodedWidthTable, output), Yuv10BitOutput ? 16 : 32, &clip);
        if (length == 0) {
            caller->ShowMessage(
                ORVString(u"An AVC-Intra frame was changed in the timeline: it cannot be encoded\r\n"), 0,
                true);
            caller->aborted = true;
            return false;
        }
        plan.outputFrameBytes = int32_t(length);
        if (clip.nextFrameBytes != 0)
            plan.nextOutputFrameBytes = int32_t(clip.nextFrameBytes);
        else if (plan.nextOutputFrameBytes <= 0)
            plan.nextOutputFrameBytes = int32_t(length);
    }
    CompleteTarget(target, plan, source, start);

    source.state = 2;
    ORVString message;
    if (!target.Start(message, 4, widescreen)) {
        if (!message.IsEmpty())
            caller->ShowMessage(message, 0, true);
        caller->LogMessage(u"\r\nError encountered during Initialization.\r\n", 0, true);
        caller->aborted = true;
        return false;
    }
    // One rule for every failure of a chunk once its files are made, whichever step fails (a write,
    // the encoder, the pass-through, a missing picture, the clip's last files): the chunk says why
    // (a step without a text of its own still fails), ends the render and leaves none of its files,
    // so no clip, LASTCLIP.TXT or output name stands for it. Only a cancel, or the chunk's end, ends
    // the clip whole at the frames written (finish).
    const auto fail = [&](std::u16string why) {
        if (why.empty())
            why = u"The render could not go on\r\n";
        const std::u16string left = target.Discard();
        if (!left.empty())
            why += u"\r\n" + left;
        caller->ShowMessage(ORVString(why.c_str()), 0, true);
        caller->aborted = true;
        return false;
    };
    // The clip ends at the frames written; the host's output file becomes a second name of the
    // render's first clip once that clip stands whole. A clip of no frame is not kept (Finish).
    const auto finish = [&] {
        if (!target.Finish())
            return false;
        if (target.firstRenderFrame == 0) {
            const std::string why = LinkOutputToClip(NativePath(ORVString(outputPath)), target.VideoPath());
            if (!why.empty())
                caller->ShowMessage(ORVString(winapi::ToUtf16(why).c_str()), 0, true);
        }
        return true;
    };
    if (!target.WriteIcon(inputs[0], uint32_t(FrameProcesser::InputBufferBytes), plan.sourceFormat))
        return fail(target.Failure().GetText());
    if (source.format == 0)
        return fail(u"This format is not supported.\r\n");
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
    bool allocated = buffers.sound.Allocate(soundBytes);
    for (int s = 0; allocated && s < FramePipeline::SlotCount; ++s)
        allocated = buffers.left[s].Allocate(soundBytes / 2) && buffers.right[s].Allocate(soundBytes / 2);
    if (!allocated)
        return fail(u"Could not allocate frame buffer\r\n");

    // The encoders of the output's half of the engine (started once; later starts find them running).
    if (plan.outputFormat >= 1 && plan.outputFormat <= 4)
        StartHDEngine();
    else if (plan.outputFormat >= 5 && plan.outputFormat <= 10)
        StartDV50Engine();
    // The render's colour matrix: the setting's as its first chunk starts, kept for its later
    // chunks. Another export started after the setting changed has its own; this one's frames stay
    // as they began.
    if (source.colourSelector < 0)
        source.colourSelector = ColourSelectorSetting();
    processer.colourSelector = source.colourSelector;

    // The frames go through a pipeline: the host's pictures and sound are fetched here, on the
    // host's thread, while earlier frames are encoded and written on threads of their own. A slot
    // holds a frame from its fetch until it is written: its picture (not the second or third input
    // buffer, which the encoder converts in), its compressed frame and its sound.
    // A frame's failure is the slot's own: the fetch writes it for a pass-through that fails (an
    // AVC-Intra frame, which has no encoder), the encoder for an encode that fails, each while it
    // holds the slot; the writer reads it when the frame comes to be written.
    struct Slot {
        uint8_t* picture;
        uint8_t* frame;
        uint32_t frameBytes;
        FrameProcesser::PassThrough found;
        int64_t samples;
        const char16_t* failure;
    };
    static_assert(FramePipeline::SlotCount <= FrameProcesser::BufferCount - 2);
    Slot slots[FramePipeline::SlotCount];
    for (int s = 0; s < FramePipeline::SlotCount; ++s)
        slots[s] = {inputs[s == 0 ? 0 : s + 2],
                    buffers.output[s].data(),
                    0,
                    FrameProcesser::PassThrough::NotFound,
                    0,
                    nullptr};
    const int64_t counterAtStart = *frameCounter;
    bool fetchFailed = false;
    int64_t missingPicture = -1; // the render's frame the host gave no picture for
    std::u16string why;          // the writer's, once the run has failed

    FramePipeline::Stages stages;
    stages.fetch = [&](int s, int64_t j) {
        Slot& slot = slots[s];
        if (j > 0) {
            uint8_t* into[FrameProcesser::BufferCount];
            std::copy(std::begin(inputs), std::end(inputs), into);
            into[0] = slot.picture;
            haveFrame = video->Next(into, nullptr, &value);
        }
        // Nothing is fetched after a frame the pass-through cache could not give: the run fails
        // when that frame comes to be written.
        if (caller->aborted || fetchFailed)
            return false;
        const int64_t k = counterAtStart + j; // the render's frame counter when this frame is written
        // A picture the host does not give is never made up: the render fails there.
        if (!haveFrame) {
            missingPicture = k;
            return false;
        }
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
        auto* left = reinterpret_cast<int16_t*>(buffers.left[s].data());
        auto* right = reinterpret_cast<int16_t*>(buffers.right[s].data());
        for (int64_t i = 0; i < samples; ++i) {
            std::memcpy(&left[i], sound + 4 * i, 2);
            std::memcpy(&right[i], sound + 4 * i + 2, 2);
        }
        slot.samples = samples;
        // Before the next picture is fetched: the host's reads are what fill the cache.
        slot.failure = nullptr;
        slot.found = processer.PassThroughFrame(slot.picture, slot.frame, slot.frameBytes, j, slot.failure);
        fetchFailed = slot.found == FrameProcesser::PassThrough::Failed;
        return true;
    };
    stages.encode = [&](int s, int64_t) {
        Slot& slot = slots[s];
        if (slot.found == FrameProcesser::PassThrough::Failed)
            return false;
        return slot.found == FrameProcesser::PassThrough::Found ||
               processer.EncodeFrame(slot.picture, slot.frame, slot.frameBytes, slot.failure);
    };
    stages.write = [&](int s, int64_t j, bool encoded) {
        const Slot& slot = slots[s];
        if (!target.WriteAudio(buffers.left[s].data(), uint32_t(slot.samples * 2), 0) ||
            !target.WriteAudio(buffers.right[s].data(), uint32_t(slot.samples * 2), 1)) {
            why = target.Failure().GetText();
            return false;
        }
        if (!encoded) {
            why = slot.failure != nullptr ? slot.failure : u"";
            return false;
        }
        if (!processer.WriteFrame(slot.frame, slot.frameBytes, j)) {
            why = target.Failure().GetText();
            return false;
        }
        return true;
    };
    stages.done = [&](int64_t) {
        const int32_t before = (*frameCounter)++;
        if (!caller->Continue(0, before)) {
            caller->aborted = true;
            return false;
        }
        return true;
    };
    if (FramePipeline::Run(plan.frameCount, stages, oneFrameAtATime) == FramePipeline::End::Failed)
        return fail(why);
    // A host that stops giving pictures has ended its render there, as a cancel ends it: the frames
    // it gave stand as a whole clip, and the render still fails, saying where the pictures stopped.
    if (missingPicture >= 0) {
        ORVString text;
        text.Format(u"The host gave no picture for frame %d of the render: the clip ends at the frame "
                    u"before it\r\n",
                    int(missingPicture));
        caller->ShowMessage(text, 0, true);
        caller->aborted = true;
        if (!finish())
            return fail(target.Failure().GetText());
        return false;
    }

    const bool cancelled = caller->aborted;
    if (!cancelled)
        caller->LogMessage(u"Processing audio, please wait...\r\n", 0, true);
    // A cancel before any frame was written leaves no clip, and that is no failure; any other
    // Finish that fails is one.
    if (!finish() && (!cancelled || !target.Failure().IsEmpty()))
        return fail(target.Failure().GetText());
    return !cancelled;
}

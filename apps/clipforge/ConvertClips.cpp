/*
 * Runs a queue of clip files through conversion and tallies what became of each. ConvertClips
 * loads the settings and options into one ConvertRun, checks the processor, makes the output
 * folder and notes every card clip by file identity. It then hands each remaining path to
 * ConvertOne, which sorts out files that are not movies and passes the rest to the video or sound
 * converter. The run shares its log, last failure reason, silent flag and cut-short note with
 * those converters, and the tallies decide the closing messages.
 */
#include "ConvertClips.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <system_error>
#include <utility>

#include "ConvertRules.h"
#include "ConvertRun.h"
#include "Engine.h"
#include "MxfFile.h"
#include "QuenlithSettings.h"
#include "RegistryValues.h"
#include "winapi/msgbox.h"

void ConvertRun::ClipFailed(const std::string& why) {
    Log("Conversion of this clip failed: %s\r\n", why.c_str());
    // Only the latest reason is kept, since each failure overwrites it; ConvertClips passes it on
    // only when at least one clip counted as failed.
    lastFailure = why;
}

void ConvertRun::Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so a copy is taken before it for the second pass that a
    // long message needs.
    va_list again;
    va_copy(again, args);
    char small[512];
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // A formatting error logs nothing at all.
    if (needed < 0) {
        va_end(again);
        return;
    }
    // needed leaves out the terminator, so 511 characters still fit the 512-byte buffer and 512 or
    // more go the long way.
    if (size_t(needed) < sizeof small) {
        va_end(again);
        host.AppendLog(small);
        return;
    }
    // Paths may be long; the text is never cut.
    std::string text(size_t(needed) + 1, '\0');
    // For a 700-character line the string is 701 bytes, is formatted again from the copy, then
    // shrinks to 700 to drop the terminator.
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(size_t(needed));
    host.AppendLog(text.c_str());
}

bool ConvertRun::Ask(const char* question) {
    return MessageBoxA(nullptr, question, "Clipforge", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// Zero-fills the buffer to bytes. On allocation failure the buffer is emptied and its memory
// released, so the caller never works with old contents.
bool TryAllocate(std::vector<unsigned char>& buffer, size_t bytes) {
    try {
        buffer.assign(bytes, 0);
        return true;
    } catch (const std::bad_alloc&) {
        buffer.clear();
        buffer.shrink_to_fit();
        return false;
    }
}

namespace {

ClipOutcome ConvertOne(ConvertRun& run, const char* path) {
    switch (clipforge::SniffInputFile(path)) {
    case clipforge::SniffResult::QuickTime:
    case clipforge::SniffResult::Jfif:
        run.Log("%s", path);
        run.Log("Skipping what appears to be a quicktime\r\n");
        return ClipOutcome::Skipped;
    case clipforge::SniffResult::Readable:
        break;
    }
    CMxfFile mxf;
    const int kind = mxf.Parse(path, 1);
    if (kind == CMxfFile::ParseFailed) {
        // The reader's reason, with the path it is about: the message alone names neither.
        run.Log("Skipping what is apparently not a movie file\r\n");
        run.Log("%s: %s\r\n", path, mxf.GetParseReason().c_str());
        return ClipOutcome::Skipped;
    }
    // Reset before each converter, so the caller reads this clip's flag; files skipped by the
    // sniff never reach this line, which is why the caller ignores silent for Skipped outcomes.
    run.silent = false;
    const ClipOutcome outcome =
        kind == CMxfFile::ParseVideo ? ConvertVideoClip(run, mxf, path) : ConvertSoundClip(run, mxf, path);
    // The reader is closed after either converter, whatever it answered.
    mxf.Close();
    return outcome;
}

// A missing output folder is made, as the card writer makes its own; false (after saying why) when it
// cannot be.
bool MakeOutputFolder(ConvertRun& run) {
    const std::string& folder = run.options.outputFolder;
    if (folder.empty())
        return true;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return true;
    std::filesystem::create_directories(folder, ec);
    // The second check catches creation that reported no error yet left no folder, and the
    // fallback text is then logged.
    if (ec || !std::filesystem::is_directory(folder, ec)) {
        run.Log("Could not make the output folder %s: %s\r\n", folder.c_str(),
                ec ? ec.message().c_str() : "a file of that name is in the way");
        return false;
    }
    run.Log("Made the output folder %s\r\n", folder.c_str());
    return true;
}

using FileIdentity = std::pair<uint64_t, uint64_t>;

// The clips of cards in the queue by file identity: another name of one of them (a render's output
// name beside its card) is the same clip, whose sound only its card gives.
std::map<FileIdentity, std::string> CardClipsOf(int count, const char* const* paths) {
    std::map<FileIdentity, std::string> clips;
    for (int i = 0; i < count && paths != nullptr; ++i) {
        FileIdentity id;
        if (paths[i] != nullptr && clipforge::InCardVideoFolder(paths[i]) &&
            clipforge::SameFileIdentity(paths[i], id.first, id.second))
            clips.emplace(id, paths[i]);
    }
    return clips;
}

} // namespace

ConvertSummary ConvertClips(int count, const char* const* paths, ConverterHost& host) {
    ConvertSummary summary;
    ConvertRun run(host);
    QuenlithSettings settings;
    settings.Load();
    run.options = ReadConverterOptions();
    run.native = settings.GetNative() != 0;
    run.selfContained = settings.GetSelfContainedAvi() != 0;
    run.use709 = RegReadInt(_T("Use709Color")) != 0;

    run.Log("Orvane Clipforge 3.8.0 - Converts MXF to AVI\r\n");
    // A failing check ends the run before any folder is made or any clip is touched.
    if (!CheckProcessor()) {
        run.Log("WARNING: Your processor is not Pentium 4/Athlon 64 compatible. Clipforge and Quenlith will "
                "not function properly\r\n");
        summary.runAborted = true;
        return summary;
    }
    // The folder is made only when there is something to convert.
    if (count > 0 && !MakeOutputFolder(run)) {
        summary.runAborted = true;
        return summary;
    }
    const std::map<FileIdentity, std::string> cardClips = CardClipsOf(count, paths);
    for (int i = 0; i < count && paths != nullptr; ++i) {
        // Stop is checked before each clip; the clips left are not counted anywhere.
        if (host.StopRequested()) {
            summary.stopped = true;
            break;
        }
        if (paths[i] == nullptr || paths[i][0] == '\0') {
            ++summary.skipped;
            continue;
        }
        FileIdentity id;
        // Only paths outside a card are compared. A match counts as a second name, not a skip, so
        // it does not stop the run from ending as normal.
        if (!clipforge::InCardVideoFolder(paths[i]) &&
            clipforge::SameFileIdentity(paths[i], id.first, id.second)) {
            const auto clip = cardClips.find(id);
            if (clip != cardClips.end()) {
                run.Log("%s\r\nSkipping a second name of %s, which this run converts from its card\r\n",
                        paths[i], clip->second.c_str());
                ++summary.secondNames;
                continue;
            }
        }
        const ClipOutcome outcome = ConvertOne(run, paths[i]);
        if (run.silent && outcome != ClipOutcome::Skipped && !clipforge::InCardVideoFolder(paths[i]))
            ++summary.silentOutsideCard;
        switch (outcome) {
        case ClipOutcome::Converted:
            ++summary.converted;
            break;
        // A stopped clip still counts as converted, and the run ends after it.
        case ClipOutcome::Stopped:
            ++summary.converted;
            summary.stopped = true;
            break;
        case ClipOutcome::Failed:
            ++summary.failed;
            break;
        case ClipOutcome::Skipped:
            ++summary.skipped;
            break;
        // RunEnds counts as a failure too, so the failure message appears as well as the abort.
        case ClipOutcome::RunEnds:
            ++summary.failed;
            summary.runAborted = true;
            break;
        }
        if (summary.stopped || summary.runAborted)
            break;
    }
    // A run with a clip that could not be written, or a path that was left out, must never read as a
    // normal one.
    if (summary.failed > 0)
        run.Log("Conversion failed for %d clip%s. Press Close to exit.\r\n", summary.failed,
                summary.failed == 1 ? "" : "s");
    if (summary.skipped > 0)
        run.Log("Skipped %d file%s. Press Close to exit.\r\n", summary.skipped,
                summary.skipped == 1 ? "" : "s");
    // A file outside a card whose sound could not be found is most likely a copy or a second name of
    // a card's clip: its silent AVI is not what was asked for.
    if (summary.silentOutsideCard > 0)
        run.Log("Converted without sound %d clip%s outside a card: the Audio MXF files could not be found. "
                "Press Close to exit.\r\n",
                summary.silentOutsideCard, summary.silentOutsideCard == 1 ? "" : "s");
    // The cut-short note comes before the User Stop line.
    if (summary.stopped && !run.cutShort.empty())
        run.Log("%s\r\n", run.cutShort.c_str());
    if (summary.stopped)
        run.Log("User Stop. Press Close to exit.\r\n");
    else if (summary.failed == 0 && summary.skipped == 0 && summary.silentOutsideCard == 0)
        run.Log("Normal termination. Press Close to exit.\r\n");
    summary.lastFailure = summary.failed > 0 ? run.lastFailure : std::string();
    return summary;
}

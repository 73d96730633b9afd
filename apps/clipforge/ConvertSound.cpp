// Sound-only MXF files become mono 16-bit 48 kHz WAV files.
#include <algorithm>
#include <cstring>

#include "ConvertRules.h"
#include "ConvertRun.h"
#include "MxfFile.h"
#include "winapi/byteorder.h"
#include "winapi/outputfile.h"

namespace {

// One second of mono 16-bit sound at 48 kHz, the byte rate the header states.
constexpr DWORD WavPieceBytes = 96000;
constexpr uint32_t WavHeaderBytes = 44;

using winapi::WriteLE16;
using winapi::WriteLE32;

// Writes a little-endian 32-bit value over the header bytes at offset; the sizes are only known
// once the sound is read.
bool PatchAt(winapi::OutputFile& file, int64_t offset, uint32_t value) {
    unsigned char bytes[4];
    WriteLE32(bytes, value);
    return file.WriteAt(offset, bytes, 4);
}

} // namespace

ClipOutcome ConvertSoundClip(ConvertRun& run, CMxfFile& mxf, const std::string& path) {
    const int64_t samples = mxf.GetAudioDuration();
    run.Log("%s", path.c_str());
    run.Log("\r\n%6.0f samples/sec, %d samples, %d bits/sample, mono\r\n", double(mxf.GetAudioSampleRate()),
            int(samples), int(mxf.GetAudioQuantizationBits()));

    const std::string out = clipforge::OutputPath(path, run.options.outputFolder, "wav");
    auto fail = [&](const std::string& reason) {
        run.ClipFailed(reason);
        return ClipOutcome::Failed;
    };
    // Every way out but a finished (or stopped) file drops it: the WAV is written under its part name
    // and an older file of its name stays until the new one replaces it whole, with no tail behind.
    winapi::OutputFile file;
    if (!file.Create(out)) {
        run.Log("Could not open %s for writing.\r\n", out.c_str());
        return fail("the WAV file " + out + " cannot be created (" + file.ErrorText() + ")");
    }
    auto writeFailed = [&] {
        return fail("Write WAV file error - disk full, or folder read-only, or file in use by another "
                    "application? (" +
                    file.ErrorText() + ")");
    };
    // A PCM fmt chunk: format 1, one channel, 48000 samples/s, 96000 bytes/s, 2-byte blocks, 16
    // bits. The RIFF size at 4 and the data size at 40 stay 0 until patched.
    unsigned char header[WavHeaderBytes] = {};
    std::memcpy(header, "RIFF", 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    WriteLE32(header + 16, 16);
    WriteLE16(header + 20, 1);
    WriteLE16(header + 22, 1);
    WriteLE32(header + 24, 48000);
    WriteLE32(header + 28, 96000);
    WriteLE16(header + 32, 2);
    WriteLE16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    if (!file.Append(header, WavHeaderBytes))
        return writeFailed();

    std::vector<unsigned char> piece;
    if (!TryAllocate(piece, WavPieceBytes)) {
        run.Log("Allocation of frameBuffer failed\r\n");
        return ClipOutcome::Failed;
    }
    // The expected byte count, used only for progress; when it is 0 progress shows 100.
    const int64_t totalBytes = samples * int64_t(mxf.GetAudioBytesPerEditUnit());
    uint64_t written = 0;
    bool stopped = false;
    for (;;) {
        if (run.host.StopRequested()) {
            stopped = true;
            break;
        }
        const DWORD got = mxf.GetMxfAudioL(piece.data(), WavPieceBytes);
        // The RIFF sizes are 32-bit: a longer sound cannot be one WAV file.
        if (written + got + WavHeaderBytes - 8 > 0xFFFFFFFFull)
            return fail("the sound is too long for a WAV file");
        if (got > 0 && !file.Append(piece.data(), got))
            return writeFailed();
        written += got;
        run.host.ReportProgress(
            path.c_str(),
            totalBytes > 0 ? int(std::min<int64_t>(100, int64_t(written) * 100 / totalBytes)) : 100);
        // A short read means the sound has ended; a full piece asks for more.
        if (got < WavPieceBytes)
            break;
    }
    // A stopped file is patched and kept too, so it is a complete WAV of the samples read up to
    // the stop.
    if (!PatchAt(file, 40, uint32_t(written)) || !PatchAt(file, 4, uint32_t(written + 36)) || !file.Commit())
        return writeFailed();
    if (stopped) {
        // At least 1, so a clip reporting 0 bytes per edit unit does not divide by zero.
        const int64_t perSample = std::max<int64_t>(1, mxf.GetAudioBytesPerEditUnit());
        run.cutShort = out + " was cut at the stop: it holds the first " +
                       std::to_string(int64_t(written) / perSample) + " of the file's " +
                       std::to_string(samples) + " samples";
        return ClipOutcome::Stopped;
    }
    return ClipOutcome::Converted;
}

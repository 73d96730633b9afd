/*
 * Builds what the export writer tests share: sources giving repeatable UIDs and a fixed time, an
 * AVC-Intra header spec taken from the code format's tables, and WriteExportFile. That function
 * drives one MxfWriter over a truncated file in the export's order, skips every writer call after
 * the first failure, and closes the descriptor on every path once it is open.
 */
#include "export_support.h"

#include <fcntl.h>
#include <unistd.h>

#include "FrameFormat.h"

namespace mxfwrite {

const std::array<uint8_t, 32> ClipUmid = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0D,
                                          0x43, 0x13, 0x01, 0x00, 0x00, 0xDD, 0xC8, 0x4D, 0xAB, 0x92, 0x37,
                                          0x05, 0xC3, 0x00, 0x80, 0x45, 0x82, 0x00, 0x00, 0x00, 0x02};

MxfWriterSources FixedSources() {
    MxfWriterSources sources;
    // The counter lives in this lambda, so each FixedSources result starts again: the first UID
    // ends in 0x01, the second in 0x02; as a uint8_t it wraps to 0 after 255.
    sources.makeUid = [n = uint8_t(0)](uint8_t out[16]) mutable {
        for (int i = 0; i < 15; ++i)
            out[i] = 0xA0;
        out[15] = ++n;
    };
    sources.now = [] { return MxfDateTime{2026, 12, 15, 10, 20, 30, 0}; };
    return sources;
}

MxfHeaderSpec AvcIntraHeader(int format, uint32_t firstFrameBytes, uint32_t nextFrameBytes, int64_t duration,
                             int rateNumerator, int rateDenominator) {
    // Codes 32, 33, 38 and 39 are interlaced: they store 540 lines, one field, with frame layout
    // 1, in place of the table's frame height.
    const bool interlaced = format == 32 || format == 33 || format == 38 || format == 39;
    MxfHeaderSpec fields;
    fields.frameBytes = firstFrameBytes;
    fields.nextFrameBytes = nextFrameBytes;
    fields.width = DisplayWidthTable[format];
    fields.storedHeight = interlaced ? 540 : FrameHeightTable[format];
    fields.frameLayout = interlaced ? 1 : 0;
    fields.componentDepth = 10;
    fields.horizontalSubsampling = 2;
    // Codes up to 37 get vertical subsampling 2, higher ones 1; format must index
    // DisplayWidthTable and FrameHeightTable.
    fields.verticalSubsampling = format <= 37 ? 2 : 1;
    fields.format = format;
    fields.aspectNumerator = 16;
    fields.aspectDenominator = 9;
    fields.clipName = "0001AA";
    fields.duration = duration;
    fields.rateNumerator = rateNumerator;
    fields.rateDenominator = rateDenominator;
    fields.umid = ClipUmid;
    return fields;
}

bool WriteExportFile(const std::string& path, const ExportFile& file,
                     const std::vector<std::vector<uint8_t>>& blocks) {
    MxfWriter writer;
    writer.Init(file.kind);
    writer.SetRevision(MxfRevision::Export);
    writer.SetSources(FixedSources());
    // A refused start timecode returns before open, so no file is created or truncated.
    if (!writer.SetStartTimecode(file.startFrames, 30, 0))
        return false;
    const MxfHeaderSpec& fields = file.fields;
    const bool avcIntra = file.kind == MxfWriter::KindVideo && IsAvcIntraCode(fields.format);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    writer.ClearComplete();
    bool ok = avcIntra ? writer.WriteAvcIntraHeaders(fd, fields) : writer.WriteHeader(fd, fields);
    for (const auto& block : blocks) {
        // The copy leaves the caller's blocks as given, so they can be written again.
        std::vector<uint8_t> bytes = block; // a DIF frame is rewritten in place
        ok = ok && writer.WriteFrame(fd, bytes.data(), fields.format, uint32_t(bytes.size()));
    }
    if (ok && file.endAfter >= 0)
        ok = writer.EndClipAfter(file.endAfter);
    if (ok && file.kind == MxfWriter::KindAudio)
        ok = writer.PadAudio(fd);
    if (ok && avcIntra)
        ok = writer.WriteAvcIntraFooter(fd, fields.frameBytes, fields.nextFrameBytes, fields.duration,
                                        fields.rateNumerator, fields.rateDenominator, fields.format);
    else if (ok)
        ok = writer.WriteFooter(fd, fields.frameBytes, fields.rateNumerator, fields.rateDenominator,
                                fields.format);
    if (ok && file.writeMark)
        ok = writer.MarkComplete(fd);
    // Close is the left operand, so it runs even after a failed step, and a failed Close also
    // makes the result false.
    return writer.Close(fd) && ok;
}

} // namespace mxfwrite

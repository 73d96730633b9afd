// libFuzzer entry: any bytes as the clip XML of the P2 clip an export replaces, read as the export
// reads it and copied into a new clip XML. The written document must parse again, with its root,
// and the copy must stay within its bounds.
#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "ExportClipXml.h"
#include "MxfClip.h"

namespace {

// The run's own folder, removed when the run ends (its files are removed after each input).
char FolderName[] = "/tmp/p2-fuzz-export-XXXXXX";

const std::string& Folder() {
    static const std::string folder = [] {
        if (!mkdtemp(FolderName))
            std::abort();
        std::atexit([] { ::rmdir(FolderName); });
        return std::string(FolderName);
    }();
    return folder;
}

size_t Count(const pugi::xml_node& node) {
    size_t n = 1;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        n += Count(child);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source = Folder() + "/SOURCE.XML", written = Folder() + "/0001AA.XML";
    if (FILE* f = std::fopen(source.c_str(), "wb")) {
        const bool ok = std::fwrite(data, 1, size, f) == size;
        if (std::fclose(f) != 0 || !ok)
            std::abort();
    }
    p2::SourceClipXml clip;
    if (!p2::LoadSourceClipXml(source, clip))
        std::abort(); // the file did not change between its two readings
    if (clip.clipMetadata.first_child() && Count(clip.clipMetadata.first_child()) > MaxCopiedNodes)
        std::abort();
    p2::ExportClipFields fields;
    fields.clipId = "0001AA";
    fields.userClipName = "fuzz 0001AA";
    fields.frames = 10;
    fields.format = 1;
    fields.rateNumerator = 30000;
    fields.rateDenominator = 1001;
    fields.startTimecode = clip.startTimecode;
    fields.now = "2026-01-01T00:00:00+00:00";
    if (!p2::WriteExportClipXml(written, fields, clip))
        std::abort();
    pugi::xml_document document;
    pugi::xml_node root;
    if (LoadXmlFile(OrvFromUtf8(written).c_str(), document, root, "P2Main") != XmlLoadOk)
        std::abort();
    std::remove(written.c_str());
    std::remove(source.c_str());
    return 0;
}

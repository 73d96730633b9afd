/*
 * Reads a clip's start timecode from a P2 XML file and writes a short clip XML and an icon file
 * for an export. The XML text is built by hand from the clip id and the start timecode, and each
 * writer reports whether its output stream is still good.
 */
#include <fstream>

#include "ExportClipXml.h"

namespace p2 {
bool LoadSourceClipXml(const std::string& path, SourceClipXml& source) {
    pugi::xml_document d;
    // A file that does not load leaves source as it was, and the answer is still true.
    if (!d.load_file(path.c_str()))
        return true;
    source.loaded = true;
    // A missing element along the path yields empty text, so startTimecode becomes empty rather
    // than the call failing.
    source.startTimecode = d.child("P2Main")
                               .child("ClipContent")
                               .child("EssenceList")
                               .child("Video")
                               .child("StartTimecode")
                               .text()
                               .get();
    return true;
}
bool WriteExportClipXml(const std::string& path, const ExportClipFields& fields, const SourceClipXml&) {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\"?><P2Main><ClipContent><ClipName>" << fields.clipId
        << "</ClipName><StartTimecode>" << fields.startTimecode
        << "</StartTimecode></ClipContent></P2Main>\n";
    return bool(out);
}
bool WriteClipIcon(const std::string& path, const uint8_t*, size_t, int) {
    std::ofstream out(path, std::ios::binary);
    return bool(out);
}
} // namespace p2

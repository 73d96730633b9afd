#include "ClipXmlPath.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "OrvChar.h"
#include "VelFilePath.h"
#include "winapi/file.h"

namespace vegas32 {

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The position just past the last separator at or before end (0 when there is none).
size_t NameStart(const std::string& path, size_t end) {
    while (end > 0 && !IsSeparator(path[end - 1]))
        --end;
    return end;
}

std::string WithXmlExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".XML";
}

// The text after tag up to the next '<', at most 10 characters; empty without the tag.
std::string TextAfter(const std::string& head, const char* tag) {
    const size_t at = head.find(tag);
    if (at == std::string::npos)
        return "";
    const size_t from = at + std::strlen(tag);
    size_t end = head.find('<', from);
    if (end == std::string::npos)
        end = head.size();
    return head.substr(from, std::min<size_t>(end - from, 10));
}

} // namespace

std::string ClipXmlPathInClipFolder(const std::string& videoPath) {
    const size_t nameStart = NameStart(videoPath, videoPath.size());
    if (nameStart == 0)
        return "";
    const size_t folderStart = NameStart(videoPath, nameStart - 1);
    const std::string folder = videoPath.substr(folderStart, nameStart - 1 - folderStart);
    if (strcasecmp(folder.c_str(), "VIDEO") != 0)
        return "";
    // The separator the path itself uses before the file's name.
    return videoPath.substr(0, folderStart) + "CLIP" + videoPath[nameStart - 1] +
           WithXmlExtension(videoPath.substr(nameStart));
}

std::string ClipXmlPathBeside(const std::string& videoPath) {
    const size_t nameStart = NameStart(videoPath, videoPath.size());
    return videoPath.substr(0, nameStart) + WithXmlExtension(videoPath.substr(nameStart));
}

ClipPulldownAndAspect ReadClipPulldownAndAspect(const std::string& path) {
    ClipPulldownAndAspect result;
    if (path.empty())
        return result;
    // Found as every clip XML is: cameras write "CLIP/0001AA.XML", the export "CLIP/0001AA.xml".
    const std::string found = OrvToUtf8(VelFilePath::FindNoCase(OrvFromUtf8(path).c_str()).GetText());
    winapi::MediaFile file = winapi::OpenMediaFile(found.c_str(), GENERIC_READ);
    if (file.descriptor < 0)
        return result;
    std::string head(2048, '\0');
    head.resize(winapi::ReadUpTo(file.descriptor, head.data(), head.size()));
    winapi::CloseDescriptor(file.descriptor);
    result.found = true;
    result.pulldown = TextAfter(head, "<Pulldown>");
    result.aspect = TextAfter(head, "<AspectRatio>");
    return result;
}

} // namespace vegas32

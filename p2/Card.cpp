/*
 * Lays out a P2 card's CONTENTS tree and clip file names, finds clip numbers and ids unused in any
 * letter case, takes the card's lock, and reads and writes LASTCLIP.TXT. The free-number and
 * free-id tests list each folder and compare upper-cased names, so a difference of case on the
 * card never makes a taken name look free. The free-number search reuses PathsOf's file names.
 * Clip files and LASTCLIP.TXT are written through an output file that is created aside and
 * committed into place.
 */
#include "Card.h"
#include "CardFolders.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "winapi/outputfile.h"

namespace p2 {

namespace {

// LASTCLIP.TXT is three short lines: anything longer is not one.
constexpr size_t LastClipFileLimit = 4096;

// The cast keeps bytes above 0x7F from reaching toupper as negative values.
std::string Upper(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The names in folder, upper-cased; empty when it cannot be listed.
std::set<std::string> UpperNames(const std::string& folder) {
    std::set<std::string> names;
    // A folder that cannot be listed gives an empty set, so its callers see nothing in it as
    // taken.
    winapi::ListFolder(folder.c_str(), [&](const char* name) {
        names.insert(Upper(name));
        return true;
    });
    return names;
}

std::string FileName(const std::string& path) {
    // Only '/' separates; a path without one is its own name.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string ClipId(int clipNumber) {
    char text[32];
    // %04d pads to at least four digits, so 12 gives "0012AA"; numbers above 9999 would give
    // longer ids.
    std::snprintf(text, sizeof text, "%04dAA", clipNumber);
    return text;
}

Card::Card(std::string root, bool onCamera, ClipFileNames names)
    : m_root(std::move(root)), m_onCamera(onCamera), m_names(names) {}

std::string Card::Folder(const char* name) const {
    return winapi::JoinPath(winapi::JoinPath(m_root, "CONTENTS"), name);
}

ClipPaths Card::PathsOf(int clipNumber) const {
    return PathsOf(ClipId(clipNumber));
}

ClipPaths Card::PathsOf(const std::string& id) const {
    // Only the icon and clip XML extensions follow m_names; the MXF names are always upper-case.
    const bool upper = m_names == ClipFileNames::CardWriter;
    ClipPaths paths;
    paths.video = winapi::JoinPath(Folder("VIDEO"), id + ".MXF");
    // Channel c gets the suffix 00 to 03, e.g. 0001AA02.MXF.
    for (int c = 0; c < 4; ++c)
        paths.audio[c] = winapi::JoinPath(Folder("AUDIO"), id + "0" + std::to_string(c) + ".MXF");
    paths.icon = winapi::JoinPath(Folder("ICON"), id + (upper ? ".BMP" : ".bmp"));
    paths.xml = winapi::JoinPath(Folder("CLIP"), id + (upper ? ".XML" : ".xml"));
    return paths;
}

P2Error Card::MakeFolders() const {
    const P2Error failure = m_onCamera ? P2Error::CardFoldersOnCard : P2Error::CardFoldersInFolder;
    // The root itself is never made: a missing root fails with the error chosen by onCamera, and
    // only CONTENTS and its subfolders are ensured.
    if (m_root.empty() || !winapi::IsFolder(m_root.c_str()) ||
        !winapi::EnsureFolder(winapi::JoinPath(m_root, "CONTENTS")))
        return failure;
    for (const char* name : CardSubfolders)
        if (!winapi::EnsureFolder(Folder(name)))
            return failure;
    return P2Error::None;
}

std::vector<std::string> Card::TreeFolders() const {
    std::vector<std::string> folders{winapi::JoinPath(m_root, "CONTENTS")};
    for (const char* name : CardSubfolders)
        folders.push_back(Folder(name));
    return folders;
}

P2Error Card::Lock() {
    // Calling Lock on a card already held keeps the one lock and succeeds.
    if (m_lock)
        return P2Error::None;
    m_lock = winapi::LockFolder(m_root.c_str());
    return m_lock ? P2Error::None : P2Error::CardBusy;
}

bool Card::ClipNumberFree(int clipNumber) const {
    return FreeClipNumberFrom(clipNumber) == clipNumber;
}

int Card::FreeClipNumberFrom(int from) const {
    // A start of 0 or less becomes 1; a start above LastClipNumber skips the loop and answers 0.
    if (from < 1)
        from = 1;
    // One listing per folder, whatever the number of clips passed over.
    const std::set<std::string> video = UpperNames(Folder("VIDEO")), audio = UpperNames(Folder("AUDIO")),
                                icon = UpperNames(Folder("ICON")), xml = UpperNames(Folder("CLIP"));
    for (int n = from; n <= LastClipNumber; ++n) {
        const ClipPaths p = PathsOf(n);
        // Both sides are upper-cased, so 0001aa.mxf on the card takes number 1 even though PathsOf
        // names 0001AA.MXF. PROXY and VOICE are not consulted here, unlike in ClipIdFree.
        bool taken = video.count(Upper(FileName(p.video))) || icon.count(Upper(FileName(p.icon))) ||
                     xml.count(Upper(FileName(p.xml)));
        for (const std::string& a : p.audio)
            taken = taken || audio.count(Upper(FileName(a)));
        if (!taken)
            return n;
    }
    return 0;
}

bool Card::ClipIdFree(const std::string& clipId) const {
    const std::string id = Upper(clipId);
    // A name of the id: the id, then (in AUDIO) a two-digit channel, then an extension or nothing.
    auto ofId = [&](const std::string& name, bool channel) {
        // For id 0001AA, the name 0001AA01.MXF in AUDIO skips the two digits and stops at '.', so
        // it belongs to the id; 0001AAB.MXF stops at 'B' and does not.
        if (name.compare(0, id.size(), id) != 0)
            return false;
        size_t at = id.size();
        if (channel && name.size() >= at + 2 && std::isdigit(static_cast<unsigned char>(name[at])) &&
            std::isdigit(static_cast<unsigned char>(name[at + 1])))
            at += 2;
        return at == name.size() || name[at] == '.';
    };
    for (const char* folder : {"VIDEO", "AUDIO", "CLIP", "ICON", "PROXY", "VOICE"})
        for (const std::string& name : UpperNames(Folder(folder)))
            if (ofId(name, std::strcmp(folder, "AUDIO") == 0 || std::strcmp(folder, "VOICE") == 0))
                return false;
    return true;
}

bool Card::ReadLastClip(int& lastClip, int& nextClip) const {
    const winapi::MediaFile file =
        winapi::OpenMediaFile(winapi::JoinPath(m_root, "LASTCLIP.TXT").c_str(), GENERIC_READ, OPEN_EXISTING);
    const winapi::UniqueFd fd(file.descriptor);
    if (!fd)
        return false;
    char buffer[LastClipFileLimit];
    // At most 4095 bytes are read, which is exactly what ParseLastClip keeps, so nothing read is
    // dropped there.
    const size_t got = winapi::ReadUpTo(fd.Get(), buffer, sizeof buffer - 1);
    return ParseLastClip(buffer, got, lastClip, nextClip);
}

bool ParseLastClip(const char* text, size_t length, int& lastClip, int& nextClip) {
    char buffer[LastClipFileLimit];
    // The copy gives sscanf a terminated string whatever text holds.
    length = std::min(length, sizeof buffer - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    int last = 0, next = 0;
    char letters[2];
    float version = 0;
    // "0012AA\n1.0\n13\n" gives 12 (%04d takes four digits), the letters A and A, version 1.0 and
    // next 13. The spaces in the format also match the newlines. The letters and version are
    // dropped, and a next number below 1 rejects the text.
    if (std::sscanf(buffer, "%04d%c%c %f %d", &last, &letters[0], &letters[1], &version, &next) != 5 ||
        next < 1)
        return false;
    lastClip = last;
    nextClip = next;
    return true;
}

bool WriteNewClipFile(const std::string& path, const void* data, size_t size, std::string* reason) {
    winapi::OutputFile file;
    // The steps stop at the first one that fails, and reason then takes the output file's error
    // text.
    if (file.Create(path) && file.Append(data, size) && file.CommitNew())
        return true;
    if (reason)
        *reason = file.ErrorText();
    return false;
}

P2Error Card::WriteLastClip(int lastClip) const {
    // The next number is one past the last: 12 writes 0012AA with next 13.
    return WriteLastClip(ClipId(lastClip), lastClip + 1);
}

P2Error Card::WriteLastClip(const std::string& clipId, int nextClip, std::string* reason) const {
    // Aside and renamed: a LASTCLIP.TXT left read-only by a copy tool is replaced all the same, and
    // an interrupted write leaves the old one whole.
    char text[64];
    // Cutting the id to 32 characters lets the id, the version and any int fit in 64 bytes. 0012AA
    // and 13 give "0012AA\n1.0\n13\n", the form ParseLastClip reads back.
    std::snprintf(text, sizeof text, "%s\n1.0\n%d\n", clipId.substr(0, 32).c_str(), nextClip);
    winapi::OutputFile file;
    const std::string path = winapi::JoinPath(m_root, "LASTCLIP.TXT");
    const std::string body = text;
    // This uses Commit where WriteNewClipFile uses CommitNew, since an existing LASTCLIP.TXT is to
    // be replaced.
    if (!file.Create(path) || !file.Append(body.data(), body.size()) || !file.Commit()) {
        if (reason)
            *reason = file.ErrorText();
        return P2Error::LastClipNotWritten;
    }
    return P2Error::None;
}

} // namespace p2

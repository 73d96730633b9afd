// A P2 card: a camera card's root or a virtual card folder. Its tree (CONTENTS with VIDEO, AUDIO,
// CLIP, ICON, VOICE and PROXY), the names of a clip's files, which clip numbers are free, the
// LASTCLIP.TXT that names the last clip written, and the lock that lets one writer at a time use it.
//
// Names are written upper-case, as cameras write them, and looked up without regard to case, as the
// card file systems do: a card with 0001aa.mxf has no free number 1.
#pragma once

#include <string>
#include <vector>

#include "P2Error.h"
#include "winapi/file.h"

namespace p2 {

// "%04dAA".
std::string ClipId(int clipNumber);
// The last clip number whose id has four digits.
constexpr int LastClipNumber = 9999;

// Where the files of one clip go.
struct ClipPaths {
    std::string video;    // CONTENTS/VIDEO/0001AA.MXF
    std::string audio[4]; // CONTENTS/AUDIO/0001AA00.MXF ... 03
    std::string icon;     // CONTENTS/ICON/0001AA.BMP
    std::string xml;      // CONTENTS/CLIP/0001AA.XML
};

// How a writer names its clip files: the card writer writes every extension upper-case; the export
// writes its MXF files upper-case but the clip XML and icon as ".xml" and ".bmp".
enum class ClipFileNames {
    CardWriter,
    Export,
};

class Card {
public:
    // root: the card's root folder. onCamera chooses the texts of a failure (a camera card or a
    // virtual one).
    Card(std::string root, bool onCamera, ClipFileNames names = ClipFileNames::CardWriter);

    const std::string& Root() const { return m_root; }
    // CONTENTS/<name> below the root.
    std::string Folder(const char* name) const;
    ClipPaths PathsOf(int clipNumber) const;
    // The files of a clip id of any letters ("0001AB").
    ClipPaths PathsOf(const std::string& clipId) const;

    // Makes what is missing of the tree.
    P2Error MakeFolders() const;
    // The folders of the tree below the root, CONTENTS first: the ones MakeFolders makes.
    std::vector<std::string> TreeFolders() const;
    // Takes the card for this writer; CardBusy while another holds it. Kept until Unlock or the
    // card object goes.
    P2Error Lock();
    void Unlock() { m_lock.Reset(); }
    bool Locked() const { return bool(m_lock); }

    // True when no file of the clip exists on the card in any case of its name.
    bool ClipNumberFree(int clipNumber) const;
    // The first free number from `from` on (up to LastClipNumber); 0 when there is none.
    int FreeClipNumberFrom(int from) const;
    // True when no file of the clip id is on the card in any case of its name: none of its MXF
    // files, icon or clip XML, and nothing in its folders named by the id with another extension (a
    // proxy, a file a tool left).
    bool ClipIdFree(const std::string& clipId) const;

    // LASTCLIP.TXT: the last clip and the next number; false when it is missing or unreadable.
    bool ReadLastClip(int& lastClip, int& nextClip) const;
    // Writes LASTCLIP.TXT anew (aside and renamed) for lastClip.
    P2Error WriteLastClip(int lastClip) const;
    // The same for a clip id of any letters and the next number given; when it cannot be written,
    // reason (when given) receives the system's words for why.
    P2Error WriteLastClip(const std::string& clipId, int nextClip, std::string* reason = nullptr) const;

private:
    std::string m_root;
    bool m_onCamera;
    ClipFileNames m_names;
    winapi::UniqueFd m_lock;
};

// Puts a clip file (its icon, its clip XML) at path, which must not exist yet: written aside and
// renamed into place only when whole, so a writer killed on the way never leaves one that looks
// finished. False when it cannot; reason (when given) then receives the system's words for why.
bool WriteNewClipFile(const std::string& path, const void* data, size_t size, std::string* reason = nullptr);

// The text of a LASTCLIP.TXT ("0012AA", the version, the next number, a line each): its last clip and
// next number; false when it is not one (the first 4095 bytes are read).
bool ParseLastClip(const char* text, size_t length, int& lastClip, int& nextClip);

} // namespace p2

/*
 * Decides whether a render's output file, or the folder named as it without its extension, would
 * fall in a card's CONTENTS folder, and words the refusal. FindCardContents resolves both paths
 * through Resolved, then asks IsCardContents of the card folder itself and ContentsAbove of each
 * path's ancestors, in that order, so the first case that matches fixes the kind. A folder counts
 * only when it is named CONTENTS in any case and holds a listed card subfolder that really is a
 * folder. CardContentsRefusal only reads the place FindCardContents filled in.
 */
#include "CardPlace.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "CardFolders.h"
#include "winapi/file.h"

namespace p2 {
namespace {

namespace fs = std::filesystem;

// Upper-cases each character of name and compares it with upper, which must already be upper case;
// the lengths must match too, so "contents" matches "CONTENTS" but "CONTENTS2" does not.
bool SameNoCase(const std::string& name, const char* upper) {
    return std::equal(name.begin(), name.end(), upper, upper + std::char_traits<char>::length(upper),
                      [](char x, char y) { return std::toupper(static_cast<unsigned char>(x)) == y; });
}

// A folder named CONTENTS that holds a card's folders.
bool IsCardContents(const fs::path& folder) {
    if (!SameNoCase(folder.filename().string(), "CONTENTS"))
        return false;
    bool found = false;
    // found is overwritten on each listed name, and the callback answers !found, which turns false
    // as soon as a name is a card subfolder that is also a folder, so that answer is the one kept.
    winapi::ListFolder(folder.c_str(), [&](const char* name) {
        found = std::any_of(std::begin(CardSubfolders), std::end(CardSubfolders),
                            [&](const char* card) { return SameNoCase(name, card); }) &&
                winapi::IsFolder((folder / name).c_str());
        return !found;
    });
    return found;
}

// The card's CONTENTS folder among path's folders (its parent and up); empty when none is one.
fs::path ContentsAbove(const fs::path& path) {
    for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (IsCardContents(folder))
            return folder;
        // A root's parent_path is the root itself, so without this stop the loop would never end;
        // for /a/b/x.mxf it checks /a/b, then /a, then / and stops.
        if (folder == folder.root_path())
            break;
    }
    return {};
}

// The path with every link resolved that can be: what does not exist yet stays as written, tidied.
fs::path Resolved(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error)
        absolute = path;
    // weakly_canonical resolves links in the leading part that exists and normalises the rest;
    // when it fails, the absolute path is only tidied lexically and keeps its links.
    fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

} // namespace

CardContentsPlace FindCardContents(const std::string& outputPath) {
    CardContentsPlace place;
    if (outputPath.empty())
        return place;
    // The card folder: the output's name without its extension, beside it.
    fs::path card = fs::path(outputPath);
    const std::string name = card.filename().string();
    // dot > 0 keeps a name whose only dot comes first, such as .mxf, whole; out/CONTENTS.mxf gives
    // the card folder out/CONTENTS.
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        card.replace_filename(name.substr(0, dot));
    const fs::path output = Resolved(outputPath), cardFolder = Resolved(card);
    if (IsCardContents(cardFolder)) {
        place.kind = CardContentsPlace::CardIsContents;
        place.contents = cardFolder.string();
    } else if (const fs::path above = ContentsAbove(output); !above.empty()) {
        place.kind = CardContentsPlace::OutputInside;
        place.contents = above.string();
    } else if (const fs::path cardAbove = ContentsAbove(cardFolder); !cardAbove.empty()) {
        place.kind = CardContentsPlace::CardInside;
        place.contents = cardAbove.string();
    }
    return place;
}

std::string CardContentsRefusal(const std::string& outputPath, const CardContentsPlace& place) {
    const std::string choose = ": choose another folder to render to.";
    const std::string card =
        "The card folder made beside the output file " + outputPath + " (named as it without its extension)";
    switch (place.kind) {
    case CardContentsPlace::OutputInside:
        return "The output file " + outputPath + " lies in the P2 card's CONTENTS folder " + place.contents +
               ", among its clips' own files" + choose;
    case CardContentsPlace::CardIsContents:
        return card + " would be the P2 card's CONTENTS folder " + place.contents + " itself" + choose;
    case CardContentsPlace::CardInside:
        return card + " would lie in the P2 card's CONTENTS folder " + place.contents + choose;
    case CardContentsPlace::Outside:
        break;
    }
    return {};
}

} // namespace p2

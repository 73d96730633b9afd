// Whether a render's output, or the card made beside it, would land among a card's own files: by the
// path as written and through symbolic links alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CardPlace.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

using Kind = p2::CardContentsPlace::Kind;

// A card's CONTENTS folder (one that holds a card's folders, in any case) is no place for the output
// or the card made beside it, at any depth; a user's own folder of that name is.
TEST(CardPlace, ACardsContentsFolderIsNoPlaceToRenderTo) {
    testtools::TempFolder folder;
    const std::string top = folder.Path().string();
    for (const char* made : {"card/CONTENTS/VIDEO", "card/CONTENTS/AUDIO", "card/CONTENTS/ICON/sub",
                             "card/CONTENTS/NEW", "camera/Contents/Clip", "mine/Contents/notes", "out/VIDEO"})
        fs::create_directories(top + "/" + made);
    struct Case {
        const char* path;
        bool inCard;
    };
    for (const Case c : {Case{"card/CONTENTS/VIDEO/0001AA.MXF", true},
                         Case{"card/CONTENTS/AUDIO/x.mxf", true}, Case{"card/CONTENTS/CLIP/x.mxf", true},
                         Case{"card/CONTENTS/render.mxf", true}, Case{"card/CONTENTS/ICON/sub/x.mxf", true},
                         Case{"card/CONTENTS/NEW/x.mxf", true}, Case{"card/CONTENTS/NEW/deeper/x.mxf", true},
                         Case{"camera/Contents/Clip/x.mxf", true}, Case{"camera/Contents/x.mxf", true},
                         // The card made beside the output would be the CONTENTS folder itself.
                         Case{"card/CONTENTS", true}, Case{"card/CONTENTS.mxf", true},
                         Case{"mine/Contents/render.mxf", false},
                         Case{"mine/Contents/notes/render.mxf", false}, Case{"mine/Contents.mxf", false},
                         Case{"out/VIDEO/render.mxf", false}, Case{"out/render.mxf", false},
                         Case{"card/render.mxf", false}, Case{"elsewhere/CONTENTS/VIDEO/x.mxf", false}})
        EXPECT_EQ(p2::FindCardContents(top + "/" + c.path).kind != Kind::Outside, c.inCard) << c.path;
}

// Links lead nowhere a direct path may not go: a folder linked to a card's CONTENTS folder or to one
// of its folders, a card name linked into a card, and ".." through a link are all seen for where they
// end; the refusal names the card's own CONTENTS folder, and says what it is of the output.
TEST(CardPlace, LinksAreFollowedToWhereTheyLead) {
    testtools::TempFolder folder;
    const std::string top = fs::canonical(folder.Path()).string();
    const std::string contents = top + "/card/CONTENTS";
    fs::create_directories(contents + "/VIDEO");
    fs::create_directories(top + "/work/deep");
    fs::create_directory_symlink(contents, top + "/work/linked");
    fs::create_directory_symlink(contents + "/VIDEO", top + "/work/video");
    fs::create_directory_symlink(top + "/card", top + "/work/cardlink");
    fs::create_directory_symlink(contents, top + "/work/render");
    fs::create_directory_symlink(contents + "/VIDEO", top + "/work/clip");
    struct Case {
        std::string path;
        Kind kind;
        std::string message;
    };
    const Case cases[] = {
        {top + "/work/linked/render.mxf", Kind::OutputInside,
         "The output file " + top + "/work/linked/render.mxf lies in the P2 card's CONTENTS folder " +
             contents + ", among its clips' own files: choose another folder to render to."},
        {top + "/work/video/render.mxf", Kind::OutputInside,
         "lies in the P2 card's CONTENTS folder " + contents},
        {top + "/work/cardlink/CONTENTS/render.mxf", Kind::OutputInside, "CONTENTS folder " + contents},
        {top + "/work/deep/../linked/new/render.mxf", Kind::OutputInside, "CONTENTS folder " + contents},
        {top + "/work/cardlink/CONTENTS.mxf", Kind::CardIsContents,
         "The card folder made beside the output file " + top +
             "/work/cardlink/CONTENTS.mxf (named as it without its extension) would be the P2 card's "
             "CONTENTS folder " +
             contents + " itself: choose another folder to render to."},
        {top + "/card/CONTENTS.mxf", Kind::CardIsContents, "would be the P2 card's CONTENTS folder"},
        // The card's name itself is a link: to the CONTENTS folder, or into one of its folders.
        {top + "/work/render.mxf", Kind::CardIsContents,
         "would be the P2 card's CONTENTS folder " + contents},
        {top + "/work/clip.mxf", Kind::CardInside,
         "would lie in the P2 card's CONTENTS folder " + contents + ": choose another folder"},
        {top + "/work/other.mxf", Kind::Outside, ""},
        {top + "/work/deep/render.mxf", Kind::Outside, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const p2::CardContentsPlace place = p2::FindCardContents(c.path);
        EXPECT_EQ(place.kind, c.kind);
        const std::string said = p2::CardContentsRefusal(c.path, place);
        if (c.message.empty())
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(c.message), std::string::npos) << said;
    }
}

} // namespace

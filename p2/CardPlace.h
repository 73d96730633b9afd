// Whether a render's output file, or the card folder made beside it (named as the output without
// its extension), would land among a P2 card's own files. A card's CONTENTS folder is a folder named
// CONTENTS in any case that holds any of a card's folders (VIDEO, AUDIO, CLIP, ICON, VOICE, PROXY);
// a user's own folder of that name is not one. Both paths are looked at with their symbolic links
// resolved, so no link leads a render into a card.
#pragma once

#include <string>

namespace p2 {

struct CardContentsPlace {
    enum Kind {
        Outside,        // neither lies in a card's CONTENTS folder
        OutputInside,   // the output file lies in it, at any depth
        CardIsContents, // the card folder would be that folder itself (card/CONTENTS.mxf)
        CardInside,     // the card folder would lie in it (its name is a link into a card)
    };
    Kind kind = Outside;
    std::string contents; // the card's CONTENTS folder, its links resolved (empty when Outside)
};

// Where outputPath (a native path, absolute or from the current folder) stands to a card's
// CONTENTS folder.
CardContentsPlace FindCardContents(const std::string& outputPath);

// The sentence that refuses such an output (without a line end); empty when place is Outside.
std::string CardContentsRefusal(const std::string& outputPath, const CardContentsPlace& place);

} // namespace p2

// Why a card or clip operation failed. Each has the text the programs show for it; texts that name a
// file take its path.
#pragma once

#include <string>

namespace p2 {

enum class P2Error {
    None,
    CardFoldersOnCard,    // the card tree cannot be made on a camera card
    CardFoldersInFolder,  // ... or in a virtual card folder
    CardBusy,             // another job writes to this card or output folder
    NoFreeClipNumber,     // every clip number up to 9999 is taken
    ClipNumberTaken,      // a file of the clip exists already
    CannotCreateFile,     // a clip file cannot be made (path)
    WriteFailed,          // a clip file cannot be written (path)
    LastClipNotWritten,   // LASTCLIP.TXT cannot be made
    NotHDFormat,          // the clip settings name no DVCPRO HD format or no frame rate of it
    FrameNotOfThisFormat, // a frame of another size or format than the clip's
    Stopped,              // the caller stopped the clip
};

// The text of error; path fills the texts that name a file.
std::string P2ErrorText(P2Error error, const std::string& path = {});

} // namespace p2

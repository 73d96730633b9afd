/*
 * Turns each P2Error into the text shown to the user, filling in path for the errors that concern
 * a file or card.
 */
#include "P2Error.h"

namespace p2 {

std::string P2ErrorText(P2Error error, const std::string& path) {
    // None and Stopped give empty text, and CardFoldersOnCard, CardFoldersInFolder,
    // LastClipNotWritten and NotHDFormat ignore path.
    switch (error) {
    case P2Error::None:
        return {};
    case P2Error::CardFoldersOnCard:
        return "Problem creating folders on P2 card\nCamera connected in USB mode & not write protected?";
    case P2Error::CardFoldersInFolder:
        return "Problem creating folders in Quenlith output folder";
    case P2Error::CardBusy:
        return "Another job is writing to " + path + "\nWait until it has finished";
    case P2Error::NoFreeClipNumber:
        return "No free clip number is left on " + path + " (0001AA to 9999AA)";
    case P2Error::ClipNumberTaken:
        return "The clip " + path + " is already on the card";
    case P2Error::CannotCreateFile:
        return "Could not open " + path + " file for writing";
    case P2Error::WriteFailed:
        return "Could not write " + path;
    case P2Error::LastClipNotWritten:
        return "Could not create LASTCLIP.TXT";
    case P2Error::NotHDFormat:
        return "Cannot use this format for P2 Card";
    case P2Error::FrameNotOfThisFormat:
        return "A frame of " + path + " is not a frame of the clip's format";
    case P2Error::Stopped:
        return {};
    }
    // Reached only for a value outside the named enumerators, such as an integer cast to P2Error,
    // which also gets empty text.
    return {};
}

} // namespace p2

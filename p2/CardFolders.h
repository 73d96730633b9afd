// The folders of a card's CONTENTS folder, in the order the card writers make them.
#pragma once

namespace p2 {

inline constexpr const char* CardSubfolders[] = {"VIDEO", "AUDIO", "CLIP", "ICON", "VOICE", "PROXY"};

} // namespace p2

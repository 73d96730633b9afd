// The one command every program names when the QNLT codec is not in the registry's driver table. A
// program built beside the codec names the library it was built with (QUENLITH_CODEC_PATH), others
// its place in the build folder.
#pragma once

#include <string>

namespace programshell {

inline std::string EnterCodecCommand() {
#ifdef QUENLITH_CODEC_PATH
    const char* library = QUENLITH_CODEC_PATH;
#else
    const char* library = "build/codec/driver/libQuenlithApex.so";
#endif
    return std::string("quenlith-settings --install-codec ") + library;
}

} // namespace programshell

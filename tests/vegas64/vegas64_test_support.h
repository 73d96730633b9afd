// What the plug-in's tests share: a private registry store and message bus for the whole test program
// (set up before the first test, so neither the plug-in nor the engine reads the user's settings), and calls
// through raw interface slots.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "test_tools.h"

namespace vegas64test {

// The folder the test program's registry store lives in.
const testtools::TempFolder& RegistryFolder();
// The folder of the test program's message bus (and of the tray program it starts).
const testtools::TempFolder& RuntimeFolder();

// The path of x264's AVC-Intra stream of a class code in the fixture folder (two frames), made by
// scripts/make-avci-fixtures when it is not there yet.
std::string AvcFixture(int code);
// The packet sizes ffprobe finds in a raw AVC-Intra stream, in order; none when ffprobe finds none.
std::vector<uint32_t> PacketSizes(const std::string& path);
// The DIF frames of a video MXF file, one after another, as ffmpeg copies them out.
std::vector<uint8_t> DifFramesOf(const std::string& path);

// How far a clip's icon (its 80 x 45 picture) is from ffmpeg's own downscale of the first frame of
// the clip's video file: the mean difference of their 8-bit samples; -1 when either cannot be read.
// ffmpeg's colour matrix and filter are not the icon's (about 14 apart on a test pattern); an icon
// read at another row length than its picture's is far more (about 95).
double IconDifference(const std::string& icon, const std::string& video);

#ifdef QUENLITH_RENDER_PATH
// Runs the render program with arguments (shell words, quoted by the caller): what it wrote on both
// its outputs, its exit status in status.
inline std::string RunRender(const std::string& arguments, int* status) {
    return testtools::RunCommand(std::string(QUENLITH_RENDER_PATH) + " " + arguments + " 2>&1", status);
}
#endif

// Calls the function in slot of object's interface table, as a host that knows only slot numbers
// calls it. Ret and Args must be the slot's own types.
template <typename Ret, typename... Args> Ret CallSlot(void* object, int slot, Args... args) {
    struct Dummy {};
    using Member = Ret (Dummy::*)(Args...);
    void** table = *static_cast<void***>(object);
    struct {
        void* pointer;
        ptrdiff_t adjust;
    } raw{table[slot], 0};
    Member member;
    static_assert(sizeof(member) == sizeof(raw));
    std::memcpy(&member, &raw, sizeof(member));
    return (static_cast<Dummy*>(object)->*member)(args...);
}

} // namespace vegas64test

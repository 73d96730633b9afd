// How many sound tracks the render says it leaves out, from ffprobe's listing as it prints it.
#include <gtest/gtest.h>

#include <cstdint>

#include "RenderFilters.h"

namespace {

TEST(RenderFilters, EachSoundTrackIsCountedOnce) {
    struct Case {
        const char* listing;
        int64_t tracks;
    } const cases[] = {
        {"", 0},
        {"\n", 0},
        {"1\n", 1},
        {"1\n2\n", 2},
        // A transport stream lists its tracks under their program, then again as streams.
        {"1\n\n1\n", 1},
        {"1\n2\n\n1\n2\n", 2},
        {"1\r\n2\r\n", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(renderhost::CountSoundTracks(c.listing), c.tracks) << '"' << c.listing << '"';
}

} // namespace

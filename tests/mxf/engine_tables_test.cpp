// The reader's copy of the FrameFormat geometry must agree with the engine's tables, entry by entry,
// until the two are one.
#include <gtest/gtest.h>

#include "MxfFormats.h"

#ifdef MXF_TEST_ENGINE_TABLES
#include "FrameFormat.h"

TEST(MxfFormats, AgreeWithTheEngine) {
    static_assert(MxfFormatCount == FrameFormatCount);
    static_assert(MxfVariableFrameBytes == VariableFrameBytes);
    for (int code = 0; code < MxfFormatCount; ++code) {
        EXPECT_EQ(MxfFrameBytesTable[code], FrameBytesTable[code]) << code;
        EXPECT_EQ(MxfCodedWidthTable[code], CodedWidthTable[code]) << code;
        EXPECT_EQ(MxfDisplayWidthTable[code], DisplayWidthTable[code]) << code;
        EXPECT_EQ(MxfHeightTable[code], FrameHeightTable[code]) << code;
    }
}
#endif

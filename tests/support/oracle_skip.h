// What a test does when an outside oracle it needs (ffmpeg, ffprobe, mediainfo, x264, xmllint,
// sha256sum) is missing: it is skipped, so the suite still runs on a machine without them; but where
// QUENLITH_REQUIRE_ORACLES=1 is set (scripts/test and CI set it), it fails, so that a missing
// oracle can never turn the checks it carries into silent passes.
#pragma once

#include <gtest/gtest.h>

namespace testtools {
bool OraclesRequired();
} // namespace testtools

// Used where a test would skip: `if (!HaveTool("ffmpeg")) ORV_ORACLE_MISSING() << "ffmpeg not on PATH";`
#define ORV_ORACLE_MISSING()                                                                                 \
    return ::testing::internal::AssertHelper(                                                                \
               ::testtools::OraclesRequired() ? ::testing::TestPartResult::kFatalFailure                     \
                                              : ::testing::TestPartResult::kSkip,                            \
               __FILE__, __LINE__, "an oracle is missing") = ::testing::Message()

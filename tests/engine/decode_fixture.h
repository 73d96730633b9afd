// What the whole-frame decode tests share: the header fields the decode entry reads, and a test
// base that starts the engine's pools with a fixed worker count, so results and timings do not
// depend on the machine the tests run on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "Engine.h"

namespace enginetest {

// The three fields of a bitmap header that QuenlithDecompress reads.
struct Header {
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biBitCount;
};

// Before each test: Workers worker threads, then the pools Start makes (StartDV50Engine or
// StartHDEngine). Base lets parameterised tests use it too.
template <void (*Start)(), int Workers, typename Base = ::testing::Test>
class StartedEngineTest : public Base {
protected:
    void SetUp() override {
        SetProcessorCountOverride(Workers);
        Start();
    }
};

} // namespace enginetest

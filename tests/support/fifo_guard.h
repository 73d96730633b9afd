// Tests of code that must never wait on a FIFO: the call runs on a thread of its own, and when it has
// not returned in time the FIFO is opened from both ends until it does, so a fault shows as a failed
// test rather than a hung one.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace testtools {

// True when call returned within limit on its own; false when the FIFO had to be opened for it.
bool ReturnsWithoutWaitingOn(const std::string& fifo, const std::function<void()>& call,
                             std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace testtools

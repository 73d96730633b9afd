// An unnamed recursive mutex with the platform's waiting rules: the owner may take it again, a wait
// may time out, and a mutex whose owning thread ended without releasing it passes to the next waiter,
// which learns that it was abandoned.
#pragma once

#include <memory>

#include "winapi/types.h"

constexpr DWORD INFINITE = 0xFFFFFFFF;

class CVelMutex {
public:
    // Creates the mutex, owned by the calling thread when initiallyOwned; with waitNow it is then
    // waited for without a time-out.
    explicit CVelMutex(bool waitNow = false, bool initiallyOwned = false);
    ~CVelMutex();
    CVelMutex(const CVelMutex&) = delete;
    CVelMutex& operator=(const CVelMutex&) = delete;

    // True when the mutex is now owned (also when it was abandoned: see WasAbandoned); false on a
    // time-out.
    bool Wait(DWORD milliseconds = INFINITE);
    // Gives up one level of ownership; false when the caller does not own it.
    bool Release();
    // Whether the last successful Wait took over a mutex abandoned by a thread that ended.
    bool WasAbandoned() const { return m_lastAbandoned; }

    struct State;

private:
    std::shared_ptr<State> m_state;
    bool m_lastAbandoned = false;
};

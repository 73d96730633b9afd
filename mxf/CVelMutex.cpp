/*
 * A recursive mutex built from a std::mutex and a condition variable, held in a shared State. Wait
 * and Release count ownership levels in that State. Each thread keeps a thread_local list of the
 * States it owns, so when the thread ends it can mark them abandoned and wake one waiter, whose
 * Wait then reports it.
 */
#include "CVelMutex.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

struct CVelMutex::State {
    std::mutex lock;
    std::condition_variable released;
    std::thread::id owner;
    int depth = 0;
    bool abandoned = false;
};

namespace {
// The mutexes a thread owns, so that its end can abandon them as the platform does.
struct OwnedMutexes {
    // Weak pointers, so a thread's list never keeps a destroyed mutex's State alive.
    std::vector<std::weak_ptr<CVelMutex::State>> states;
    ~OwnedMutexes() {
        for (auto& weak : states)
            if (auto state = weak.lock()) {
                std::lock_guard<std::mutex> guard(state->lock);
                if (state->depth > 0 && state->owner == std::this_thread::get_id()) {
                    state->depth = 0;
                    state->owner = std::thread::id();
                    state->abandoned = true;
                    state->released.notify_one();
                }
            }
    }
    void Add(const std::shared_ptr<CVelMutex::State>& state) {
        std::erase_if(states, [](const auto& w) { return w.expired(); });
        states.push_back(state);
    }
    void Remove(const CVelMutex::State* state) {
        std::erase_if(states, [state](const auto& w) { return w.expired() || w.lock().get() == state; });
    }
};
thread_local OwnedMutexes owned;
} // namespace

CVelMutex::CVelMutex(bool waitNow, bool initiallyOwned) : m_state(std::make_shared<State>()) {
    if (initiallyOwned) {
        m_state->owner = std::this_thread::get_id();
        m_state->depth = 1;
        owned.Add(m_state);
    }
    if (waitNow)
        Wait(INFINITE);
}

CVelMutex::~CVelMutex() {
    Release();
}

bool CVelMutex::Wait(DWORD milliseconds) {
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(m_state->lock);
    // The mutex can be taken when nobody owns it, or again by its owner, which only raises the
    // depth.
    auto free = [&] { return m_state->depth == 0 || m_state->owner == me; };
    if (milliseconds == INFINITE)
        m_state->released.wait(guard, free);
    else if (!m_state->released.wait_for(guard, std::chrono::milliseconds(milliseconds), free))
        return false;
    // Only the first level records the owner, takes over and clears the abandoned mark, and
    // registers the State, so each owned mutex is listed once per thread.
    if (m_state->depth++ == 0) {
        m_state->owner = me;
        m_lastAbandoned = m_state->abandoned;
        m_state->abandoned = false;
        guard.unlock();
        owned.Add(m_state);
    }
    return true;
}

bool CVelMutex::Release() {
    std::unique_lock<std::mutex> guard(m_state->lock);
    if (m_state->depth == 0 || m_state->owner != std::this_thread::get_id())
        return false;
    // Only the last level frees the mutex and wakes one waiter; a thread that ends while owning it
    // at depth two is freed all at once by its list instead.
    if (--m_state->depth == 0) {
        m_state->owner = std::thread::id();
        m_state->released.notify_one();
        guard.unlock();
        owned.Remove(m_state.get());
    }
    return true;
}

// Runs one callback on a thread of its own, at the lowest priority the system grants, or at once on
// the caller's thread. The thread is not joined: callers poll IsRunning.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "CVelMutex.h"

class CVelThread : public CVelMutex {
public:
    typedef void (*Callback)(void* data, int value);
    // Start flags: run the callback on the calling thread before Start returns.
    static constexpr DWORD RunHere = 2;

    // What the thread works on. Shared with the thread, so a CVelThread may go away while its
    // callback still runs.
    struct Record {
        Callback callback = nullptr;
        void* data = nullptr;
        int value = 0;
        std::atomic<bool> running{false};
    };

    CVelThread();
    ~CVelThread(); // lets a running thread finish on its own
    CVelThread(const CVelThread&) = delete;
    CVelThread& operator=(const CVelThread&) = delete;

    // Answers true when a thread was created. With RunHere the callback has run when Start returns
    // false (no thread). A thread that cannot be created answers false and leaves the record not
    // running.
    bool Start(Callback callback, void* data, int value, DWORD flags);
    bool IsRunning() const { return m_record && m_record->running.load(); }
    // Threads start at once here; answers whether there is a thread.
    bool Resume() const { return m_haveThread; }
    std::thread::id GetThreadId() const { return m_threadId; }

    // Test hook: every later Start fails as when no thread can be created (false restores).
    static void SetStartFailureForTests(bool fail);

    // The thread procedure: runs the record's callback, then clears its running flag.
    static DWORD BaseThreadFunction(Record* record);

private:
    std::shared_ptr<Record> m_record;
    bool m_haveThread = false;
    std::thread::id m_threadId;
};

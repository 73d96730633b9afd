/*
 * Start wraps the callback in a shared Record, which the object keeps and the thread's lambda
 * copies. The callback then runs either on the caller's thread or on a detached thread lowered to
 * the least priority. BaseThreadFunction clears the Record's running flag when the callback
 * returns, and IsRunning reads that flag.
 */
#include "CVelThread.h"

#include <system_error>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
std::atomic<bool> g_startFailure{false};

// The thread yields to every other: idle scheduling where allowed, else the weakest nice level.
void LowestPriority() {
    sched_param param{};
    // SCHED_IDLE takes a priority of 0; when it is refused, nice 19 is set for this thread's id
    // instead.
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0)
        setpriority(PRIO_PROCESS, id_t(gettid()), 19);
}
} // namespace

CVelThread::CVelThread() : CVelMutex(false, false) {}

void CVelThread::SetStartFailureForTests(bool fail) {
    g_startFailure = fail;
}

CVelThread::~CVelThread() = default;

DWORD CVelThread::BaseThreadFunction(Record* record) {
    if (!record)
        return 0;
    if (record->callback)
        record->callback(record->data, record->value);
    record->running = false;
    return 0;
}

bool CVelThread::Start(Callback callback, void* data, int value, DWORD flags) {
    auto record = std::make_shared<Record>();
    record->callback = callback;
    record->data = data;
    record->value = value;
    record->running = true;
    m_record = record;
    if (flags & RunHere) {
        BaseThreadFunction(record.get());
        // m_haveThread is left as an earlier Start set it.
        return m_haveThread;
    }
    try {
        if (g_startFailure)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        // The lambda holds its own copy of the shared pointer, so the Record lives until the
        // callback ends, even after a later Start or the destructor drops m_record.
        std::thread thread([record] {
            LowestPriority();
            BaseThreadFunction(record.get());
        });
        m_threadId = thread.get_id();
        thread.detach();
        m_haveThread = true;
    } catch (const std::system_error&) {
        // No thread will ever clear the flag: a stuck "running" would refuse every later start.
        record->running = false;
        return false;
    }
    return true;
}

// Window procedures, per-thread message queues, timers and registered messages of the window model.
// The bus between processes lives in bus.cpp.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "bus_internal.h"
#include "window_internal.h"
#include "winapi/messages.h"
#include "text_internal.h"

using Clock = std::chrono::steady_clock;

namespace winapi::messages {
namespace {

// The handshake for a message sent to a window of another thread. RunSent sets result and finished
// under lock and then notifies done, and the sender waits on finished, so a notify that comes
// before the sender starts waiting is not lost.
struct SentCall {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    LRESULT result = 0;
};

// One queued message and the process id of its sender, which reaches the procedure through
// t_dispatchSender. sent is null for posted items and set for the items in Queue::sent, whose
// caller blocks until RunSent answers.
struct Item {
    MSG message{};
    DWORD sender = 0;
    std::shared_ptr<SentCall> sent; // a sent message whose caller waits
};

// due is the next firing time. Take reports WM_TIMER once due <= now and, when removing, moves due
// to now + interval, so a late timer fires once rather than once for each interval it missed.
struct Timer {
    HWND window = nullptr;
    UINT_PTR id = 0;
    UINT interval = 0;
    Clock::time_point due;
};

// The queue of one thread. Take serves all sent items first, then posted items, then the quit
// flag, then due timers. Every producer pushes under lock and notifies wake.
struct Queue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Item> posted;
    std::deque<Item> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
};

// Keyed by thread id; QueueOf adds an entry the first time a thread is named.
struct Queues {
    std::mutex lock;
    std::map<DWORD, std::shared_ptr<Queue>> byThread;
};

Queues& AllQueues() {
    static Queues* queues = new Queues; // lives as long as the process: threads may outlive statics
    return *queues;
}

// Creating on demand lets a message posted to a thread that has not yet asked for messages land in
// the queue it will later read. The shared_ptr keeps the queue usable after the map lock is
// released.
std::shared_ptr<Queue> QueueOf(DWORD thread) {
    Queues& q = AllQueues();
    std::lock_guard guard(q.lock);
    auto& queue = q.byThread[thread];
    if (!queue)
        queue = std::make_shared<Queue>();
    return queue;
}

// The queues of every thread that has one, each looked at under its own lock afterwards.
std::vector<std::shared_ptr<Queue>> EveryQueue() {
    Queues& all = AllQueues();
    std::vector<std::shared_ptr<Queue>> queues;
    std::lock_guard guard(all.lock);
    for (auto& [thread, q] : all.byThread)
        queues.push_back(q);
    return queues;
}

// byName is keyed lower-case, so registration ignores case; names keeps the spelling of the first
// registration for RegisteredMessageName; allowed is filled by ChangeWindowMessageFilter.
struct Registered {
    std::mutex lock;
    std::map<std::string, UINT> byName; // lower-cased name
    std::map<UINT, std::string> names;  // as first registered
    std::set<UINT> allowed;
};

Registered& Registry() {
    static Registered* registered = new Registered;
    return *registered;
}

using winapi::text::Lower;

// The process id of the sender whose message the procedure on this thread is handling, read by
// CurrentMessageSender; 0 while no procedure runs.
thread_local DWORD t_dispatchSender = 0;
// What the last GetMessage or PeekMessage of the thread took out, so that its dispatch knows the
// sender.
thread_local MSG t_lastTaken{};
thread_local DWORD t_lastTakenSender = 0;

DWORD OwnProcess() {
    return static_cast<DWORD>(getpid());
}

// The previous sender is restored, so a procedure that itself calls another procedure on this
// thread sees its own sender again afterwards.
LRESULT CallProcedure(const WindowProcedure& procedure, DWORD sender, HWND window, UINT message,
                      WPARAM wParam, LPARAM lParam) {
    const DWORD previous = t_dispatchSender;
    t_dispatchSender = sender;
    const LRESULT result = procedure(window, message, wParam, lParam);
    t_dispatchSender = previous;
    return result;
}

// The procedure is copied out under the model lock and called without it, so it may create or look
// up windows itself. A window that is gone or has no procedure gives 0, and finished is set in
// every case so the waiting sender is released.
void RunSent(Item& item) {
    std::shared_ptr<const WindowProcedure> procedure;
    {
        auto& m = window::GetModel();
        std::lock_guard guard(m.lock);
        if (HWND__* w = window::Find(item.message.hwnd))
            procedure = w->procedure;
    }
    LRESULT result = 0;
    if (procedure && *procedure)
        result = CallProcedure(*procedure, item.sender, item.message.hwnd, item.message.message,
                               item.message.wParam, item.message.lParam);
    std::lock_guard guard(item.sent->lock);
    item.sent->result = result;
    item.sent->finished = true;
    item.sent->done.notify_all();
}

bool WindowAlive(HWND window) {
    auto& m = window::GetModel();
    std::lock_guard guard(m.lock);
    return window::Find(window) != nullptr;
}

// Takes the next message; false when there is none and wait is not set. Sent messages run here.
bool Take(MSG* out, bool wait, bool remove, bool& quit) {
    const DWORD self = GetCurrentThreadId();
    std::shared_ptr<Queue> q = QueueOf(self);
    // The queue lock is dropped around RunSent so the procedure can post or send to this same
    // queue.
    std::unique_lock lock(q->lock);
    for (;;) {
        // Sent items run even when wait is false, so a thread blocked in SendToProcedure is
        // answered whenever the owning thread looks at its queue.
        if (!q->sent.empty()) {
            Item item = std::move(q->sent.front());
            q->sent.pop_front();
            lock.unlock();
            RunSent(item);
            lock.lock();
            continue;
        }
        // Without remove (PM_NOREMOVE) the item stays at the front. t_lastTaken records it so
        // DispatchMessageA can find its sender.
        if (!q->posted.empty()) {
            const Item& item = q->posted.front();
            *out = item.message;
            t_lastTaken = item.message;
            t_lastTakenSender = item.sender;
            if (remove)
                q->posted.pop_front();
            quit = false;
            return true;
        }
        // Quit is reported only after the posted messages are drained, as WM_QUIT carrying the
        // exit code in wParam; a peek without remove leaves the flag set.
        if (q->quit) {
            *out = MSG{nullptr, WM_QUIT, WPARAM(q->quitCode), 0, 0, {0, 0}};
            if (remove)
                q->quit = false;
            quit = true;
            return true;
        }
        const auto now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        // WindowAlive takes the model lock, so the queue lock is released around it and the queue
        // lock is never held while the model lock is taken. Example: interval 100 ms, due at 1000
        // ms, Take at 1030 ms returns WM_TIMER and moves due to 1130 ms.
        for (auto it = q->timers.begin(); it != q->timers.end();) {
            lock.unlock();
            const bool alive = WindowAlive(it->window);
            lock.lock();
            if (!alive) {
                it = q->timers.erase(it);
                continue;
            }
            if (it->due <= now) {
                *out = MSG{it->window, WM_TIMER, WPARAM(it->id), 0, 0, {0, 0}};
                t_lastTaken = *out;
                t_lastTakenSender = OwnProcess();
                if (remove)
                    it->due = now + std::chrono::milliseconds(it->interval);
                quit = false;
                return true;
            }
            // The earliest due time among live timers tells the wait below when to wake.
            next = std::min(next, it->due);
            ++it;
        }
        if (!wait)
            return false;
        // Without timers the thread sleeps until a producer notifies. Either wait can also end
        // spuriously; the loop then checks everything again.
        if (next == Clock::time_point::max())
            q->wake.wait(lock);
        else
            q->wake.wait_until(lock, next);
    }
}

} // namespace

std::vector<HWND> TopLevelWindowsWithProcedures();

// Fills result and returns false only for an unknown window or one without a procedure. A call on
// the owning thread runs at once; otherwise the message is queued and this thread blocks until the
// owner runs it in Take.
bool SendToProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // The return of bus::Broadcast is dropped; a broadcast always reports true with result 0.
    if (window == HWND_BROADCAST) {
        // Each top-level window here gets the message in turn; other processes' windows get it
        // posted, as the bus carries no answers.
        for (HWND w : TopLevelWindowsWithProcedures()) {
            LRESULT ignored = 0;
            SendToProcedure(w, message, wParam, lParam, ignored);
        }
        bus::Broadcast(message, wParam, lParam);
        result = 0;
        return true;
    }
    std::shared_ptr<const WindowProcedure> procedure;
    DWORD thread = 0;
    {
        auto& m = window::GetModel();
        std::lock_guard guard(m.lock);
        HWND__* w = window::Find(window);
        if (!w)
            return false;
        if (w->remoteProcess != 0) {
            bus::Post(w->remoteProcess, w->remoteHandle, message, wParam, lParam);
            result = 0;
            return true;
        }
        if (!w->procedure || !*w->procedure)
            return false;
        procedure = w->procedure;
        thread = w->thread;
    }
    // Queuing to its own thread and then waiting would block forever, since this thread could not
    // reach Take to run the item.
    if (thread == GetCurrentThreadId()) {
        result = CallProcedure(*procedure, OwnProcess(), window, message, wParam, lParam);
        return true;
    }
    // Both the queued item and this waiter own the call, so it outlives whichever side finishes
    // first.
    auto call = std::make_shared<SentCall>();
    {
        std::shared_ptr<Queue> q = QueueOf(thread);
        std::lock_guard guard(q->lock);
        q->sent.push_back(Item{MSG{window, message, wParam, lParam, 0, {0, 0}}, OwnProcess(), call});
        q->wake.notify_all();
    }
    std::unique_lock lock(call->lock);
    call->done.wait(lock, [&] { return call->finished; });
    result = call->result;
    return true;
}

bool PostToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD sender) {
    DWORD thread = 0;
    {
        auto& m = window::GetModel();
        std::lock_guard guard(m.lock);
        HWND__* w = window::Find(window);
        if (!w)
            return false;
        if (w->remoteProcess != 0)
            return bus::Post(w->remoteProcess, w->remoteHandle, message, wParam, lParam);
        thread = w->thread;
    }
    std::shared_ptr<Queue> q = QueueOf(thread);
    std::lock_guard guard(q->lock);
    q->posted.push_back(Item{MSG{window, message, wParam, lParam, 0, {0, 0}}, sender, nullptr});
    q->wake.notify_all();
    return true;
}

// Handles are gathered under the model lock and returned, so callers send or post without holding
// it; SendToProcedure takes that lock itself.
std::vector<HWND> TopLevelWindowsWithProcedures() {
    std::vector<HWND> windows;
    auto& m = window::GetModel();
    std::lock_guard guard(m.lock);
    for (const auto& [handle, w] : m.windows)
        if (!(w->record.style & WS_CHILD) && w->remoteProcess == 0 && w->procedure && *w->procedure)
            windows.push_back(handle);
    return windows;
}

void BroadcastHere(UINT message, WPARAM wParam, LPARAM lParam, DWORD sender) {
    for (HWND window : TopLevelWindowsWithProcedures())
        PostToWindow(window, message, wParam, lParam, sender);
}

// Case-insensitive; 0 for a name never registered.
UINT LookUpRegistered(const std::string& name) {
    Registered& r = Registry();
    std::lock_guard guard(r.lock);
    auto it = r.byName.find(Lower(name));
    return it == r.byName.end() ? 0 : it->second;
}

// Only local top-level windows whose caption matches exactly; a null className matches any class.
// When several match, the one with the lowest serial is returned.
std::optional<HWND> FindHere(const std::string* className, const std::string& caption) {
    auto& m = window::GetModel();
    std::lock_guard guard(m.lock);
    HWND found = nullptr;
    uint64_t serial = UINT64_MAX;
    for (const auto& [handle, w] : m.windows) {
        if ((w->record.style & WS_CHILD) || w->remoteProcess != 0 || w->record.text != caption)
            continue;
        if (className && w->record.className != *className)
            continue;
        if (w->serial < serial) {
            serial = w->serial;
            found = handle;
        }
    }
    if (!found)
        return std::nullopt;
    return found;
}

HWND RemoteStandIn(DWORD process, uint64_t handle, const std::string& caption) {
    auto& m = window::GetModel();
    std::lock_guard guard(m.lock);
    for (const auto& [h, w] : m.windows)
        if (w->remoteProcess == process && w->remoteHandle == handle)
            return h;
    HWND standIn = CreateWindowExA(0, "#remote", caption.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   nullptr, nullptr);
    if (HWND__* w = window::Find(standIn)) {
        w->remoteProcess = process;
        w->remoteHandle = handle;
    }
    return standIn;
}

} // namespace winapi::messages

using namespace winapi::messages;

// The kernel thread id, which differs between threads of one process and is the key of the queue
// map.
DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(syscall(SYS_gettid));
}

// The same name in any case always gives the same number. New names are numbered consecutively
// from RegisteredMessageBase in order of first registration, so the third distinct name gets base
// + 2. 0 is returned for a null or empty name or past 0xFFFF.
UINT RegisterWindowMessageA(LPCSTR name) {
    if (!name || !*name)
        return 0;
    Registered& r = Registry();
    std::lock_guard guard(r.lock);
    const std::string key = Lower(name);
    if (auto it = r.byName.find(key); it != r.byName.end())
        return it->second;
    const UINT number = RegisteredMessageBase + UINT(r.byName.size());
    if (number > 0xFFFF)
        return 0;
    r.byName.emplace(key, number);
    r.names.emplace(number, name);
    return number;
}

// Local top-level windows get the broadcast first; the result reflects only the bus.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == HWND_BROADCAST) {
        BroadcastHere(message, wParam, lParam, static_cast<DWORD>(getpid()));
        return winapi::bus::Broadcast(message, wParam, lParam) ? TRUE : FALSE;
    }
    return PostToWindow(window, message, wParam, lParam, static_cast<DWORD>(getpid())) ? TRUE : FALSE;
}

// The message has no window. The queue is created if the thread has none, so TRUE is returned even
// for an id no thread uses.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Queue> q = QueueOf(threadId);
    std::lock_guard guard(q->lock);
    q->posted.push_back(
        Item{MSG{nullptr, message, wParam, lParam, 0, {0, 0}}, static_cast<DWORD>(getpid()), {}});
    q->wake.notify_all();
    return TRUE;
}

// A flag rather than a queued item, so it is reported after every posted message; a second call
// replaces the exit code.
void PostQuitMessage(int exitCode) {
    std::shared_ptr<Queue> q = QueueOf(GetCurrentThreadId());
    std::lock_guard guard(q->lock);
    q->quit = true;
    q->quitCode = exitCode;
    q->wake.notify_all();
}

// The window and range filters are ignored. Blocks until something arrives; FALSE only for
// WM_QUIT.
BOOL GetMessageA(MSG* message, HWND, UINT, UINT) {
    if (!message)
        return FALSE;
    bool quit = false;
    Take(message, true, true, quit);
    return quit ? FALSE : TRUE;
}

// WM_QUIT is also returned as TRUE here.
BOOL PeekMessageA(MSG* message, HWND, UINT, UINT, UINT remove) {
    if (!message)
        return FALSE;
    bool quit = false;
    return Take(message, false, (remove & PM_REMOVE) != 0, quit) ? TRUE : FALSE;
}

// A message equal in window, number and parameters to the last one taken keeps that sender; any
// other, such as one built by the caller, gets this process as sender. Thread messages without a
// window return 0.
LRESULT DispatchMessageA(const MSG* message) {
    if (!message || !message->hwnd)
        return 0;
    std::shared_ptr<const winapi::WindowProcedure> procedure;
    {
        auto& m = winapi::window::GetModel();
        std::lock_guard guard(m.lock);
        HWND__* w = winapi::window::Find(message->hwnd);
        if (!w)
            return 0;
        procedure = w->procedure;
    }
    if (!procedure || !*procedure)
        return 0;
    const bool taken = t_lastTaken.hwnd == message->hwnd && t_lastTaken.message == message->message &&
                       t_lastTaken.wParam == message->wParam && t_lastTaken.lParam == message->lParam;
    const DWORD sender = taken ? t_lastTakenSender : static_cast<DWORD>(getpid());
    return CallProcedure(*procedure, sender, message->hwnd, message->message, message->wParam,
                         message->lParam);
}

// Timer procedures are refused with 0. The timer is kept in the queue of the window's thread, not
// the caller's, with at least 10 ms, so 0 or 5 become 10. Setting an existing window and id pair
// restarts its due time.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT interval, void* timerProcedure) {
    if (timerProcedure)
        return 0;
    DWORD thread = 0;
    {
        auto& m = winapi::window::GetModel();
        std::lock_guard guard(m.lock);
        HWND__* w = winapi::window::Find(window);
        if (!w || w->remoteProcess != 0)
            return 0;
        thread = w->thread;
    }
    interval = std::max<UINT>(interval, 10);
    std::shared_ptr<Queue> q = QueueOf(thread);
    std::lock_guard guard(q->lock);
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    const Timer timer{window, id, interval, Clock::now() + std::chrono::milliseconds(interval)};
    if (it == q->timers.end())
        q->timers.push_back(timer);
    else
        *it = timer;
    q->wake.notify_all();
    return id;
}

// Timers and posted messages of the given windows leave every queue. Sent items remain, so their
// senders are answered with 0 by RunSent, and thread messages without a window are kept.
void winapi::messages::ForgetWindows(const std::vector<HWND>& windows) {
    if (windows.empty())
        return;
    const auto gone = [&](HWND window) {
        return std::find(windows.begin(), windows.end(), window) != windows.end();
    };
    for (auto& q : EveryQueue()) {
        std::lock_guard guard(q->lock);
        std::erase_if(q->timers, [&](const Timer& t) { return gone(t.window); });
        std::erase_if(q->posted,
                      [&](const Item& item) { return item.message.hwnd && gone(item.message.hwnd); });
    }
}

// Every queue is searched, since the window's thread is not looked up; the first match is removed.
BOOL KillTimer(HWND window, UINT_PTR id) {
    for (auto& q : EveryQueue()) {
        std::lock_guard guard(q->lock);
        auto it = std::find_if(q->timers.begin(), q->timers.end(),
                               [&](const Timer& t) { return t.window == window && t.id == id; });
        if (it != q->timers.end()) {
            q->timers.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
    if (!windowName)
        return nullptr;
    const std::string caption = windowName;
    const std::string klass = className ? className : "";
    if (auto here = FindHere(className ? &klass : nullptr, caption))
        return *here;
    auto found = winapi::bus::Find(klass, caption);
    if (!found)
        return nullptr;
    return RemoteStandIn(found->first, found->second, caption);
}

// Only MSGFLT_ADD and MSGFLT_REMOVE are accepted; the set is read back through GetAllowedMessages.
BOOL ChangeWindowMessageFilter(UINT message, DWORD action) {
    if (action != MSGFLT_ADD && action != MSGFLT_REMOVE)
        return FALSE;
    Registered& r = Registry();
    std::lock_guard guard(r.lock);
    if (action == MSGFLT_ADD)
        r.allowed.insert(message);
    else
        r.allowed.erase(message);
    return TRUE;
}

namespace winapi {

// A fresh shared_ptr replaces the procedure, so a call already holding the old one finishes with
// it. BusEndpoint runs outside the model lock, for top-level windows that are not dialogs and have
// a non-empty procedure.
bool SetWindowProcedure(HWND window, WindowProcedure procedure) {
    bool topLevel = false;
    {
        auto& m = window::GetModel();
        std::lock_guard guard(m.lock);
        HWND__* w = window::Find(window);
        if (!w || w->remoteProcess != 0)
            return false;
        w->procedure = std::make_shared<const WindowProcedure>(std::move(procedure));
        // Dialogs live for one run of their thread and are reached by handle; they stay off the bus.
        topLevel = !(w->record.style & WS_CHILD) && *w->procedure && !w->dialog;
    }
    if (topLevel)
        BusEndpoint();
    return true;
}

DWORD CurrentMessageSender() {
    return t_dispatchSender;
}

std::vector<UINT> GetAllowedMessages() {
    Registered& r = Registry();
    std::lock_guard guard(r.lock);
    return {r.allowed.begin(), r.allowed.end()};
}

std::string RegisteredMessageName(UINT message) {
    Registered& r = Registry();
    std::lock_guard guard(r.lock);
    auto it = r.names.find(message);
    return it == r.names.end() ? std::string() : it->second;
}

} // namespace winapi

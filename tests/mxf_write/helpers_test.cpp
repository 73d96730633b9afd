// CVelMutex, CVelThread and CVelPopupMenu.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "CVelMutex.h"
#include "CVelPopupMenu.h"
#include "CVelThread.h"
#include "winapi/window.h"

namespace {

// Polls until the condition holds; a generous bound keeps a broken helper from hanging the run.
template <typename Condition> bool Eventually(Condition condition) {
    // Up to 10000 checks one millisecond apart, about ten seconds or more, then one last check
    // after the final sleep.
    for (int i = 0; i < 10000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// Both Waits by the owner succeed and need two Releases before another thread can take it; a third
// Release fails because this thread no longer owns it.
TEST(CVelMutex, IsRecursiveAndExcludesOtherThreads) {
    CVelMutex mutex;
    ASSERT_TRUE(mutex.Wait());
    ASSERT_TRUE(mutex.Wait(0));
    // Tries a zero-timeout Wait on a fresh thread and blocks for the answer; a successful try
    // releases again, so the mutex is never left owned by a thread that has ended.
    auto other = [&] {
        return std::async(std::launch::async,
                          [&] {
                              const bool got = mutex.Wait(0);
                              if (got)
                                  mutex.Release();
                              return got;
                          })
            .get();
    };
    EXPECT_FALSE(other());
    EXPECT_TRUE(mutex.Release());
    EXPECT_FALSE(other()); // still owned once
    EXPECT_TRUE(mutex.Release());
    EXPECT_TRUE(other());
    EXPECT_FALSE(mutex.Release()); // not the owner any more
}

TEST(CVelMutex, TimedWaitOnAHeldMutexTimesOut) {
    CVelMutex mutex(false, true); // owned by this thread from the start
    const bool got = std::async(std::launch::async, [&] { return mutex.Wait(20); }).get();
    EXPECT_FALSE(got);
    EXPECT_TRUE(mutex.Release());
}

TEST(CVelMutex, AbandonedByADeadThreadIsTakenOverAndReported) {
    CVelMutex mutex;
    // The thread ends still owning the mutex: the next Wait succeeds and WasAbandoned reports it,
    // and a later ordinary Wait clears that report.
    std::thread([&] { ASSERT_TRUE(mutex.Wait()); }).join(); // ends owning it
    EXPECT_TRUE(mutex.Wait(1000));
    EXPECT_TRUE(mutex.WasAbandoned());
    EXPECT_TRUE(mutex.Release());
    EXPECT_TRUE(mutex.Wait(0));
    EXPECT_FALSE(mutex.WasAbandoned());
    mutex.Release();
}

TEST(CVelMutex, WaitNowOwnsAtOnce) {
    // With the first constructor flag set, another thread's zero-timeout Wait fails at once, as it
    // does with the second flag set.
    CVelMutex mutex(true, false);
    EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.Wait(0); }).get());
}

// Filled in by Callback with the thread, scheduling policy and nice value it ran with, the value
// it got and a call count; with block set, Callback waits on released until the test sets release.
struct Calls {
    std::atomic<int> count{0};
    std::atomic<int> value{0};
    std::thread::id thread;
    int policy = -1;
    int nice = 0;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool block = false;
};

void Callback(void* data, int value) {
    auto* calls = static_cast<Calls*>(data);
    calls->thread = std::this_thread::get_id();
    calls->policy = sched_getscheduler(0);
    calls->nice = getpriority(PRIO_PROCESS, id_t(gettid()));
    if (calls->block)
        calls->released.wait();
    // count goes up last, so a test that polls it for 1 sees the call finished.
    calls->value = value;
    ++calls->count;
}

// RunHere calls the callback on the calling thread before Start returns; Start then answers false,
// no thread runs and Resume has nothing to resume.
TEST(CVelThread, RunHereRunsBeforeReturningWithoutAThread) {
    Calls calls;
    CVelThread thread;
    EXPECT_FALSE(thread.Start(Callback, &calls, 42, CVelThread::RunHere));
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.value, 42);
    EXPECT_EQ(calls.thread, std::this_thread::get_id());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.Resume());
}

TEST(CVelThread, RunsTheCallbackOnALowPriorityThread) {
    Calls calls;
    calls.block = true;
    CVelThread thread;
    ASSERT_TRUE(thread.Start(Callback, &calls, 7, 0));
    EXPECT_TRUE(thread.IsRunning());
    calls.release.set_value();
    ASSERT_TRUE(Eventually([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.value, 7);
    EXPECT_NE(calls.thread, std::this_thread::get_id());
    // Either SCHED_IDLE or nice 19 counts as low priority.
    EXPECT_TRUE(calls.policy == SCHED_IDLE || calls.nice == 19) << calls.policy << " " << calls.nice;
    EXPECT_TRUE(thread.Resume());
}

// The CVelThread is destroyed while its callback is blocked, and the callback still finishes
// afterwards; calls outlives both.
TEST(CVelThread, MayGoAwayWhileItsCallbackRuns) {
    Calls calls;
    calls.block = true;
    {
        CVelThread thread;
        ASSERT_TRUE(thread.Start(Callback, &calls, 1, 0));
    }
    calls.release.set_value();
    EXPECT_TRUE(Eventually([&] { return calls.count == 1; }));
}

// BaseThreadFunction answers 0 for a null record, and for a record with only running set it
// answers 0 and clears running.
TEST(CVelThread, ThreadProcedureWithoutRecordDoesNothing) {
    EXPECT_EQ(CVelThread::BaseThreadFunction(nullptr), 0u);
    CVelThread::Record record;
    record.running = true;
    EXPECT_EQ(CVelThread::BaseThreadFunction(&record), 0u);
    EXPECT_FALSE(record.running);
}

class PopupMenu : public ::testing::Test {
protected:
    // Removes the sink so no lambda holding a finished test's locals stays installed.
    void TearDown() override { winapi::SetMenuTrackSink({}); }
};

TEST_F(PopupMenu, ItemsCarryTheirStates) {
    CVelPopupMenu menu;
    EXPECT_TRUE(menu.AppendItem(10, "Settings..."));
    // Proxies starts greyed, and EnableItem(11, true) enables it again; Settings is disabled the
    // same way.
    EXPECT_TRUE(menu.AppendItem(11, "Proxies", false));
    EXPECT_TRUE(menu.AppendSeparator());
    EXPECT_TRUE(menu.AppendItem(12, "Exit"));
    menu.CheckItem(12, true);
    menu.EnableItem(11, true);
    menu.EnableItem(10, false);
    const auto items = winapi::GetMenuItems(menu.GetHandle());
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 4u);
    EXPECT_EQ((*items)[0].text, "Settings...");
    EXPECT_FALSE((*items)[0].enabled);
    EXPECT_TRUE((*items)[1].enabled);
    EXPECT_TRUE((*items)[2].separator);
    EXPECT_TRUE((*items)[3].checked);
    menu.CheckItem(12, false);
    EXPECT_FALSE((*winapi::GetMenuItems(menu.GetHandle()))[3].checked);
}

TEST_F(PopupMenu, DestructorDestroysTheMenu) {
    HMENU handle;
    {
        CVelPopupMenu menu;
        handle = menu.GetHandle();
        ASSERT_TRUE(winapi::GetMenuItems(handle));
    }
    EXPECT_FALSE(winapi::GetMenuItems(handle));
}

TEST_F(PopupMenu, TrackingReturnsThePickOrNotifies) {
    CVelPopupMenu menu;
    menu.AppendItem(10, "Settings...");
    menu.AppendItem(11, "Greyed", false);
    winapi::MenuTrackRequest seen;
    UINT_PTR pick = 10;
    winapi::SetMenuTrackSink([&](const winapi::MenuTrackRequest& r) {
        seen = r;
        return pick;
    });
    // First flag true, second false: the pick comes back as the result, with TPM_RETURNCMD and
    // TPM_NONOTIFY, and a null window leaves the point as given.
    EXPECT_EQ(menu.TrackAt(nullptr, 5, 6, true, false), 10);
    EXPECT_EQ(seen.flags, TPM_RETURNCMD | TPM_NONOTIFY);
    EXPECT_EQ(seen.x, 5);
    EXPECT_EQ(seen.y, 6);
    EXPECT_EQ(menu.TrackAt(nullptr, 5, 6, false, true), 1); // TRUE: the pick goes as WM_COMMAND
    EXPECT_EQ(seen.flags, TPM_LEFTBUTTON);
    pick = 11; // greyed: nothing picked
    EXPECT_EQ(menu.TrackAt(nullptr, 0, 0, false, false), 0);
    pick = 99; // no such item
    EXPECT_EQ(menu.TrackAt(nullptr, 0, 0, false, false), 0);
}

TEST_F(PopupMenu, ClientPointsAndTheCursorBecomeScreenPoints) {
    HWND window = CreateWindowExA(0, "QuenlithTray", "tray", WS_POPUP, 100, 50, 300, 200, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_TRUE(window);
    CVelPopupMenu menu;
    menu.AppendItem(1, "One");
    winapi::MenuTrackRequest seen;
    winapi::SetMenuTrackSink([&](const winapi::MenuTrackRequest& r) {
        seen = r;
        return UINT_PTR(0);
    });
    // With the first flag set, client point 10,20 of the window at 100,50 becomes screen point
    // 110,70; with it clear, the point goes on unchanged.
    menu.TrackAt(window, 10, 20, true, false);
    EXPECT_EQ(seen.x, 110);
    EXPECT_EQ(seen.y, 70);
    EXPECT_EQ(seen.window, window);
    menu.TrackAt(window, 10, 20, false, false);
    EXPECT_EQ(seen.x, 10);
    SetCursorPos(640, 480);
    // TrackAtCursor passes the cursor's screen position, 640,480, with no client offset.
    menu.TrackAtCursor(window, false);
    EXPECT_EQ(seen.x, 640);
    EXPECT_EQ(seen.y, 480);
    DestroyWindow(window);
}

} // namespace

// Window messages: procedures, queues, timers, registered messages, the bus between processes and
// named mutexes. Two-process cases run this binary again in a role.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/messages.h"
#include "winapi/sync.h"

namespace {

using namespace std::chrono_literals;

// One runtime folder for this process and its children, set before the bus is first used.
const std::string& Runtime() {
    static testtools::TempFolder* folder = [] {
        auto* f = new testtools::TempFolder;
        std::filesystem::permissions(f->Path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        setenv("QUENLITH_RUNTIME", (f->Path() / "run").c_str(), 1);
        return f;
    }();
    static const std::string path = (folder->Path() / "run").string();
    return path;
}

// The runtime folder is set before any test of the program runs: the bus keeps the first folder it
// uses, and in a shuffled run another test may use it before these do.
class RuntimeEnvironment : public ::testing::Environment {
    void SetUp() override { Runtime(); }
};
::testing::Environment* const runtimeEnvironment =
    ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

struct Received {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD sender = 0;
};

// Pumps the calling thread's queue until the predicate holds or the time runs out.
template <class Done> bool PumpUntil(Done done, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

HWND MakeWindow(const char* caption, std::vector<Received>& log) {
    HWND window =
        CreateWindowExA(0, "TestWindow", caption, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    winapi::SetWindowProcedure(window, [&log](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        log.push_back({message, wParam, lParam, winapi::CurrentMessageSender()});
        return LRESULT(wParam + 1);
    });
    return window;
}

TEST(RegisteredMessages, OneNumberPerNameWithoutRegardToCase) {
    const UINT a = RegisterWindowMessageA("Quenlith Test A");
    EXPECT_GE(a, RegisteredMessageBase);
    EXPECT_EQ(RegisterWindowMessageA("QUENLITH TEST a"), a);
    EXPECT_NE(RegisterWindowMessageA("Quenlith Test B"), a);
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
    EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
    EXPECT_EQ(winapi::RegisteredMessageName(a), "Quenlith Test A");
}

TEST(MessageQueue, PostedMessagesTimersAndQuit) {
    Runtime();
    std::vector<Received> log;
    HWND window = MakeWindow("queue test", log);
    ASSERT_TRUE(PostMessageA(window, WM_APP + 1, 7, 8));
    ASSERT_EQ(SetTimer(window, 100, 30, nullptr), 100u);
    const auto start = std::chrono::steady_clock::now();
    int ticks = 0;
    ASSERT_TRUE(PumpUntil([&] {
        ticks = int(
            std::count_if(log.begin(), log.end(), [](const Received& r) { return r.message == WM_TIMER; }));
        return ticks >= 2;
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].message, WM_APP + 1u);
    EXPECT_EQ(log[0].wParam, 7u);
    EXPECT_EQ(log[0].sender, DWORD(getpid()));
    EXPECT_TRUE(KillTimer(window, 100));
    EXPECT_FALSE(KillTimer(window, 100));
    log.clear();
    PumpUntil([] { return false; }, 100ms);
    EXPECT_TRUE(log.empty()) << "a killed timer still ticks";

    PostMessageA(window, WM_APP + 2, 0, 0);
    PostQuitMessage(3);
    MSG msg;
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_APP + 2u) << "a quit comes after the messages posted before it";
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    DestroyWindow(window);
    EXPECT_FALSE(PostMessageA(window, WM_APP, 0, 0));
}

TEST(MessageQueue, SendFromAnotherThreadRunsOnTheWindowsThread) {
    std::vector<Received> log;
    HWND window = MakeWindow("send test", log);
    DWORD ranOn = 0;
    winapi::SetWindowProcedure(window, [&](HWND, UINT, WPARAM wParam, LPARAM) -> LRESULT {
        ranOn = GetCurrentThreadId();
        return LRESULT(wParam * 2);
    });
    LRESULT answer = 0;
    std::thread sender([&] { answer = SendMessageA(window, WM_APP, 21, 0); });
    ASSERT_TRUE(PumpUntil([&] { return ranOn != 0; }));
    sender.join();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(ranOn, GetCurrentThreadId());
    // On its own thread a send is a call; a broadcast send calls every top-level window here.
    EXPECT_EQ(SendMessageA(window, WM_APP, 5, 0), 10);
    ranOn = 0;
    EXPECT_EQ(SendMessageA(HWND_BROADCAST, WM_APP, 5, 0), 0);
    EXPECT_EQ(ranOn, GetCurrentThreadId());
    DestroyWindow(window);
}

// A process with a window "Bus Child" that reports what reaches it on standard output and ends on
// WM_CLOSE.
winapi_test::ChildRole busChild("bus-child", [] {
    const UINT ping = RegisterWindowMessageA("Quenlith Test Ping");
    HWND window =
        CreateWindowExA(0, "Child", "Bus Child", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    bool done = false;
    winapi::SetWindowProcedure(window, [&](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == ping)
            std::printf("ping %lu %ld\n", static_cast<unsigned long>(wParam), static_cast<long>(lParam));
        if (message == WM_CLOSE)
            done = true;
        std::fflush(stdout);
        return 0;
    });
    std::printf("ready\n");
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done && std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        std::this_thread::sleep_for(2ms);
    }
    return done ? 0 : 1;
});

std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

TEST(MessageBus, BroadcastAndFindWindowReachAnotherProcess) {
    Runtime();
    auto child = winapi_test::StartChild("bus-child", {{"QUENLITH_RUNTIME", Runtime()}});
    ASSERT_EQ(ReadLine(child.output), "ready");
    const UINT ping = RegisterWindowMessageA("Quenlith Test Ping");
    // An unregistered name means nothing to the child; it is not delivered there.
    RegisterWindowMessageA("Quenlith Test Unknown To The Child");
    EXPECT_TRUE(
        PostMessageA(HWND_BROADCAST, RegisterWindowMessageA("Quenlith Test Unknown To The Child"), 1, 1));
    EXPECT_TRUE(PostMessageA(HWND_BROADCAST, ping, 0x44332211, 0x7F));
    EXPECT_EQ(ReadLine(child.output), "ping 1144201745 127");
    HWND found = FindWindowA(nullptr, "Bus Child");
    ASSERT_NE(found, nullptr);
    // A process without the window says so: a search that finds nothing ends on that answer, not on
    // the bound of its wait.
    const uint64_t unanswered = winapi::GetBusDrops().unansweredFinds;
    EXPECT_EQ(FindWindowA("Another Class", "Bus Child"), nullptr);
    EXPECT_EQ(FindWindowA(nullptr, "No Such Caption"), nullptr);
    EXPECT_EQ(winapi::GetBusDrops().unansweredFinds, unanswered);
    EXPECT_TRUE(PostMessageA(found, ping, 5, 6));
    EXPECT_EQ(ReadLine(child.output), "ping 5 6");
    // A broadcast send reaches the other process as a post.
    EXPECT_EQ(SendMessageA(HWND_BROADCAST, ping, 9, 10), 0);
    EXPECT_EQ(ReadLine(child.output), "ping 9 10");
    EXPECT_TRUE(PostMessageA(found, WM_CLOSE, 0, 0));
    EXPECT_EQ(winapi_test::WaitChild(child).first, 0);
    // The ended child's socket is gone, or goes with the next broadcast.
    PostMessageA(HWND_BROADCAST, ping, 0, 0);
    EXPECT_FALSE(std::filesystem::exists(Runtime() + "/bus/" + std::to_string(child.pid)));
}

int SendRaw(const std::string& path, const void* data, size_t size) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const ssize_t sent = sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    close(fd);
    return int(sent);
}

// A well-formed post of WM_APP + 9 with wParam 1 to every top-level window.
std::vector<uint8_t> BroadcastPacket(uint8_t wParam) {
    std::vector<uint8_t> p(40, 0);
    std::memcpy(p.data(), "QNB1", 4);
    p[4] = 1;
    p[8] = 0xFF;
    p[9] = 0xFF;
    const UINT message = WM_APP + 9;
    p[16] = uint8_t(message);
    p[17] = uint8_t(message >> 8);
    p[24] = wParam;
    return p;
}

TEST(MessageBus, MalformedDatagramsAreDropped) {
    Runtime();
    std::vector<Received> log;
    HWND window = MakeWindow("malformed test", log);
    const std::string endpoint = winapi::BusEndpoint();
    ASSERT_FALSE(endpoint.empty());
    const uint64_t before = winapi::GetBusDrops().malformed;
    std::vector<uint8_t> good = BroadcastPacket(1);
    std::vector<uint8_t> longer = good;
    longer.push_back(0); // a byte beyond what the lengths announce
    std::vector<uint8_t> oversize(winapi::BusPacketBytes + 100, 0);
    std::memcpy(oversize.data(), good.data(), good.size());
    std::vector<uint8_t> registeredWithoutName = good;
    registeredWithoutName[17] = 0xC0;
    std::vector<uint8_t> badKind = good;
    badKind[4] = 9;
    for (const auto* bad : {&longer, &oversize, &registeredWithoutName, &badKind})
        ASSERT_GT(SendRaw(endpoint, bad->data(), bad->size()), 0);
    ASSERT_TRUE(PumpUntil([&] { return winapi::GetBusDrops().malformed >= before + 4; }));
    ASSERT_GT(SendRaw(endpoint, good.data(), good.size()), 0);
    ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }));
    ASSERT_EQ(log.size(), 1u) << "a malformed datagram was delivered";
    EXPECT_EQ(log[0].message, WM_APP + 9u);
    DestroyWindow(window);
}

TEST(MessageBus, AnotherUsersProcessIsNotHeard) {
    Runtime();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to run as root to send as another user";
    std::vector<Received> log;
    HWND window = MakeWindow("other user test", log);
    const std::string endpoint = winapi::BusEndpoint();
    ASSERT_FALSE(endpoint.empty());
    // Open the way to the socket, which the folders' modes otherwise keep another user from; every
    // mode goes back as it was however the test ends.
    std::vector<std::pair<std::string, mode_t>> opened;
    const testtools::AtExit restore([&] {
        for (auto at = opened.rbegin(); at != opened.rend(); ++at)
            chmod(at->first.c_str(), at->second);
    });
    const auto open = [&](const std::string& path, mode_t mode) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) != mode) {
            opened.emplace_back(path, st.st_mode & 07777);
            chmod(path.c_str(), mode);
        }
    };
    for (const std::string& path : {Runtime(), Runtime() + "/bus"})
        open(path, 0711);
    open(endpoint, 0666);
    for (auto p = std::filesystem::path(Runtime()).parent_path(); p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        if (stat(p.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH))
            open(p.string(), (st.st_mode & 07777) | S_IXOTH);
    }
    const uint64_t before = winapi::GetBusDrops().otherUser;
    const std::vector<uint8_t> packet = BroadcastPacket(2);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        _exit(SendRaw(endpoint, packet.data(), packet.size()) == int(packet.size()) ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's process could not send";
    ASSERT_TRUE(PumpUntil([&] { return winapi::GetBusDrops().otherUser > before; }));
    PumpUntil([] { return false; }, 50ms);
    EXPECT_TRUE(log.empty()) << "a message from another user was delivered";
    // The same datagram from this user is heard.
    ASSERT_GT(SendRaw(endpoint, packet.data(), packet.size()), 0);
    ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }));
    EXPECT_EQ(log[0].wParam, 2u);
    DestroyWindow(window);
}

// A socket left by a process that ended without removing it (killed) goes with the next broadcast.
TEST(MessageBus, SocketsOfEndedProcessesAreRemoved) {
    Runtime();
    ASSERT_FALSE(winapi::BusEndpoint().empty());
    const std::string stale = Runtime() + "/bus/999999999";
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd); // the file stays, with nobody reading it
    ASSERT_TRUE(std::filesystem::exists(stale));
    EXPECT_TRUE(PostMessageA(HWND_BROADCAST, RegisterWindowMessageA("Quenlith Test Stale"), 0, 0));
    EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST(MessageFilter, AllowedMessagesAreRecorded) {
    const UINT m = RegisterWindowMessageA("Quenlith Test Filter");
    EXPECT_TRUE(ChangeWindowMessageFilter(m, MSGFLT_ADD));
    auto allowed = winapi::GetAllowedMessages();
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), m), allowed.end());
    EXPECT_TRUE(ChangeWindowMessageFilter(m, MSGFLT_REMOVE));
    allowed = winapi::GetAllowedMessages();
    EXPECT_EQ(std::find(allowed.begin(), allowed.end(), m), allowed.end());
    EXPECT_FALSE(ChangeWindowMessageFilter(m, 7));
}

winapi_test::ChildRole mutexHolder("mutex-holder", [] {
    HANDLE h = CreateMutexA(nullptr, FALSE, std::getenv("MUTEX_NAME"));
    std::printf("%s\n", h == nullptr                             ? "failed"
                        : GetLastError() == ERROR_ALREADY_EXISTS ? "existed"
                                                                 : "created");
    std::fflush(stdout);
    std::this_thread::sleep_for(30s); // until the test ends it
    return 0;
});

TEST(NamedMutex, ExistsWhileAnyProcessHoldsIt) {
    Runtime();
    const char* name = "Quenlith Test\\Mutex";
    HANDLE first = CreateMutexA(nullptr, FALSE, name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    HANDLE second = CreateMutexA(nullptr, FALSE, name);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_FALSE(CloseHandle(second));

    // A holder that is killed leaves the name free.
    auto child =
        winapi_test::StartChild("mutex-holder", {{"QUENLITH_RUNTIME", Runtime()}, {"MUTEX_NAME", name}});
    ASSERT_EQ(ReadLine(child.output), "created");
    HANDLE third = CreateMutexA(nullptr, FALSE, name);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(third);
    kill(child.pid, SIGKILL);
    winapi_test::WaitChild(child);
    HANDLE fourth = CreateMutexA(nullptr, FALSE, name);
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(fourth);
    // Names differing only in other characters are other mutexes.
    HANDLE a = CreateMutexA(nullptr, FALSE, "Quenlith Test/Mutex");
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(a);
}

} // namespace

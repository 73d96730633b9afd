// The per-user message bus: one datagram socket per process in the runtime folder's "bus" folder,
// named by the process id. A datagram is one message:
//   0  "QNB1"
//   4  kind (1 post, 2 find a window, 3 a window found, 4 no such window), three zero bytes
//   8  target: the window handle, 0xFFFF for a broadcast, the query number for kinds 2 to 4
//   16 message number (below RegisteredMessageBase; a registered message travels by its name)
//   20 name length, 22 text length (16 bits each)
//   24 wParam, 32 lParam (64 bits each)
//   40 name bytes, then text bytes; nothing after them
// all numbers little-endian. A find carries the class as name and the caption as text; its answer
// carries the handle in wParam. Every process asked answers, found or not, so that the asker stops
// waiting as soon as the last process it reached has spoken.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "bus_internal.h"
#include "winapi/byteorder.h"
#include "winapi/file.h"

namespace winapi::bus {
namespace {

constexpr uint8_t KindPost = 1;
constexpr uint8_t KindFind = 2;
constexpr uint8_t KindFound = 3;
constexpr uint8_t KindNone = 4;
constexpr size_t HeaderBytes = 40;
constexpr uint64_t BroadcastTarget = 0xFFFF;
// Only for a process that was reached but does not answer (stopped, or busy past reason).
constexpr auto FindWait = std::chrono::milliseconds(300);

struct Packet {
    uint8_t kind = 0;
    uint64_t target = 0;
    uint32_t message = 0;
    uint64_t wParam = 0;
    uint64_t lParam = 0;
    std::string name;
    std::string text;
};

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
uint64_t Get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Empty when the packet does not fit one datagram.
std::vector<uint8_t> Encode(const Packet& p) {
    const size_t size = HeaderBytes + p.name.size() + p.text.size();
    if (size > BusPacketBytes)
        return {};
    std::vector<uint8_t> out(size, 0);
    std::memcpy(out.data(), "QNB1", 4);
    out[4] = p.kind;
    Put64(&out[8], p.target);
    Put32(&out[16], p.message);
    Put16(&out[20], uint16_t(p.name.size()));
    Put16(&out[22], uint16_t(p.text.size()));
    Put64(&out[24], p.wParam);
    Put64(&out[32], p.lParam);
    std::memcpy(&out[HeaderBytes], p.name.data(), p.name.size());
    std::memcpy(&out[HeaderBytes + p.name.size()], p.text.data(), p.text.size());
    return out;
}

bool Decode(const uint8_t* data, size_t size, Packet& p) {
    if (size < HeaderBytes || size > BusPacketBytes || std::memcmp(data, "QNB1", 4) != 0)
        return false;
    if (data[5] != 0 || data[6] != 0 || data[7] != 0)
        return false;
    p.kind = data[4];
    if (p.kind != KindPost && p.kind != KindFind && p.kind != KindFound && p.kind != KindNone)
        return false;
    const size_t nameLength = Get16(&data[20]);
    const size_t textLength = Get16(&data[22]);
    if (HeaderBytes + nameLength + textLength != size)
        return false;
    p.target = Get64(&data[8]);
    p.message = Get32(&data[16]);
    p.wParam = Get64(&data[24]);
    p.lParam = Get64(&data[32]);
    p.name.assign(reinterpret_cast<const char*>(&data[HeaderBytes]), nameLength);
    p.text.assign(reinterpret_cast<const char*>(&data[HeaderBytes + nameLength]), textLength);
    if (p.kind == KindPost && p.message >= RegisteredMessageBase && p.name.empty())
        return false;
    return true;
}

struct FindAnswer {
    DWORD process = 0;
    uint64_t handle = 0;
    bool answered = false;     // a process has the window
    size_t without = 0;        // processes that answered they have none
    size_t reached = SIZE_MAX; // processes asked, once all were sent to
};

struct Bus {
    std::mutex lock;
    std::condition_variable answers;
    int receiver = -1;
    int sender = -1;
    std::string folder;
    std::string endpoint;
    uint64_t nextQuery = 1;
    std::map<uint64_t, FindAnswer> queries;
    std::atomic<uint64_t> otherUser{0};
    std::atomic<uint64_t> malformed{0};
    std::atomic<uint64_t> unansweredFinds{0};
};

Bus& TheBus() {
    static Bus* bus = new Bus; // its receiver thread runs until the process ends
    return *bus;
}

// Why path is not a folder of this user's alone (made when missing): empty when it is. Another user
// who made it first (as a folder, a link, a file or a FIFO) could read or stop what goes through it.
std::string FolderProblem(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::strerror(errno);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (S_ISLNK(st.st_mode))
        return "it is a link";
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder";
    if (st.st_uid != geteuid())
        return "it belongs to another user";
    // A folder others may write to may hold what they put there before it was ours alone (a bus
    // endpoint or lock of theirs): it is not made private after the fact, it is not used.
    if ((st.st_mode & 0022) != 0) {
        char text[80];
        std::snprintf(text, sizeof text, "others may write to it: its mode is %04o",
                      unsigned(st.st_mode & 07777));
        return text;
    }
    if ((st.st_mode & 0077) != 0 && chmod(path.c_str(), 0700) != 0)
        return "others may use it and that cannot be changed";
    return {};
}

bool SafeFolder(const std::string& path) {
    return FolderProblem(path).empty();
}

std::string BusFolder() {
    const std::string runtime = RuntimeFolder();
    if (runtime.empty())
        return {};
    const std::string folder = JoinPath(runtime, "bus");
    return SafeFolder(folder) ? folder : std::string();
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool SendPacket(Bus& bus, DWORD process, const std::vector<uint8_t>& bytes, bool& stale) {
    stale = false;
    if (bytes.empty())
        return false;
    const std::string path = JoinPath(bus.folder, std::to_string(process));
    sockaddr_un address;
    if (!MakeAddress(path, address))
        return false;
    {
        std::lock_guard guard(bus.lock);
        if (bus.sender < 0)
            bus.sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    if (bus.sender < 0)
        return false;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const ssize_t sent = sendto(bus.sender, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                    reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        if (sent == ssize_t(bytes.size()))
            return true;
        if (sent < 0 && errno == ECONNREFUSED) {
            // Nobody reads this socket any more: its process has ended.
            stale = true;
            unlink(path.c_str());
            return false;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        return false;
    }
    return false;
}

// The processes with a socket in the bus folder, this one left out.
std::vector<DWORD> Peers(const Bus& bus) {
    std::vector<DWORD> peers;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(bus.folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.size() > 10 || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const unsigned long pid = std::strtoul(name.c_str(), nullptr, 10);
        if (pid == 0 || pid > 0xFFFFFFFFul || pid == static_cast<unsigned long>(getpid()))
            continue;
        peers.push_back(DWORD(pid));
    }
    return peers;
}

void Deliver(Bus& bus, const Packet& p, DWORD sender) {
    switch (p.kind) {
    case KindPost: {
        UINT message = p.message;
        if (!p.name.empty()) {
            message = messages::LookUpRegistered(p.name);
            if (message == 0)
                return; // no window here knows the message
        }
        if (p.target == BroadcastTarget)
            messages::BroadcastHere(message, WPARAM(p.wParam), LPARAM(p.lParam), sender);
        else
            messages::PostToWindow(reinterpret_cast<HWND>(uintptr_t(p.target)), message, WPARAM(p.wParam),
                                   LPARAM(p.lParam), sender);
        return;
    }
    case KindFind: {
        auto found = messages::FindHere(p.name.empty() ? nullptr : &p.name, p.text);
        Packet answer;
        answer.kind = found ? KindFound : KindNone;
        answer.target = p.target;
        answer.wParam = found ? uint64_t(reinterpret_cast<uintptr_t>(*found)) : 0;
        bool stale = false;
        SendPacket(bus, sender, Encode(answer), stale);
        return;
    }
    case KindFound: {
        std::lock_guard guard(bus.lock);
        auto it = bus.queries.find(p.target);
        if (it == bus.queries.end() || it->second.answered)
            return;
        it->second.process = sender;
        it->second.handle = p.wParam;
        it->second.answered = true;
        bus.answers.notify_all();
        return;
    }
    case KindNone: {
        std::lock_guard guard(bus.lock);
        auto it = bus.queries.find(p.target);
        if (it == bus.queries.end())
            return;
        ++it->second.without;
        bus.answers.notify_all();
        return;
    }
    default:
        return;
    }
}

void Receive(Bus* bus, int socketFd) {
    uint8_t data[BusPacketBytes + 1];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    for (;;) {
        iovec io{data, sizeof(data)};
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        const ssize_t got = recvmsg(socketFd, &header, MSG_CMSG_CLOEXEC);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        const ucred* credentials = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len == CMSG_LEN(sizeof(ucred)))
                credentials = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        if (!credentials || credentials->uid != geteuid()) {
            ++bus->otherUser;
            continue;
        }
        Packet p;
        if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || !Decode(data, size_t(got), p)) {
            ++bus->malformed;
            continue;
        }
        Deliver(*bus, p, DWORD(credentials->pid));
    }
}

void RemoveEndpoint() {
    Bus& bus = TheBus();
    if (!bus.endpoint.empty())
        unlink(bus.endpoint.c_str());
}

} // namespace

bool Post(DWORD process, uint64_t handle, UINT message, WPARAM wParam, LPARAM lParam) {
    Bus& bus = TheBus();
    if (bus.folder.empty() && BusFolder().empty())
        return false;
    {
        std::lock_guard guard(bus.lock);
        if (bus.folder.empty())
            bus.folder = BusFolder();
    }
    Packet p;
    p.kind = KindPost;
    p.target = handle;
    p.message = message;
    p.name = message >= RegisteredMessageBase ? RegisteredMessageName(message) : std::string();
    if (message >= RegisteredMessageBase && p.name.empty())
        return false;
    p.wParam = uint64_t(wParam);
    p.lParam = uint64_t(lParam);
    bool stale = false;
    return SendPacket(bus, process, Encode(p), stale);
}

bool Broadcast(UINT message, WPARAM wParam, LPARAM lParam) {
    Bus& bus = TheBus();
    {
        std::lock_guard guard(bus.lock);
        if (bus.folder.empty())
            bus.folder = BusFolder();
        if (bus.folder.empty())
            return false;
    }
    Packet p;
    p.kind = KindPost;
    p.target = BroadcastTarget;
    p.message = message;
    p.name = message >= RegisteredMessageBase ? RegisteredMessageName(message) : std::string();
    if (message >= RegisteredMessageBase && p.name.empty())
        return false;
    p.wParam = uint64_t(wParam);
    p.lParam = uint64_t(lParam);
    const std::vector<uint8_t> bytes = Encode(p);
    bool ok = true;
    for (DWORD peer : Peers(bus)) {
        bool stale = false;
        if (!SendPacket(bus, peer, bytes, stale) && !stale)
            ok = false;
    }
    return ok;
}

std::optional<std::pair<DWORD, uint64_t>> Find(const std::string& className, const std::string& caption) {
    if (BusEndpoint().empty())
        return std::nullopt;
    Bus& bus = TheBus();
    Packet p;
    p.kind = KindFind;
    p.name = className;
    p.text = caption;
    uint64_t query = 0;
    {
        std::lock_guard guard(bus.lock);
        query = bus.nextQuery++;
        bus.queries[query] = FindAnswer{};
    }
    p.target = query;
    const std::vector<uint8_t> bytes = Encode(p);
    size_t reached = 0;
    for (DWORD peer : Peers(bus)) {
        bool stale = false;
        if (SendPacket(bus, peer, bytes, stale))
            ++reached;
    }
    std::unique_lock lock(bus.lock);
    bus.queries[query].reached = reached;
    const bool spoken = bus.answers.wait_for(lock, FindWait, [&] {
        const FindAnswer& a = bus.queries[query];
        return a.answered || a.without >= a.reached;
    });
    if (!spoken)
        ++bus.unansweredFinds;
    const FindAnswer answer = bus.queries[query];
    bus.queries.erase(query);
    if (!answer.answered)
        return std::nullopt;
    return std::make_pair(answer.process, answer.handle);
}

} // namespace winapi::bus

namespace winapi {

std::string RuntimeFolderName() {
    std::string folder;
    if (const char* env = std::getenv("QUENLITH_RUNTIME"); env && *env) {
        folder = env;
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
        folder = std::string(xdg) + "/quenlith";
    } else {
        folder = "/tmp/quenlith-" + std::to_string(geteuid());
    }
    std::error_code error;
    if (const auto parent = std::filesystem::path(folder).parent_path(); !parent.empty())
        std::filesystem::create_directories(parent, error);
    return folder;
}

std::string RuntimeFolder() {
    const std::string folder = RuntimeFolderName();
    return bus::SafeFolder(folder) ? folder : std::string();
}

std::string RuntimeFolderProblem() {
    return bus::FolderProblem(RuntimeFolderName());
}

std::string BusEndpoint() {
    bus::Bus& b = bus::TheBus();
    std::lock_guard guard(b.lock);
    if (!b.endpoint.empty())
        return b.endpoint;
    if (b.folder.empty())
        b.folder = bus::BusFolder();
    if (b.folder.empty())
        return {};
    const std::string path = JoinPath(b.folder, std::to_string(getpid()));
    sockaddr_un address;
    if (!bus::MakeAddress(path, address))
        return {};
    UniqueFd socketFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socketFd)
        return {};
    const int on = 1;
    // The kernel then attaches every sender's credentials, which the receiver checks.
    if (setsockopt(socketFd.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0)
        return {};
    unlink(path.c_str()); // left by an ended process that had this id
    if (bind(socketFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return {};
    chmod(path.c_str(), 0600);
    // The receiver keeps it until the process ends.
    const int fd = socketFd.Release();
    b.receiver = fd;
    b.endpoint = path;
    std::thread(bus::Receive, &b, fd).detach();
    std::atexit(bus::RemoveEndpoint);
    return path;
}

BusDrops GetBusDrops() {
    bus::Bus& b = bus::TheBus();
    return BusDrops{b.otherUser.load(), b.malformed.load(), b.unansweredFinds.load()};
}

} // namespace winapi

// Window messages of the headless window model: window procedures, one message queue per thread
// with timers, registered messages, and a per-user message bus that carries posted messages between
// processes.
//
// A window created on a thread belongs to that thread; posted messages and timers wait in its queue
// until the thread's loop (GetMessage or PeekMessage, then DispatchMessage) hands them to the
// window's procedure. SendMessage calls the procedure at once on the window's own thread and waits
// for the window's thread otherwise.
//
// The bus: every process with a top-level window that has a procedure keeps one datagram socket in
// the user's runtime folder (QUENLITH_RUNTIME, else $XDG_RUNTIME_DIR/quenlith, else
// /tmp/quenlith-<uid>; the socket files lie in its "bus" folder, which only the user may enter).
// PostMessage to HWND_BROADCAST reaches the top-level windows of every such process; FindWindow asks
// the other processes for a caption. A receiver hears only processes of its own user (the kernel's
// sender credentials on every datagram), drops every datagram that is not exactly one well-formed
// message, and removes the sockets of processes that have ended. A registered message travels by its
// name, so every process maps it to its own number; a process that has not registered the name
// does not get the message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "winapi/gdi.h"
#include "winapi/types.h"
#include "winapi/window.h"

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_APP = 0x8000;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_ESCAPE = 0x1B;

// The first number RegisterWindowMessage hands out.
constexpr UINT RegisteredMessageBase = 0xC000;

#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF)))

constexpr DWORD MSGFLT_ADD = 1;
constexpr DWORD MSGFLT_REMOVE = 2;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

// A number in 0xC000-0xFFFF, the same for the same name (without regard to case) in this process;
// 0 for a missing or empty name or when the numbers run out.
UINT RegisterWindowMessageA(LPCSTR name);

// Queues the message for the window's thread (a window of another process: through the bus).
// HWND_BROADCAST reaches every top-level window with a procedure, here and in the user's other
// processes. FALSE for a dead window or a bus that cannot send.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// SendMessage (winapi/window.h) to HWND_BROADCAST sends to each top-level window of this process
// in turn and posts to those of the user's other processes; it answers 0.

// Waits for the next message of the calling thread's queue (sent messages are dispatched while it
// waits); FALSE for WM_QUIT. The window and range filters are not supported: pass null and 0, 0.
BOOL GetMessageA(MSG* message, HWND window, UINT first, UINT last);
// As GetMessage without waiting; FALSE when nothing is waiting.
BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT remove);
LRESULT DispatchMessageA(const MSG* message);
// The calling thread's id as the queue functions know it.
DWORD GetCurrentThreadId();

// WM_TIMER to the window every interval milliseconds (at least 10); a timer of the same window and
// id is replaced. Answers the id (0 for a dead window or a timer procedure, which is not supported).
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT interval, void* timerProcedure);
BOOL KillTimer(HWND window, UINT_PTR id);

// A top-level window of this process or of the user's other processes whose caption (and class,
// when given) matches exactly. A window of another process is answered as a stand-in handle that
// PostMessage and SendMessage (delivered as a post, answering 0) forward to it.
HWND FindWindowA(LPCSTR className, LPCSTR windowName);

// Lets a message through the message filter. Recorded only: the bus has no integrity levels.
BOOL ChangeWindowMessageFilter(UINT message, DWORD action);

namespace winapi {
using WindowProcedure = std::function<LRESULT(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;
// Gives the window a procedure (empty: none). A top-level window with a procedure joins the bus.
bool SetWindowProcedure(HWND window, WindowProcedure procedure);

// The process that posted the message being dispatched on this thread (this process for its own),
// 0 outside a dispatch.
DWORD CurrentMessageSender();

// The messages ChangeWindowMessageFilter has let through.
std::vector<UINT> GetAllowedMessages();
// The name a message was registered under ("" for none).
std::string RegisteredMessageName(UINT message);

// The folder of the user's runtime files (bus sockets, named mutexes); made on first use with
// access for the user only.
std::string RuntimeFolder();
// The runtime folder as it is named, whether or not it can be used; its parents are made.
std::string RuntimeFolderName();
// Why RuntimeFolder() answers "" (the folder is a link, not a folder, another user's, or cannot be
// made): empty when it can be used. A program that needs its bus and locks refuses to start then.
std::string RuntimeFolderProblem();
// The bus socket of this process, made when absent; "" when it cannot be made.
std::string BusEndpoint();
// Datagrams the bus of this process has dropped: from another user, malformed, or not for it; and
// the window searches that ended by the bound of their wait, a process asked having said nothing.
struct BusDrops {
    uint64_t otherUser = 0;
    uint64_t malformed = 0;
    uint64_t unansweredFinds = 0;
};
BusDrops GetBusDrops();
// The largest datagram the bus sends or accepts.
constexpr size_t BusPacketBytes = 512;
} // namespace winapi

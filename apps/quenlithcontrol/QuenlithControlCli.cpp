#include "QuenlithControlCli.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "EndSignals.h"
#include "winapi/messages.h"
#include "winapi/sync.h"

namespace quenlithcontrol {

namespace {

struct Action {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

const char* const Usage = "usage: QuenlithControl [--toggle] [--configure] [--menu 90|91|92|93] [--about] "
                          "[--show-window] [--exit]\n";

bool ParseActions(const std::vector<std::string>& args, std::vector<Action>& actions, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        UINT menu = 0;
        if (a == "--toggle") {
            actions.push_back({WM_LBUTTONDOWN, 0, 0});
        } else if (a == "--configure") {
            actions.push_back({TrayCallbackMessage, 0, LPARAM(WM_LBUTTONDBLCLK)});
        } else if (a == "--about") {
            menu = MenuAbout;
        } else if (a == "--show-window") {
            menu = MenuShowWindow;
        } else if (a == "--exit") {
            menu = MenuExit;
        } else if (a == "--menu") {
            if (i + 1 >= args.size()) {
                error = "--menu needs an item";
                return false;
            }
            const std::string& id = args[++i];
            if (id != "90" && id != "91" && id != "92" && id != "93") {
                error = "no menu item " + id;
                return false;
            }
            menu = UINT(std::stoi(id));
        } else {
            error = "unknown option " + a;
            return false;
        }
        if (menu != 0)
            actions.push_back({WM_COMMAND, WPARAM(menu), 0});
    }
    return true;
}

} // namespace

int RunQuenlithControl(const std::vector<std::string>& args, QualityWindow::Options options) {
    std::vector<Action> actions;
    std::string error;
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") {
            std::fputs(Usage, stdout);
            return ExitOk;
        }
    if (!ParseActions(args, actions, error)) {
        std::fprintf(stderr, "QuenlithControl: %s\n%s", error.c_str(), Usage);
        return ExitUsage;
    }

    // Without its own runtime folder the program would have no instance lock and no bus: it would
    // serve nobody and a later start could not reach it.
    if (const std::string problem = winapi::RuntimeFolderProblem(); !problem.empty()) {
        std::fprintf(stderr, "QuenlithControl: the runtime folder %s cannot be used (%s); not started\n",
                     winapi::RuntimeFolderName().c_str(), problem.c_str());
        return ExitRuntimeFolder;
    }
    HANDLE instance = CreateMutexA(nullptr, FALSE, InstanceName);
    const bool existed = instance != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    if (existed) {
        if (actions.empty()) {
            PostMessageA(HWND_BROADCAST, RegisterWindowMessageA(InstanceName), OpenConfigurationRequest, 0);
        } else {
            HWND running = FindWindowA(nullptr, QualityWindowCaption);
            if (!running) {
                std::fprintf(stderr, "QuenlithControl: the running instance does not answer\n");
                CloseHandle(instance);
                return ExitNoInstance;
            }
            for (const Action& a : actions)
                PostMessageA(running, a.message, a.wParam, a.lParam);
        }
        CloseHandle(instance);
        return ExitOk;
    }
    // Asked only to end an instance when none runs: nobody answered.
    const bool onlyExit =
        !actions.empty() && std::all_of(actions.begin(), actions.end(), [](const Action& a) {
            return a.message == WM_COMMAND && a.wParam == WPARAM(MenuExit);
        });
    if (onlyExit) {
        std::fprintf(stderr, "QuenlithControl: no running instance to end\n");
        if (instance)
            CloseHandle(instance);
        return ExitNoInstance;
    }

    int status = ExitOk;
    {
        QualityWindow window(std::move(options));
        if (window.Create()) {
            // An end signal ends the program as menu item 93 does (when the program blocked them at
            // its start; a caller that did not keeps its own dispositions).
            const HWND target = window.Window();
            const programshell::EndSignalWatcher signals(
                [target](int) { PostMessageA(target, WM_COMMAND, MenuExit, 0); });
            for (const Action& a : actions)
                PostMessageA(window.Window(), a.message, a.wParam, a.lParam);
            window.Run();
        } else {
            // The processor test failed: its message has been shown; the program ends quietly.
            ShowWindow(window.Window(), SW_HIDE);
        }
    }
    if (instance)
        CloseHandle(instance);
    return status;
}

} // namespace quenlithcontrol

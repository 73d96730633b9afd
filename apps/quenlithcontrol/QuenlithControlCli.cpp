#include "QuenlithControlCli.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "EndSignals.h"
#include "OptionValues.h"
#include "winapi/dialog.h"
#include "winapi/messages.h"
#include "winapi/sync.h"

namespace quenlithcontrol {

namespace {

struct Action {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

const char* const Usage =
    "Usage: QuenlithControl [--toggle] [--configure] [--menu 90|91|92|93] [--about] [--show-window] "
    "[--exit]\n"
    "The tray program, headless: it serves proxy requests (an AVC-Intra clip named by a request becomes a\n"
    "DVCPRO HD proxy in the placeholder at its proxy path) while the setting \"UseProxy\" is 1\n"
    "(quenlith-settings --set UseProxy=1 stores it), until it is ended by Ctrl-C, SIGTERM or --exit.\n"
    "The options act as its user's mouse does, on the running instance when there is one:\n"
    "  --toggle          a click into the quality window: switches the playback quality\n"
    "  --configure       a double click on the tray icon: opens the codec's configuration (with no\n"
    "                    instance running, the program ends when the dialog has ended)\n"
    "  --menu ID         the tray menu's item: 90 About, 91 Configure, 92 Show Quality Window, 93 Exit\n"
    "  --about, --show-window, --exit   the same as --menu 90, 92 and 93\n"
    "  -h, --help        this text\n"
    "--menu=ID and --menu ID are the same. Started again without options, it asks the running\n"
    "instance to open the configuration. QUENLITH_DIALOG_SCRIPT names a dialog script that acts on\n"
    "the dialogs (see quenlith-configure --help); one that cannot be read or holds a line that is not\n"
    "a command ends the program at once with status 5, naming the file and the line.\n"
    "Exit status: 0 done; 2 bad arguments; 3 no running instance to end (or it does not answer);\n"
    "4 the runtime folder is not the user's own, or others may write to it.\n";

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
    if (!ParseActions(programshell::SplitOptionValues(args, {"--menu"}), actions, error)) {
        return programshell::RefuseArguments("QuenlithControl", error, Usage);
    }
    // The script acts for the user in the dialogs this run opens: one that would act wrongly, or not
    // at all, stops the run before anything is opened or served.
    if (const char* script = std::getenv("QUENLITH_DIALOG_SCRIPT"); script && *script) {
        if (!winapi::CheckDialogScriptFile(script, error)) {
            std::fprintf(stderr, "QuenlithControl: %s\n", error.c_str());
            return ExitDialogScript;
        }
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

    // Only the configuration asked for, with nobody serving: this start opens it and ends with it,
    // rather than staying up as a server nobody asked for.
    options.endAfterConfiguration =
        !actions.empty() && std::all_of(actions.begin(), actions.end(), [](const Action& a) {
            return (a.message == TrayCallbackMessage && a.lParam == LPARAM(WM_LBUTTONDBLCLK)) ||
                   (a.message == WM_COMMAND && a.wParam == WPARAM(MenuConfigure));
        });
    int status = ExitOk;
    {
        const bool serving = !options.endAfterConfiguration;
        QualityWindow window(std::move(options));
        if (window.Create()) {
            if (serving)
                std::fprintf(stderr, "QuenlithControl: ready: serving proxy requests (Ctrl-C or "
                                     "QuenlithControl --exit ends it)\n");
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

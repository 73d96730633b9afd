// The QuenlithControl program run headless: it serves proxy requests until it is ended. Its options
// do what its user does with the mouse, to the running instance when there is one (found by its
// window "Qen"), else to the instance this start becomes:
//   --toggle          a click into the quality window (switches the playback quality)
//   --configure       a double click on the tray icon (opens the codec's configuration)
//   --menu ID         the tray menu's item: 90 About, 91 Configure, 92 Show Quality Window, 93 Exit
//   --about, --show-window, --exit   the same as --menu 90, 92, 93
// Without options a second start asks the running instance to open the configuration and ends;
// --exit alone with no instance running fails (ExitNoInstance). A runtime folder that is not the
// user's own (a link, a file, another user's folder) stops the start with a message naming it.
// SIGINT, SIGTERM and SIGHUP end the program as menu item 93 does.
#pragma once

#include <string>
#include <vector>

#include "QuenlithControlApp.h"

namespace quenlithcontrol {

enum ExitStatus : int { ExitOk = 0, ExitUsage = 2, ExitNoInstance = 3, ExitRuntimeFolder = 4 };
// The dialog script named by QUENLITH_DIALOG_SCRIPT cannot be read or holds a line that is not a
// command: nothing is started.
constexpr int ExitDialogScript = 5;

// args without the program name.
int RunQuenlithControl(const std::vector<std::string>& args,
                       QualityWindow::Options options = QualityWindow::Options{});

} // namespace quenlithcontrol

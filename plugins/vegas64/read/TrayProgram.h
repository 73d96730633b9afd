// The tray program that makes DVCPRO HD proxies of AVC-Intra clips, and the requests sent to it.
#pragma once

#include <string>

#include "winapi/types.h"

// The five messages of the proxy protocol, registered once (at load) so that their numbers are
// fixed before the first request; the plug-in posts three of them.
struct ProxyMessageIds {
    UINT newPath, addToPath, newFileName, addToFileName, startMakingProxy;
};
const ProxyMessageIds& ProxyMessages();

// Finds the tray program's window or starts the installed program (its folder from the registry
// store); without an install path the user is told to start it, once a process.
void EnsureTrayProgram();
// Lets the next call without an install path tell the user again.
void ForgetTrayStartRequestForTests();

// Posts the request for the proxy of the clip at path (a full path). A path too long for the request
// is refused and logged, never cut: a cut path would name another file. False when nothing was sent.
bool RequestProxy(const std::u16string& path);

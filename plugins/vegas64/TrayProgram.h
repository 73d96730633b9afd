// The tray program that serves proxies of AVC-Intra clips.
#pragma once

// Finds the tray program or starts it. Proxy requests are not made by this plug-in yet, so there is
// nothing to start: this is where a read class object makes sure of it once they are.
void EnsureTrayProgram();

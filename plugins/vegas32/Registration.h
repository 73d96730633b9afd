// Registration of the plug-in with the host: its class key under the hosts' "File Formats 2" roots of
// the machine's registry.
#pragma once

#include "hostsdk/Com.h"

namespace vegas32 {

// The module's own registration and unregistration (selection 2: both Sony roots).
HRESULT RegisterPlugin();
HRESULT UnregisterPlugin();

} // namespace vegas32

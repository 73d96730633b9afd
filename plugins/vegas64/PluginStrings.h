// The plug-in's texts that the host asks for by number: its file type, extension, names and notices.
#pragma once

#include "hostsdk/Com.h"

// A newly allocated BSTR for the id (1 to 9), or null for an unknown id. The caller frees it.
BSTR GetPluginString(DWORD id);

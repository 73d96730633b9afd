// The read-file class object the class factory hands out.
#pragma once

#include "hostsdk/Com.h"

namespace vegas32 {

// Makes a new read-file class and answers its interface iid (the object goes again when it does
// not answer iid); E_OUTOFMEMORY when it cannot be made.
HRESULT NewReadFileClass(REFIID iid, void** out);

} // namespace vegas32

// The render-file class object the class factory hands out.
#pragma once

#include "hostsdk/Com.h"

namespace vegas32 {

// Makes a new render-file class and answers its interface iid (the object goes again when it does
// not answer iid); E_OUTOFMEMORY when it cannot be made.
HRESULT NewRenderFileClass(REFIID iid, void** out);

} // namespace vegas32

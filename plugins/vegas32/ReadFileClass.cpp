#include "ReadFileClass.h"

namespace vegas32 {

HRESULT NewReadFileClass(REFIID /*iid*/, void** out) {
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

} // namespace vegas32

#include "RenderFileClass.h"

namespace vegas32 {

HRESULT NewRenderFileClass(REFIID /*iid*/, void** out) {
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

} // namespace vegas32

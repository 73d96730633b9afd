#include "Registration.h"

namespace vegas32 {

HRESULT RegisterPlugin() {
    return E_NOTIMPL;
}

HRESULT UnregisterPlugin() {
    return E_NOTIMPL;
}

} // namespace vegas32

// The component-object basics the editor host and its plug-ins share: result codes, 16-byte
// identities, IUnknown and IClassFactory, task memory and BSTR strings.
//
// Interfaces are plain abstract classes whose virtual functions sit in the platform's slot order; they
// have no virtual destructor, which would add slots the host does not have. Objects are destroyed by
// their own Release. Strings that cross an interface are UTF-16 (char16_t).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "winapi/types.h"

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
constexpr HRESULT E_ABORT = HRESULT(0x80004004u);
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110u);

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16 && alignof(GUID) == 4);
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;

// Identities compare as their 16 bytes.
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}

// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and its terminator; answers the characters written
// with the terminator (39), or 0 when the buffer holds fewer than 39.
int StringFromGUID2(REFGUID guid, char16_t* buffer, int length);

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

// Makes held keep object instead of what it kept. The new one is taken before the old one goes, so
// handing back an object that only the old reference kept alive cannot free it under us.
inline void HoldReference(IUnknown*& held, IUnknown* object) {
    if (object == held)
        return;
    if (object)
        object->AddRef();
    IUnknown* old = held;
    held = object;
    if (old)
        old->Release();
}

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};

inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The identities an object implementing an interface answers to, beside IUnknown: the interface's
// own and its bases'. Specialised beside each interface's declaration (see hostsdk/ComObject.h).
template <typename Interface> struct ComInterface;

template <> struct ComInterface<IClassFactory> { static constexpr GUID Ids[] = {IID_IClassFactory}; };

// Task memory: what one side allocates the other may free. Null for a failed allocation; freeing
// null does nothing.
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* memory);

// Length-prefixed UTF-16 strings with a terminator. A null BSTR is the empty string.
typedef char16_t* BSTR;
BSTR SysAllocString(const char16_t* text);
BSTR SysAllocStringLen(const char16_t* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

// The entry points a plug-in module exports, as the host looks them up.
typedef HRESULT (*DllGetClassObjectFunction)(REFCLSID clsid, REFIID iid, void** out);
typedef HRESULT (*DllCanUnloadNowFunction)();

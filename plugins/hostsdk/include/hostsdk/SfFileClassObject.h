// What the read and the render class objects share, for either of the two class interfaces (their
// slots 3 to 9 and 11 are alike): the integer property the host sets and reads, the host object
// they keep with a reference and ask for the host's service, and their identity, values and strings.
//
// Derived supplies
//     static constexpr CLSID ClassId;        // slot 7
//     static constexpr DWORD Capabilities;   // slot 8
//     static constexpr DWORD Flags;          // slot 9
//     static BSTR String(DWORD id);          // slot 11, one string (null for an unknown id)
#pragma once

#include "hostsdk/ComObject.h"
#include "hostsdk/SfInterfaces.h"

template <typename Derived, typename Interface>
class SfFileClassObject : public ComObject<Derived, Interface> {
public:
    HRESULT SetProperty(LONG value) override {
        m_property = value;
        return S_OK;
    }
    HRESULT GetProperty(LONG* value) override {
        if (!value)
            return E_INVALIDARG;
        *value = m_property;
        return S_OK;
    }
    HRESULT SetHostObject(IUnknown* host) override {
        HoldReference(m_host, host);
        return S_OK;
    }
    HRESULT GetHostService(void** service) override {
        if (!service)
            return E_INVALIDARG;
        *service = nullptr;
        if (!m_host)
            return E_FAIL;
        return m_host->QueryInterface(IID_SfHostService, service);
    }
    HRESULT GetClassId(CLSID* clsid) override { return Write(clsid, Derived::ClassId); }
    HRESULT GetCapabilities(DWORD* value) override { return Write(value, Derived::Capabilities); }
    HRESULT GetFlags(DWORD* value) override { return Write(value, Derived::Flags); }
    HRESULT GetStrings(UINT count, const DWORD* ids, BSTR* strings) override {
        if (count == 0)
            return S_OK;
        if (!ids || !strings)
            return E_POINTER;
        for (UINT i = 0; i < count; ++i)
            strings[i] = Derived::String(ids[i]);
        return S_OK;
    }

protected:
    SfFileClassObject() = default; // the count starts at 0: the first QueryInterface takes it
    ~SfFileClassObject() {
        if (m_host)
            m_host->Release();
    }
    IUnknown* HostObject() const { return m_host; }

private:
    template <typename T> static HRESULT Write(T* out, const T& value) {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }

    LONG m_property = -1;
    IUnknown* m_host = nullptr; // held with a reference
};

/*
 * Holds the state the read and render class objects share: an atomic reference count, an integer
 * property that starts at -1, and a referenced host object. The host object is given up when the
 * count reaches zero, and the host service is asked of it on request. Strings are looked up one id
 * at a time.
 */
#include "FileClassCommon.h"

#include "PluginStrings.h"

FileClassCommon::~FileClassCommon() {
    if (m_host)
        m_host->Release();
}

ULONG FileClassCommon::ReleaseCommon() {
    const ULONG left = --m_refCount;
    // The host reference goes as soon as the count reaches zero, before the owner deletes itself.
    // m_host is cleared first, so the destructor does not release it a second time.
    if (left == 0 && m_host) {
        IUnknown* host = m_host;
        m_host = nullptr;
        host->Release();
    }
    return left;
}

HRESULT FileClassCommon::SetPropertyCommon(LONG value) {
    m_property = value;
    return S_OK;
}

HRESULT FileClassCommon::GetPropertyCommon(LONG* value) {
    if (!value)
        return E_INVALIDARG;
    *value = m_property;
    return S_OK;
}

HRESULT FileClassCommon::SetHostObjectCommon(IUnknown* host) {
    // Setting the same object again keeps its single reference instead of adding a second.
    if (host == m_host)
        return S_OK;
    // The new one is taken before the old one goes, so handing back an object that only the old
    // reference kept alive cannot free it under us.
    if (host)
        host->AddRef();
    IUnknown* old = m_host;
    m_host = host;
    if (old)
        old->Release();
    return S_OK;
}

HRESULT FileClassCommon::GetHostServiceCommon(void** service) {
    if (!service)
        return E_INVALIDARG;
    *service = nullptr;
    if (!m_host)
        return E_FAIL;
    return m_host->QueryInterface(IID_SfHostService, service);
}

HRESULT FileClassCommon::GetStringsCommon(UINT count, const DWORD* ids, BSTR* strings) {
    // A count of zero succeeds even when both arrays are null.
    if (count == 0)
        return S_OK;
    if (!ids || !strings)
        return E_POINTER;
    for (UINT i = 0; i < count; ++i)
        strings[i] = GetPluginString(ids[i]);
    return S_OK;
}

HRESULT WriteValue(DWORD* out, DWORD value) {
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

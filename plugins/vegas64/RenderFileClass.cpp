#include "RenderFileClass.h"

#include <new>

#include "PluginGlobals.h"
#include "ReadFileClass.h"

HRESULT CRenderFileClass::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    if (iid == IID_ISfRenderFileClass || iid == IID_IUnknown) {
        *out = static_cast<ISfRenderFileClass*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CRenderFileClass::AddRef() {
    return AddRefCommon();
}

ULONG CRenderFileClass::Release() {
    const ULONG left = ReleaseCommon();
    if (left == 0)
        delete this;
    return left;
}

HRESULT CRenderFileClass::SetProperty(LONG value) {
    return SetPropertyCommon(value);
}

HRESULT CRenderFileClass::GetProperty(LONG* value) {
    return GetPropertyCommon(value);
}

HRESULT CRenderFileClass::SetHostObject(IUnknown* host) {
    return SetHostObjectCommon(host);
}

HRESULT CRenderFileClass::GetHostService(void** service) {
    return GetHostServiceCommon(service);
}

HRESULT CRenderFileClass::GetClassId(CLSID* clsid) {
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_QuenlithRenderFileClass;
    return S_OK;
}

HRESULT CRenderFileClass::GetCapabilities(DWORD* value) {
    return WriteValue(value, 3);
}

HRESULT CRenderFileClass::GetFlags(DWORD* value) {
    return WriteValue(value, 0);
}

HRESULT CRenderFileClass::CreateReadFileClass(ISfReadFileClass** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* readClass = new (std::nothrow) CReadFileClass();
    if (!readClass)
        return E_OUTOFMEMORY;
    readClass->AddRef();
    readClass->SetHostObject(HostObject());
    *out = readClass;
    return S_OK;
}

HRESULT CRenderFileClass::GetStrings(UINT count, const DWORD* ids, BSTR* strings) {
    return GetStringsCommon(count, ids, strings);
}

HRESULT CRenderFileClass::Reserved12() {
    return S_OK;
}

HRESULT CRenderFileClass::CreateRenderFile(ISfRenderFile** out, const char16_t*, LONG, ISfReadStream**,
                                           const void*) {
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT CRenderFileClass::GetTemplateCount(LONG*) {
    return E_NOTIMPL;
}

HRESULT CRenderFileClass::GetTemplate(LONG, void** record) {
    if (record)
        *record = nullptr;
    return E_NOTIMPL;
}

HRESULT CRenderFileClass::FindTemplateIndex(const GUID*, LONG*) {
    return E_NOTIMPL;
}

HRESULT CRenderFileClass::Reserved17() {
    return S_OK;
}

HRESULT CRenderFileClass::GetProjectTemplate(void** record, const void*, LONG) {
    if (record)
        *record = nullptr;
    return E_NOTIMPL;
}

HRESULT CRenderFileClass::CopyTemplate(void** record, const void*, const void*) {
    if (record)
        *record = nullptr;
    return E_NOTIMPL;
}

HRESULT CRenderFileClass::Reserved20() {
    return NotImplemented();
}

HRESULT CRenderFileClass::Reserved21() {
    return NotImplemented();
}

HRESULT CRenderFileClass::Reserved22() {
    return NotImplemented();
}

HRESULT CRenderFileClass::Reserved23() {
    return NotImplemented();
}

HRESULT CRenderFileClass::Reserved24() {
    return S_OK;
}

HRESULT CRenderFileClass::About(HWND) {
    return E_NOTIMPL;
}

HRESULT CRenderFileClass::Reserved26() {
    return NotImplemented();
}

HRESULT CRenderFileClass::AllocateTemplate(void** record, LONG, const char16_t*, const char16_t*) {
    if (record)
        *record = nullptr;
    return E_NOTIMPL;
}

HRESULT CRenderFileClass::FillTemplate(void**, const void*, LONG, const char16_t*, const char16_t*) {
    return E_NOTIMPL;
}

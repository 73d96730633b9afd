/*
 * A render-side class object whose one working call makes a read class object that shares its
 * host; making render files and templates answers E_NOTIMPL, while the reserved slots answer S_OK
 * or the shared NotImplemented body.
 */
#include "RenderFileClass.h"

#include <new>

#include "PluginGlobals.h"
#include "ReadFileClass.h"

HRESULT CRenderFileClass::CreateReadFileClass(ISfReadFileClass** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Constructing the read class object also looks for the tray program, starts the codec engine
    // and reads the 10-bit output choice.
    auto* readClass = new (std::nothrow) CReadFileClass();
    if (!readClass)
        return E_OUTOFMEMORY;
    // Its count starts at 0, so this AddRef is the reference the caller receives and must release.
    readClass->AddRef();
    // Hands on this object's host, so both class objects work with the same host.
    readClass->SetHostObject(HostObject());
    *out = readClass;
    return S_OK;
}

HRESULT CRenderFileClass::Reserved12() {
    return S_OK;
}

HRESULT CRenderFileClass::CreateRenderFile(ISfRenderFile** out, const char16_t*, LONG, ISfReadStream**,
                                           const void*) {
    // The output pointer is cleared before failing, so a caller that reads it sees null.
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

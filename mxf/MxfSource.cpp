/*
 * Supplies the default behaviour of the export-side types. A plain source can always be exported,
 * messages go to a system-modal box or nowhere, progress never stops an export, and each iterator
 * reports its stored read count.
 */
#include "MxfSource.h"

#include "winapi/msgbox.h"

bool MxfSource::OpenOrReport(CCaller* /*caller*/) {
    return true;
}

void CCaller::ShowMessage(const ORVString& text, int /*level*/, bool /*flag*/) {
#ifdef ORV_WIDE
    MessageBoxW(nullptr, text.GetText(), u"Quenlith Apex", MB_OK | MB_SYSTEMMODAL);
#else
    MessageBoxA(nullptr, text.GetText(), "Quenlith Apex", MB_OK | MB_SYSTEMMODAL);
#endif
}

void CCaller::LogMessage(const char16_t* /*text*/, int /*level*/, bool /*flag*/) {}

bool CCaller::Continue(int /*stage*/, int64_t /*frameIndex*/) {
    return true;
}

int32_t VideoIterator::GetCount() {
    return count;
}

int32_t AudioIterator::GetCount() {
    return count;
}

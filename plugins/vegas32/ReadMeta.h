// The metadata object of a read file: the clip's start and end times and the clip XML's values by
// the host's four-character tags.
#pragma once

#include <cstdint>
#include <mutex>

#include "ReadChild.h"
#include "hostsdk/sf32/SfInterfaces32.h"

namespace vegas32 {

class CFfpExampleReadFile;

// A host tag as the host passes it: the first character in the lowest byte.
constexpr DWORD MetaTag(const char (&text)[5]) {
    return DWORD(uint8_t(text[0])) | DWORD(uint8_t(text[1])) << 8 | DWORD(uint8_t(text[2])) << 16 |
           DWORD(uint8_t(text[3])) << 24;
}

// The clip XML element a tag stands for, or null for a tag the list does not hold.
const char* MetaTagElement(DWORD tag);

class CFfpExampleReadMeta final : public sf32::ISfReadMeta {
public:
    // Made by the file, which detaches it when it goes.
    explicit CFfpExampleReadMeta(CFfpExampleReadFile* file);
    // The file is going: later calls answer E_UNEXPECTED; freed now or at the host's last release.
    void Detach();

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Reserved3() override;
    HRESULT Reserved4() override;
    HRESULT Reserved5() override;
    // 'TCOD' and 'TCDO': the clip's start and end time (100 ns) in decimal; a tag of the list: the
    // clip XML's value of its element; any other tag SF_E_UNKNOWNMETATAG. The text is cut to fit the
    // buffer of length characters, terminator included.
    HRESULT GetMetaString(DWORD tag, char16_t* buffer, LONG length) override;
    HRESULT Reserved7() override;
    void Destroy() override;

private:
    ~CFfpExampleReadMeta() = default;

    std::mutex m_lock; // a query in progress finishes before the file detaches the object
    CFfpExampleReadFile* m_file;
    ChildLink m_link;
};

} // namespace vegas32

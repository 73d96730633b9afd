// The read-file class object the class factory hands out: recognises P2 MXF clips and opens them as
// read files.
#pragma once

#include <atomic>
#include <cstdint>

#include "hostsdk/ComObject.h"
#include "hostsdk/sf32/SfInterfaces32.h"

namespace vegas32 {

// The first 16 bytes of a P2 MXF file: the key of a closed and complete header partition pack. A file
// still being written carries 00 in byte 2 until it is finished, so it is not taken for a clip.
inline constexpr uint8_t MxfHeaderKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                             0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};

// Makes a new read-file class and answers its interface iid (the object goes again when it does
// not answer iid); E_OUTOFMEMORY when it cannot be made.
HRESULT NewReadFileClass(REFIID iid, void** out);

// Released to zero the object goes, and the process-wide decoders are closed.
class CFfpExampleReadFileClass final : public ComObject<CFfpExampleReadFileClass, sf32::ISfReadFileClass> {
public:
    // Sets the process-wide read capability flags (bits 0 to 2 on, bit 3 off). The count starts at 0.
    CFfpExampleReadFileClass();

    HRESULT SetProperty(LONG value) override;
    HRESULT GetProperty(LONG* value) override;
    // Keeps host with a reference of its own (the one kept before is released).
    HRESULT SetHostObject(sf32::ISfHostObject* host) override;
    HRESULT GetClassId(CLSID* clsid) override;
    HRESULT GetFileType(LONG* type) override;
    HRESULT GetCapabilities(DWORD* flags) override;
    HRESULT PairRenderClass() override;
    HRESULT GetNames(char16_t* name, LONG nameLength, char16_t* extensions, LONG extensionsLength,
                     char16_t* description, LONG descriptionLength) override;
    HRESULT IsMyBuffer(const BYTE* buffer, LONG length) override;
    // Only a regular file is opened; a FIFO or device is refused without waiting on it.
    HRESULT IsMyFile(const char16_t* path) override;
    HRESULT CreateReadFile(sf32::ISfReadFile** out, HANDLE file, const char16_t* path, BOOL open) override;
    HRESULT Reserved14() override;
    void Destroy() override;

private:
    ~CFfpExampleReadFileClass();
    friend ComObject;

    LONG m_property = 0;
    IUnknown* m_host = nullptr; // the host object, with our reference
};

} // namespace vegas32

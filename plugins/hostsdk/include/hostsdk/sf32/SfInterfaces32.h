// The older (32-bit) editor host's file-format interfaces, declared in that host's slot order (the
// comment number on each function is its slot; IUnknown takes slots 0 to 2). They share only the COM
// basics with the newer host's set (hostsdk/SfInterfaces.h): identities, slot counts and arguments
// differ, so they live in a namespace of their own and both sets can be used in one process.
//
// This host's interfaces end in a deleting destructor slot; it is declared as Destroy(), which frees
// the object, so the table keeps exactly the host's slot count (a C++ virtual destructor would take
// two slots here).
//
// Where the host makes known only what a slot does, its arguments are this suite's choice, made here.
// Host strings are UTF-16 (char16_t) with a character count for each buffer (the terminator
// included); the plug-in works in 8-bit strings inside. Counts of frames and samples, positions and
// 100 ns times are 64-bit; counts of streams, kinds, bytes and flags 32-bit.
#pragma once

#include "hostsdk/Com.h"
#include "hostsdk/WaveFormat.h"
#include "winapi/gdi.h"

namespace sf32 {

// This host's result codes beside the common ones.
constexpr HRESULT SF_E_CANNOTCREATEFILE = HRESULT(0x8004E006u); // an output file cannot be made
constexpr HRESULT SF_E_CANNOTOPENINPUT = HRESULT(0x8004E007u);  // a video input that does not open
constexpr HRESULT SF_E_FRAMESEEK = HRESULT(0x8004E008u);        // a frame that cannot be sought
constexpr HRESULT SF_E_UNKNOWNMETATAG = HRESULT(0x8004E00Au);   // a metadata tag the file has not
constexpr HRESULT SF_E_NOTHINGTORENDER = HRESULT(0x8004E01Au);  // neither audio nor video requested
constexpr HRESULT SF_E_NOMETADATA = HRESULT(0x800A0026u);       // the meta object's slot 7

// clang-format off
inline constexpr GUID IID_ISfReadFileClass = {0x39D2F263, 0x7655, 0x11D3, {0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37}};
inline constexpr GUID IID_ISfRenderFileClass = {0x39D2F262, 0x7655, 0x11D3, {0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37}};
inline constexpr GUID IID_ISfReadFile = {0x8632B6A1, 0x7717, 0x11D3, {0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37}};
inline constexpr GUID IID_ISfReadStream = {0x60FD1C41, 0x7825, 0x11D3, {0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37}};
inline constexpr GUID IID_ISfReadAudioStream = {0x8EBC1B81, 0x775E, 0x11D3, {0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37}};
inline constexpr GUID IID_ISfReadVideoStream = {0x60FD1C42, 0x7825, 0x11D3, {0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37}};
inline constexpr GUID IID_ISfReadMeta = {0x001420E1, 0x938C, 0x11D3, {0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37}};
inline constexpr GUID IID_ISfRenderFile = {0x8400C581, 0x86FC, 0x11D3, {0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37}};
inline constexpr GUID IID_ISfFIO_TemplateInfo_Renderer = {0x0EC75FC3, 0x7DCA, 0x11D4, {0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x83, 0x87}};
inline constexpr GUID IID_ISfFIO_PrivateCopyPreset = {0x0EC75FC2, 0x7DCA, 0x11D4, {0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x83, 0x87}};
// The render meta support answers two identities.
inline constexpr GUID IID_ISfRenderMetaSupport2 = {0xBA95F583, 0xFA5C, 0x436E, {0xB4, 0x5A, 0x0B, 0x76, 0xB6, 0x3B, 0x01, 0x0F}};
inline constexpr GUID IID_ISfRenderMetaSupport2b = {0x6084E4B3, 0x9479, 0x4545, {0xB4, 0x69, 0xE2, 0xC0, 0x03, 0x2F, 0x20, 0xC3}};
inline constexpr GUID IID_ISfFileIOPropertyPage = {0x2F5B6D61, 0xB2FC, 0x11D3, {0xBE, 0x36, 0x00, 0xA0, 0xC9, 0xE2, 0x16, 0xF4}};
inline constexpr GUID IID_IPropertyPage = {0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// The host's template service, asked of the host object the render class keeps.
inline constexpr GUID IID_ISfTemplateService = {0x1D68CD81, 0x8946, 0x11D3, {0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37}};
// clang-format on

class ISfReadFile;
class ISfReadMeta;
class ISfReadStream;
class ISfRenderFile;
class ISfRenderFileClass;
class IPropertyPage;

// A render template belongs to the host: the plug-in makes, copies, loads, saves and frees templates
// through the template service and reads only this head, the counts of what a render with the
// template writes. The host's own fields follow it.
struct SfRenderTemplate {
    DWORD size;      // bytes of the whole record, this head included
    LONG audioCount; // sound streams a render writes
    LONG videoCount; // video entries
    DWORD reserved;
};
static_assert(sizeof(SfRenderTemplate) == 16);

// What a class object keeps of the host (given by slot 5, kept as the host's object). The plug-in
// calls only slots 14 and 15, handing the host the class id of its other class; their meaning is the
// host's.
class ISfHostObject : public IUnknown {
public:
    virtual HRESULT Reserved3() = 0;                    // 3
    virtual HRESULT Reserved4() = 0;                    // 4
    virtual HRESULT Reserved5() = 0;                    // 5
    virtual HRESULT Reserved6() = 0;                    // 6
    virtual HRESULT Reserved7() = 0;                    // 7
    virtual HRESULT Reserved8() = 0;                    // 8
    virtual HRESULT Reserved9() = 0;                    // 9
    virtual HRESULT Reserved10() = 0;                   // 10
    virtual HRESULT Reserved11() = 0;                   // 11
    virtual HRESULT Reserved12() = 0;                   // 12
    virtual HRESULT Reserved13() = 0;                   // 13
    virtual HRESULT UseReadClass(REFCLSID clsid) = 0;   // 14
    virtual HRESULT UseRenderClass(REFCLSID clsid) = 0; // 15
};

// The host's template service (answered by the host object for IID_ISfTemplateService). A store is
// the host's place a template is saved to or loaded from; its kind is the host's.
class ISfTemplateService : public IUnknown {
public:
    virtual HRESULT CreateTemplate(const char16_t* name, const char16_t* description,
                                   SfRenderTemplate** out) = 0;                                         // 3
    virtual HRESULT CopyTemplate(SfRenderTemplate* target, const SfRenderTemplate* source) = 0;         // 4
    virtual HRESULT LoadTemplate(void* store, SfRenderTemplate** out) = 0;                              // 5
    virtual HRESULT SaveTemplate(void* store, const SfRenderTemplate* source) = 0;                      // 6
    virtual HRESULT FreeTemplate(SfRenderTemplate* target) = 0;                                         // 7
    virtual HRESULT GetTemplateName(const SfRenderTemplate* source, char16_t* buffer, LONG length) = 0; // 8
    virtual HRESULT GetTemplateDescription(const SfRenderTemplate* source, char16_t* buffer,
                                           LONG length) = 0; // 9
};

// The host's progress object of a render.
class ISfRenderProgress : public IUnknown {
public:
    virtual HRESULT SetText(const char16_t* text) = 0; // 3
    virtual HRESULT SetRange(LONG range) = 0;          // 4
    virtual HRESULT SetPosition(LONG position) = 0;    // 5
};

class ISfReadFileClass : public IUnknown {
public:
    virtual HRESULT SetProperty(LONG value) = 0;            // 3
    virtual HRESULT GetProperty(LONG* value) = 0;           // 4
    virtual HRESULT SetHostObject(ISfHostObject* host) = 0; // 5
    virtual HRESULT GetClassId(CLSID* clsid) = 0;           // 6
    virtual HRESULT GetFileType(LONG* type) = 0;            // 7
    virtual HRESULT GetCapabilities(DWORD* flags) = 0;      // 8
    virtual HRESULT PairRenderClass() = 0;                  // 9
    virtual HRESULT GetNames(char16_t* name, LONG nameLength, char16_t* extensions, LONG extensionsLength,
                             char16_t* description, LONG descriptionLength) = 0; // 10
    virtual HRESULT IsMyBuffer(const BYTE* buffer, LONG length) = 0;             // 11
    virtual HRESULT IsMyFile(const char16_t* path) = 0;                          // 12
    // file: a handle of the host's to the file, closed here (may be null).
    virtual HRESULT CreateReadFile(ISfReadFile** out, HANDLE file, const char16_t* path, BOOL open) = 0; // 13
    virtual HRESULT Reserved14() = 0;                                                                    // 14
    virtual void Destroy() = 0;                                                                          // 15
};

// One stream's part of a stream-format request (read file slot 17): its kind, format and length.
// format holds the stream's format (a WAVEFORMATEX or a BITMAPINFOHEADER), record its second record
// (the sound's 32-byte extra record or the video's 64-byte format record).
struct SfStreamFormat {
    LONG kind;        // 1 audio, 2 video
    LONG formatBytes; // bytes of format filled
    LONG recordBytes; // bytes of record filled
    DWORD reserved;
    LONGLONG length; // samples or frames
    BYTE format[64];
    BYTE record[64];
};
static_assert(sizeof(SfStreamFormat) == 152);

class ISfReadFile : public IUnknown {
public:
    virtual HRESULT GetFileClass(ISfReadFileClass** out) = 0;                                 // 3
    virtual HRESULT GetFileText(char16_t* buffer, LONG length, LONG kind) = 0;                // 4
    virtual HRESULT GetStreamText(char16_t* buffer, LONG length, LONG stream, LONG kind) = 0; // 5
    virtual HRESULT GetFileValue(void* buffer, LONG length, LONG kind) = 0;                   // 6
    virtual HRESULT Reserved7() = 0;                                                          // 7
    virtual HRESULT Duplicate(ISfReadFile** out) = 0;                                         // 8
    virtual HRESULT Close() = 0;                                                              // 9
    virtual HRESULT IsClosed() = 0;                                                           // 10
    virtual HRESULT Open() = 0;                                                               // 11
    virtual HRESULT SetPath(const char16_t* path) = 0;                                        // 12
    virtual HRESULT GetPath(char16_t* buffer, LONG length) = 0;                               // 13
    virtual HRESULT GetLength(LONGLONG* length) = 0;                                          // 14
    virtual HRESULT GetStreamCount(LONG* count) = 0;                                          // 15
    virtual HRESULT GetFileType(LONG* type) = 0;                                              // 16
    virtual HRESULT GetStreamFormats(LONG first, LONG count, SfStreamFormat* records) = 0;    // 17
    virtual HRESULT GetStreamKind(LONG stream, LONG* kind, LONG* pair) = 0;                   // 18
    virtual HRESULT FindStream(LONG index, LONG kind, LONG* stream) = 0;                      // 19
    // kind -1 takes stream index itself; proposed: the host's sound format for an audio stream.
    virtual HRESULT GetStream(ISfReadStream** out, LONG kind, LONG index, LONG unused1, LONG unused2,
                              const WAVEFORMATEX* proposed) = 0;                  // 20
    virtual HRESULT ProposeFormat(LONG stream, const WAVEFORMATEX* proposed) = 0; // 21
    virtual HRESULT GetMeta(ISfReadMeta** out) = 0;                               // 22
    virtual void Destroy() = 0;                                                   // 23
};

class ISfReadStream : public IUnknown {
public:
    virtual HRESULT GetFileClass(ISfReadFileClass** out) = 0;               // 3
    virtual HRESULT GetFile(ISfReadFile** out) = 0;                         // 4
    virtual HRESULT GetFlags(DWORD* flags) = 0;                             // 5
    virtual HRESULT GetStreamKind(LONG* kind, LONG* pair, LONG* index) = 0; // 6
    virtual HRESULT GetLength(LONGLONG* length) = 0;                        // 7
    virtual HRESULT GetStart(LONGLONG* start, LONGLONG* offset) = 0;        // 8
    virtual HRESULT SetThreadId(DWORD threadId) = 0;                        // 9
    virtual HRESULT CloseInput() = 0;                                       // 10
};

class ISfReadAudioStream : public ISfReadStream {
public:
    virtual HRESULT GetSampleCount(LONGLONG* count) = 0; // 11
    // The 18-byte format and the 32-byte extra record, each when its room allows.
    virtual HRESULT GetFormat(WAVEFORMATEX* format, LONG room, LONG* formatBytes, BYTE* extra, LONG extraRoom,
                              LONG* extraBytes) = 0;                                    // 12
    virtual HRESULT ProposeFormat(const WAVEFORMATEX* proposed, const BYTE* extra) = 0; // 13
    virtual HRESULT Reserved14() = 0;                                                   // 14
    // Interleaved 16-bit stereo samples into buffer (room for count of them).
    virtual HRESULT ReadAudio(LONGLONG start, LONGLONG count, void* buffer, LONGLONG* read) = 0; // 15
    virtual HRESULT Reserved16() = 0;                                                            // 16
    virtual HRESULT Reserved17() = 0;                                                            // 17
    virtual void Destroy() = 0;                                                                  // 18
};

class ISfReadVideoStream : public ISfReadStream {
public:
    virtual HRESULT Reserved11() = 0;                   // 11
    virtual HRESULT GetFrameRate(double* rate) = 0;     // 12
    virtual HRESULT GetFrameCount(LONGLONG* count) = 0; // 13
    // The input (compressed) format and the 64-byte video format record, each when its room allows.
    virtual HRESULT GetFormat(BITMAPINFOHEADER* format, LONG room, LONG* formatBytes, BYTE* record,
                              LONG recordRoom, LONG* recordBytes) = 0; // 14
    // A decoded frame: the buffer (the plug-in's, the host gives it back through ReleaseFrame), its
    // format, the 64-byte record and the frame's position.
    virtual HRESULT ReadFrame(LONGLONG frame, void** buffer, const BITMAPINFOHEADER** format,
                              const BYTE** record, LONGLONG* position, DWORD flags) = 0; // 15
    virtual HRESULT ReleaseFrame(void* buffer) = 0;                                      // 16
    virtual HRESULT Reserved17() = 0;                                                    // 17
    virtual HRESULT Reserved18() = 0;                                                    // 18
    virtual HRESULT Reserved19() = 0;                                                    // 19
    virtual HRESULT SetScale(double scale) = 0;                                          // 20
    virtual HRESULT GetScale(double* scale) = 0;                                         // 21
    virtual void Destroy() = 0;                                                          // 22
};

class ISfReadMeta : public IUnknown {
public:
    virtual HRESULT Reserved3() = 0;                                             // 3
    virtual HRESULT Reserved4() = 0;                                             // 4
    virtual HRESULT Reserved5() = 0;                                             // 5
    virtual HRESULT GetMetaString(DWORD tag, char16_t* buffer, LONG length) = 0; // 6
    virtual HRESULT Reserved7() = 0;                                             // 7
    virtual void Destroy() = 0;                                                  // 8
};

class ISfRenderFileClass : public IUnknown {
public:
    virtual HRESULT SetProperty(LONG value) = 0;            // 3
    virtual HRESULT GetProperty(LONG* value) = 0;           // 4
    virtual HRESULT SetHostObject(ISfHostObject* host) = 0; // 5
    virtual HRESULT GetHostObject(ISfHostObject** out) = 0; // 6
    virtual HRESULT GetClassId(CLSID* clsid) = 0;           // 7
    virtual HRESULT GetFileType(LONG* type) = 0;            // 8
    virtual HRESULT GetCapabilities(DWORD* flags) = 0;      // 9
    virtual HRESULT PairReadClass() = 0;                    // 10
    virtual HRESULT GetNames(char16_t* name, LONG nameLength, char16_t* extensions, LONG extensionsLength,
                             char16_t* description, LONG descriptionLength) = 0; // 11
    virtual HRESULT Reserved12() = 0;                                            // 12
    virtual HRESULT CreateRenderFile(ISfRenderFile** out, const char16_t* path, LONG streamCount,
                                     ISfReadStream** streams) = 0;                         // 13
    virtual HRESULT GetTemplateCount(LONG* count) = 0;                                     // 14
    virtual HRESULT GetTemplateName(LONG index, char16_t* buffer, LONG length) = 0;        // 15
    virtual HRESULT GetTemplateDescription(LONG index, char16_t* buffer, LONG length) = 0; // 16
    virtual HRESULT ResetTemplate() = 0;                                                   // 17
    virtual HRESULT GetTemplateId(LONG index, DWORD* id) = 0;                              // 18
    virtual HRESULT SaveTemplate(void* store, BOOL clearDirty) = 0;                        // 19
    virtual HRESULT LoadTemplate(void* store) = 0;                                         // 20
    virtual HRESULT Reserved21() = 0;                                                      // 21
    virtual HRESULT IsClean() = 0;                                                         // 22
    virtual HRESULT MakeDefaultTemplate(SfRenderTemplate* copyInto) = 0;                   // 23
    virtual HRESULT CopyCurrentTemplate(SfRenderTemplate** out) = 0;                       // 24
    virtual HRESULT SetCurrentTemplate(SfRenderTemplate* source) = 0;                      // 25
    virtual HRESULT FreeTemplate(SfRenderTemplate* target) = 0;                            // 26
    virtual HRESULT Value27() = 0;                                                         // 27
    virtual HRESULT CreatePropertyPage(LONG index, IPropertyPage** out) = 0;               // 28
    virtual HRESULT Reserved29() = 0;                                                      // 29
    virtual HRESULT Value30() = 0;                                                         // 30
    virtual HRESULT Reserved31() = 0;                                                      // 31
    virtual void Destroy() = 0;                                                            // 32
};

// The render class's side interfaces (slots 0 to 2 forward to the class).
class ISfFIO_TemplateInfo_Renderer : public IUnknown {
public:
    virtual HRESULT GetTemplateText(const SfRenderTemplate* source, LONG kind, char16_t* buffer,
                                    LONG length) = 0; // 3
    virtual HRESULT GetTemplateData(const SfRenderTemplate* source, LONG kind, void* buffer,
                                    LONG room) = 0; // 4
};

class ISfFIO_PrivateCopyPreset : public IUnknown {
public:
    virtual HRESULT CopyPreset(SfRenderTemplate* target, BOOL flag) = 0; // 3
};

class ISfRenderMetaSupport2 : public IUnknown {
public:
    virtual HRESULT Value3() = 0;                             // 3
    virtual HRESULT Value4() = 0;                             // 4
    virtual HRESULT GetValues(LONG* first, LONG* second) = 0; // 5
};

class ISfRenderFile : public IUnknown {
public:
    virtual HRESULT GetFileClass(ISfRenderFileClass** out) = 0;          // 3
    virtual HRESULT ClearFlag() = 0;                                     // 4
    virtual HRESULT IsFlagClear() = 0;                                   // 5
    virtual HRESULT SetFlag() = 0;                                       // 6
    virtual HRESULT SetPath(const char16_t* path) = 0;                   // 7
    virtual HRESULT GetPath(char16_t* buffer, LONG length) = 0;          // 8
    virtual HRESULT GetRenderClass(IUnknown** out) = 0;                  // 9
    virtual HRESULT GetStreamCount(LONG* count) = 0;                     // 10
    virtual HRESULT Reserved11() = 0;                                    // 11
    virtual HRESULT Reserved12() = 0;                                    // 12
    virtual HRESULT CopyTemplate(SfRenderTemplate** out) = 0;            // 13
    virtual HRESULT FreeTemplate(SfRenderTemplate* target) = 0;          // 14
    virtual HRESULT AttachStream(ISfReadStream* stream, LONG index) = 0; // 15
    virtual HRESULT SetProgress(ISfRenderProgress* progress) = 0;        // 16
    virtual HRESULT Render(ISfRenderProgress* progress) = 0;             // 17
    virtual HRESULT Value18() = 0;                                       // 18
    virtual HRESULT Reserved19() = 0;                                    // 19
    virtual HRESULT Reserved20() = 0;                                    // 20
    virtual void Destroy() = 0;                                          // 21
};

// The platform's property-page interfaces, in their slot order.
struct PROPPAGEINFO {
    ULONG cb;
    char16_t* pszTitle;
    SIZE size;
    char16_t* pszDocString;
    char16_t* pszHelpFile;
    DWORD dwHelpContext;
};

class IPropertyPageSite : public IUnknown {
public:
    virtual HRESULT OnStatusChange(DWORD flags) = 0;         // 3
    virtual HRESULT GetLocaleID(DWORD* locale) = 0;          // 4
    virtual HRESULT GetPageContainer(IUnknown** out) = 0;    // 5
    virtual HRESULT TranslateAccelerator(void* message) = 0; // 6
};

class IPropertyPage : public IUnknown {
public:
    virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;                // 3
    virtual HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) = 0; // 4
    virtual HRESULT Deactivate() = 0;                                        // 5
    virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;                     // 6
    virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;         // 7
    virtual HRESULT Show(UINT command) = 0;                                  // 8
    virtual HRESULT Move(const RECT* rect) = 0;                              // 9
    virtual HRESULT IsPageDirty() = 0;                                       // 10
    virtual HRESULT Apply() = 0;                                             // 11
    virtual HRESULT Help(const char16_t* helpDir) = 0;                       // 12
    virtual HRESULT TranslateAccelerator(void* message) = 0;                 // 13
};

// The host's file-IO page continues the page's table.
class ISfFileIOPropertyPage : public IPropertyPage {
public:
    virtual HRESULT SetHostValues(LONG first, LONG second, LONG third) = 0; // 14
    virtual HRESULT RefreshTemplate() = 0;                                  // 15
    virtual void Destroy() = 0;                                             // 16
    virtual HRESULT LoadControls() = 0;                                     // 17
    virtual HRESULT SaveControls() = 0;                                     // 18
    virtual BOOL IsOwnCommand(UINT id) = 0;                                 // 19
    virtual HRESULT Value20() = 0;                                          // 20
};

} // namespace sf32

// The identities an object implementing each interface answers to (see hostsdk/ComObject.h).
template <> struct ComInterface<sf32::ISfReadFileClass> {
    static constexpr GUID Ids[] = {sf32::IID_ISfReadFileClass};
};
template <> struct ComInterface<sf32::ISfReadFile> { static constexpr GUID Ids[] = {sf32::IID_ISfReadFile}; };
template <> struct ComInterface<sf32::ISfRenderFile> {
    static constexpr GUID Ids[] = {sf32::IID_ISfRenderFile};
};
template <> struct ComInterface<sf32::ISfRenderFileClass> {
    static constexpr GUID Ids[] = {sf32::IID_ISfRenderFileClass};
};
template <> struct ComInterface<sf32::ISfFIO_TemplateInfo_Renderer> {
    static constexpr GUID Ids[] = {sf32::IID_ISfFIO_TemplateInfo_Renderer};
};
template <> struct ComInterface<sf32::ISfFIO_PrivateCopyPreset> {
    static constexpr GUID Ids[] = {sf32::IID_ISfFIO_PrivateCopyPreset};
};
template <> struct ComInterface<sf32::ISfFileIOPropertyPage> {
    static constexpr GUID Ids[] = {sf32::IID_ISfFileIOPropertyPage, sf32::IID_IPropertyPage};
};
template <> struct ComInterface<sf32::ISfRenderMetaSupport2> {
    static constexpr GUID Ids[] = {sf32::IID_ISfRenderMetaSupport2, sf32::IID_ISfRenderMetaSupport2b};
};

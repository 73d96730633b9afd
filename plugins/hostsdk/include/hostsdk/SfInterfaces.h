// The editor host's file-format interfaces, declared in the host's slot order (the comment number on
// each function is its slot; IUnknown takes slots 0 to 2). The host defines these; a plug-in
// implements the read, render, stream, metadata and information interfaces, and the host implements
// the progress interface and the object it hands the class objects.
//
// Records the host passes by address (format records, template records, frame requests, memory
// tokens) go through as untyped pointers here: their sizes and fields belong to the modules that
// build and read them.
//
// Where the host makes known only what a slot does, its arguments are this suite's choice, made here:
// the read class's slot 15 takes (path, flags with bit 0 "open it", out file) and slot 17 a parent
// window; the video stream's slot 15 answers a 32-bit byte count and slot 17 takes (frame position,
// request record, memory token, frame record, out 32-bit delivered bytes). Out values are 32-bit
// (LONG or DWORD) for counts of streams, bytes, kinds, flags and properties, and 64-bit (LONGLONG)
// for counts of frames and samples, positions and 100 ns times. The records are in hostsdk/SfRecords.h.
#pragma once

#include "hostsdk/Com.h"

// clang-format off
inline constexpr GUID IID_ISfReadFileClass = {0xEEF647F1, 0x02AB, 0x4FCD, {0xB0, 0x6E, 0xA5, 0x01, 0xAE, 0xFF, 0x2D, 0x34}};
// Each identity is compared byte for byte by IsEqualGUID; an object built on ComObject answers one
// only when a ComInterface specialisation at the end of this header lists it for one of the
// object's interfaces.
inline constexpr GUID IID_ISfReadFile = {0x08458FE3, 0x09B8, 0x4C25, {0x8B, 0x42, 0xFA, 0x7A, 0x46, 0x0D, 0xFC, 0x47}};
// Listed together with IID_ISfReadStream for ISfReadVideoStream, so a video stream answers either
// identity with the same interface pointer.
inline constexpr GUID IID_ISfReadVideoStream = {0xD8E86F3C, 0x4C2F, 0x403C, {0xAC, 0x5B, 0x43, 0xF0, 0x2A, 0xF1, 0xB4, 0x27}};
// No specialisation lists this identity alone: it is answered by the video, audio and host video
// streams, whose interfaces each derive from ISfReadStream.
inline constexpr GUID IID_ISfReadStream = {0x60FD1C41, 0x7825, 0x11D3, {0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37}};
inline constexpr GUID IID_ISfReadAudioStream = {0x6E362EA8, 0xF473, 0x4167, {0xB8, 0x5F, 0x07, 0x4E, 0xAB, 0x32, 0x90, 0xCE}};
inline constexpr GUID IID_ISfReadMeta = {0x001420E1, 0x938C, 0x11D3, {0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37}};
// The read class's slot 10 hands out a render class, and the render class's slot 13 makes a render
// file.
inline constexpr GUID IID_ISfRenderFileClass = {0x5F351064, 0x46AD, 0x47EE, {0x89, 0x99, 0x54, 0x87, 0x69, 0xE7, 0x36, 0x39}};
inline constexpr GUID IID_ISfRenderFile = {0xA69223F6, 0x6701, 0x4B79, {0x95, 0xE5, 0x86, 0x4C, 0x2B, 0x24, 0xDC, 0xD7}};
// Answered by the object whose slots report the module's entries, each with a class identity, a
// name and several integer values.
inline constexpr GUID IID_ISfUnsharedFIOPluginInfo = {0x404E18A7, 0xC288, 0x4499, {0x8E, 0x42, 0x33, 0xFE, 0xCF, 0xA1, 0x64, 0x2C}};
// What the class objects ask of the object the host gives them.
inline constexpr GUID IID_SfHostService = {0xD4FF4749, 0x8ACE, 0x457E, {0xA8, 0x78, 0xD4, 0xAD, 0x33, 0x21, 0x74, 0xBA}};
// The host's video stream during a render.
inline constexpr GUID IID_SfHostVideoStream = {0x68EFE083, 0x5F0C, 0x4415, {0x93, 0x34, 0xF6, 0xCE, 0x84, 0x48, 0x78, 0x29}};
// clang-format on

class ISfReadFile;
// Declared ahead because earlier interfaces name them in their slots: the read class's slot 10
// uses ISfRenderFileClass, ISfReadFile's slot 22 uses ISfReadMeta, and the render class's slot 13
// uses ISfRenderFile and ISfReadStream.
class ISfReadMeta;
class ISfRenderFile;
class ISfRenderFileClass;
class ISfReadStream;

// The class object the host asks about reading: it reports identity, capabilities and strings,
// tests buffers and files, and creates read files either opened from a path (15) or without one
// (19).
class ISfReadFileClass : public IUnknown {
public:
    // The position of each declaration, not its name, decides which host call reaches it, so
    // inserting, removing or reordering one moves every later slot and the host would reach the
    // wrong function.
    virtual HRESULT SetProperty(LONG value) = 0;                                             // 3
    virtual HRESULT GetProperty(LONG* value) = 0;                                            // 4
    virtual HRESULT SetHostObject(IUnknown* host) = 0;                                       // 5
    virtual HRESULT GetHostService(void** service) = 0;                                      // 6
    virtual HRESULT GetClassId(CLSID* clsid) = 0;                                            // 7
    virtual HRESULT GetCapabilities(DWORD* value) = 0;                                       // 8
    virtual HRESULT GetFlags(DWORD* value) = 0;                                              // 9
    // Hands out the matching render class; ISfRenderFileClass's slot 10 goes the other way, so
    // either class object leads to its partner.
    virtual HRESULT CreateRenderFileClass(ISfRenderFileClass** out) = 0;                     // 10
    virtual HRESULT GetStrings(UINT count, const DWORD* ids, BSTR* strings) = 0;             // 11
    virtual HRESULT RecognizesBuffer(const BYTE* buffer, DWORD length) = 0;                  // 12
    virtual HRESULT RecognizesFile(const char16_t* path) = 0;                                // 13
    // Reserved slots hold their place so later slots keep the host's numbers; being pure virtual,
    // each still needs a body in any implementation.
    virtual HRESULT Reserved14() = 0;                                                        // 14
    virtual HRESULT CreateAndOpen(const char16_t* path, DWORD flags, ISfReadFile** out) = 0; // 15
    virtual HRESULT Reserved16() = 0;                                                        // 16
    virtual HRESULT About(HWND window) = 0;                                                  // 17
    virtual HRESULT Reserved18() = 0;                                                        // 18
    // Takes no path, unlike slot 15; the created file's own SetPath (12) and Open (11) slots are
    // there to take one and open it.
    virtual HRESULT CreateReadFile(ISfReadFile** out) = 0;                                   // 19
};

// The class object for writing: slots 3 to 9 and 11 match ISfReadFileClass's, and most of the rest
// create, count, look up and fill template records.
class ISfRenderFileClass : public IUnknown {
public:
    virtual HRESULT SetProperty(LONG value) = 0;                                 // 3
    virtual HRESULT GetProperty(LONG* value) = 0;                                // 4
    virtual HRESULT SetHostObject(IUnknown* host) = 0;                           // 5
    virtual HRESULT GetHostService(void** service) = 0;                          // 6
    virtual HRESULT GetClassId(CLSID* clsid) = 0;                                // 7
    virtual HRESULT GetCapabilities(DWORD* value) = 0;                           // 8
    virtual HRESULT GetFlags(DWORD* value) = 0;                                  // 9
    virtual HRESULT CreateReadFileClass(ISfReadFileClass** out) = 0;             // 10
    virtual HRESULT GetStrings(UINT count, const DWORD* ids, BSTR* strings) = 0; // 11
    virtual HRESULT Reserved12() = 0;                                            // 12
    // Makes a render file at path from streamCount streams in the streams array and one template
    // record; unlike most slots, the out pointer comes first.
    virtual HRESULT CreateRenderFile(ISfRenderFile** out, const char16_t* path, LONG streamCount,
                                     ISfReadStream** streams, const void* templateRecord) = 0; // 13
    // Templates are addressed by a LONG index, in GetTemplate and in the index FindTemplateIndex
    // answers for a template's identity.
    virtual HRESULT GetTemplateCount(LONG* count) = 0;                                         // 14
    virtual HRESULT GetTemplate(LONG index, void** record) = 0;                                // 15
    virtual HRESULT FindTemplateIndex(const GUID* templateId, LONG* index) = 0;                // 16
    virtual HRESULT Reserved17() = 0;                                                          // 17
    virtual HRESULT GetProjectTemplate(void** record, const void* project, LONG kind) = 0;     // 18
    virtual HRESULT CopyTemplate(void** record, const void* source, const void* defaults) = 0; // 19
    virtual HRESULT Reserved20() = 0;                                                          // 20
    virtual HRESULT Reserved21() = 0;                                                          // 21
    virtual HRESULT Reserved22() = 0;                                                          // 22
    virtual HRESULT Reserved23() = 0;                                                          // 23
    // Slots 20 to 24 are a run of five reserved places that keep About at 25.
    virtual HRESULT Reserved24() = 0;                                                          // 24
    virtual HRESULT About(HWND window) = 0;                                                    // 25
    virtual HRESULT Reserved26() = 0;                                                          // 26
    // Answers a template record sized by privateBytes, with the given UTF-16 name and description.
    virtual HRESULT AllocateTemplate(void** record, LONG privateBytes, const char16_t* name,
                                     const char16_t* description) = 0; // 27
    // Fills a template record from an entry record and its index, with a UTF-16 name and
    // description, where slot 27 allocates one.
    virtual HRESULT FillTemplate(void** record, const void* entry, LONG index, const char16_t* name,
                                 const char16_t* description) = 0; // 28
};

// One file opened for reading: text slots fill a caller's UTF-16 buffer of the given length, value
// slots an untyped buffer, each chosen by type and, for slots 5 and 7, by a stream number.
class ISfReadFile : public IUnknown {
public:
    virtual HRESULT GetFileClass(ISfReadFileClass** out) = 0;                                 // 3
    virtual HRESULT GetFileInfoText(char16_t* buffer, LONG length, LONG type) = 0;            // 4
    virtual HRESULT GetStreamText(char16_t* buffer, LONG length, LONG stream, LONG type) = 0; // 5
    virtual HRESULT GetFileValue(void* buffer, LONG length, LONG type) = 0;                   // 6
    virtual HRESULT GetStreamInfo(void* buffer, LONG length, LONG stream, LONG type) = 0;     // 7
    virtual HRESULT Duplicate(ISfReadFile** out) = 0;                                         // 8
    virtual HRESULT Close() = 0;                                                              // 9
    // Answers by its result code alone, having no out argument.
    virtual HRESULT IsOpen() = 0;                                                             // 10
    virtual HRESULT Open() = 0;                                                               // 11
    virtual HRESULT SetPath(const char16_t* path) = 0;                                        // 12
    virtual HRESULT GetPath(char16_t* buffer, LONG length) = 0;                               // 13
    virtual HRESULT GetDuration(LONGLONG* duration) = 0;                                      // 14
    virtual HRESULT GetStreamCount(LONG* count) = 0;                                          // 15
    virtual HRESULT GetCapabilities(DWORD* value) = 0;                                        // 16
    virtual HRESULT GetStreamFormats(void* records, LONG first, LONG count) = 0;              // 17
    virtual HRESULT GetStreamKind(LONG stream, LONG* kind, LONG* number) = 0;                 // 18
    virtual HRESULT GetStreamNumber(LONG stream, LONG* number) = 0;                           // 19
    // The stream comes back through an untyped out, chosen by its index and flags.
    virtual HRESULT GetStream(void** out, DWORD flags, LONG stream) = 0;                      // 20
    virtual HRESULT Reserved21() = 0;                                                         // 21
    virtual HRESULT GetMeta(ISfReadMeta** out) = 0;                                           // 22
    virtual HRESULT Reserved23() = 0;                                                         // 23
};

// The slots every stream shares, 3 to 10; ISfReadVideoStream, ISfReadAudioStream and
// ISfHostVideoStream each derive from it alone, so their own slots continue from 11 in the same
// table.
class ISfReadStream : public IUnknown {
public:
    virtual HRESULT GetFileClass(ISfReadFileClass** out) = 0;                 // 3
    virtual HRESULT GetFile(ISfReadFile** out) = 0;                           // 4
    virtual HRESULT GetFlags(DWORD* value) = 0;                               // 5
    virtual HRESULT GetStreamKind(LONG* kind, LONG* index, LONG* number) = 0; // 6
    virtual HRESULT GetLength(LONGLONG* length) = 0;                          // 7
    virtual HRESULT GetStart(LONGLONG* start) = 0;                            // 8
    virtual HRESULT SetProperty(LONG value) = 0;                              // 9
    virtual HRESULT Reserved10() = 0;                                         // 10
};

// A read file's video stream: frame count and format first, then per-frame size, format and the
// frame read itself.
class ISfReadVideoStream : public ISfReadStream {
public:
    virtual HRESULT GetFrameCount(LONGLONG* count) = 0;                                       // 11
    virtual HRESULT GetFormat(void* record) = 0;                                              // 12
    virtual HRESULT GetClearedFormat(void* record) = 0;                                       // 13
    // Takes a caller's record to set beside the stream's own format and answers through its result
    // code.
    virtual HRESULT CompareFormat(void* record) = 0;                                          // 14
    // Answers a 32-bit count; slots 16 and 17 each take a frame position and a request record,
    // slot 17 also a memory token and answering the bytes delivered.
    virtual HRESULT GetFrameBytes(LONG* bytes) = 0;                                           // 15
    virtual HRESULT FillFrameFormat(LONGLONG position, const void* request, void* frame) = 0; // 16
    virtual HRESULT ReadFrame(LONGLONG position, const void* request, void* token, void* frame,
                              LONG* bytes) = 0;                 // 17
    virtual HRESULT Reserved18() = 0;                           // 18
    virtual HRESULT Reserved19() = 0;                           // 19
    virtual HRESULT SetScale(double scale, double* result) = 0; // 20
    virtual HRESULT GetScale(double* scale) = 0;                // 21
    virtual HRESULT GetFrameRate(double* rate) = 0;             // 22
};

// A read file's audio stream: sample count, block size and format, then ReadAudio fills a memory
// token from firstSample.
class ISfReadAudioStream : public ISfReadStream {
public:
    virtual HRESULT GetSampleCount(LONGLONG* count) = 0;   // 11
    virtual HRESULT GetBlockAlign(LONG* bytes) = 0;        // 12
    virtual HRESULT GetFormat(void* record) = 0;           // 13
    virtual HRESULT GetClearedFormat(void* record) = 0;    // 14
    virtual HRESULT CompareFormat(const void* record) = 0; // 15
    // count is what is asked for and delivered what was given, both 64-bit sample counts, so the
    // two can be compared after each read.
    virtual HRESULT ReadAudio(LONGLONG firstSample, void* token, LONGLONG count,
                              LONGLONG* delivered) = 0; // 16
    virtual HRESULT Reserved17() = 0;                   // 17
    virtual HRESULT Reserved18() = 0;                   // 18
};

// Of its five slots past IUnknown only slot 6 is named: it writes the string for tag into a UTF-16
// buffer of the given length.
class ISfReadMeta : public IUnknown {
public:
    virtual HRESULT Reserved3() = 0;                                             // 3
    virtual HRESULT Reserved4() = 0;                                             // 4
    virtual HRESULT Reserved5() = 0;                                             // 5
    virtual HRESULT GetMetaString(DWORD tag, char16_t* buffer, LONG length) = 0; // 6
    virtual HRESULT Reserved7() = 0;                                             // 7
};

// Holds only two reserved slots past IUnknown.
class ISfReadGenericMeta : public IUnknown {
public:
    virtual HRESULT Reserved3() = 0; // 3
    virtual HRESULT Reserved4() = 0; // 4
};

// The file a render writes: its slots set and read the path, add streams one at a time at an
// index, take a host object, prepare stream writers and the output, and Render does the writing
// with a progress object.
class ISfRenderFile : public IUnknown {
public:
    virtual HRESULT GetFileClass(ISfRenderFileClass** out) = 0;       // 3
    virtual HRESULT Reserved4() = 0;                                  // 4
    virtual HRESULT Reserved5() = 0;                                  // 5
    virtual HRESULT Reserved6() = 0;                                  // 6
    virtual HRESULT SetPath(const char16_t* path) = 0;                // 7
    virtual HRESULT GetPath(char16_t* buffer, LONG length) = 0;       // 8
    virtual HRESULT GetStreamCount(LONG* count) = 0;                  // 9
    virtual HRESULT Reserved10() = 0;                                 // 10
    virtual HRESULT Reserved11() = 0;                                 // 11
    virtual HRESULT AddStream(ISfReadStream* stream, LONG index) = 0; // 12
    virtual HRESULT SetHostObject(IUnknown* host) = 0;                // 13
    virtual HRESULT Reserved14() = 0;                                 // 14
    virtual HRESULT Reserved15() = 0;                                 // 15
    virtual HRESULT Render(IUnknown* progress) = 0;                   // 16
    virtual HRESULT Reserved17() = 0;                                 // 17
    virtual HRESULT SetupStreamWriters() = 0;                         // 18
    virtual HRESULT OpenOutput() = 0;                                 // 19
    virtual HRESULT CreateStreamList(void** out) = 0;                 // 20
};

// Initialize, an entry count, and GetEntry for one entry by index.
class ISfUnsharedFIOPluginInfo : public IUnknown {
public:
    virtual HRESULT Initialize() = 0;               // 3
    virtual HRESULT GetEntryCount(LONG* count) = 0; // 4
    // Outs left null are not filled; reserved is never written.
    virtual HRESULT GetEntry(LONG index, CLSID* clsid, char16_t* name, LONG nameLength, LONG* access,
                             LONG* streamType, LONG* value3, LONG* value4, LONG* value5, LONG* value6,
                             void* reserved, LONG* value7) = 0; // 5
};

// The host's video stream of a render: the timeline's pictures, read by frame index. The plug-in
// hands each read a memory token for its own buffer; the read answers a value through its last
// argument that the plug-in gives back through ReleaseFrame once it has taken the picture.
class ISfHostVideoStream : public ISfReadStream {
public:
    // Slots 11 to 13 match the plug-in's video stream; 14 and 15 are reserved, so the host's
    // ReadFrame sits at 16 where the plug-in's own video stream reads at 17.
    virtual HRESULT GetFrameCount(LONGLONG* count) = 0; // 11
    virtual HRESULT GetFormat(void* record) = 0;        // 12
    virtual HRESULT GetClearedFormat(void* record) = 0; // 13
    virtual HRESULT Reserved14() = 0;                   // 14
    virtual HRESULT Reserved15() = 0;                   // 15
    // index is 64-bit, as frame counts are; the release value is a LONGLONG handed back unchanged
    // to slot 17.
    virtual HRESULT ReadFrame(LONGLONG index, void* token, void* frame,
                              LONGLONG* release) = 0;   // 16
    virtual HRESULT ReleaseFrame(LONGLONG release) = 0; // 17
};

// The host's progress object of a render: the frame total, then the frames done; a non-zero answer
// to the second cancels the render.
class ISfProgress : public IUnknown {
public:
    // Slots 3 and 4 are reserved so that SetTotal and SetDone keep the host's slots 5 and 6.
    virtual HRESULT Reserved3() = 0;               // 3
    virtual HRESULT Reserved4() = 0;               // 4
    virtual HRESULT SetTotal(LONGLONG frames) = 0; // 5
    virtual HRESULT SetDone(LONGLONG frames) = 0;  // 6
};

// The identities an object implementing each interface answers to (see hostsdk/ComObject.h).
template <> struct ComInterface<ISfReadFileClass> { static constexpr GUID Ids[] = {IID_ISfReadFileClass}; };
// Each specialisation's list is what ComObject's QueryInterface searches, all of it, for an object
// with that interface; order within one list does not change which identity is answered.
template <> struct ComInterface<ISfRenderFileClass> {
    static constexpr GUID Ids[] = {IID_ISfRenderFileClass};
};
template <> struct ComInterface<ISfReadFile> { static constexpr GUID Ids[] = {IID_ISfReadFile}; };
// A video stream answers its own identity and the base stream's; both hand back the
// ISfReadVideoStream pointer, which serves as an ISfReadStream because that is its single base.
template <> struct ComInterface<ISfReadVideoStream> {
    static constexpr GUID Ids[] = {IID_ISfReadVideoStream, IID_ISfReadStream};
};
// The same pairing for audio; QueryInterface's fold stops at the first interface whose list
// matches, so an object listing both stream interfaces would answer IID_ISfReadStream through the
// earlier one.
template <> struct ComInterface<ISfReadAudioStream> {
    static constexpr GUID Ids[] = {IID_ISfReadAudioStream, IID_ISfReadStream};
};
template <> struct ComInterface<ISfHostVideoStream> {
    static constexpr GUID Ids[] = {IID_SfHostVideoStream, IID_ISfReadStream};
};
// Single-identity lists: these interfaces derive straight from IUnknown, which QueryInterface
// answers separately through the first listed interface.
template <> struct ComInterface<ISfReadMeta> { static constexpr GUID Ids[] = {IID_ISfReadMeta}; };
template <> struct ComInterface<ISfRenderFile> { static constexpr GUID Ids[] = {IID_ISfRenderFile}; };
template <> struct ComInterface<ISfUnsharedFIOPluginInfo> {
    static constexpr GUID Ids[] = {IID_ISfUnsharedFIOPluginInfo};
};

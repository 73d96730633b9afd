// An opened P2 MXF clip as the host sees it: the file object, its video stream, its one or two
// stereo sound streams and its metadata object.
//
// Streams and metadata objects hold no reference to their file, and the host may keep them after
// it has released the file: the file detaches them when it goes, and a detached object answers
// E_UNEXPECTED instead of reaching into a file that is gone.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MxfPlugin.h"
#include "PooledFile.h"
#include "hostsdk/ComObject.h"
#include "hostsdk/SfInterfaces.h"
#include "hostsdk/SfRecords.h"
#include "winapi/file.h"
#include "winapi/types.h"

class CReadFile;

class CReadVideoStream final : public ComObject<CReadVideoStream, ISfReadVideoStream> {
public:
    explicit CReadVideoStream(CReadFile* owner) : ComObject(1), m_owner(owner) {}

    HRESULT GetFileClass(ISfReadFileClass** out) override;
    HRESULT GetFile(ISfReadFile** out) override;
    HRESULT GetFlags(DWORD* value) override;
    HRESULT GetStreamKind(LONG* kind, LONG* index, LONG* number) override;
    HRESULT GetLength(LONGLONG* length) override;
    HRESULT GetStart(LONGLONG* start) override;
    HRESULT SetProperty(LONG value) override;
    HRESULT Reserved10() override;
    HRESULT GetFrameCount(LONGLONG* count) override;
    HRESULT GetFormat(void* record) override;
    HRESULT GetClearedFormat(void* record) override;
    HRESULT CompareFormat(void* record) override;
    HRESULT GetFrameBytes(LONG* bytes) override;
    HRESULT FillFrameFormat(LONGLONG position, const void* request, void* frame) override;
    HRESULT ReadFrame(LONGLONG position, const void* request, void* token, void* frame, LONG* bytes) override;
    HRESULT Reserved18() override;
    HRESULT Reserved19() override;
    HRESULT SetScale(double scale, double* result) override;
    HRESULT GetScale(double* scale) override;
    HRESULT GetFrameRate(double* rate) override;
    virtual void DeletingDestructor(); // 23

private:
    friend class CReadFile;
    friend ComObject;
    ~CReadVideoStream() = default;
    HRESULT FillFrameFormatLocked(LONGLONG position, const void* request, void* frame);
    double ApplyScale(double scale);
    void FillFormat(SfFormatRecord* record) const;

    std::recursive_mutex m_lock; // guards m_owner and the copied formats
    CReadFile* m_owner;
    BITMAPINFOHEADER m_header{};
    double m_frameRate = 0.0;
    double m_pixelAspect = 1.0;
    BYTE m_fieldOrder = 0;
    int m_divisor = 1;
    bool m_proxyRequested = false;
    LONG m_property = 0;
};

class CReadAudioStream final : public ComObject<CReadAudioStream, ISfReadAudioStream> {
public:
    explicit CReadAudioStream(CReadFile* owner) : ComObject(1), m_owner(owner) {}

    HRESULT GetFileClass(ISfReadFileClass** out) override;
    HRESULT GetFile(ISfReadFile** out) override;
    HRESULT GetFlags(DWORD* value) override;
    HRESULT GetStreamKind(LONG* kind, LONG* index, LONG* number) override;
    HRESULT GetLength(LONGLONG* length) override;
    HRESULT GetStart(LONGLONG* start) override;
    HRESULT SetProperty(LONG value) override;
    HRESULT Reserved10() override;
    HRESULT GetSampleCount(LONGLONG* count) override;
    HRESULT GetBlockAlign(LONG* bytes) override;
    HRESULT GetFormat(void* record) override;
    HRESULT GetClearedFormat(void* record) override;
    HRESULT CompareFormat(const void* record) override;
    HRESULT ReadAudio(LONGLONG firstSample, void* token, LONGLONG count, LONGLONG* delivered) override;
    HRESULT Reserved17() override;
    HRESULT Reserved18() override;
    virtual void DeletingDestructor(); // 19

private:
    friend class CReadFile;
    friend ComObject;
    ~CReadAudioStream() = default;

    std::mutex m_lock; // guards m_owner, the format and a whole read
    CReadFile* m_owner;
    LONG m_property = 0;
    WAVEFORMATEX m_format{};
    LONG m_index = 1;
};

class CReadMeta final : public ComObject<CReadMeta, ISfReadMeta> {
public:
    explicit CReadMeta(CReadFile* owner) : m_owner(owner) {}

    HRESULT Reserved3() override;
    HRESULT Reserved4() override;
    HRESULT Reserved5() override;
    HRESULT GetMetaString(DWORD tag, char16_t* buffer, LONG length) override;
    HRESULT Reserved7() override;

    // The file is going: every later call answers E_UNEXPECTED.
    void Detach();

private:
    friend ComObject;
    ~CReadMeta();
    std::mutex m_lock;
    CReadFile* m_owner;
};

class CReadFile final : public ComObject<CReadFile, ISfReadFile> {
public:
    // Holds a reference to its class object, so that the object it hands back through slot 3 lives
    // as long as the file. The count starts at 0.
    explicit CReadFile(ISfReadFileClass* owner);

    // Makes the file's video stream and both sound streams; the stream count becomes 1.
    HRESULT CreateStreams();

    HRESULT GetFileClass(ISfReadFileClass** out) override;
    HRESULT GetFileInfoText(char16_t* buffer, LONG length, LONG type) override;
    HRESULT GetStreamText(char16_t* buffer, LONG length, LONG stream, LONG type) override;
    HRESULT GetFileValue(void* buffer, LONG length, LONG type) override;
    HRESULT GetStreamInfo(void* buffer, LONG length, LONG stream, LONG type) override;
    HRESULT Duplicate(ISfReadFile** out) override;
    HRESULT Close() override;
    HRESULT IsOpen() override;
    HRESULT Open() override;
    HRESULT SetPath(const char16_t* path) override;
    HRESULT GetPath(char16_t* buffer, LONG length) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStreamCount(LONG* count) override;
    HRESULT GetCapabilities(DWORD* value) override;
    HRESULT GetStreamFormats(void* records, LONG first, LONG count) override;
    HRESULT GetStreamKind(LONG stream, LONG* kind, LONG* number) override;
    HRESULT GetStreamNumber(LONG stream, LONG* number) override;
    HRESULT GetStream(void** out, DWORD flags, LONG stream) override;
    HRESULT Reserved21() override;
    HRESULT GetMeta(ISfReadMeta** out) override;
    HRESULT Reserved23() override;

private:
    friend class CReadVideoStream;
    friend class CReadAudioStream;
    friend class CReadMeta;
    friend ComObject;
    ~CReadFile();
    void ReleaseStreams();
    void ComputeStartTime();
    void PrepareProxy(int code, bool* proxyUnusable);
    // The placeholder's completion byte is set: the proxy is opened for reading.
    bool ProxyCompleted();
    void ForgetMeta(CReadMeta* meta);

    ISfReadFileClass* m_owner;
    CReadVideoStream* m_video = nullptr;
    CReadAudioStream* m_audio[2] = {nullptr, nullptr};
    std::mutex m_metaLock;
    std::vector<CReadMeta*> m_metas; // every metadata object alive, detached when the file goes
    LONG m_streamCount = 1;
    WAVEFORMATEX m_audioFormat{};
    std::u16string m_path;
    MxfPlugin m_main;
    MxfPlugin m_proxy;
    std::unique_ptr<PooledFile> m_mainFile;
    std::unique_ptr<PooledFile> m_proxyFile;
    winapi::UniqueFd m_placeholder; // the placeholder, opened once
    bool m_proxyReady = false;
    bool m_proxyRequestNeeded = false;
    BITMAPINFOHEADER m_compressedHeader{};
    BITMAPINFOHEADER m_outputHeader{};
    bool m_tenBit = false;
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    bool m_timesComputed = false;
    std::u16string m_proxyPath;
};

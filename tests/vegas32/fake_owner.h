// What a video stream sees of its read file, stood in for: a file object that counts the references
// passed on to it, the clip times it is given, clip XML values from a table, and slates drawn as one
// grey with the calls kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "StreamOwner.h"

namespace vegas32test {

// Stands in for the read file a stream is handed. Every call except the reference counts answers
// E_NOTIMPL or E_NOINTERFACE, so a test sees only how many references are taken and given back.
class FakeReadFile final : public sf32::ISfReadFile {
public:
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count only moves up or down; reaching zero frees nothing, since the object lives inside
    // its FakeOwner.
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
    HRESULT GetFileClass(sf32::ISfReadFileClass** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetFileText(char16_t*, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT GetStreamText(char16_t*, LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT GetFileValue(void*, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Duplicate(sf32::ISfReadFile**) override { return E_NOTIMPL; }
    HRESULT Close() override { return E_NOTIMPL; }
    HRESULT IsClosed() override { return E_NOTIMPL; }
    HRESULT Open() override { return E_NOTIMPL; }
    HRESULT SetPath(const char16_t*) override { return E_NOTIMPL; }
    HRESULT GetPath(char16_t*, LONG) override { return E_NOTIMPL; }
    HRESULT GetLength(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetStreamCount(LONG*) override { return E_NOTIMPL; }
    HRESULT GetFileType(LONG*) override { return E_NOTIMPL; }
    HRESULT GetStreamFormats(LONG, LONG, sf32::SfStreamFormat*) override { return E_NOTIMPL; }
    HRESULT GetStreamKind(LONG, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT FindStream(LONG, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT GetStream(sf32::ISfReadStream**, LONG, LONG, LONG, LONG, const WAVEFORMATEX*) override {
        return E_NOTIMPL;
    }
    HRESULT ProposeFormat(LONG, const WAVEFORMATEX*) override { return E_NOTIMPL; }
    HRESULT GetMeta(sf32::ISfReadMeta**) override { return E_NOTIMPL; }
    // Does nothing, for the same reason: the object's lifetime is its owner's.
    void Destroy() override {}

    // Atomic, so references taken and dropped on several threads still add up. It starts at 0, so
    // a caller that releases all it took leaves it back at 0.
    std::atomic<long> refs{0};
};

class FakeOwner final : public vegas32::StreamOwner {
public:
    sf32::ISfReadFile* File() override { return &file; }
    // Keeps only the last pair given; timesSet counts the calls, so a test can tell one call from
    // a repeat.
    void SetClipTimes(int64_t startTime, int64_t endTime) override {
        start = startTime;
        end = endTime;
        ++timesSet;
    }
    // Names not in values answer the empty string.
    std::string ClipValue(const char* name) override {
        auto found = values.find(name);
        return found == values.end() ? "" : found->second;
    }
    // Fills width × height × (bitsPerPixel / 8) bytes with SlateGrey (720 × 480 at 24 bits is
    // 1,036,800 bytes) and records the slate index in call order; it always returns true.
    bool DrawSlate(BYTE* frame, int width, int height, int bitsPerPixel, int slateIndex) override {
        slates.push_back(slateIndex);
        std::memset(frame, SlateGrey, size_t(width) * size_t(height) * size_t(bitsPerPixel / 8));
        return true;
    }

    static constexpr BYTE SlateGrey = 0x77;
    FakeReadFile file;
    int64_t start = 0;
    int64_t end = 0;
    int timesSet = 0;
    // Filled in by the test before the stream asks.
    std::map<std::string, std::string> values;
    std::vector<int> slates;
};

} // namespace vegas32test

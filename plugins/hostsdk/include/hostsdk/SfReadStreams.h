// The host SDK's stream collection: the streams a render file is given, each with the index the host
// gave it, held with a reference until the collection goes.
#pragma once

#include <new>
#include <vector>

#include "hostsdk/SfInterfaces.h"

class SfReadStreams {
public:
    SfReadStreams() = default;
    SfReadStreams(const SfReadStreams&) = delete;
    SfReadStreams& operator=(const SfReadStreams&) = delete;
    ~SfReadStreams() {
        for (const Entry& entry : m_entries)
            entry.stream->Release();
    }

    // E_POINTER without a stream; E_OUTOFMEMORY when it cannot be kept.
    HRESULT Add(ISfReadStream* stream, LONG index) {
        if (!stream)
            return E_POINTER;
        try {
            m_entries.push_back({stream, index});
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        stream->AddRef();
        return S_OK;
    }
    size_t Count() const { return m_entries.size(); }
    ISfReadStream* At(size_t i) const { return i < m_entries.size() ? m_entries[i].stream : nullptr; }
    LONG IndexAt(size_t i) const { return i < m_entries.size() ? m_entries[i].index : -1; }

private:
    struct Entry {
        ISfReadStream* stream;
        LONG index;
    };
    std::vector<Entry> m_entries;
};

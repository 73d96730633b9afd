// One proxy job, step by step: the source checked and opened, the placeholder opened once and
// checked, the header, the frames (read ahead, decoded, packed and scaled on threads of their own
// while the current one is encoded and written) and the footer. Everything the job holds (descriptors,
// the clip's reader, buffers, decoders, frames still decoding) is released by the object's
// destruction, whichever step ends the job.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "AvcIntraDecode.h"
#include "BinaryGroupInfo.h"
#include "HDEncode.h"
#include "MxfFile.h"
#include "MxfWriter.h"
#include "ProxyServer.h"
#include "winapi/file.h"

namespace quenlithcontrol {

// What the job asks of the server while it runs.
struct ProxyJobContext {
    ProxyHost& host;
    ProxyQueue& queue;
    const std::atomic<bool>& ending; // the server is going away
    int openRetryMs = 1000;
};

class ProxyPipeline {
public:
    ProxyPipeline(ProxyJobContext context, const ProxyJob& job);
    ~ProxyPipeline();
    ProxyPipeline(const ProxyPipeline&) = delete;
    ProxyPipeline& operator=(const ProxyPipeline&) = delete;

    // Runs the job; stopped tells a run that UseProxy or a cleared queue ended early.
    ProxyOutcome Run(bool& stopped);

private:
    struct Decoded {
        bool read = false;
        bool pictureOk = false;
        bool substituted = false; // the frame did not decode: frame 0 (or grey) stands in
        bool packed = false;      // its picture (or grey) is in its packed picture
        BinaryGroupInfo group;
    };

    ProxyOutcome OpenSource();
    ProxyOutcome CheckSource();
    ProxyOutcome OpenPlaceholder();
    bool WriteHeader();
    bool Allocate();
    bool SkipToEssence();
    void WriteFrames(bool& stopped);
    void Finish(bool stopped);

    void Issue(int64_t j);
    Decoded DecodeSlot(int64_t j, int slot, size_t size);
    bool PictureOf(const Decoded& d);
    void Fail(const std::string& what);
    void WaitForDecodes();

    // One packed picture more than slots: frame j + Slots is decoded into its own while frame j's
    // is encoded.
    static constexpr int Slots = 3, Pictures = Slots + 1;

    ProxyJobContext m_context;
    const ProxyJob m_job; // a copy: the queue may be freed while the job runs
    std::string m_name;   // the clip's file name, the progress window's text
    std::string m_proxyPath;

    winapi::UniqueFd m_source;
    CMxfFile m_mxf; // each job walks its source with a reader of its own
    int m_code = 0;
    int64_t m_duration = 0;
    size_t m_firstSize = 0, m_nextSize = 0;
    int64_t m_essenceOffset = 0;

    winapi::UniqueFd m_proxy;
    MxfWriter m_writer;
    ProxyGeometry m_geometry;
    int m_proxyFormat = 0;
    uint32_t m_proxyFrameBytes = 0;

    std::vector<uint8_t> m_frame[Slots], m_packed[Pictures], m_frame0, m_encoded;
    // The job's own DVCPRO HD encoding, which no earlier job's frames change.
    HDFrameEncoder m_hdEncoder;
    size_t m_packedBytes = 0; // a picture of the proxy's coded size
    std::unique_ptr<AvcIntraDecoder> m_decoders[Slots];
    std::future<Decoded> m_pending[Slots];
    std::atomic<bool> m_decodeErrorLogged{false};
    int64_t m_undecodable = 0; // frames that did not decode and were drawn from frame 0

    bool m_failed = false;
    std::string m_failure;
};

} // namespace quenlithcontrol

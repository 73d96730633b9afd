// The proxy round through the loaded plug-in with the tray program running: an AVC-Intra clip plays
// from its own file, its proxy is requested once, and once the tray program has finished the proxy
// the clip's reduced frames come from it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "oracle_skip.h"
#include "AvcIntraConvert.h"
#include "AvcIntraDecode.h"
#include "Engine.h"
#include "MxfFile.h"
#include "OrvChar.h"
#include "QuenlithDecompress.h"
#include "RegistryValues.h"
#include "hostsdk/SfRecords.h"
#include "proxy_test_support.h"
#include "sanitized.h"
#include "test_host.h"
#include "test_tools.h"
#include "vegas64_test_support.h"

using namespace std::chrono_literals;
using testtools::WaitFor;

namespace {

using vegas64test::CallSlot;
using vegas64test::Host;
using vegas64test::PluginClsid;
using vegas64test::TestHost;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The engine's decode of stored frame n of the proxy at the record's size; empty when it cannot be read.
std::vector<uint8_t> ProxyPicture(const std::string& proxyPath, int64_t n, const SfFrameRecord& record) {
    CMxfFile proxy;
    if (proxy.Parse(OrvFromUtf8(proxyPath).c_str(), 1) != CMxfFile::ParseVideo)
        return {};
    std::vector<uint8_t> frame(proxy.GetFrameSize());
    if (proxy.ReadFrame(frame.data(), n, DWORD(frame.size())) != frame.size())
        return {};
    std::vector<uint8_t> expected(record.imageSize, 0xA5), scratch(ScratchBufferBytes);
    const DecompressPictureRequest oracle{.outWidth = record.header.biWidth,
                                          .outHeight = record.header.biHeight,
                                          .outBitCount = 24,
                                          .out = expected.data(),
                                          .outSize = expected.size(),
                                          .inHeight = proxy.GetHeight(),
                                          .frame = frame.data(),
                                          .frameLength = frame.size(),
                                          .scratch = scratch.data(),
                                          .scratchSize = scratch.size(),
                                          .maxQuality = 1};
    if (QuenlithDecompressPicture(oracle) < 0)
        return {};
    return expected;
}

class ProxyRound : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Host().Loaded()) << Host().Error();
        if (!proxytest::HaveOracles())
            ORV_ORACLE_MISSING() << "x264, ffmpeg, ffprobe or mediainfo not on PATH";
        RegWriteInt("UseProxy", 1);
        RegWriteInt("ProxyMarkFrame", 0);
        RegWriteInt("MaxQuality", 1);
        RegWriteInt("HideConfigDialog", 1);
        static const bool started = [] {
            StartHDEngine();
            return true;
        }();
        (void)started;
    }
    void TearDown() override {
        if (m_readClass)
            CallSlot<ULONG>(m_readClass, 2);
        if (m_server > 0) {
            kill(m_server, SIGKILL);
            waitpid(m_server, nullptr, 0);
        }
    }
    pid_t Start(const std::string& errors) {
        return testtools::StartProgram(QUENLITHCONTROL_PATH, {}, errors);
    }
    static std::vector<uint8_t> Read(void* video, LONGLONG n, double scale, SfFrameRecord* record) {
        SfFrameRequest request{sizeof(SfFrameRequest), 0, scale};
        std::vector<uint8_t> picture(size_t(1920) * 1080 * 3, 0xA5);
        SfMemoryToken token{picture.data(), picture.size(), picture.size(), 0, 0};
        LONG bytes = 0;
        EXPECT_EQ(CallSlot<HRESULT>(video, 17, n, static_cast<const void*>(&request),
                                    static_cast<void*>(&token), static_cast<void*>(record), &bytes),
                  S_OK);
        picture.resize(record->imageSize);
        return picture;
    }

    // Starts the tray program, waits for it on the bus, then opens the clip through a read class
    // object (kept in m_readClass); the file, or null when a step failed.
    void* OpenWithServer(const std::string& clipPath) {
        const std::string errors = m_folder.Path().string() + "/server.err";
        m_server = Start(errors);
        const std::string socket =
            vegas64test::RuntimeFolder().Path().string() + "/bus/" + std::to_string(m_server);
        if (!WaitFor([&] { return std::filesystem::exists(socket); }, 10000ms)) {
            ADD_FAILURE() << Errors();
            return nullptr;
        }
        EXPECT_EQ(Host().Create(PluginClsid, IID_ISfReadFileClass, &m_readClass), S_OK);
        if (!m_readClass)
            return nullptr;
        void* file = nullptr;
        const std::u16string path(clipPath.begin(), clipPath.end());
        EXPECT_EQ(CallSlot<HRESULT>(m_readClass, 15, path.c_str(), DWORD(1), &file), S_OK);
        return file;
    }
    std::string Errors() const { return ReadText(m_folder.Path().string() + "/server.err"); }

    testtools::TempFolder m_folder;
    pid_t m_server = -1;
    void* m_readClass = nullptr;
};

TEST_F(ProxyRound, ClipPlaysFromItsOwnFileUntilTheProxyIsDone) {
    const auto clip = proxytest::WriteAvcClip(m_folder.Path() / "card", 38, 2, "0001AB.MXF", false);
    std::filesystem::create_directories(m_folder.Path() / "card" / "CONTENTS" / "PROXY");
    void* file = OpenWithServer(clip.path);
    ASSERT_NE(file, nullptr);
    // The placeholder reserves the proxy's name.
    EXPECT_EQ(proxytest::CompletionByte(clip.proxyPath), 0);
    void* video = nullptr;
    ASSERT_EQ(CallSlot<HRESULT>(file, 20, &video, DWORD(2), LONG(0)), S_OK);

    // From the clip's own file: the AVC-Intra decoder's picture.
    SfFrameRecord record{};
    std::vector<uint8_t> picture = Read(video, 0, 1.0, &record);
    {
        CMxfFile source;
        ASSERT_EQ(source.Parse(OrvFromUtf8(clip.path).c_str(), 1), CMxfFile::ParseVideo);
        std::vector<uint8_t> frame(4 << 20), planes(16 << 20);
        const DWORD got = source.ReadFrame(frame.data(), 0, DWORD(frame.size()));
        const AvcDecodeResult decoded =
            DecodeAvcIntraFrame(frame.data(), got, planes.data(), planes.size(), 38);
        ASSERT_TRUE(decoded.Ok());
        std::vector<uint8_t> expected(record.imageSize, 0xA5);
        ASSERT_TRUE(AvcToRgb24(decoded.picture, expected.data(), expected.size(), record.header.biWidth,
                               record.header.biHeight, 3, false, false, false));
        EXPECT_TRUE(picture == expected);
    }
    Read(video, 1, 0.5, &record);
    ASSERT_TRUE(WaitFor([&] { return proxytest::CompletionByte(clip.proxyPath) == 0x2B; }, 60000ms))
        << Errors();

    // The next reduced read comes from the proxy: the engine's decode of the proxy's frame.
    picture = Read(video, 1, 0.5, &record);
    EXPECT_TRUE(picture == ProxyPicture(clip.proxyPath, 1, record));
    Read(video, 0, 0.25, &record);
    // One request for all these reads.
    const std::string log = Errors();
    EXPECT_EQ(Count(log, "Proxy request"), 1u) << log;

    CallSlot<ULONG>(video, 2);
    CallSlot<ULONG>(file, 2);
}

#ifndef ORV_SANITIZED // a second proxy round; the sanitizers see the proxy path in the one above
// A 2:3:3:2 clip: host frames 0 to 3 are stored frames 0, 1, 3 and 4, at full quality and from the
// proxy alike (the proxy holds every stored frame, as the clip does).
TEST_F(ProxyRound, PulldownClipsReadTheSameStoredFrameFromTheProxy) {
    const std::filesystem::path card = m_folder.Path() / "card";
    const auto clip = proxytest::WriteAvcClip(card, 38, 5, "0001AB.MXF", false);
    std::filesystem::create_directories(card / "CONTENTS" / "PROXY");
    std::filesystem::create_directories(card / "CONTENTS" / "CLIP");
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main><ClipContent>"
                            "<ClipName>0001AB</ClipName><VideoFormat><Pulldown>2:3:3:2</Pulldown>"
                            "</VideoFormat></ClipContent></P2Main>\n";
    testtools::WriteBytes((card / "CONTENTS" / "CLIP" / "0001AB.xml").string(),
                          std::vector<uint8_t>(xml.begin(), xml.end()));
    void* file = OpenWithServer(clip.path);
    ASSERT_NE(file, nullptr);
    void* video = nullptr;
    ASSERT_EQ(CallSlot<HRESULT>(file, 20, &video, DWORD(2), LONG(0)), S_OK);
    SfFrameRecord record{};
    Read(video, 0, 0.5, &record);
    ASSERT_TRUE(WaitFor([&] { return proxytest::CompletionByte(clip.proxyPath) == 0x2B; }, 60000ms))
        << Errors();
    const int64_t storedOf[] = {0, 1, 3, 4};
    for (LONGLONG host = 0; host < 4; ++host) {
        const std::vector<uint8_t> picture = Read(video, host, 0.5, &record);
        const std::vector<uint8_t> expected = ProxyPicture(clip.proxyPath, storedOf[host], record);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(picture == expected) << "host frame " << host << " is stored frame " << storedOf[host];
    }
    CallSlot<ULONG>(video, 2);
    CallSlot<ULONG>(file, 2);
}
#endif

} // namespace

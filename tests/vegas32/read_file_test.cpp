// P2 clips opened through the loaded 32-bit plug-in as its host opens them: recognition, the read
// file's stream table by "AudioTracks", the sound pairs against what the writer was given, metadata
// from the clip XML, reference counts, and damaged clips.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <limits>
#include <thread>

#include "PluginGlobals.h"
#include "fifo_guard.h"
#include "read_support.h"
#include "test_tools.h"

namespace {

using namespace vegas32test;

// clang-format off
constexpr BYTE HeaderKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
// clang-format on

class ReadFileTest : public ReadClassTest {
protected:
    static LONG StreamCount(sf32::ISfReadFile* file) {
        LONG count = -1;
        EXPECT_EQ(file->GetStreamCount(&count), S_OK);
        return count;
    }
    // Stream index of the file taken by its index (kind -1); null when it does not open.
    static sf32::ISfReadAudioStream* Audio(sf32::ISfReadFile* file, LONG index, HRESULT* result = nullptr) {
        sf32::ISfReadStream* stream = nullptr;
        const HRESULT hr = file->GetStream(&stream, -1, index, 0, 0, nullptr);
        if (result)
            *result = hr;
        return static_cast<sf32::ISfReadAudioStream*>(stream);
    }
    // The whole sound of a stream, read in pieces of step samples.
    static std::vector<int16_t> ReadAll(sf32::ISfReadAudioStream* audio, LONGLONG step = 1000) {
        LONGLONG total = 0;
        EXPECT_EQ(audio->GetSampleCount(&total), S_OK);
        std::vector<int16_t> pairs(size_t(2 * total));
        for (LONGLONG at = 0; at < total; at += step) {
            LONGLONG read = -1;
            EXPECT_EQ(audio->ReadAudio(at, step, pairs.data() + 2 * at, &read), S_OK);
            EXPECT_EQ(read, std::min(step, total - at));
        }
        return pairs;
    }
};

// ---------------------------------------------------------------------------------------------
// Recognition

TEST_F(ReadFileTest, BufferIsTheClipsOnlyWithTheCompleteHeaderKey) {
    std::vector<BYTE> key(HeaderKey, HeaderKey + 16);
    EXPECT_EQ(m_class->IsMyBuffer(key.data(), 16), S_OK);
    key.push_back(0x83);
    EXPECT_EQ(m_class->IsMyBuffer(key.data(), 17), S_OK);
    EXPECT_EQ(m_class->IsMyBuffer(key.data(), 15), E_FAIL);
    EXPECT_EQ(m_class->IsMyBuffer(nullptr, 16), E_FAIL);
    // A file the writer has not finished carries 00 in byte 2.
    key[2] = 0x00;
    EXPECT_EQ(m_class->IsMyBuffer(key.data(), 16), E_FAIL);
}

TEST_F(ReadFileTest, FileIsTheClipsOnlyWhenItIsARegularFileBeginningWithTheKey) {
    Card card(DifCases[6], 2);
    ASSERT_TRUE(card.Ok());
    EXPECT_EQ(m_class->IsMyFile(Wide(card.Video()).c_str()), S_OK);

    testtools::TempFolder folder;
    std::vector<uint8_t> bytes = testtools::ReadBytes(card.Video());
    bytes[2] = 0x00;
    testtools::WriteBytes(folder.File("unfinished.MXF"), bytes);
    testtools::WriteBytes(folder.File("short.MXF"), std::vector<uint8_t>(HeaderKey, HeaderKey + 10));
    std::filesystem::create_directory(folder.File("folder.MXF"));
    for (const char* name : {"unfinished.MXF", "short.MXF", "folder.MXF", "missing.MXF"})
        EXPECT_EQ(m_class->IsMyFile(Wide(folder.File(name)).c_str()), E_FAIL) << name;
    EXPECT_EQ(m_class->IsMyFile(nullptr), E_FAIL);

    const std::string fifo = folder.File("pipe.MXF");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    HRESULT hr = S_OK;
    EXPECT_TRUE(
        testtools::ReturnsWithoutWaitingOn(fifo, [&] { hr = m_class->IsMyFile(Wide(fifo).c_str()); }));
    EXPECT_EQ(hr, E_FAIL);
}

// ---------------------------------------------------------------------------------------------
// The read-file class

TEST_F(ReadFileTest, ClassAnswersItsIdentityNamesAndFlags) {
    CLSID clsid{};
    EXPECT_EQ(m_class->GetClassId(&clsid), S_OK);
    EXPECT_TRUE(clsid == vegas32::CLSID_QuenlithReadFileClass);
    LONG type = 0;
    EXPECT_EQ(m_class->GetFileType(&type), S_OK);
    EXPECT_EQ(type, 3);
    DWORD flags = 0;
    EXPECT_EQ(m_class->GetCapabilities(&flags), S_OK);
    EXPECT_EQ(flags & 0xF, 0x7u);
    EXPECT_EQ(m_class->SetProperty(41), S_OK);
    LONG property = 0;
    EXPECT_EQ(m_class->GetProperty(&property), S_OK);
    EXPECT_EQ(property, 41);
    EXPECT_EQ(m_class->Reserved14(), E_NOTIMPL);

    // Each text into its own buffer, cut to the buffer's length (terminator included).
    char16_t name[32], extensions[4], description[32];
    std::fill(std::begin(extensions), std::end(extensions), u'#');
    EXPECT_EQ(m_class->GetNames(name, 32, extensions, 3, description, 32), S_OK);
    EXPECT_EQ(Narrow(name), "Quenlith MXF File");
    EXPECT_EQ(Narrow(extensions), "*.");
    EXPECT_EQ(extensions[3], u'#');
    EXPECT_EQ(Narrow(description), "Quenlith MXF File");

    void* other = nullptr;
    EXPECT_EQ(m_class->QueryInterface(sf32::IID_ISfReadFile, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

// The host object given to slot 5 is kept with a reference of the class's own, released when another
// takes its place and when the class goes: the host's count ends where it began.
TEST_F(ReadFileTest, ClassKeepsTheHostObjectWithABalancedReference) {
    HostObject first, second;
    EXPECT_EQ(m_class->PairRenderClass(), E_FAIL);
    ASSERT_EQ(m_class->SetHostObject(&first), S_OK);
    EXPECT_EQ(first.References(), 2u);
    EXPECT_EQ(m_class->PairRenderClass(), S_OK);
    ASSERT_EQ(first.renderClasses.size(), 1u);
    EXPECT_TRUE(first.renderClasses[0] == vegas32::CLSID_QuenlithRenderFileClass);
    ASSERT_EQ(m_class->SetHostObject(&second), S_OK);
    EXPECT_EQ(first.References(), 1u);
    EXPECT_EQ(second.References(), 2u);
    m_class->Release();
    m_class = nullptr;
    EXPECT_EQ(second.References(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST_F(ReadFileTest, FileThatDoesNotOpenIsAFailedOpen) {
    testtools::TempFolder folder;
    const std::string fifo = folder.File("pipe.MXF");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder.File("folder.MXF"));
    for (const std::string& path : {folder.File("missing.MXF"), folder.File("folder.MXF"), fifo}) {
        HRESULT hr = S_OK;
        sf32::ISfReadFile* file = nullptr;
        EXPECT_TRUE(testtools::ReturnsWithoutWaitingOn(fifo, [&] { file = Open(path, &hr); })) << path;
        EXPECT_EQ(hr, sf32::SF_E_CANNOTOPENINPUT) << path;
        EXPECT_EQ(file, nullptr) << path;
        if (file)
            file->Release();
    }

    // Made closed, the file opens by its own slot with the same answer.
    sf32::ISfReadFile* file = nullptr;
    const std::u16string missing = Wide(folder.File("missing.MXF"));
    ASSERT_EQ(m_class->CreateReadFile(&file, nullptr, missing.c_str(), FALSE), S_OK);
    EXPECT_EQ(file->IsClosed(), S_OK);
    EXPECT_EQ(file->Open(), sf32::SF_E_CANNOTOPENINPUT);
    EXPECT_EQ(file->IsClosed(), S_OK);
    LONG count = -1;
    EXPECT_EQ(file->GetStreamCount(&count), E_FAIL);
    // Its identities: IUnknown and the read file are one object, each answer a reference; any other
    // identity clears what it was given.
    void* unknown = nullptr;
    void* same = nullptr;
    void* other = &count;
    ASSERT_EQ(file->QueryInterface(IID_IUnknown, &unknown), S_OK);
    ASSERT_EQ(file->QueryInterface(sf32::IID_ISfReadFile, &same), S_OK);
    EXPECT_EQ(unknown, static_cast<void*>(file));
    EXPECT_EQ(same, static_cast<void*>(file));
    EXPECT_EQ(file->QueryInterface(sf32::IID_ISfReadFileClass, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(file->Release(), 2u);
    EXPECT_EQ(file->Release(), 1u);
    EXPECT_EQ(file->Release(), 0u);
}

TEST_F(ReadFileTest, FileAnswersItsPathTextsAndType) {
    Card card(DifCases[6], 2);
    ASSERT_TRUE(card.Ok());
    sf32::ISfReadFile* file = Open(card.Video());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->IsClosed(), S_FALSE);

    char16_t text[64];
    EXPECT_EQ(file->GetPath(text, 64), S_OK);
    EXPECT_EQ(Narrow(text), card.Video());
    EXPECT_EQ(file->GetPath(text, 4), S_OK);
    EXPECT_EQ(Narrow(text), card.Video().substr(0, 3));
    EXPECT_EQ(file->SetPath(u"/elsewhere.MXF"), E_FAIL);
    EXPECT_EQ(file->GetFileText(text, 64, 1), S_OK);
    EXPECT_EQ(Narrow(text), "Quenlith MXF File");
    EXPECT_EQ(file->GetFileText(text, 64, 2), S_FALSE);
    EXPECT_EQ(file->GetFileText(text, 64, 3), S_FALSE);
    EXPECT_EQ(Narrow(text), "");
    BYTE value[8];
    EXPECT_EQ(file->GetFileValue(value, 8, 1), S_FALSE);
    LONGLONG length = -1;
    EXPECT_EQ(file->GetLength(&length), S_OK);
    EXPECT_EQ(length, 0);
    LONG type = 0;
    EXPECT_EQ(file->GetFileType(&type), S_OK);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(file->Reserved7(), E_NOTIMPL);
    sf32::ISfReadFile* copy = file;
    EXPECT_EQ(file->Duplicate(&copy), E_NOTIMPL);
    EXPECT_EQ(copy, nullptr);

    // The file keeps its class: the host may let the class go first.
    sf32::ISfReadFileClass* owner = nullptr;
    m_class->Release();
    m_class = nullptr;
    ASSERT_EQ(file->GetFileClass(&owner), S_OK);
    CLSID clsid{};
    EXPECT_EQ(owner->GetClassId(&clsid), S_OK);
    EXPECT_TRUE(clsid == vegas32::CLSID_QuenlithReadFileClass);
    owner->Release();
    EXPECT_EQ(file->Release(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Streams and sound

struct TrackCase {
    int audioTracks;
    LONG count;
    // The channels of the sound streams 1 and 2 (-1: none).
    int pairs[2][2];
};
// clang-format off
const TrackCase TrackCases[] = {
    {0, 2, {{0, 1}, {-1, -1}}},
    {1, 2, {{2, 3}, {-1, -1}}},
    {2, 3, {{0, 1}, {2, 3}}},
};
// clang-format on

class ClipStreams : public ReadFileTest, public ::testing::WithParamInterface<ClipCase> {};

// Every DIF format with its sound files: the stream count by "AudioTracks", each sound stream's
// format and texts, and its pairs equal to the samples the writer was given. DV 25 carries two
// channels: its second pair is not offered as a stream.
TEST_P(ClipStreams, SoundStreamsByAudioTracks) {
    const ClipCase c = GetParam();
    const bool twoChannels = TwoChannelFormat(c.code);
    Card card(c, twoChannels ? 2 : 4);
    ASSERT_TRUE(card.Ok());
    for (const TrackCase& t : TrackCases) {
        SCOPED_TRACE("AudioTracks " + std::to_string(t.audioTracks));
        SetAudioTracks(t.audioTracks);
        sf32::ISfReadFile* file = Open(card.Video());
        ASSERT_NE(file, nullptr);
        const LONG count = twoChannels ? t.count - (t.audioTracks == 0 ? 0 : 1) : t.count;
        ASSERT_EQ(StreamCount(file), count);
        for (LONG stream = 0; stream < count; ++stream) {
            LONG kind = 0, pair = -1;
            EXPECT_EQ(file->GetStreamKind(stream, &kind, &pair), S_OK);
            EXPECT_EQ(kind, stream == 0 ? 2 : 1);
            EXPECT_EQ(pair, stream == 2 ? 1 : 0);
        }
        EXPECT_EQ(file->GetStreamKind(count, nullptr, nullptr), E_FAIL);
        for (LONG stream = 1; stream < count; ++stream) {
            SCOPED_TRACE("stream " + std::to_string(stream));
            const int* channels = t.pairs[stream - 1];
            HRESULT hr = S_OK;
            sf32::ISfReadAudioStream* audio = Audio(file, stream, &hr);
            ASSERT_EQ(hr, S_OK);
            ASSERT_NE(audio, nullptr);
            WAVEFORMATEX format{};
            BYTE extra[32];
            LONG formatBytes = 0, extraBytes = 0;
            ASSERT_EQ(audio->GetFormat(&format, 18, &formatBytes, extra, 32, &extraBytes), S_OK);
            EXPECT_EQ(formatBytes, 18);
            EXPECT_EQ(extraBytes, 32);
            EXPECT_EQ(format.wFormatTag, 0);
            EXPECT_EQ(format.nChannels, 2);
            EXPECT_EQ(format.nSamplesPerSec, 48000u);
            EXPECT_EQ(format.wBitsPerSample, 16);
            EXPECT_EQ(format.nBlockAlign, 4);
            EXPECT_EQ(format.nAvgBytesPerSec, 192000u);
            EXPECT_EQ(format.cbSize, 0);
            DWORD extraSize = 0;
            std::memcpy(&extraSize, extra, 4);
            EXPECT_EQ(extraSize, 32u);
            EXPECT_TRUE(std::all_of(extra + 4, extra + 32, [](BYTE b) { return b == 0; }));

            const std::vector<int16_t> expected = card.Pairs(channels[0], channels[1]);
            LONGLONG total = 0;
            EXPECT_EQ(audio->GetSampleCount(&total), S_OK);
            EXPECT_EQ(size_t(2 * total), expected.size());
            EXPECT_TRUE(ReadAll(audio) == expected);

            char16_t text[64];
            EXPECT_EQ(file->GetStreamText(text, 64, stream, 1), S_OK);
            EXPECT_EQ(Narrow(text), "Uncompressed");
            const char* layout = t.audioTracks == 0   ? "Stereo (Tracks 1,2)"
                                 : t.audioTracks == 1 ? "Stereo (Tracks 3,4)"
                                                      : "Quad (Tracks 1,2,3,4 HD Only)";
            EXPECT_EQ(file->GetStreamText(text, 64, stream, 2), S_OK);
            EXPECT_EQ(Narrow(text), std::string("48000 Hz, 16 Bit, ") + layout);
            EXPECT_EQ(file->GetStreamText(text, 64, stream, 3), S_OK);
            EXPECT_EQ(Narrow(text), "1536 Bytes/Sec");
            EXPECT_EQ(file->GetStreamText(text, 64, stream, 4), S_FALSE);
            EXPECT_EQ(Narrow(text), "");
            audio->Release();
        }
        char16_t text[8];
        EXPECT_EQ(file->GetStreamText(text, 8, count, 1), E_INVALIDARG);
        EXPECT_EQ(file->GetStreamText(text, 8, -1, 1), E_INVALIDARG);
        EXPECT_EQ(file->Release(), 0u);
    }
}

std::string CaseName(const ::testing::TestParamInfo<ClipCase>& info) {
    return "Format" + std::to_string(info.param.code);
}

INSTANTIATE_TEST_SUITE_P(Dif, ClipStreams, ::testing::ValuesIn(DifCases), CaseName);

TEST_F(ReadFileTest, StreamFormatsOfARangeOfSoundStreams) {
    SetAudioTracks(2);
    Card card(DifCases[0], 4);
    ASSERT_TRUE(card.Ok());
    sf32::ISfReadFile* file = Open(card.Video());
    ASSERT_NE(file, nullptr);
    sf32::SfStreamFormat records[2];
    ASSERT_EQ(file->GetStreamFormats(1, 2, records), S_OK);
    for (const sf32::SfStreamFormat& record : records) {
        EXPECT_EQ(record.kind, 1);
        EXPECT_EQ(record.formatBytes, 18);
        EXPECT_EQ(record.recordBytes, 32);
        EXPECT_EQ(record.length, LONGLONG(card.Sound()[0].size()));
        WAVEFORMATEX format{};
        std::memcpy(&format, record.format, sizeof format);
        EXPECT_EQ(format.nSamplesPerSec, 48000u);
        EXPECT_EQ(format.nBlockAlign, 4);
    }
    for (auto [first, count] : {std::pair{2, 2}, std::pair{-1, 1}, std::pair{0, 4}, std::pair{1, -1}})
        EXPECT_EQ(file->GetStreamFormats(first, count, records), E_INVALIDARG) << first << " " << count;
    file->Release();
}

// Slot 19 finds the first stream of a kind among the first two entries only.
TEST_F(ReadFileTest, StreamOfAKind) {
    Card card(DifCases[0], 4);
    ASSERT_TRUE(card.Ok());
    for (const TrackCase& t : TrackCases) {
        SetAudioTracks(t.audioTracks);
        sf32::ISfReadFile* file = Open(card.Video());
        ASSERT_NE(file, nullptr);
        LONG stream = -1;
        EXPECT_EQ(file->FindStream(0, 2, &stream), S_OK);
        EXPECT_EQ(stream, 0);
        stream = -1;
        EXPECT_EQ(file->FindStream(1, 1, &stream), t.count == 2 ? S_OK : E_FAIL);
        EXPECT_EQ(stream, t.count == 2 ? 1 : -1);
        EXPECT_EQ(file->FindStream(t.count, 2, &stream), E_FAIL);
        EXPECT_EQ(file->FindStream(0, 3, &stream), E_FAIL);
        if (t.count == 2) {
            sf32::ISfReadStream* audio = nullptr;
            ASSERT_EQ(file->GetStream(&audio, 1, 0, 0, 0, nullptr), S_OK);
            LONG kind = 0, pair = -1, index = -1;
            EXPECT_EQ(audio->GetStreamKind(&kind, &pair, &index), S_OK);
            EXPECT_EQ(kind, 1);
            EXPECT_EQ(index, 1);
            audio->Release();
        }
        sf32::ISfReadStream* none = nullptr;
        EXPECT_EQ(file->GetStream(&none, -1, t.count, 0, 0, nullptr), E_INVALIDARG);
        file->Release();
    }
}

// The host's proposed format is compared with the stream's own; a proposal that differs is told.
TEST_F(ReadFileTest, ProposedSoundFormat) {
    Card card(DifCases[0], 2);
    ASSERT_TRUE(card.Ok());
    sf32::ISfReadFile* file = Open(card.Video());
    ASSERT_NE(file, nullptr);
    WAVEFORMATEX ours{0, 2, 48000, 192000, 4, 16, 0};
    EXPECT_EQ(file->ProposeFormat(1, &ours), S_OK);
    EXPECT_EQ(file->ProposeFormat(2, &ours), E_INVALIDARG);
    sf32::ISfReadAudioStream* audio = Audio(file, 1);
    ASSERT_NE(audio, nullptr);
    for (auto change :
         {+[](WAVEFORMATEX& f) { f.nChannels = 1; }, +[](WAVEFORMATEX& f) { f.nSamplesPerSec = 44100; },
          +[](WAVEFORMATEX& f) { f.wBitsPerSample = 24; }, +[](WAVEFORMATEX& f) { f.wFormatTag = 1; }}) {
        WAVEFORMATEX other = ours;
        change(other);
        EXPECT_EQ(audio->ProposeFormat(&other, nullptr), S_FALSE);
    }
    EXPECT_EQ(audio->ProposeFormat(&ours, nullptr), S_OK);
    // The format handed out stays the stream's own.
    WAVEFORMATEX format{};
    EXPECT_EQ(audio->GetFormat(&format, 18, nullptr, nullptr, 0, nullptr), S_OK);
    EXPECT_EQ(format.nSamplesPerSec, 48000u);
    EXPECT_EQ(audio->GetFormat(&format, 17, nullptr, nullptr, 0, nullptr), E_OUTOFMEMORY);
    BYTE extra[32];
    EXPECT_EQ(audio->GetFormat(nullptr, 0, nullptr, extra, 31, nullptr), E_OUTOFMEMORY);
    audio->Release();
    file->Release();
}

// A read that crosses the end gives what is left; one at or past the end gives nothing and S_FALSE;
// nothing is ever written past what was read.
TEST_F(ReadFileTest, ReadsAtAndAcrossTheEnd) {
    Card card(DifCases[2], 2);
    ASSERT_TRUE(card.Ok());
    sf32::ISfReadFile* file = Open(card.Video());
    ASSERT_NE(file, nullptr);
    sf32::ISfReadAudioStream* audio = Audio(file, 1);
    ASSERT_NE(audio, nullptr);
    const std::vector<int16_t> expected = card.Pairs(0, 1);
    const LONGLONG total = LONGLONG(expected.size() / 2);
    ASSERT_EQ(total, 5760); // three frames at 25 a second

    std::vector<int16_t> buffer(400, int16_t(0x5A5A));
    LONGLONG read = -1;
    EXPECT_EQ(audio->ReadAudio(total - 10, 100, buffer.data(), &read), S_OK);
    EXPECT_EQ(read, 10);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 20, expected.end() - 20));
    EXPECT_TRUE(std::all_of(buffer.begin() + 20, buffer.end(), [](int16_t v) { return v == 0x5A5A; }));

    std::fill(buffer.begin(), buffer.end(), int16_t(0x5A5A));
    struct Case {
        LONGLONG start, count;
        HRESULT result;
    };
    for (const Case& k : {Case{total, 10, S_FALSE}, Case{total + 1000000000, 10, S_FALSE},
                          Case{-1, 10, E_INVALIDARG}, Case{0, -1, E_INVALIDARG},
                          // An offset beyond 64 bits cannot be sought.
                          Case{std::numeric_limits<LONGLONG>::max(), 10, E_FAIL}}) {
        read = -1;
        EXPECT_EQ(audio->ReadAudio(k.start, k.count, buffer.data(), &read), k.result) << k.start;
        EXPECT_EQ(read, 0) << k.start;
    }
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int16_t v) { return v == 0x5A5A; }));
    EXPECT_EQ(audio->ReadAudio(0, 0, buffer.data(), &read), S_OK);
    EXPECT_EQ(read, 0);
    audio->Release();
    file->Release();
}

// A read whose seek fails (the pair was closed) ends there: E_FAIL, nothing read, and the stream's
// lock is free again for the next caller, on any thread.
TEST_F(ReadFileTest, FailedSeekEndsTheReadAndFreesTheStream) {
    Card card(DifCases[6], 2);
    ASSERT_TRUE(card.Ok());
    sf32::ISfReadFile* file = Open(card.Video());
    ASSERT_NE(file, nullptr);
    sf32::ISfReadAudioStream* audio = Audio(file, 1);
    ASSERT_NE(audio, nullptr);
    std::vector<int16_t> buffer(200, int16_t(0x5A5A));
    LONGLONG read = -1;
    ASSERT_EQ(audio->CloseInput(), S_OK);
    EXPECT_EQ(audio->ReadAudio(0, 100, buffer.data(), &read), E_FAIL);
    EXPECT_EQ(read, 0);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int16_t v) { return v == 0x5A5A; }));

    // Every return above left the lock free: another thread gets through. Were it left held, the
    // reader would wait for good: the test then fails and leaves the objects to that reader.
    auto promise = std::make_shared<std::promise<HRESULT>>();
    std::future<HRESULT> other = promise->get_future();
    std::thread([audio, promise] {
        LONGLONG n = -1;
        std::vector<int16_t> b(20);
        promise->set_value(audio->ReadAudio(0, 10, b.data(), &n));
    }).detach();
    if (other.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the stream's lock was left held";
        return;
    }
    EXPECT_EQ(other.get(), E_FAIL);

    // Closing and opening the file opens its streams' pairs again.
    EXPECT_EQ(file->Close(), S_OK);
    EXPECT_EQ(file->Open(), S_OK);
    const std::vector<int16_t> expected = card.Pairs(0, 1);
    EXPECT_EQ(audio->ReadAudio(0, 100, buffer.data(), &read), S_OK);
    EXPECT_EQ(read, 100);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin()));
    audio->Release();
    file->Release();
}

// Two sound streams of one file read side by side from two threads, each in its own steps: neither
// moves the other's channel files.
TEST_F(ReadFileTest, TwoSoundStreamsReadSideBySide) {
    SetAudioTracks(2);
    Card card(DifCases[3], 4, 50);
    ASSERT_TRUE(card.Ok());
    sf32::ISfReadFile* file = Open(card.Video());
    ASSERT_NE(file, nullptr);
    sf32::ISfReadAudioStream* first = Audio(file, 1);
    sf32::ISfReadAudioStream* second = Audio(file, 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::vector<int16_t> got[2];
    auto reader = [](sf32::ISfReadAudioStream* audio, LONGLONG step, std::vector<int16_t>* out) {
        *out = ReadAll(audio, step);
    };
    std::thread a(reader, first, 37, &got[0]);
    std::thread b(reader, second, 53, &got[1]);
    a.join();
    b.join();
    EXPECT_TRUE(got[0] == card.Pairs(0, 1));
    EXPECT_TRUE(got[1] == card.Pairs(2, 3));
    first->Release();
    second->Release();
    file->Release();
}

// ---------------------------------------------------------------------------------------------
// Metadata

TEST_F(ReadFileTest, MetadataTagsFromTheClipXml) {
    const std::map<std::string, std::string> values = {
        {"UserClipName", "Harbour at dawn"}, {"Shooter", "M. Okafor"},   {"ProgramName", "Coastlines"},
        {"StartDate", "2026-11-02"},         {"DataSource", "SHOOTING"}, {"CreationDate", "2026-11-02T06:12"},
    };
    Card card(DifCases[6], 2, 3, values);
    ASSERT_TRUE(card.Ok());
    sf32::ISfReadFile* file = Open(card.Video());
    ASSERT_NE(file, nullptr);
    sf32::ISfReadMeta* meta = nullptr;
    ASSERT_EQ(file->GetMeta(&meta), S_OK);
    sf32::ISfReadMeta* again = nullptr;
    ASSERT_EQ(file->GetMeta(&again), S_OK);
    EXPECT_EQ(again, meta);
    again->Release();

    struct TagCase {
        const char* tag;
        const char* element;
    };
    for (const TagCase& t :
         {TagCase{"IART", "Shooter"}, TagCase{"ICMT", "ProgramName"}, TagCase{"ICRD", "StartDate"},
          TagCase{"INAM", "UserClipName"}, TagCase{"ISFT", "ProgramName"}, TagCase{"ISRC", "DataSource"},
          TagCase{"TAPE", "UserClipName"}, TagCase{"CMNT", "CreationDate"}}) {
        char16_t text[64];
        ASSERT_EQ(meta->GetMetaString(Tag(t.tag), text, 64), S_OK) << t.tag;
        EXPECT_EQ(Narrow(text), values.at(t.element)) << t.tag;
    }
    // Cut to the caller's buffer, never past it.
    char16_t small[8];
    std::fill(std::begin(small), std::end(small), u'#');
    EXPECT_EQ(meta->GetMetaString(Tag("INAM"), small, 5), S_OK);
    EXPECT_EQ(Narrow(small), "Harb");
    EXPECT_EQ(small[5], u'#');
    char16_t text[16];
    EXPECT_EQ(meta->GetMetaString(Tag("ABCD"), text, 16), sf32::SF_E_UNKNOWNMETATAG);
    EXPECT_EQ(meta->GetMetaString(Tag("inam"), text, 16), sf32::SF_E_UNKNOWNMETATAG);
    EXPECT_EQ(meta->Reserved3(), E_NOTIMPL);
    EXPECT_EQ(meta->Reserved7(), sf32::SF_E_NOMETADATA);
    meta->Release();
    EXPECT_EQ(file->Release(), 0u);
}

// The clip XML and the sound files are found beside the clip's folders however the host's path spells
// them: lower-case folders and doubled separators, or a drive path with backslashes.
TEST_F(ReadFileTest, ClipFilesFoundFromTheRealPath) {
    namespace fs = std::filesystem;
    Card lower(DifCases[6], 2, 3, {{"UserClipName", "Pier"}});
    ASSERT_TRUE(lower.Ok());
    const std::string contents = lower.Folder() + "/contents";
    fs::rename(lower.Folder() + "/CONTENTS", contents);
    fs::rename(contents + "/VIDEO", contents + "/video");
    fs::rename(contents + "/CLIP", contents + "/clip");
    Card drive(DifCases[6], 2, 3, {{"UserClipName", "Pier"}}, DriveFolder().Path());
    ASSERT_TRUE(drive.Ok());
    const std::string folder = fs::path(drive.Folder()).filename().string();
    for (const std::string& path : {lower.Folder() + "//contents/./video//0001AB.MXF",
                                    "Q:\\" + folder + "\\CONTENTS\\VIDEO\\0001AB.MXF"}) {
        SCOPED_TRACE(path);
        sf32::ISfReadFile* file = Open(path);
        ASSERT_NE(file, nullptr);
        sf32::ISfReadMeta* meta = nullptr;
        ASSERT_EQ(file->GetMeta(&meta), S_OK);
        char16_t text[16];
        EXPECT_EQ(meta->GetMetaString(Tag("TAPE"), text, 16), S_OK);
        EXPECT_EQ(Narrow(text), "Pier");
        sf32::ISfReadAudioStream* audio = Audio(file, 1);
        ASSERT_NE(audio, nullptr);
        EXPECT_TRUE(ReadAll(audio) == lower.Pairs(0, 1));
        audio->Release();
        meta->Release();
        file->Release();
    }
}

// ---------------------------------------------------------------------------------------------
// References

// Streams and the metadata object pass their references on to the file: the file lives while the
// host holds any of them.
TEST_F(ReadFileTest, ChildrenKeepTheFile) {
    Card card(DifCases[6], 2);
    ASSERT_TRUE(card.Ok());
    sf32::ISfReadFile* file = Open(card.Video());
    ASSERT_NE(file, nullptr);
    sf32::ISfReadAudioStream* audio = Audio(file, 1);
    sf32::ISfReadMeta* meta = nullptr;
    ASSERT_EQ(file->GetMeta(&meta), S_OK);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(file->Release(), 2u);
    sf32::ISfReadFile* back = nullptr;
    ASSERT_EQ(audio->GetFile(&back), S_OK);
    EXPECT_EQ(back, file);
    back->Release();
    LONGLONG total = 0;
    EXPECT_EQ(audio->GetSampleCount(&total), S_OK);
    EXPECT_EQ(meta->Release(), 0u);
    EXPECT_EQ(audio->Release(), 0u); // the file and the stream go here
}

// A file destroyed outright while the host still holds its children: they answer E_UNEXPECTED and
// go at the host's last release of each.
TEST_F(ReadFileTest, ChildrenOfAFileThatIsGone) {
    SetAudioTracks(2);
    Card card(DifCases[0], 4);
    ASSERT_TRUE(card.Ok());
    sf32::ISfReadFile* file = Open(card.Video());
    ASSERT_NE(file, nullptr);
    sf32::ISfReadAudioStream* audio = Audio(file, 1);
    ASSERT_NE(audio, nullptr);
    sf32::ISfReadAudioStream* unused = Audio(file, 2);
    ASSERT_NE(unused, nullptr);
    unused->Release(); // made, but not held by the host
    sf32::ISfReadMeta* meta = nullptr;
    ASSERT_EQ(file->GetMeta(&meta), S_OK);
    audio->AddRef();
    file->Destroy();

    std::vector<int16_t> buffer(20);
    LONGLONG read = -1;
    EXPECT_EQ(audio->ReadAudio(0, 10, buffer.data(), &read), E_UNEXPECTED);
    EXPECT_EQ(read, 0);
    LONGLONG total = -1;
    EXPECT_EQ(audio->GetSampleCount(&total), E_UNEXPECTED);
    sf32::ISfReadFile* back = nullptr;
    EXPECT_EQ(audio->GetFile(&back), E_UNEXPECTED);
    EXPECT_EQ(back, nullptr);
    char16_t text[8];
    EXPECT_EQ(meta->GetMetaString(Tag("INAM"), text, 8), E_UNEXPECTED);
    EXPECT_EQ(audio->Release(), 1u);
    EXPECT_EQ(audio->Release(), 0u);
    EXPECT_EQ(meta->Release(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Damaged clips

// Sound files that are missing, damaged, not sound, another clip's (its material package) or
// shorter than the clip's pictures: the clip opens without a sound stream rather than with one that
// has no format, and no file is waited on.
TEST_F(ReadFileTest, SoundThatIsNotThisClipsIsNoStream) {
    const Card shorter(DifCases[0], 4, 2);
    ASSERT_TRUE(shorter.Ok());
    struct Damage {
        const char* name;
        int channel;
        std::function<void(const std::string&, const Card&)> apply;
    };
    const std::vector<Damage> damages = {
        {"missing", 1, [](const std::string& p, const Card&) { std::filesystem::remove(p); }},
        {"cut in the header", 0,
         [](const std::string& p, const Card&) { std::filesystem::resize_file(p, 2000); }},
        {"flipped key", 1,
         [](const std::string& p, const Card&) {
             auto bytes = testtools::ReadBytes(p);
             bytes[0] ^= 0xFF;
             testtools::WriteBytes(p, bytes);
         }},
        {"a folder", 0,
         [](const std::string& p, const Card&) {
             std::filesystem::remove(p);
             std::filesystem::create_directory(p);
         }},
        {"a FIFO", 1,
         [](const std::string& p, const Card&) {
             std::filesystem::remove(p);
             mkfifo(p.c_str(), 0600);
         }},
        {"a copy of the video file", 0,
         [](const std::string& p, const Card& card) {
             std::filesystem::copy_file(card.Video(), p, std::filesystem::copy_options::overwrite_existing);
         }},
        {"the sound of a clip of two frames", 1,
         [&shorter](const std::string& p, const Card&) {
             std::filesystem::copy_file(shorter.SoundFile(1), p,
                                        std::filesystem::copy_options::overwrite_existing);
         }},
        {"another clip's material package", 0,
         [](const std::string& p, const Card&) {
             auto bytes = testtools::ReadBytes(p);
             const uint8_t key[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                      0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x36, 0x00};
             const uint8_t item[4] = {0x44, 0x01, 0x00, 0x20};
             const auto set = std::search(bytes.begin(), bytes.end(), key, key + 16);
             ASSERT_NE(set, bytes.end());
             const auto uid = std::search(set, bytes.end(), item, item + 4);
             ASSERT_NE(uid, bytes.end());
             uid[4 + 31] ^= 0x5A;
             testtools::WriteBytes(p, bytes);
         }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        Card damaged(DifCases[0], 4);
        ASSERT_TRUE(damaged.Ok());
        const std::string sound = damaged.SoundFile(d.channel);
        d.apply(sound, damaged);
        sf32::ISfReadFile* file = nullptr;
        const bool returned =
            testtools::ReturnsWithoutWaitingOn(sound, [&] { file = Open(damaged.Video()); });
        EXPECT_TRUE(returned);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(StreamCount(file), 1);
        sf32::SfStreamFormat formats[2] = {};
        EXPECT_EQ(file->GetStreamFormats(0, 2, formats), E_INVALIDARG);
        EXPECT_EQ(file->GetStreamFormats(0, 1, formats), S_OK);
        EXPECT_EQ(formats[0].kind, 2);
        HRESULT hr = S_OK;
        EXPECT_EQ(Audio(file, 1, &hr), nullptr);
        EXPECT_EQ(hr, E_INVALIDARG);
        LONG stream = -1;
        EXPECT_EQ(file->FindStream(0, 1, &stream), E_FAIL);
        file->Release();
    }
}

// A sound file cut inside its sound: what is there reads as it was written, and the rest of what its
// header claims as silence; nothing past the header's claim.
TEST_F(ReadFileTest, SoundFileCutShort) {
    Card card(DifCases[2], 2);
    ASSERT_TRUE(card.Ok());
    const std::string sound = card.SoundFile(1);
    constexpr LONGLONG kept = 1000;
    std::filesystem::resize_file(sound, uintmax_t(32768 + 2 * kept));
    sf32::ISfReadFile* file = Open(card.Video());
    ASSERT_NE(file, nullptr);
    sf32::ISfReadAudioStream* audio = Audio(file, 1);
    ASSERT_NE(audio, nullptr);
    std::vector<int16_t> expected = card.Pairs(0, 1);
    for (size_t i = size_t(kept); i < expected.size() / 2; ++i)
        expected[2 * i + 1] = 0;
    EXPECT_TRUE(ReadAll(audio, 700) == expected);
    audio->Release();
    file->Release();
}

// Sound files whose headers claim more samples than their sound holds: the stream gives what the
// sound holds and reads nothing past it.
TEST_F(ReadFileTest, SoundHeaderClaimingMoreThanItHolds) {
    Card card(DifCases[2], 2);
    ASSERT_TRUE(card.Ok());
    const uint64_t samples = card.Sound()[0].size();
    for (int channel : {0, 1}) {
        std::vector<uint8_t> bytes = testtools::ReadBytes(card.SoundFile(channel));
        // The descriptor's ContainerDuration item: tag 3002, 8 bytes, the sample count.
        std::vector<uint8_t> item = {0x30, 0x02, 0x00, 0x08};
        for (int i = 7; i >= 0; --i)
            item.push_back(uint8_t(samples >> (8 * i)));
        int patched = 0;
        for (auto at = std::search(bytes.begin(), bytes.end(), item.begin(), item.end()); at != bytes.end();
             at = std::search(at + 1, bytes.end(), item.begin(), item.end())) {
            at[10] = uint8_t((samples * 16) >> 8);
            at[11] = uint8_t(samples * 16);
            at[9] = uint8_t((samples * 16) >> 16);
            ++patched;
        }
        ASSERT_GT(patched, 0);
        testtools::WriteBytes(card.SoundFile(channel), bytes);
    }
    sf32::ISfReadFile* file = Open(card.Video());
    ASSERT_NE(file, nullptr);
    sf32::ISfReadAudioStream* audio = Audio(file, 1);
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(ReadAll(audio, 999) == card.Pairs(0, 1));
    std::vector<int16_t> buffer(20);
    LONGLONG read = -1;
    EXPECT_EQ(audio->ReadAudio(LONGLONG(samples), 10, buffer.data(), &read), S_FALSE);
    EXPECT_EQ(read, 0);
    audio->Release();
    file->Release();
}

// A video file whose pictures cannot be read is refused at open, with a box that names the file and
// says why; no stream of it is offered.
TEST_F(ReadFileTest, UnreadableVideoFileIsRefusedWithItsReason) {
    struct Damage {
        const char* name;
        HRESULT recognised;
        std::function<void(const std::string&)> apply;
        const char* why;
    };
    const std::vector<Damage> damages = {
        {"cut", S_OK, [](const std::string& p) { std::filesystem::resize_file(p, 5000); },
         "truncated or damaged MXF file"},
        {"empty", E_FAIL, [](const std::string& p) { std::filesystem::resize_file(p, 0); },
         "not an MXF file"},
        {"cut inside its first frame", S_OK,
         [](const std::string& p) { std::filesystem::resize_file(p, 32768 + 1000); },
         "the file is cut short inside its first frame: it holds no whole frame"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        Card card(DifCases[6], 2);
        ASSERT_TRUE(card.Ok());
        d.apply(card.Video());
        EXPECT_EQ(m_class->IsMyFile(Wide(card.Video()).c_str()), d.recognised);
        HRESULT hr = S_OK;
        sf32::ISfReadFile* file = nullptr;
        std::string said;
        {
            StderrCapture box;
            file = Open(card.Video(), &hr);
            said = box.Text();
        }
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(hr, sf32::SF_E_CANNOTOPENINPUT);
        EXPECT_NE(said.find("Quenlith MXF Plug-in: " + card.Video() + " cannot be read: " + d.why),
                  std::string::npos)
            << said;
        if (file)
            file->Release();
    }
}

TEST_F(ReadFileTest, ClipXmlThatIsAFifoIsNotWaitedOn) {
    Card card(DifCases[6], 2);
    ASSERT_TRUE(card.Ok());
    std::filesystem::create_directories(card.Folder() + "/CONTENTS/CLIP");
    const std::string fifo = card.Folder() + "/CONTENTS/CLIP/0001AB.XML";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    sf32::ISfReadFile* file = Open(card.Video());
    ASSERT_NE(file, nullptr);
    sf32::ISfReadMeta* meta = nullptr;
    ASSERT_EQ(file->GetMeta(&meta), S_OK);
    HRESULT hr = E_FAIL;
    char16_t text[8];
    EXPECT_TRUE(
        testtools::ReturnsWithoutWaitingOn(fifo, [&] { hr = meta->GetMetaString(Tag("INAM"), text, 8); }));
    EXPECT_EQ(hr, S_OK);
    meta->Release();
    file->Release();
}

} // namespace

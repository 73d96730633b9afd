// The codec driver loaded as programs load it: through the installable-driver table, ICOpen and
// OpenDriver, in a registry store of its own.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "QuenlithSettings.h"
#include "winapi/registry.h"
#include "winapi/vfw.h"

extern char** environ;

using namespace drivertest;

namespace {

constexpr FOURCC QNLT = MakeFourCC('Q', 'N', 'L', 'T');
constexpr FOURCC YUY2 = MakeFourCC('Y', 'U', 'Y', '2');

// Each test process gets its own registry store with the codec entered in the driver table.
class CodecEnvironment : public RegistryEnvironment {
    void Prepare() override { ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH)); }
};
testing::Environment* const codecEnvironment = testing::AddGlobalTestEnvironment(new CodecEnvironment);

void SetBlocky(int value) {
    QuenlithSettings settings(0);
    settings.SetBlocky(value);
    ASSERT_TRUE(settings.Save());
}

// Opened with the type in capitals, as some hosts ask for it.
struct Codec : OpenCodecTest {
    Codec() : OpenCodecTest(MakeFourCC('V', 'I', 'D', 'C')) {}
    LRESULT Send(UINT message, const void* a, DWORD_PTR b) {
        return ICSendMessage(hic, message, reinterpret_cast<DWORD_PTR>(a), b);
    }
    LRESULT Send(UINT message, const void* a, const void* b) {
        return ICSendMessage(hic, message, reinterpret_cast<DWORD_PTR>(a), reinterpret_cast<DWORD_PTR>(b));
    }
};

} // namespace

TEST_F(Codec, GetInfo) {
    ICINFO info;
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(Send(ICM_GETINFO, &info, 567), 0);
    for (size_t i = 0; i < sizeof info; ++i)
        ASSERT_EQ(reinterpret_cast<uint8_t*>(&info)[i], 0xAB);
    EXPECT_EQ(Send(ICM_GETINFO, nullptr, DWORD_PTR(0)), 568);
    EXPECT_EQ(Send(ICM_GETINFO, &info, sizeof info), 568);
    EXPECT_EQ(info.dwSize, 568u);
    EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
    EXPECT_EQ(info.fccHandler, QNLT);
    EXPECT_EQ(info.dwFlags, VIDCF_CRUNCH | VIDCF_COMPRESSFRAMES);
    EXPECT_EQ(info.dwVersion, 0x20000u);
    EXPECT_EQ(info.dwVersionICM, 0x104u);
    EXPECT_EQ(std::u16string(info.szName), u"QNLT");
    EXPECT_EQ(std::u16string(info.szDescription), u"Quenlith Apex");
    EXPECT_EQ(info.szDriver[0], 0xABAB); // left as it was
}

TEST_F(Codec, DecompressQueryInputs) {
    struct Case {
        FOURCC input;
        LRESULT result;
    } cases[] = {{QNLT, ICERR_OK},
                 {MakeFourCC('d', 'v', 'h', '1'), ICERR_OK},
                 {MakeFourCC('M', 'J', 'P', 'G'), ICERR_BADFORMAT},
                 {MakeFourCC('q', 'n', 'l', 't'), ICERR_BADFORMAT},
                 {MakeFourCC('d', 'v', 's', 'd'), ICERR_BADFORMAT}};
    for (const Case& c : cases) {
        BITMAPINFOHEADER in = BitmapHeader(1280, 720, 24, c.input);
        EXPECT_EQ(Send(ICM_DECOMPRESS_QUERY, &in, nullptr), c.result) << std::hex << c.input;
    }
}

TEST_F(Codec, DecompressQueryOutputSizesAndDepths) {
    BITMAPINFOHEADER in = BitmapHeader(1920, 1080, 24, QNLT);
    struct Case {
        LONG width, height;
        WORD bits;
        DWORD compression;
        LRESULT result;
    } cases[] = {
        {1920, 1080, 24, BI_RGB, ICERR_OK},        {1920, -1080, 32, BI_RGB, ICERR_OK},
        {960, 540, 32, BI_RGB, ICERR_OK},          {960, -540, 24, BI_RGB, ICERR_OK},
        {480, 270, 24, BI_RGB, ICERR_OK},          {480, -270, 32, BI_RGB, ICERR_OK},
        {1280, 720, 24, BI_RGB, ICERR_BADFORMAT},  {1920, 540, 24, BI_RGB, ICERR_BADFORMAT},
        {1920, 1080, 16, BI_RGB, ICERR_BADFORMAT}, {1920, 1080, 16, YUY2, ICERR_BADFORMAT},
        {1920, 1080, 24, YUY2, ICERR_BADFORMAT},   {640, 360, 24, BI_RGB, ICERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        BITMAPINFOHEADER out = BitmapHeader(c.width, c.height, c.bits, c.compression);
        EXPECT_EQ(Send(ICM_DECOMPRESS_QUERY, &in, &out), c.result)
            << c.width << "x" << c.height << " " << c.bits;
        ICDECOMPRESSEX ex{};
        ex.lpbiSrc = &in;
        ex.lpbiDst = &out;
        EXPECT_EQ(Send(ICM_DECOMPRESSEX_QUERY, &ex, sizeof ex), c.result);
    }
}

TEST_F(Codec, DecompressGetFormatProposesRgb24) {
    BITMAPINFOHEADER in = BitmapHeader(1280, -720, 24, QNLT);
    in.biClrUsed = 3;
    in.biXPelsPerMeter = 7;
    EXPECT_EQ(Send(ICM_DECOMPRESS_GET_FORMAT, &in, nullptr), 52);
    BITMAPINFOHEADER out;
    std::memset(&out, 0xCD, sizeof out);
    EXPECT_EQ(Send(ICM_DECOMPRESS_GET_FORMAT, &in, &out), ICERR_OK);
    EXPECT_EQ(out.biSize, 40u);
    EXPECT_EQ(out.biWidth, 1280);
    EXPECT_EQ(out.biHeight, -720);
    EXPECT_EQ(out.biPlanes, 1);
    EXPECT_EQ(out.biCompression, BI_RGB);
    EXPECT_EQ(out.biBitCount, 24);
    EXPECT_EQ(out.biSizeImage, 1280u * 720u * 3u);
    EXPECT_EQ(out.biXPelsPerMeter, 7);
    EXPECT_EQ(out.biClrUsed, 0u);
    EXPECT_EQ(out.biClrImportant, 0u);
    BITMAPINFOHEADER mjpg = BitmapHeader(1280, 720, 24, MakeFourCC('M', 'J', 'P', 'G'));
    EXPECT_EQ(Send(ICM_DECOMPRESS_GET_FORMAT, &mjpg, &out), ICERR_BADFORMAT);
}

TEST_F(Codec, DecompressBeginFillsTheImageSize) {
    BITMAPINFOHEADER in = BitmapHeader(1920, 1080, 24, QNLT);
    BITMAPINFOHEADER out = BitmapHeader(960, -540, 32, BI_RGB);
    EXPECT_EQ(Send(ICM_DECOMPRESS_BEGIN, &in, &out), ICERR_OK);
    EXPECT_EQ(out.biSizeImage, 960u * 540u * 4u);
    EXPECT_EQ(Send(ICM_DECOMPRESS_END, nullptr, nullptr), ICERR_OK);
    BITMAPINFOHEADER bad = BitmapHeader(1280, 720, 32, BI_RGB);
    EXPECT_EQ(Send(ICM_DECOMPRESS_BEGIN, &in, &bad), ICERR_BADFORMAT);
    ICDECOMPRESSEX ex{};
    ex.lpbiSrc = &in;
    ex.lpbiDst = &out;
    out.biSizeImage = 0;
    EXPECT_EQ(Send(ICM_DECOMPRESSEX_BEGIN, &ex, sizeof ex), ICERR_OK);
    EXPECT_EQ(out.biSizeImage, 960u * 540u * 4u);
    EXPECT_EQ(Send(ICM_DECOMPRESSEX, &ex, sizeof ex), ICERR_OK);
    EXPECT_EQ(Send(ICM_DECOMPRESSEX_END, nullptr, nullptr), ICERR_OK);
}

// Input sizes are those a compressed frame can have: the coded or display size of a frame format
// (the heights in either sign, as the proposed output keeps it). Any other size is refused by every
// format answer, before an image size could wrap in its 32-bit field.
TEST_F(Codec, DecompressFormatAnswersOnlyForFrameSizes) {
    struct Case {
        LONG width, height;
        bool accepted;
    } cases[] = {
        {1920, 1080, true},        {1440, 1080, true},
        {1280, 1080, true},        {1280, 720, true},
        {960, 720, true},          {720, 480, true},
        {720, 576, true},          {1920, -1080, true},
        {720, -480, true},         {2147483647, 2147483647, false},
        {65536, 65536, false},     {-1280, 1080, false},
        {-720, -480, false},       {0, 0, false},
        {720, 486, false},         {640, 480, false},
        {1920, 1088, false},       {960, 1080, false},
        {1440, 720, false},        {1280, 2147483647, false},
        {2147483647, 1080, false}, {720, -2147483647 - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const int64_t rows = c.height < 0 ? -int64_t(c.height) : c.height;
        BITMAPINFOHEADER in = BitmapHeader(c.width, c.height, 24, QNLT);
        EXPECT_EQ(Send(ICM_DECOMPRESS_QUERY, &in, nullptr), c.accepted ? ICERR_OK : ICERR_BADFORMAT);
        ICDECOMPRESSEX inputOnly{};
        inputOnly.lpbiSrc = &in;
        EXPECT_EQ(Send(ICM_DECOMPRESSEX_QUERY, &inputOnly, sizeof inputOnly),
                  c.accepted ? ICERR_OK : ICERR_BADFORMAT);
        EXPECT_EQ(Send(ICM_DECOMPRESS_GET_FORMAT, &in, nullptr), c.accepted ? 40 : ICERR_BADFORMAT);
        BITMAPINFOHEADER proposed;
        std::memset(&proposed, 0xCD, sizeof proposed);
        EXPECT_EQ(Send(ICM_DECOMPRESS_GET_FORMAT, &in, &proposed), c.accepted ? ICERR_OK : ICERR_BADFORMAT);
        if (c.accepted) {
            EXPECT_EQ(proposed.biSizeImage, DWORD(c.width) * DWORD(rows) * 3u);
        } else {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&proposed);
            EXPECT_EQ(std::count(bytes, bytes + sizeof proposed, 0xCD), long(sizeof proposed))
                << "written to";
        }
        // A full-size output of the input's own size: begun only for an input of a frame format
        // stored bottom-up, the only way its height can equal the output's.
        BITMAPINFOHEADER out = BitmapHeader(c.width, c.height, 24, BI_RGB);
        const bool begun = c.accepted && c.height > 0;
        EXPECT_EQ(Send(ICM_DECOMPRESS_QUERY, &in, &out), begun ? ICERR_OK : ICERR_BADFORMAT);
        EXPECT_EQ(Send(ICM_DECOMPRESS_BEGIN, &in, &out), begun ? ICERR_OK : ICERR_BADFORMAT);
        EXPECT_EQ(out.biSizeImage, begun ? DWORD(c.width) * DWORD(rows) * 3u : 0u);
        EXPECT_EQ(Send(ICM_DECOMPRESS_END, nullptr, nullptr), ICERR_OK);
    }
}

TEST_F(Codec, StateQualityAndFixedAnswers) {
    uint8_t state[16];
    std::memset(state, 0x5A, sizeof state);
    EXPECT_EQ(Send(ICM_GETSTATE, nullptr, DWORD_PTR(0)), 256);
    EXPECT_EQ(Send(ICM_GETSTATE, state, sizeof state), 0);
    EXPECT_EQ(Send(ICM_SETSTATE, nullptr, DWORD_PTR(0)), 256);
    EXPECT_EQ(Send(ICM_SETSTATE, state, sizeof state), 0);
    for (uint8_t b : state)
        EXPECT_EQ(b, 0x5A);
    DWORD quality = 0;
    EXPECT_EQ(Send(ICM_GETDEFAULTQUALITY, &quality, DWORD_PTR(0)), 0);
    EXPECT_EQ(quality, 10000u);
    DWORD untouched = 77;
    EXPECT_EQ(Send(ICM_GETQUALITY, &untouched, DWORD_PTR(0)), 0);
    EXPECT_EQ(untouched, 77u);
    EXPECT_EQ(Send(ICM_SETQUALITY, nullptr, DWORD_PTR(5000)), 0);
    EXPECT_EQ(Send(ICM_GETDEFAULTKEYFRAMERATE, nullptr, nullptr), 0);
    EXPECT_EQ(Send(ICM_COMPRESS_FRAMES_INFO, nullptr, nullptr), 0);
    EXPECT_EQ(ICSendMessage(hic, ICM_CONFIGURE, DWORD_PTR(-1), 0), 0);
    EXPECT_EQ(ICSendMessage(hic, ICM_ABOUT, DWORD_PTR(-1), 0), 0);
    // Unknown compressor messages are unsupported; unknown driver messages go to the default.
    EXPECT_EQ(Send(ICM_USER + 200, nullptr, nullptr), ICERR_UNSUPPORTED);
    EXPECT_EQ(Send(ICM_RESERVED + 100, nullptr, nullptr), ICERR_UNSUPPORTED);
    EXPECT_EQ(Send(0x3000, nullptr, nullptr), 0);
    EXPECT_EQ(Send(DRV_QUERYCONFIGURE, nullptr, nullptr), 1);
}

TEST_F(Codec, CompressFormatAnswers) {
    BITMAPINFOHEADER in = BitmapHeader(1920, 1080, 32, BI_RGB);
    EXPECT_EQ(Send(ICM_COMPRESS_GET_SIZE, &in, nullptr), 2 * 1920 * 1080 + 4096);
    EXPECT_EQ(Send(ICM_COMPRESS_GET_FORMAT, &in, nullptr), 40);
    BITMAPINFOHEADER out{};
    EXPECT_EQ(Send(ICM_COMPRESS_GET_FORMAT, &in, &out), ICERR_OK);
    EXPECT_EQ(out.biCompression, QNLT);
    EXPECT_EQ(out.biBitCount, 24);
    EXPECT_EQ(out.biSizeImage, 576000u);
    EXPECT_EQ(out.biWidth, 1920);
    EXPECT_EQ(Send(ICM_COMPRESS_QUERY, &in, nullptr), ICERR_OK);
    EXPECT_EQ(Send(ICM_COMPRESS_QUERY, &in, &out), ICERR_OK);
    out.biCompression = MakeFourCC('d', 'v', 's', 'd');
    EXPECT_EQ(Send(ICM_COMPRESS_QUERY, &in, &out), ICERR_BADFORMAT);
    ICSETSTATUSPROC status{};
    status.lParam = 5;
    EXPECT_EQ(Send(ICM_SET_STATUS_PROC, &status, sizeof status), 0);
}

// A reference frame whose file is gone still answers ICERR_OK: the frame becomes an error picture.
TEST_F(Codec, DecompressOfAMissingReferenceAnswersOk) {
    TempFolder folder;
    std::vector<uint8_t> frame = MakeReferenceFrame(1, folder.File("gone.MXF"), 32768, 480000);
    BITMAPINFOHEADER in = BitmapHeader(1920, 1080, 24, QNLT);
    in.biSizeImage = DWORD(frame.size());
    BITMAPINFOHEADER out = BitmapHeader(1920, 1080, 32, BI_RGB);
    ASSERT_EQ(Send(ICM_DECOMPRESS_BEGIN, &in, &out), ICERR_OK);
    std::vector<uint8_t> picture(out.biSizeImage);
    EXPECT_EQ(ICDecompress(hic, 0, &in, frame.data(), &out, picture.data()), ICERR_OK);
    EXPECT_EQ(Send(ICM_DECOMPRESS_END, nullptr, nullptr), ICERR_OK);
}

TEST(DriverLoading, OpenDriverByLibraryNameWithoutIcopen) {
    for (const char* name : {"QuenlithApex.dll", "quenlithApex.dll", "vidc.qnlt", QUENLITH_APEX_PATH}) {
        HDRVR driver = OpenDriver(name, nullptr, 0);
        ASSERT_NE(driver, nullptr) << name;
        EXPECT_EQ(SendDriverMessage(driver, ICM_CONFIGURE, -1, 0), 0);
        ICINFO info{};
        EXPECT_EQ(SendDriverMessage(driver, ICM_GETINFO, reinterpret_cast<LPARAM>(&info), sizeof info), 568);
        EXPECT_EQ(CloseDriver(driver, 0, 0), 1);
    }
    EXPECT_EQ(OpenDriver("Nothing.dll", nullptr, 0), nullptr);
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, MakeFourCC('X', 'V', 'I', 'D'), ICMODE_DECOMPRESS), nullptr);
}

// The table may be written by anyone (an installer, another program): a driver entered under any
// name is found by its library's file name.
TEST(DriverLoading, AnyTableEntryIsFoundByItsLibrarysFileName) {
    HKEY table = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, winapi::DriverTableKey, 0, KEY_ALL_ACCESS, &table, nullptr),
              ERROR_SUCCESS);
    const std::string path = RECORDING_DRIVER_PATH;
    ASSERT_EQ(RegSetValueExA(table, "vidc.rec9", REG_SZ, reinterpret_cast<const BYTE*>(path.data()),
                             DWORD(path.size())),
              ERROR_SUCCESS);
    const std::string file = path.substr(path.find_last_of('/') + 1);
    HDRVR driver = OpenDriver(file.c_str(), nullptr, 0);
    EXPECT_NE(driver, nullptr) << file;
    if (driver)
        CloseDriver(driver, 0, 0);
    RegDeleteValueA(table, "vidc.rec9");
    RegCloseKey(table);
    EXPECT_EQ(OpenDriver(file.c_str(), nullptr, 0), nullptr);
}

TEST(DriverLoading, OpenOfAnotherTypeIsRefused) {
    ICOPEN open{};
    open.dwSize = sizeof open;
    open.fccType = MakeFourCC('v', 'i', 'd', 's');
    open.fccHandler = QNLT;
    open.dwFlags = ICMODE_DECOMPRESS;
    EXPECT_EQ(OpenDriver("vidc.qnlt", nullptr, reinterpret_cast<LPARAM>(&open)), nullptr);
    EXPECT_EQ(open.dwError, ICERR_UNSUPPORTED);
    open.fccType = ICTYPE_VIDEO;
    open.dwError = 99;
    HDRVR driver = OpenDriver("vidc.qnlt", nullptr, reinterpret_cast<LPARAM>(&open));
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(open.dwError, ICERR_OK);
    CloseDriver(driver, 0, 0);
}

// Opens and closes leave nothing behind: no descriptors, and (under the sanitizer) no memory.
TEST(DriverLoading, RepeatedOpensReleaseEverything) {
    HIC keep = ICOpen(ICTYPE_VIDEO, QNLT, ICMODE_DECOMPRESS); // keeps the library loaded
    ASSERT_NE(keep, nullptr);
    int before = OpenDescriptorCount();
    std::vector<HIC> open;
    for (int i = 0; i < 20; ++i) {
        open.push_back(ICOpen(ICTYPE_VIDEO, QNLT, ICMODE_DECOMPRESS));
        ASSERT_NE(open.back(), nullptr);
    }
    for (HIC hic : open)
        EXPECT_EQ(ICClose(hic), ICERR_OK);
    EXPECT_EQ(OpenDescriptorCount(), before);
    // A closed instance is no longer reachable.
    EXPECT_EQ(ICSendMessage(open[0], ICM_GETINFO, 0, 0), 0);
    ICClose(keep);
}

// Media players get YUY2 until the first frame decides. This only holds in a process started under
// the title "wmplayer", so MediaPlayerRule starts this program again under that title, and the checks
// run there, in the child's set-up, instead of its tests.
void MediaPlayerChecks(const char* mode) {
    bool blocky = std::string(mode) == "blocky";
    SetBlocky(blocky ? 1 : 0);
    HIC hic = ICOpen(ICTYPE_VIDEO, QNLT, ICMODE_DECOMPRESS);
    ASSERT_NE(hic, nullptr);
    BITMAPINFOHEADER in = BitmapHeader(1280, 720, 24, QNLT);
    BITMAPINFOHEADER out{};
    ASSERT_EQ(ICSendMessage(hic, ICM_DECOMPRESS_GET_FORMAT, DWORD_PTR(&in), DWORD_PTR(&out)), ICERR_OK);
    if (blocky) {
        EXPECT_EQ(out.biCompression, BI_RGB);
        EXPECT_EQ(out.biBitCount, 24);
    } else {
        EXPECT_EQ(out.biCompression, YUY2);
        EXPECT_EQ(out.biBitCount, 16);
        EXPECT_EQ(out.biSizeImage, 1280u * 720u * 2u);
        EXPECT_EQ(ICSendMessage(hic, ICM_DECOMPRESS_QUERY, DWORD_PTR(&in), DWORD_PTR(&out)), ICERR_OK);
        BITMAPINFOHEADER rgb = BitmapHeader(1280, 720, 32, BI_RGB);
        EXPECT_EQ(ICSendMessage(hic, ICM_DECOMPRESS_QUERY, DWORD_PTR(&in), DWORD_PTR(&rgb)), ICERR_BADFORMAT);
        // One frame decoded to RGB: from then on RGB is proposed.
        std::vector<uint8_t> frame(240000, 0x11), picture(1280 * 720 * 4);
        in.biSizeImage = DWORD(frame.size());
        EXPECT_EQ(ICDecompress(hic, 0, &in, frame.data(), &rgb, picture.data()), ICERR_OK);
        ASSERT_EQ(ICSendMessage(hic, ICM_DECOMPRESS_GET_FORMAT, DWORD_PTR(&in), DWORD_PTR(&out)), ICERR_OK);
        EXPECT_EQ(out.biCompression, BI_RGB);
        EXPECT_EQ(out.biBitCount, 24);
    }
    ICClose(hic);
}

// Registered after the codec's environment, so that the child has its driver and registry.
class MediaPlayerChild : public testing::Environment {
    void SetUp() override {
        const char* mode = std::getenv("ORV_MEDIAPLAYER_CHILD");
        if (!mode)
            return;
        MediaPlayerChecks(mode);
        std::fflush(stdout);
        std::_Exit(testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed() ? 1 : 42);
    }
};
testing::Environment* const mediaPlayerChild = testing::AddGlobalTestEnvironment(new MediaPlayerChild);

TEST(DriverLoading, MediaPlayerRule) {
    for (const char* mode : {"plain", "blocky"}) {
        char title[] = "C:\\Program Files\\Windows Media Player\\wmplayer.exe";
        std::vector<char*> argv = {title, nullptr};
        setenv("ORV_MEDIAPLAYER_CHILD", mode, 1);
        pid_t pid = -1;
        int spawned = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
        unsetenv("ORV_MEDIAPLAYER_CHILD");
        ASSERT_EQ(spawned, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // 42: the checks ran and held (0 would be a child that ran its tests instead).
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << mode << " status " << status;
    }
}

// Started under any other title the codec proposes RGB from the start.
TEST_F(Codec, OtherProgramsGetRgbFirst) {
    BITMAPINFOHEADER in = BitmapHeader(720, 480, 24, QNLT);
    BITMAPINFOHEADER out{};
    ASSERT_EQ(Send(ICM_DECOMPRESS_GET_FORMAT, &in, &out), ICERR_OK);
    EXPECT_EQ(out.biCompression, BI_RGB);
}

namespace {

// A side file's 110-byte head for frames of 1280 x 720 (as the compressor writes them), then the
// frames: count x frameBytes, frame i filled with i + 1.
std::vector<uint8_t> SideFileBytes(int count, int frameBytes) {
    std::vector<uint8_t> b;
    auto u8 = [&](uint32_t v) { b.push_back(uint8_t(v)); };
    auto u16 = [&](uint32_t v) { u8(v >> 8), u8(v); };
    auto u32 = [&](uint32_t v) { u16(v >> 16), u16(v); };
    auto ber8 = [&](uint64_t v) {
        u8(0x88);
        for (int i = 7; i >= 0; --i)
            u8(uint32_t(v >> (8 * i)));
    };
    const uint8_t cdci[16] = {6, 0xE, 0x2B, 0x34, 2, 0x53, 1, 1, 0xD, 1, 1, 1, 1, 1, 0x28, 0};
    const uint8_t dif[16] = {6, 0xE, 0x2B, 0x34, 1, 2, 1, 1, 0xD, 1, 3, 1, 0x18, 1, 2, 1};
    b.insert(b.end(), cdci, cdci + 16);
    ber8(60);
    const uint32_t items[5][3] = {{0x3002, 0, uint32_t(count)},
                                  {0x3001, 24000, 1001},
                                  {0x3203, 1280, 0},
                                  {0x3202, 720, 0},
                                  {0x320E, 16, 9}};
    for (const auto& item : items)
        u16(item[0]), u16(8), u32(item[1]), u32(item[2]);
    b.insert(b.end(), dif, dif + 16);
    ber8(uint64_t(count) * uint64_t(frameBytes));
    for (int i = 0; i < count; ++i)
        b.insert(b.end(), size_t(frameBytes), uint8_t(i + 1));
    return b;
}

struct OpenMxfReplyFields {
    DWORD durationLow;
    float rate;
    INT height;
    INT width;
    INT frameFormat;
};

struct ReadFrameFields {
    INT kind;
    LPVOID data;
    INT third;
    INT fourth;
};

} // namespace

// The private essence messages: open a file and read a frame of it.
TEST_F(Codec, PrivateEssenceMessages) {
    TempFolder folder;
    std::string path = folder.File("File7.qnlt");
    WriteBytes(path, SideFileBytes(4, 240000));
    OpenMxfReplyFields reply{};
    EXPECT_EQ(ICSendMessage(hic, 0x3FF6, DWORD_PTR(path.c_str()), DWORD_PTR(&reply)), 0);
    EXPECT_EQ(reply.durationLow, 4u);
    EXPECT_NEAR(reply.rate, 23.976f, 0.001f);
    EXPECT_EQ(reply.height, 720);
    EXPECT_EQ(reply.width, 960);
    EXPECT_EQ(reply.frameFormat, 2);
    ReadFrameFields request{2, nullptr, 5, 9};
    EXPECT_EQ(ICSendMessage(hic, 0x3FF8, 3, DWORD_PTR(&request)), 0);
    EXPECT_EQ(request.fourth, 0);
    EXPECT_EQ(request.third, 5);
}

// A compression run makes its side file in OutputFolder/qnlt without moving the working directory,
// and its end completes it; a missing output folder refuses the run.
TEST(Compression, SideFileOfARun) {
    TempFolder folder;
    {
        QuenlithSettings settings(0);
        settings.SetOutputFolder(folder.Path().string().c_str());
        settings.SetSelfContainedAvi(0);
        ASSERT_TRUE(settings.Save());
    }
    std::filesystem::path cwd = std::filesystem::current_path();
    HIC hic = ICOpen(ICTYPE_VIDEO, QNLT, ICMODE_COMPRESS);
    ASSERT_NE(hic, nullptr);
    ASSERT_EQ(ICSendMessage(hic, ICM_COMPRESS_BEGIN, 0, 0), ICERR_OK);
    EXPECT_EQ(std::filesystem::current_path(), cwd);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path() / "qnlt"))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().rfind("File", 0), 0u);
    EXPECT_EQ(files[0].extension(), ".qnlt");
    ASSERT_EQ(ICSendMessage(hic, ICM_COMPRESS_END, 0, 0), ICERR_OK);
    std::vector<uint8_t> bytes = ReadBytes(files[0].string());
    ASSERT_EQ(bytes.size(), 110u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 25, bytes.begin() + 37),
              (std::vector<uint8_t>{0x30, 0x02, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A second run, even within the same second, takes a new name instead of replacing the first.
    ASSERT_EQ(ICSendMessage(hic, ICM_COMPRESS_BEGIN, 0, 0), ICERR_OK);
    ASSERT_EQ(ICSendMessage(hic, ICM_COMPRESS_END, 0, 0), ICERR_OK);
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path() / "qnlt"))
        ++count;
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ReadBytes(files[0].string()), bytes);

    {
        QuenlithSettings settings(0);
        settings.SetOutputFolder((folder.Path() / "missing").string().c_str());
        ASSERT_TRUE(settings.Save());
    }
    EXPECT_EQ(ICSendMessage(hic, ICM_COMPRESS_BEGIN, 0, 0), ICERR_BADFORMAT);
    EXPECT_EQ(ICSendMessage(hic, ICM_COMPRESS_END, 0, 0), ICERR_OK);
    ICClose(hic);
}

// The layer loads a library at its first open, sends DRV_LOAD, DRV_ENABLE and DRV_OPEN, and at the
// last close DRV_CLOSE, DRV_DISABLE and DRV_FREE before unloading it.
TEST(VfwLayer, LoadOpenCloseSequence) {
    ASSERT_TRUE(winapi::InstallDriver("VIDC", "Rec1", RECORDING_DRIVER_PATH));
    void* library = dlopen(RECORDING_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL); // keeps its log alive
    ASSERT_NE(library, nullptr);
    auto recorded = reinterpret_cast<std::vector<std::string>* (*)()>(dlsym(library, "RecordedMessages"));
    ASSERT_NE(recorded, nullptr);
    std::vector<std::string>& log = *recorded();
    log.clear();

    HIC first = ICOpen(MakeFourCC('V', 'I', 'D', 'C'), MakeFourCC('r', 'E', 'C', '1'), ICMODE_DECOMPRESS);
    ASSERT_NE(first, nullptr);
    HDRVR second = OpenDriver("vidc.rec1", nullptr, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ICSendMessage(first, ICM_GETINFO, 0, 0), 1);
    EXPECT_EQ(SendDriverMessage(second, 0x4321, 0, 0), 1);
    EXPECT_EQ(ICClose(first), ICERR_OK);
    EXPECT_EQ(CloseDriver(second, 0, 0), 7);
    // Refused open: the library is loaded and freed again.
    ICOPEN refused{};
    refused.fccType = ICTYPE_VIDEO;
    refused.dwFlags = 99;
    EXPECT_EQ(OpenDriver("vidc.rec1", nullptr, reinterpret_cast<LPARAM>(&refused)), nullptr);
    // Messages to a closed handle reach nobody.
    EXPECT_EQ(SendDriverMessage(second, 0x4321, 0, 0), 0);
    EXPECT_EQ(CloseDriver(second, 0, 0), 0);

    // Driver ids count up through the process, so they depend on what ran before; the two opened
    // here are consecutive.
    ASSERT_GE(log.size(), 5u);
    const int id = std::stoi(log[4].substr(log[4].find('@') + 1));
    const auto to = [](int message, int driver) {
        return std::to_string(message) + "@" + std::to_string(driver);
    };
    std::vector<std::string> expected = {
        "1@0",         "2@0", "3@0 type=vidc", "3@0", to(20482, id), to(17185, id + 1), to(4, id),
        to(4, id + 1), "5@0", "6@0",           "1@0", "2@0",         "3@0 type=vidc",   "5@0",
        "6@0"};
    EXPECT_EQ(log, expected);
    dlclose(library);
    winapi::InstallDriver("vidc", "rec1", "");
}

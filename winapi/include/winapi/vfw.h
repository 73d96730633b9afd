// Video for Windows: the installable-driver and compressor (ICM) interface between a client and a
// codec driver. The client calls load the driver library with dlopen, found through the
// installable-driver table of the registry store: under HKLM
// "SOFTWARE\Microsoft\Windows NT\CurrentVersion\Drivers32", one value per driver, named
// "type.handler" in lower case ("vidc.qnlt"), whose text is the library's path. Structures crossing
// the interface keep the platform's 64-bit layouts.
#pragma once

#include <string>

#include "winapi/gdi.h"
#include "winapi/types.h"

struct HDRVR__;
typedef HDRVR__* HDRVR;
struct HIC__;
typedef HIC__* HIC;
typedef DWORD FOURCC;

constexpr FOURCC MakeFourCC(char a, char b, char c, char d) {
    return DWORD(BYTE(a)) | (DWORD(BYTE(b)) << 8) | (DWORD(BYTE(c)) << 16) | (DWORD(BYTE(d)) << 24);
}
#define mmioFOURCC(a, b, c, d) MakeFourCC(a, b, c, d)

constexpr FOURCC ICTYPE_VIDEO = MakeFourCC('v', 'i', 'd', 'c');

// Driver messages.
constexpr UINT DRV_LOAD = 1;
constexpr UINT DRV_ENABLE = 2;
constexpr UINT DRV_OPEN = 3;
constexpr UINT DRV_CLOSE = 4;
constexpr UINT DRV_DISABLE = 5;
constexpr UINT DRV_FREE = 6;
constexpr UINT DRV_CONFIGURE = 7;
constexpr UINT DRV_QUERYCONFIGURE = 8;
constexpr UINT DRV_INSTALL = 9;
constexpr UINT DRV_REMOVE = 10;
constexpr UINT DRV_USER = 0x4000;
constexpr LRESULT DRVCNF_OK = 1;

// Compressor messages.
constexpr UINT ICM_USER = DRV_USER;
constexpr UINT ICM_RESERVED = DRV_USER + 0x1000;
constexpr UINT ICM_GETSTATE = ICM_RESERVED + 0;
constexpr UINT ICM_SETSTATE = ICM_RESERVED + 1;
constexpr UINT ICM_GETINFO = ICM_RESERVED + 2;
constexpr UINT ICM_CONFIGURE = ICM_RESERVED + 10;
constexpr UINT ICM_ABOUT = ICM_RESERVED + 11;
constexpr UINT ICM_GETDEFAULTQUALITY = ICM_RESERVED + 30;
constexpr UINT ICM_GETQUALITY = ICM_RESERVED + 31;
constexpr UINT ICM_SETQUALITY = ICM_RESERVED + 32;
constexpr UINT ICM_COMPRESS_GET_FORMAT = ICM_USER + 4;
constexpr UINT ICM_COMPRESS_GET_SIZE = ICM_USER + 5;
constexpr UINT ICM_COMPRESS_QUERY = ICM_USER + 6;
constexpr UINT ICM_COMPRESS_BEGIN = ICM_USER + 7;
constexpr UINT ICM_COMPRESS = ICM_USER + 8;
constexpr UINT ICM_COMPRESS_END = ICM_USER + 9;
constexpr UINT ICM_DECOMPRESS_GET_FORMAT = ICM_USER + 10;
constexpr UINT ICM_DECOMPRESS_QUERY = ICM_USER + 11;
constexpr UINT ICM_DECOMPRESS_BEGIN = ICM_USER + 12;
constexpr UINT ICM_DECOMPRESS = ICM_USER + 13;
constexpr UINT ICM_DECOMPRESS_END = ICM_USER + 14;
constexpr UINT ICM_GETDEFAULTKEYFRAMERATE = ICM_USER + 42;
constexpr UINT ICM_DECOMPRESSEX_BEGIN = ICM_USER + 60;
constexpr UINT ICM_DECOMPRESSEX_QUERY = ICM_USER + 61;
constexpr UINT ICM_DECOMPRESSEX = ICM_USER + 62;
constexpr UINT ICM_DECOMPRESSEX_END = ICM_USER + 63;
constexpr UINT ICM_COMPRESS_FRAMES_INFO = ICM_USER + 70;
constexpr UINT ICM_SET_STATUS_PROC = ICM_USER + 72;

// Compressor results.
constexpr LRESULT ICERR_OK = 0;
constexpr LRESULT ICERR_UNSUPPORTED = -1;
constexpr LRESULT ICERR_BADFORMAT = -2;
constexpr LRESULT ICERR_MEMORY = -3;
constexpr LRESULT ICERR_INTERNAL = -4;
constexpr LRESULT ICERR_BADFLAGS = -5;
constexpr LRESULT ICERR_BADPARAM = -6;
constexpr LRESULT ICERR_BADSIZE = -7;
constexpr LRESULT ICERR_BADHANDLE = -8;
constexpr LRESULT ICERR_CANTUPDATE = -9;
constexpr LRESULT ICERR_ABORT = -10;
constexpr LRESULT ICERR_ERROR = -100;
constexpr LRESULT ICERR_BADBITDEPTH = -200;
constexpr LRESULT ICERR_BADIMAGESIZE = -201;

// Open modes (ICOPEN dwFlags).
constexpr UINT ICMODE_COMPRESS = 1;
constexpr UINT ICMODE_DECOMPRESS = 2;
constexpr UINT ICMODE_FASTDECOMPRESS = 3;
constexpr UINT ICMODE_QUERY = 4;
constexpr UINT ICMODE_FASTCOMPRESS = 5;
constexpr UINT ICMODE_DRAW = 8;

// ICINFO dwFlags.
constexpr DWORD VIDCF_QUALITY = 0x0001;
constexpr DWORD VIDCF_CRUNCH = 0x0002;
constexpr DWORD VIDCF_TEMPORAL = 0x0004;
constexpr DWORD VIDCF_COMPRESSFRAMES = 0x0008;
constexpr DWORD VIDCF_DRAW = 0x0010;

constexpr DWORD ICDECOMPRESS_HURRYUP = 0x80000000u;
constexpr DWORD ICDECOMPRESS_UPDATE = 0x40000000u;
constexpr DWORD ICDECOMPRESS_PREROLL = 0x20000000u;
constexpr DWORD ICDECOMPRESS_NULLFRAME = 0x10000000u;
constexpr DWORD ICDECOMPRESS_NOTKEYFRAME = 0x08000000u;

struct ICOPEN {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwVersion;
    DWORD dwFlags;
    LRESULT dwError;
    LPVOID pV1Reserved;
    LPVOID pV2Reserved;
    DWORD dnDevNode;
};

struct ICINFO {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwVersion;
    DWORD dwVersionICM;
    WCHAR szName[16];
    WCHAR szDescription[128];
    WCHAR szDriver[128];
};

struct ICDECOMPRESS {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    LPBITMAPINFOHEADER lpbiOutput;
    LPVOID lpOutput;
    DWORD ckid;
};

struct ICDECOMPRESSEX {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiSrc;
    LPVOID lpSrc;
    LPBITMAPINFOHEADER lpbiDst;
    LPVOID lpDst;
    INT xDst;
    INT yDst;
    INT dxDst;
    INT dyDst;
    INT xSrc;
    INT ySrc;
    INT dxSrc;
    INT dySrc;
};

struct ICCOMPRESS {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiOutput;
    LPVOID lpOutput;
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    LPDWORD lpckid;
    LPDWORD lpdwFlags;
    LONG lFrameNum;
    DWORD dwFrameSize;
    DWORD dwQuality;
    LPBITMAPINFOHEADER lpbiPrev;
    LPVOID lpPrev;
};

typedef LONG (*ICStatusProc)(LPARAM lParam, UINT message, LONG l);
struct ICSETSTATUSPROC {
    DWORD dwFlags;
    LPARAM lParam;
    ICStatusProc Status;
};

static_assert(sizeof(void*) == 8, "the interface layouts below are the platform's 64-bit ones");
static_assert(sizeof(ICOPEN) == 56 && offsetof(ICOPEN, dwError) == 24 && offsetof(ICOPEN, dnDevNode) == 48);
static_assert(sizeof(ICINFO) == 568 && offsetof(ICINFO, szName) == 24 &&
              offsetof(ICINFO, szDescription) == 56 && offsetof(ICINFO, szDriver) == 312);
static_assert(sizeof(ICDECOMPRESS) == 48 && offsetof(ICDECOMPRESS, lpbiInput) == 8 &&
              offsetof(ICDECOMPRESS, ckid) == 40);
static_assert(sizeof(ICDECOMPRESSEX) == 72 && offsetof(ICDECOMPRESSEX, xDst) == 40 &&
              offsetof(ICDECOMPRESSEX, dySrc) == 68);
static_assert(sizeof(ICCOMPRESS) == 88 && offsetof(ICCOMPRESS, lFrameNum) == 56 &&
              offsetof(ICCOMPRESS, dwQuality) == 64 && offsetof(ICCOMPRESS, lpPrev) == 80);
static_assert(sizeof(ICSETSTATUSPROC) == 24 && offsetof(ICSETSTATUSPROC, Status) == 16);

// The entry every driver library exports.
typedef LRESULT (*DRIVERPROC)(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2);

// The answers a driver gives to messages it leaves to the platform.
LRESULT DefDriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2);

// Opens a driver by its table name ("vidc.qnlt"), or by its library's file name, which matches a
// table entry whose library has that base name without regard to case and extension
// ("QuenlithApex.dll" finds ".../libQuenlithApex.so"), or by a path to a library. The first open of
// a library in the process loads it and sends DRV_LOAD and DRV_ENABLE; every open sends DRV_OPEN
// with lParam2. Null when the library cannot be loaded, has no DriverProc, or refuses the open.
HDRVR OpenDriver(LPCSTR driverName, LPCSTR sectionName, LPARAM lParam2);
LRESULT SendDriverMessage(HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2);
// Sends DRV_CLOSE; the last close of a library sends DRV_DISABLE and DRV_FREE and unloads it.
LRESULT CloseDriver(HDRVR driver, LPARAM lParam1, LPARAM lParam2);

// Opens the compressor of this type and handler (both matched without regard to case) in `mode`.
HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT mode);
LRESULT ICSendMessage(HIC hic, UINT message, DWORD_PTR dw1, DWORD_PTR dw2);
LRESULT ICDecompress(HIC hic, DWORD flags, LPBITMAPINFOHEADER lpbiFormat, LPVOID lpData,
                     LPBITMAPINFOHEADER lpbi, LPVOID lpBits);
LRESULT ICClose(HIC hic);

// The calls a renderer makes of a compressor, each one message.
LRESULT ICCompressQuery(HIC hic, LPBITMAPINFOHEADER lpbiInput, LPBITMAPINFOHEADER lpbiOutput);
// With a null output header: the size of the output format the compressor proposes.
LRESULT ICCompressGetFormat(HIC hic, LPBITMAPINFOHEADER lpbiInput, LPBITMAPINFOHEADER lpbiOutput);
// The largest compressed frame the compressor may make of one input picture.
LRESULT ICCompressGetSize(HIC hic, LPBITMAPINFOHEADER lpbiInput, LPBITMAPINFOHEADER lpbiOutput);
LRESULT ICCompressBegin(HIC hic, LPBITMAPINFOHEADER lpbiInput, LPBITMAPINFOHEADER lpbiOutput);
LRESULT ICCompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiOutput, LPVOID lpData,
                   LPBITMAPINFOHEADER lpbiInput, LPVOID lpBits, LPDWORD lpckid, LPDWORD lpdwFlags,
                   LONG lFrameNum, DWORD dwFrameSize, DWORD dwQuality, LPBITMAPINFOHEADER lpbiPrev,
                   LPVOID lpPrev);
LRESULT ICCompressEnd(HIC hic);

namespace winapi {
// The installable-driver table's key under HKLM.
extern const char* const DriverTableKey;
// Enters (or, with an empty path, removes) a driver in the table: "vidc", "qnlt", library path.
bool InstallDriver(const char* type, const char* handler, const char* libraryPath);
// The library the table names for the driver ("vidc", "qnlt"); empty when none is entered.
std::string EnteredDriver(const char* type, const char* handler);
// True when the library at path loads and has the driver entry point DriverProc; else false with
// why it cannot serve as a driver (the file is missing, the loader's words, or no DriverProc).
bool IsDriverLibrary(const std::string& path, std::string& why);
// Why the driver does not open, told apart for its user: not entered in the table of the registry
// folder, or entered with a library that is missing, is no driver, or refuses to open.
std::string DriverOpenProblem(const char* type, const char* handler);
} // namespace winapi

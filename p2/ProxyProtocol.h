// The proxy request protocol between the host plug-in, the request tool and the tray program, in one
// place: the registered message names, the longest path a request carries, where a clip's proxy
// goes, the placeholder's bytes and the one test of a placeholder or unfinished proxy.
//
// Paths here are 8-bit text (UTF-8), as the request carries them; the UTF-16 plug-in converts at its
// edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace p2 {

// The registered messages of a request. A request posts only the first three; the last two are
// registered and let through by the tray program, and never handled.
inline constexpr const char* NewPathMessage = "Quenlith Message New Path";
inline constexpr const char* AddToPathMessage = "Quenlith Message Add To Path";
inline constexpr const char* StartMakingProxyMessage = "Quenlith Message Start Making Proxy";
inline constexpr const char* NewFileNameMessage = "Quenlith Message New File Name";
inline constexpr const char* AddToFileNameMessage = "Quenlith Message Add to File Name";

// The longest path a request carries, in bytes of its text; with its terminating zero it fills the
// tray program's 260-byte job block.
constexpr size_t ProxyPathLimit = 259;
constexpr size_t ProxyPathBlockBytes = ProxyPathLimit + 1;

// One message's share of the path: bytes 0-3 of an 8-byte piece in wParam, bytes 4-7 in lParam, each
// read little-endian.
struct ProxyRequestPiece {
    uint32_t wParam = 0;
    uint32_t lParam = 0;
};
constexpr size_t ProxyPieceBytes = 8;
// The pieces of a path with its terminating zero, the last one filled up with zero bytes. The path
// is taken whole: the caller refuses one beyond ProxyPathLimit (a cut path names another file).
std::vector<ProxyRequestPiece> ProxyRequestPieces(const std::string& path);
// The bytes of one piece back in their order.
void PutProxyRequestPiece(const ProxyRequestPiece& piece, uint8_t out[ProxyPieceBytes]);

// Why a requested path is not taken: empty when it is an absolute path (from the root, or from a
// drive letter as a Windows path starts) with no "." or ".." component (the proxy's place is worked out from
// the path's own text, so it must name the clip without detours).
std::string ProxyPathProblem(const std::string& path);

// Where the proxy of a clip goes: in proxyOutputFolder when that is not empty, else in the folder
// "PROXY" beside the clip's folder (…/CONTENTS/VIDEO/0001AB.MXF gives …/CONTENTS/PROXY/0001AB.MXF);
// the clip's file name and extension either way. Both '/' and '\' separate the clip's folders.
std::string ProxyPathFor(const std::string& clipPath, const std::string& proxyOutputFolder);

// The placeholder the plug-in writes at the proxy path before it asks: a first key whose third byte
// stays 00 until the tray program has finished the proxy it writes over it. Written in two writes,
// the key and then the tail.
inline constexpr uint8_t PlaceholderKey[16] = {0x06, 0x0E, 0x00, 0x34, 0x02, 0x53, 0x01, 0x01,
                                               0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00};
inline constexpr uint8_t PlaceholderTail[2] = {0x01, 0x00};
constexpr size_t PlaceholderBytes = sizeof(PlaceholderKey) + sizeof(PlaceholderTail);

// The bytes of a file's head that tell its state, and the offset of the byte that completes it.
constexpr size_t ProxyHeadBytes = 3;
constexpr size_t ProxyCompletionOffset = 2;
// A placeholder, or a proxy still being written: a first key 06 0E whose third byte is 00. Only such
// a file is written over by the tray program and waited for by the plug-in.
bool IsUnfinishedProxy(const uint8_t head[ProxyHeadBytes]);
// The tray program's last write has come: the third byte is no longer 00.
bool IsProxyComplete(const uint8_t head[ProxyHeadBytes]);

// Writes the placeholder at the start of an open file, key then tail; false when a write fails.
bool WritePlaceholder(int descriptor);
// Reads the head of an open file; false when the file is shorter or the read fails.
bool ReadProxyHead(int descriptor, uint8_t head[ProxyHeadBytes]);

} // namespace p2

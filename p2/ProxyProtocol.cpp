/*
 * Carries a proxy request's path in pieces of two 32-bit message parameters, checks that path,
 * works out where a clip's proxy goes, and reads or writes the head of a proxy file to tell a
 * placeholder from a finished one. PutProxyRequestPiece lays a piece's bytes back out in the order
 * ProxyRequestPieces packed them.
 */
#include "ProxyProtocol.h"

#include <cctype>

#include "winapi/file.h"

namespace p2 {

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The text before the last separator (none: empty) and the text after it.
std::pair<std::string, std::string> SplitLast(const std::string& path) {
    const size_t at = path.find_last_of("/\\");
    if (at == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, at), path.substr(at + 1)};
}

} // namespace

std::vector<ProxyRequestPiece> ProxyRequestPieces(const std::string& path) {
    std::vector<ProxyRequestPiece> pieces;
    // Counting the terminating zero means an empty path still yields one all-zero piece; for "C:"
    // the three bytes give one piece with wParam 0x3A43 and lParam 0, bytes past the end reading
    // as zero.
    const size_t bytes = path.size() + 1; // with the terminating zero
    for (size_t at = 0; at < bytes; at += ProxyPieceBytes) {
        auto byte = [&](size_t i) { return i < path.size() ? uint32_t(uint8_t(path[i])) : 0u; };
        ProxyRequestPiece piece;
        for (size_t k = 0; k < 4; ++k) {
            piece.wParam |= byte(at + k) << (8 * k);
            piece.lParam |= byte(at + 4 + k) << (8 * k);
        }
        pieces.push_back(piece);
    }
    return pieces;
}

void PutProxyRequestPiece(const ProxyRequestPiece& piece, uint8_t out[ProxyPieceBytes]) {
    for (size_t k = 0; k < 4; ++k) {
        out[k] = uint8_t(piece.wParam >> (8 * k));
        out[4 + k] = uint8_t(piece.lParam >> (8 * k));
    }
}

std::string ProxyPathProblem(const std::string& path) {
    if (path.empty())
        return "the path is empty";
    // A drive path needs a separator after the colon, so "C:" and "C:foo" count as not absolute.
    const bool drive =
        path.size() > 2 && std::isalpha(uint8_t(path[0])) && path[1] == ':' && IsSeparator(path[2]);
    if (!IsSeparator(path[0]) && !drive)
        return "the path is not absolute";
    size_t start = 0;
    // Using <= lets the part after the final separator be checked too; empty parts from doubled or
    // trailing separators pass this loop.
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == "..") {
            std::string problem = "the path goes through ";
            problem.append(part);
            return problem;
        }
        start = end + 1;
    }
    if (IsSeparator(path.back()))
        return "the path names a folder";
    return {};
}

std::string ProxyPathFor(const std::string& clipPath, const std::string& proxyOutputFolder) {
    const auto [folder, name] = SplitLast(clipPath);
    if (!proxyOutputFolder.empty()) {
        // A folder given with the other separator at its end keeps it rather than gaining a second.
        if (IsSeparator(proxyOutputFolder.back())) {
            std::string joined = proxyOutputFolder;
            joined.append(name);
            return joined;
        }
        return winapi::JoinPath(proxyOutputFolder, name);
    }
    // Without an output folder the proxy goes in PROXY beside the clip's folder: for
    // "/CONTENTS/VIDEO/0001AA.MXF" the card folder is "/CONTENTS".
    std::string cardFolder = SplitLast(folder).first;
    // For "/VIDEO/0001AA.MXF" the parent is empty, so the root stands in rather than leaving a
    // relative PROXY.
    if (cardFolder.empty() && !clipPath.empty() && IsSeparator(clipPath[0]))
        cardFolder.push_back('/'); // a clip one level below the root
    return winapi::JoinPath(winapi::JoinPath(cardFolder, "PROXY"), name);
}

bool IsUnfinishedProxy(const uint8_t head[ProxyHeadBytes]) {
    // Unfinished means the first two bytes match the placeholder's key and the completion byte is
    // still zero.
    return head[0] == PlaceholderKey[0] && head[1] == PlaceholderKey[1] && head[ProxyCompletionOffset] == 0;
}

bool IsProxyComplete(const uint8_t head[ProxyHeadBytes]) {
    return head[ProxyCompletionOffset] != 0;
}

bool WritePlaceholder(int descriptor) {
    // Both writes must be whole; a short write is not retried and gives false.
    return winapi::WriteAt(descriptor, 0, PlaceholderKey, sizeof(PlaceholderKey)) ==
               int64_t(sizeof(PlaceholderKey)) &&
           winapi::WriteAt(descriptor, sizeof(PlaceholderKey), PlaceholderTail, sizeof(PlaceholderTail)) ==
               int64_t(sizeof(PlaceholderTail));
}

bool ReadProxyHead(int descriptor, uint8_t head[ProxyHeadBytes]) {
    return descriptor >= 0 && winapi::ReadAt(descriptor, 0, head, ProxyHeadBytes) == int64_t(ProxyHeadBytes);
}

} // namespace p2

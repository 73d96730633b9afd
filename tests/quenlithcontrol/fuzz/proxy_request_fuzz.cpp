// libFuzzer entry (clang only): a request's pieces as any sender may post them, through the receive
// buffer, the path checks and the proxy path rule, and the path as the log shows it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ProxyProtocol.h"
#include "ProxyServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quenlithcontrol::ReceiveBuffer buffer;
    for (size_t at = 0; at < size; at += 8) {
        uint8_t piece[8] = {};
        for (size_t k = 0; k < 8 && at + k < size; ++k)
            piece[k] = data[at + k];
        const auto word = [&](size_t from) {
            return uint32_t(piece[from]) | uint32_t(piece[from + 1]) << 8 | uint32_t(piece[from + 2]) << 16 |
                   uint32_t(piece[from + 3]) << 24;
        };
        // The first byte of every 64th piece starts the path anew, as a sender's New Path would.
        if (at == 0 || (at / 8) % 64 == 0)
            buffer.NewPath(WPARAM(word(0)), LPARAM(word(4)));
        else
            buffer.AddToPath(WPARAM(word(0)), LPARAM(word(4)));
    }
    std::string reason;
    const auto path = buffer.TakePath(reason);
    if (!path)
        return 0;
    (void)quenlithcontrol::ShownPath(*path);
    if (!p2::ProxyPathProblem(*path).empty())
        return 0;
    const std::string proxy = p2::ProxyPathFor(*path, "");
    const std::string other = p2::ProxyPathFor(*path, *path);
    return proxy.empty() && other.empty() ? 1 : 0;
}

// Posts a proxy request for each clip path given, as the host plug-in does: the path's bytes with
// their terminating zero in 8-byte pieces (wParam bytes 0-3, lParam bytes 4-7, little-endian) under
// "Quenlith Message New Path" and then "Quenlith Message Add To Path", and "Quenlith Message Start
// Making Proxy". Paths are taken as they are given (made absolute). As the plug-in does, a path longer
// than the request's 259 bytes is refused whole, with a message and exit status 1, rather than cut
// (a cut path names another file, or ends inside a character); --whole sends it all the same, for
// the server's own refusal. With --placeholder the plug-in's placeholder is made first at the proxy
// path (the clip's folder one level up, in PROXY, or the folder given with --proxy-folder).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "winapi/messages.h"

namespace {

constexpr size_t PluginPathLimit = 259;

bool MakePlaceholder(const std::string& clip, const std::string& folder) {
    const std::filesystem::path source(clip);
    const std::filesystem::path target =
        folder.empty() ? source.parent_path().parent_path() / "PROXY" / source.filename()
                       : std::filesystem::path(folder) / source.filename();
    const unsigned char bytes[18] = {0x06, 0x0E, 0x00, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D,
                                     0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00, 0x01, 0x00};
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), sizeof(bytes));
    out.close();
    if (!out) {
        std::fprintf(stderr, "quenlith-proxy-request: could not make the placeholder %s\n", target.c_str());
        return false;
    }
    return true;
}

bool PostRequest(std::string path) {
    const UINT newPath = RegisterWindowMessageA("Quenlith Message New Path");
    const UINT addToPath = RegisterWindowMessageA("Quenlith Message Add To Path");
    const UINT start = RegisterWindowMessageA("Quenlith Message Start Making Proxy");
    path.push_back('\0');
    while (path.size() % 8)
        path.push_back('\0');
    bool ok = true;
    for (size_t i = 0; i < path.size(); i += 8) {
        uint32_t w = 0, l = 0;
        for (int k = 3; k >= 0; --k) {
            w = (w << 8) | uint8_t(path[i + size_t(k)]);
            l = (l << 8) | uint8_t(path[i + 4 + size_t(k)]);
        }
        ok = PostMessageA(HWND_BROADCAST, i == 0 ? newPath : addToPath, WPARAM(w), LPARAM(l)) && ok;
    }
    return PostMessageA(HWND_BROADCAST, start, 0, 0) && ok;
}

} // namespace

int main(int argc, char** argv) {
    bool placeholder = false, whole = false;
    std::string folder;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--placeholder") {
            placeholder = true;
        } else if (a == "--whole") {
            whole = true;
        } else if (a == "--proxy-folder" && i + 1 < argc) {
            folder = argv[++i];
        } else if (a == "--help" || a == "-h" || (!a.empty() && a[0] == '-')) {
            std::fprintf(
                a[0] == '-' && a != "--help" && a != "-h" ? stderr : stdout,
                "usage: quenlith-proxy-request [--placeholder] [--proxy-folder FOLDER] [--whole] CLIP...\n");
            return a == "--help" || a == "-h" ? 0 : 2;
        } else {
            paths.push_back(a);
        }
    }
    if (paths.empty()) {
        std::fprintf(
            stderr,
            "usage: quenlith-proxy-request [--placeholder] [--proxy-folder FOLDER] [--whole] CLIP...\n");
        return 2;
    }
    int status = 0;
    for (const std::string& p : paths) {
        std::error_code error;
        std::string path = std::filesystem::absolute(p, error).string();
        if (error)
            path = p;
        if (!whole && path.size() > PluginPathLimit) {
            std::fprintf(stderr,
                         "quenlith-proxy-request: the path is too long for the request (%zu bytes, at most "
                         "%zu); no proxy requested: %s\n",
                         path.size(), PluginPathLimit, path.c_str());
            status = 1;
            continue;
        }
        if (placeholder && !MakePlaceholder(path, folder)) {
            status = 1;
            continue;
        }
        if (!PostRequest(path)) {
            std::fprintf(stderr, "quenlith-proxy-request: the request for %s could not be posted\n",
                         path.c_str());
            status = 1;
        }
    }
    return status;
}

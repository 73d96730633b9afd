// Posts a proxy request for each clip path given, as the host plug-in does: the path's bytes with
// their terminating zero in 8-byte pieces (wParam bytes 0-3, lParam bytes 4-7, little-endian) under
// "Quenlith Message New Path" and then "Quenlith Message Add To Path", and "Quenlith Message Start
// Making Proxy". Paths are made absolute, with "." and ".." worked out. As the plug-in does, a path longer
// than the request's 259 bytes is refused whole, with a message and exit status 1, rather than cut
// (a cut path names another file, or ends inside a character); --whole sends it all the same, for
// the server's own refusal. With --placeholder the plug-in's placeholder is made first at the proxy
// path (the clip's folder one level up, in PROXY, or the folder given with --proxy-folder). Each
// clip is looked at first: one that is not there, or is no AVC-Intra video MXF file, is refused with
// its path and why, and nothing is made or posted for it.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FrameFormat.h"
#include "MxfFile.h"
#include "OptionValues.h"
#include "ProxyProtocol.h"
#include "winapi/outputfile.h"
#include "winapi/file.h"
#include "winapi/messages.h"

namespace {

// Made only where nothing of that name is, never through a link: a file planted at the proxy path
// beforehand is not cut or written. One there already is taken only when it is the user's own
// placeholder or unfinished proxy (an earlier request's).
bool MakePlaceholder(const std::string& clip, const std::string& folder) {
    const std::string target = p2::ProxyPathFor(clip, folder);
    winapi::MediaFile made =
        winapi::OpenOwnMediaFile(target.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    winapi::UniqueFd fd(made.descriptor);
    if (!fd && made.failure == winapi::MediaOpenFailure::System && made.error == ENOENT) {
        // The folder the proxy goes into is what is missing: a card without its PROXY folder.
        const std::string proxyFolder = std::filesystem::path(target).parent_path().string();
        std::fprintf(stderr,
                     "quenlith-proxy-request: could not make the placeholder %s: the proxy folder %s is not "
                     "there (%s); no proxy requested for %s\n",
                     target.c_str(), proxyFolder.c_str(), std::strerror(made.error), clip.c_str());
        return false;
    }
    if (!fd && made.failure == winapi::MediaOpenFailure::System && made.error == EEXIST) {
        const winapi::MediaFile existing = winapi::OpenOwnMediaFile(target.c_str(), GENERIC_READ);
        winapi::UniqueFd kept(existing.descriptor);
        uint8_t head[p2::ProxyHeadBytes] = {};
        if (p2::ReadProxyHead(kept.Get(), head) && p2::IsUnfinishedProxy(head))
            return true;
        std::fprintf(stderr,
                     "quenlith-proxy-request: %s exists and is not a placeholder; it is left as it is\n",
                     target.c_str());
        return false;
    }
    if (!fd) {
        std::fprintf(stderr, "quenlith-proxy-request: could not make the placeholder %s (%s)\n",
                     target.c_str(), winapi::MediaOpenFailureText(made).c_str());
        return false;
    }
    if (!p2::WritePlaceholder(fd.Get()) || !winapi::CloseDescriptor(fd.Release())) {
        std::fprintf(stderr, "quenlith-proxy-request: could not write the placeholder %s (%s)\n",
                     target.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// The folder the clip's placeholder goes into; false, after naming it, when it is not there.
bool ProxyFolderThere(const std::string& clip, const std::string& folder) {
    const std::string proxyFolder =
        std::filesystem::path(p2::ProxyPathFor(clip, folder)).parent_path().string();
    struct stat about {};
    const int error = stat(proxyFolder.c_str(), &about) != 0 ? errno : S_ISDIR(about.st_mode) ? 0 : ENOTDIR;
    if (error == 0)
        return true;
    std::fprintf(stderr,
                 "quenlith-proxy-request: the proxy folder %s is not there (%s); no proxy requested for %s\n",
                 proxyFolder.c_str(), std::strerror(error), clip.c_str());
    return false;
}

// The server makes proxies of AVC-Intra clips only: a request for a clip that is not there, or is
// not one, would be posted for nothing (and a placeholder left for a proxy that never comes). False,
// after saying which file and why, when the clip is not one the server takes.
bool CheckClip(const std::string& path) {
    const winapi::MediaFile opened = winapi::OpenMediaFile(path.c_str(), GENERIC_READ);
    const winapi::UniqueFd fd(opened.descriptor);
    if (!fd) {
        std::fprintf(stderr, "quenlith-proxy-request: %s cannot be opened (%s); no proxy requested\n",
                     path.c_str(), winapi::MediaOpenFailureText(opened).c_str());
        return false;
    }
    CMxfFile mxf;
    const int parsed = mxf.Parse(path.c_str(), 1);
    if (parsed != CMxfFile::ParseVideo) {
        const std::string why =
            parsed == CMxfFile::ParseAudio ? "it is a P2 audio MXF file" : mxf.GetParseReason();
        std::fprintf(stderr,
                     "quenlith-proxy-request: %s is not a P2 video MXF file (%s); no proxy requested\n",
                     path.c_str(), why.c_str());
        return false;
    }
    if (!IsAvcIntraCode(mxf.GetFormat())) {
        std::fprintf(
            stderr,
            "quenlith-proxy-request: %s is not an AVC-Intra clip (its FrameFormat is %d): proxies are "
            "made of AVC-Intra clips only; no proxy requested\n",
            path.c_str(), mxf.GetFormat());
        return false;
    }
    return true;
}

bool PostRequest(const std::string& path) {
    const UINT newPath = RegisterWindowMessageA(p2::NewPathMessage);
    const UINT addToPath = RegisterWindowMessageA(p2::AddToPathMessage);
    const UINT start = RegisterWindowMessageA(p2::StartMakingProxyMessage);
    bool ok = true;
    bool first = true;
    for (const p2::ProxyRequestPiece& piece : p2::ProxyRequestPieces(path)) {
        ok = PostMessageA(HWND_BROADCAST, first ? newPath : addToPath, WPARAM(piece.wParam),
                          LPARAM(piece.lParam)) &&
             ok;
        first = false;
    }
    return PostMessageA(HWND_BROADCAST, start, 0, 0) && ok;
}

const char* const UsageText =
    "Usage: quenlith-proxy-request [--placeholder] [--proxy-folder FOLDER] [--whole] CLIP...\n"
    "Posts a proxy request for each AVC-Intra clip CLIP (its video MXF file) to the running\n"
    "QuenlithControl, as the editor plug-in does; the path goes absolute, \".\" and \"..\" worked out.\n"
    "  --placeholder          first make the plug-in's placeholder at the clip's proxy path, where\n"
    "                         the proxy is written: the clip's folder one level up, in PROXY\n"
    "  --proxy-folder FOLDER  the placeholder goes into FOLDER instead (as the setting\n"
    "                         \"ProxyOutputFolder\" sends the server's proxies there)\n"
    "  --whole                send a path longer than the request's 259 bytes all the same (for the\n"
    "                         server's own refusal); without it such a path is refused here\n"
    "  -h, --help             this text\n"
    "--name=VALUE and --name VALUE are the same. The server makes proxies while the setting\n"
    "\"UseProxy\" is 1 (quenlith-settings --set UseProxy=1 stores it).\n"
    "Each CLIP must be an AVC-Intra video MXF file: another is refused, naming it and why, before\n"
    "anything is made or posted for it.\n"
    "Exit status: 0 every request posted; 1 a clip refused or a request failed; 2 bad arguments; 3 no\n"
    "QuenlithControl was running to take the requests within 2 seconds (nothing is kept for a later\n"
    "one: start it and ask again).\n";

// The tray program's window; a request reaches the server only while it is there.
constexpr const char* ServerWindowCaption = "Qen";

} // namespace

int main(int argc, char** argv) {
    // A placeholder past the file-size limit fails with a message rather than ending the program.
    winapi::IgnoreFileSizeSignal();
    bool placeholder = false, whole = false;
    std::string folder;
    std::vector<std::string> paths;
    const std::vector<std::string> args =
        programshell::SplitOptionValues(std::vector<std::string>(argv + 1, argv + argc), {"--proxy-folder"});
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.empty() || a[0] != '-') {
            paths.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--placeholder") {
            placeholder = true;
        } else if (a == "--whole") {
            whole = true;
        } else if (a == "--proxy-folder" && i + 1 < args.size()) {
            folder = args[++i];
        } else if (a == "--help" || a == "-h") {
            std::fputs(UsageText, stdout);
            return 0;
        } else {
            return programshell::RefuseArguments("quenlith-proxy-request",
                                                 "unknown option or missing value: " + a, UsageText);
        }
    }
    if (paths.empty())
        return programshell::RefuseArguments("quenlith-proxy-request", "no clip given", UsageText);
    int status = 0;
    std::vector<std::string> requests;
    for (const std::string& p : paths) {
        // Made absolute, with "." and ".." worked out: the server takes no other path.
        std::error_code error;
        std::string path = std::filesystem::absolute(p, error).lexically_normal().string();
        if (error)
            path = p;
        if (!whole && path.size() > p2::ProxyPathLimit) {
            std::fprintf(stderr,
                         "quenlith-proxy-request: the path is too long for the request (%zu bytes, at most "
                         "%zu); no proxy requested: %s\n",
                         path.size(), p2::ProxyPathLimit, path.c_str());
            status = 1;
            continue;
        }
        // A path too long for the request, sent whole, is there for the server's own refusal: the
        // server never opens it, so neither is it looked at here.
        if (path.size() <= p2::ProxyPathLimit && !CheckClip(path)) {
            status = 1;
            continue;
        }
        // A card without its PROXY folder is said before a server is looked for: the placeholder
        // could not be made whether one runs or not.
        if (placeholder && !ProxyFolderThere(path, folder)) {
            status = 1;
            continue;
        }
        requests.push_back(path);
    }
    if (requests.empty())
        return status;
    // The bus keeps nothing for a server that is not there: a request posted now would be lost. A
    // server started just before ("QuenlithControl & quenlith-proxy-request ...") is given a moment.
    bool served = false;
    for (int tries = 0; tries < 20 && !(served = FindWindowA(nullptr, ServerWindowCaption) != nullptr);
         ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!served) {
        std::fprintf(stderr,
                     "quenlith-proxy-request: no QuenlithControl is running to take the request; nothing was "
                     "requested (start QuenlithControl and ask again)\n");
        return 3;
    }
    for (const std::string& path : requests) {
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

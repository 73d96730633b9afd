/*
 * Answers the open-file dialog without showing one. GetOpenFileNameA checks the caller's structure
 * and gathers its title, filters, folder and flags into a request. The request goes to the sink
 * installed with SetOpenFileSink or, without one, the path is taken from an environment variable.
 * The chosen path is then copied into the caller's buffers with its name and extension offsets.
 * The sink is shared under one mutex, while the last error is kept per thread for
 * CommDlgExtendedError.
 */
#include "winapi/commdlg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct FileDialogState {
    std::mutex lock;
    winapi::OpenFileSink sink;
};

FileDialogState& State() {
    static FileDialogState state;
    return state;
}

// Per thread, so CommDlgExtendedError reports the last call made on the same thread; each
// GetOpenFileNameA call clears it first.
thread_local DWORD t_lastError = 0;

// Used only when no sink is set: an unset or empty variable means the user cancelled.
std::optional<std::string> DefaultAnswer(const winapi::OpenFileRequest&) {
    const char* chosen = std::getenv("QUENLITH_OPEN_FILE");
    if (!chosen || !*chosen)
        return std::nullopt;
    return std::string(chosen);
}

// The filter list is read pair by pair up to its empty end; a pattern missing from the last pair
// ends the list there.
std::vector<std::pair<std::string, std::string>> Filters(LPCSTR list) {
    // Example: "Text\0*.txt\0All\0*.*\0\0" gives two pairs; each string's size plus its terminator
    // moves the pointer to the next string.
    std::vector<std::pair<std::string, std::string>> filters;
    if (!list)
        return filters;
    while (*list) {
        std::string text = list;
        list += text.size() + 1;
        if (!*list)
            break;
        std::string pattern = list;
        list += pattern.size() + 1;
        filters.emplace_back(std::move(text), std::move(pattern));
    }
    return filters;
}

// Index just past the last / or \, so "C:\dir\a.txt" gives 7; 0 when the path has no folder.
size_t NameOffset(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

} // namespace

BOOL GetOpenFileNameA(OPENFILENAMEA* dialog) {
    t_lastError = 0;
    if (!dialog || dialog->lStructSize != sizeof(OPENFILENAMEA)) {
        t_lastError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (!dialog->lpstrFile || dialog->nMaxFile == 0) {
        t_lastError = CDERR_INITIALIZATION;
        return FALSE;
    }
    winapi::OpenFileRequest request;
    request.owner = dialog->hwndOwner;
    request.title = dialog->lpstrTitle ? dialog->lpstrTitle : "";
    request.filters = Filters(dialog->lpstrFilter);
    request.filterIndex = dialog->nFilterIndex;
    request.initialFolder = dialog->lpstrInitialDir ? dialog->lpstrInitialDir : "";
    request.flags = dialog->Flags;
    winapi::OpenFileSink sink;
    {
        std::lock_guard guard(State().lock);
        sink = State().sink;
    }
    // The sink runs outside the lock: it may look at windows or open another dialog.
    const std::optional<std::string> chosen = sink ? sink(request) : DefaultAnswer(request);
    // A cancel or empty answer returns FALSE with the last error left at 0, which tells a cancel
    // from a failure.
    if (!chosen || chosen->empty())
        return FALSE;
    // The terminator needs room too: a 260-byte buffer takes at most 259 characters.
    if (chosen->size() + 1 > dialog->nMaxFile) {
        // As the system does: the first two bytes hold the size the path needs.
        if (dialog->nMaxFile >= 2) {
            const size_t needed = chosen->size() + 1;
            // Low byte first: a 300-character path needs 301 = 0x12D, stored as 0x2D then 0x01.
            dialog->lpstrFile[0] = static_cast<char>(needed & 0xFF);
            dialog->lpstrFile[1] = static_cast<char>((needed >> 8) & 0xFF);
        }
        t_lastError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    std::memcpy(dialog->lpstrFile, chosen->c_str(), chosen->size() + 1);
    const size_t nameAt = NameOffset(*chosen);
    dialog->nFileOffset = static_cast<WORD>(std::min<size_t>(nameAt, 0xFFFF));
    const size_t dot = chosen->find_last_of('.');
    dialog->nFileExtension = static_cast<WORD>(
        dot == std::string::npos || dot < nameAt ? chosen->size() : std::min<size_t>(dot + 1, 0xFFFF));
    if (dialog->lpstrFileTitle && dialog->nMaxFileTitle > 0) {
        const std::string name = chosen->substr(nameAt);
        // Truncates the bare name to fit and always leaves room for its NUL.
        const size_t kept = std::min<size_t>(name.size(), dialog->nMaxFileTitle - 1);
        std::memcpy(dialog->lpstrFileTitle, name.data(), kept);
        dialog->lpstrFileTitle[kept] = '\0';
    }
    // A zero index becomes 1 when filters exist, so the caller reads back the first filter as
    // chosen.
    if (dialog->nFilterIndex == 0 && !request.filters.empty())
        dialog->nFilterIndex = 1;
    return TRUE;
}

DWORD CommDlgExtendedError() {
    return t_lastError;
}

namespace winapi {
OpenFileSink SetOpenFileSink(OpenFileSink sink) {
    std::lock_guard guard(State().lock);
    // Returns the sink it replaces; an empty sink goes back to the environment answer.
    return std::exchange(State().sink, std::move(sink));
}
} // namespace winapi

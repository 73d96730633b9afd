/*
 * Writes the reader's debug trace to a fixed file in the current folder, and only after Begin has
 * switched it on. Begin empties the file, and each Write then formats its text in full, reopens
 * the file, adds the text at its current size and closes it again, so no descriptor stays open
 * between calls. Found and ReadFailed build their lines through Write.
 */
#include "AviTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "winapi/file.h"

namespace {

const char* const TraceFile = "avidebug.txt";

} // namespace

void AviTrace::Begin(const char* path) {
    m_on = path != nullptr && std::strstr(path, "orvanedebug") != nullptr;
    if (!m_on)
        return;
    // A link or another user's file of that name is never written through.
    const winapi::MediaFile file = winapi::OpenOwnMediaFile(TraceFile, GENERIC_WRITE, CREATE_ALWAYS);
    if (file.descriptor >= 0)
        winapi::CloseDescriptor(file.descriptor);
}

void AviTrace::Write(const char* format, ...) {
    if (!m_on)
        return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // A null buffer only measures the text; the copy is needed because this call uses up args.
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (needed <= 0) {
        va_end(again);
        return;
    }
    // One byte more for the terminator vsnprintf writes, dropped again by the resize below.
    std::string text(size_t(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(size_t(needed));
    const winapi::MediaFile file = winapi::OpenOwnMediaFile(TraceFile, GENERIC_WRITE, OPEN_ALWAYS);
    if (file.descriptor < 0)
        return;
    // The text goes at the size just asked for; when the size cannot be had, nothing is written.
    const int64_t end = winapi::FileSize(file.descriptor);
    if (end >= 0)
        winapi::WriteAt(file.descriptor, end, text.data(), text.size());
    winapi::CloseDescriptor(file.descriptor);
}

void AviTrace::ReadFailed(bool error) {
    Write(error ? "Input File error\n" : "Input End of file\n");
}

void AviTrace::Found(Code kind, const uint8_t code[4]) {
    if (!m_on)
        return;
    char text[5] = {};
    std::memcpy(text, code, 4);
    // The loop also meets the terminator, which stays '\0'.
    for (char& c : text)
        if (c != '\0' && (c < 0x20 || c > 0x7E))
            c = '?';
    // The words before and after the code, by kind.
    static const char* const words[][2] = {{"Found ", " chunk"}, {"Found ", " subchunk"}, {"Type is ", ""}};
    // kind indexes the rows in the order of Code: Chunk, Subchunk, Type.
    const auto& [before, after] = words[int(kind)];
    Write("%s%s%s (%02X %02X %02X %02X)\n", before, text, after, code[0], code[1], code[2], code[3]);
}

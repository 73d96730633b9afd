// The AVI reader's debug trace: when the opened path contains "orvanedebug", the reader's steps go
// as lines into "avidebug.txt" in the current folder, made empty by the open and added to by every
// later step, so a user can send what the reader saw of a file it refused.
#pragma once

#include <cstdint>

class AviTrace {
public:
    // Turns the trace on for a path that contains "orvanedebug" (making the file empty) and off for
    // any other.
    void Begin(const char* path);
    bool On() const { return m_on; }
    // A printf-style line (or piece of one) when the trace is on; the text is never cut.
    void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Traces a failed read: "Input End of file" for the file's end, "Input File error" for an error.
    void ReadFailed(bool error);
    // A code as text with its four bytes: a chunk, a chunk inside a list, or a list's type.
    enum class Code { Chunk, Subchunk, Type };
    void Found(Code kind, const uint8_t code[4]);

private:
    bool m_on = false;
};

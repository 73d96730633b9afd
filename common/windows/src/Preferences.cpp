/*
 * Implements Preferences over one ORVMap guarded by a recursive mutex. Every public method locks,
 * and the recursion lets GetInt, the setters, IsValue and LoadFile call Find or update while they
 * already hold the lock. Names enter only through AddDefault; the setters and LoadFile change
 * existing values and never add any, so the defaults fix the names and their order.
 */
#include "Preferences.h"

#include <cstdio>
#include <memory>

#include "OrvLog.h"

using Guard = std::lock_guard<std::recursive_mutex>;

Preferences::Preferences() = default;

Preferences::~Preferences() = default;

void Preferences::AddDefault(const TCHAR* name, const TCHAR* value) {
    Guard guard(m_lock);
    // A null value adds nothing, since ORVMap::Add drops it; a second default for the same name
    // keeps the first.
    if (name && !m_values.Contains(name))
        m_values.Add(name, value);
}

bool Preferences::GetFirst(ORVString** name, ORVString** value) {
    Guard guard(m_lock);
    return m_values.GetFirst(name, value);
}

bool Preferences::GetNext(ORVString** name, ORVString** value) {
    Guard guard(m_lock);
    return m_values.GetNext(name, value);
}

ORVString* Preferences::Find(const TCHAR* name) {
    Guard guard(m_lock);
    if (!name)
        return nullptr;
    try {
        // ORVMap::Get throws for a missing name, and the catch turns that into a null answer.
        return &m_values.Get(name);
    } catch (Associative_List<ORVString, ORVString>::Exception) {
        return nullptr;
    }
}

int Preferences::GetInt(const TCHAR* name) {
    Guard guard(m_lock);
    ORVString* value = Find(name);
    int number = 0;
    if (value)
        OrvScanInt(value->GetText(), &number);
    return number;
}

ORVString Preferences::GetString(const TCHAR* name) {
    Guard guard(m_lock);
    ORVString* value = Find(name);
    return value ? *value : m_fallback;
}

void Preferences::SetInt(const TCHAR* name, int value) {
    Guard guard(m_lock);
    ORVString* stored = Find(name);
    if (stored)
        stored->Format(_T("%d"), value);
}

void Preferences::SetString(const TCHAR* name, const TCHAR* value) {
    Guard guard(m_lock);
    ORVString* stored = Find(name);
    if (stored)
        *stored = value ? value : _T("");
}

bool Preferences::IsValue(const TCHAR* name, const TCHAR* text) {
    Guard guard(m_lock);
    ORVString* value = Find(name);
    const TCHAR* current = value ? value->GetText() : m_fallback.GetText();
    return OrvStrCmp(current, text ? text : _T("")) == 0;
}

void Preferences::update(const TCHAR* name, const TCHAR* value) {
    Guard guard(m_lock);
    ORVString* stored = Find(name);
    // LoadFile passes every name it reads through here, so a name absent from the defaults logs an
    // ERROR line and changes nothing.
    ORVAssert(stored != nullptr, "Preferences::update");
    if (stored)
        *stored = value ? value : _T("");
}

ORVString Preferences::GetFilePath() {
    Guard guard(m_lock);
    return m_filePath;
}

int Preferences::GetCount() {
    Guard guard(m_lock);
    return static_cast<int>(m_values.GetCount());
}

namespace {

bool IsBlank(TCHAR c) {
    return c == ' ' || c == '\t';
}
bool IsWhite(TCHAR c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

struct FileCloser {
    // unique_ptr calls its deleter only for a non-null FILE, so fclose never gets null.
    void operator()(FILE* f) const { fclose(f); }
};

// Lines are taken 255 characters at a time; a longer line is handled piece by piece.
constexpr size_t LinePieceChars = 255;

#ifdef ORV_WIDE
// The wide build's file holds UTF-16 characters (little-endian). Reads the next piece as a wide
// line read does: up to and including the next line feed, at most LinePieceChars characters. A
// byte-order mark at the start of the file is not part of the text; an odd last byte is no
// character.
class PieceReader {
public:
    explicit PieceReader(FILE* file) : m_file(file) {}
    bool Next(OrvText& piece) {
        piece.clear();
        char16_t c = 0;
        // Stops after the line feed or at 255 characters; the rest of a longer line comes back as
        // the next piece and is parsed as a line of its own.
        while (piece.size() < LinePieceChars && Read(c)) {
            piece.push_back(c);
            if (c == u'\n')
                break;
        }
        return !piece.empty();
    }

private:
    bool Read(char16_t& c) {
        for (;;) {
            unsigned char bytes[2];
            // A short read at the end of the file, including an odd last byte, ends the text.
            if (fread(bytes, 1, 2, m_file) != 2)
                return false;
            // Little-endian: the bytes 0x41 0x00 give u'A'.
            c = char16_t(bytes[0] | bytes[1] << 8);
            // Only the file's first character can be a byte-order mark; a later 0xFEFF stays in
            // the text.
            const bool mark = m_first && c == 0xFEFF;
            m_first = false;
            if (!mark)
                return true;
        }
    }
    FILE* m_file;
    bool m_first = true;
};
#else
class PieceReader {
public:
    explicit PieceReader(FILE* file) : m_file(file) {}
    bool Next(OrvText& piece) {
        // fgets keeps at most 255 bytes plus the terminator, so a piece holds at most
        // LinePieceChars bytes before conversion.
        char bytes[LinePieceChars + 1];
        if (!fgets(bytes, sizeof bytes, m_file))
            return false;
        piece = OrvFromUtf8(bytes);
        return true;
    }

private:
    FILE* m_file;
};
#endif

} // namespace

bool Preferences::LoadFile(const TCHAR* path) {
    Guard guard(m_lock);
    // The path is recorded before the open, so GetFilePath reports it even when loading fails; a
    // null path records the empty text.
    m_filePath = path ? path : _T("");
    if (!path)
        return false;
    std::unique_ptr<FILE, FileCloser> file(fopen(OrvToUtf8(path).c_str(), "rb"));
    if (!file)
        return false;
    PieceReader reader(file.get());
    OrvText line;
    while (reader.Next(line)) {
        size_t i = 0;
        // Leading white space, line feeds included, is skipped, so a blank line ends up with an
        // empty name and is dropped below.
        while (i < line.size() && IsWhite(line[i]))
            ++i;
        size_t nameStart = i;
        while (i < line.size() && line[i] != '=' && line[i] != '\n')
            ++i;
        size_t nameEnd = i;
        while (nameEnd > nameStart && IsWhite(line[nameEnd - 1]))
            --nameEnd;
        // Skips every '=' and blank after the name, so "a==b" and "a = b" both give b; a line
        // without '=' stops at its line end and gets an empty value.
        while (i < line.size() && (line[i] == '=' || IsBlank(line[i])))
            ++i;
        size_t valueEnd = line.size();
        // Only line-end characters are trimmed, so trailing blanks stay in the value.
        while (valueEnd > i && (line[valueEnd - 1] == '\n' || line[valueEnd - 1] == '\r'))
            --valueEnd;
        if (nameEnd == nameStart)
            continue;
        OrvText name = line.substr(nameStart, nameEnd - nameStart);
        OrvText value = valueEnd > i ? line.substr(i, valueEnd - i) : OrvText();
        // Example: "  Rotate = 1\r\n" gives the name "Rotate", with its trailing blank trimmed,
        // and the value "1".
        update(name.c_str(), value.c_str());
    }
    return true;
}

#include "Preferences.h"

#include <cstdio>
#include <memory>

#include "OrvLog.h"

using Guard = std::lock_guard<std::recursive_mutex>;

Preferences::Preferences() = default;

Preferences::~Preferences() = default;

void Preferences::AddDefault(const TCHAR* name, const TCHAR* value) {
    Guard guard(m_lock);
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
    void operator()(FILE* f) const { fclose(f); }
};

} // namespace

bool Preferences::LoadFile(const TCHAR* path) {
    Guard guard(m_lock);
    m_filePath = path ? path : _T("");
    if (!path)
        return false;
    std::unique_ptr<FILE, FileCloser> file(fopen(OrvToUtf8(path).c_str(), "r"));
    if (!file)
        return false;
    // Lines are taken 255 characters at a time; a longer line is handled piece by piece.
    char piece[256];
    while (fgets(piece, sizeof piece, file.get())) {
        OrvText line = OrvFromUtf8(piece);
        size_t i = 0;
        while (i < line.size() && IsWhite(line[i]))
            ++i;
        size_t nameStart = i;
        while (i < line.size() && line[i] != '=' && line[i] != '\n')
            ++i;
        size_t nameEnd = i;
        while (nameEnd > nameStart && IsWhite(line[nameEnd - 1]))
            --nameEnd;
        while (i < line.size() && (line[i] == '=' || IsBlank(line[i])))
            ++i;
        size_t valueEnd = line.size();
        while (valueEnd > i && (line[valueEnd - 1] == '\n' || line[valueEnd - 1] == '\r'))
            --valueEnd;
        if (nameEnd == nameStart)
            continue;
        OrvText name = line.substr(nameStart, nameEnd - nameStart);
        OrvText value = valueEnd > i ? line.substr(i, valueEnd - i) : OrvText();
        update(name.c_str(), value.c_str());
    }
    return true;
}

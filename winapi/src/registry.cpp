// The registry store.
//
// Each root lives in one text file ("HKCU.txt", "HKLM.txt", "HKCR.txt") that people can read and edit:
//
//   [SOFTWARE\ORVANE\VFW Encoder/Decoder\QNLT]
//   "MaxQuality"=sz:"1"
//   "Count"=dword:0000000a
//   "Blob"=hex(3):0a,0b
//
// A key line holds the key's path; '\' separates the names, and '%XX' stands for '%', control bytes
// and bytes that are not UTF-8 (a key name cannot hold '\', so no other escape is needed there).
// Quoted texts escape '"' and '\' with a backslash and control or non-UTF-8 bytes as "\xNN", so every
// byte of a value round-trips. Lines that do not parse are skipped, so a damaged file loses only
// what is damaged.
//
// Several processes share the files: a change takes an exclusive flock on "<root>.lock", re-reads
// the file, writes the new text aside and renames it over the old one. Readers take a shared lock
// and keep the parsed file until its identity changes. The cache keeps the parsed file open, so its
// inode cannot be reused by a later version while we still compare against it.
#include "winapi/registry.h"

#include "winapi/file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "winapi/utf.h"

// A handle names a key by root and path; the key itself may go away while the handle is open.
struct HKEY__ {
    // Index of the root; it selects the entry in RootFileNames, RootNames and gCaches.
    int root;
    // The key's path in its stored case, taken when the handle was opened or created. Every call
    // folds it again to find the key, so the handle finds nothing once the key is deleted.
    std::string path;
    // The rights asked for when the handle was made. Allows tests them on each call; opening or
    // creating a handle does not check them against anything.
    REGSAM sam;
};

namespace {

// Sizes both name tables and gCaches, so every root index must be below it.
constexpr int RootCount = 3;
// File base names by root index. The order must match RootNames and the index that Resolve derives
// from the predefined handles.
constexpr const char* RootFileNames[RootCount] = {"HKCR", "HKCU", "HKLM"};
// Used only in the comment line that Serialize writes at the top of each file.
constexpr const char* RootNames[RootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
// Far beyond any settings file; refusing it keeps a stray huge file from exhausting memory.
constexpr off_t MaxStoreFileSize = 256 * 1024 * 1024;

// ---------------------------------------------------------------------------------------------
// Model

struct Value {
    // Kept in the case first written; lookups compare folded names, so at most one value per
    // folded name exists in a key.
    std::string name;
    // Any DWORD is kept. The two string types hold UTF-8 text, a REG_DWORD with exactly 4 bytes is
    // written in "dword:" form, and everything else is written as hex bytes.
    DWORD type = REG_NONE;
    // Raw bytes; a REG_DWORD holds its number least significant byte first.
    std::string data;
};

struct Key {
    std::string path; // in the case first written
    // Kept in insertion order, which is file order after a parse; RegEnumValueA indexes straight
    // into this order.
    std::vector<Value> values;
};

// Keys by folded path; "" is the root key, which always exists.
using Store = std::map<std::string, Key>;

// Folds only ASCII 'A'..'Z'. Bytes of 0x80 and above pass through, so in UTF-8 names only the
// ASCII letters compare without case.
char FoldChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds a copy; for example "Software\MyApp" becomes "software\myapp". The result serves as the
// Store map key and for value name comparisons.
std::string Fold(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = FoldChar(c);
    return out;
}

// The types whose data the W calls convert between UTF-16 and UTF-8.
bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// Splits a key path into names. A single trailing '\' is tolerated; a leading one or an empty name
// in the middle is a bad path, as on the platform.
std::optional<std::vector<std::string>> SplitPath(std::string_view path) {
    std::vector<std::string> parts;
    // An empty path yields no names, which means the root key.
    if (path.empty())
        return parts;
    // A lone "\" also fails here.
    if (path.front() == '\\')
        return std::nullopt;
    // Only one separator is dropped: "A\\" becomes "A\", whose empty last name then fails below.
    if (path.back() == '\\')
        path.remove_suffix(1);
    size_t start = 0;
    while (true) {
        const size_t end = path.find('\\', start);
        // On the last name the length runs to the end of the view. For example, "A\B" yields "A"
        // and then "B".
        const std::string_view part =
            path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (part.empty())
            return std::nullopt;
        parts.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// Joins the first count names with '\'; count must not exceed parts.size(). For example,
// {"A","B","C"} with count 2 gives "A\B".
std::string JoinKeyParts(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += '\\';
        out += parts[i];
    }
    return out;
}

Key& EnsureRootKey(Store& store) {
    // operator[] inserts the root key with an empty path and no values when it is missing.
    return store[""];
}

// The argument must already be folded. The pointer points into the map and stays valid until that
// key is erased; inserting other keys does not move it.
Key* FindKey(Store& store, const std::string& folded) {
    const auto found = store.find(folded);
    return found == store.end() ? nullptr : &found->second;
}

const Key* FindKey(const Store& store, const std::string& folded) {
    const auto found = store.find(folded);
    return found == store.end() ? nullptr : &found->second;
}

// A linear scan that folds each stored name on every call. It serves both const and non-const keys
// and returns the first match, which is the only one because names are unique under folding.
template <class K> auto FindValue(K& key, std::string_view name) -> decltype(&key.values[0]) {
    const std::string folded = Fold(name);
    for (auto& value : key.values)
        if (Fold(value.name) == folded)
            return &value;
    return nullptr;
}

// Makes the key and every missing key above it, keeping the case of names that exist. Answers the
// key and whether it was new.
std::pair<Key*, bool> CreateKeyPath(Store& store, const std::vector<std::string>& parts) {
    // Starts at the root key, so empty parts answer the root with created false.
    Key* key = &EnsureRootKey(store);
    bool created = false;
    std::string canonical;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The folded path of the first i+1 names. Each ancestor is looked up in turn and made when
        // it is missing.
        const std::string folded = Fold(JoinKeyParts(parts, i + 1));
        auto found = store.find(folded);
        if (found == store.end()) {
            Key fresh;
            // A new name hangs under the parent's stored path, so existing ancestors keep their
            // case. With "Software" stored, "SOFTWARE\New" is made as "Software\New".
            fresh.path = canonical.empty() ? parts[i] : canonical + '\\' + parts[i];
            found = store.emplace(folded, std::move(fresh)).first;
            created = true;
        } else {
            // Reset at each level, so the answer describes only the final key.
            created = false;
        }
        canonical = found->second.path;
        key = &found->second;
    }
    return {key, created};
}

// ---------------------------------------------------------------------------------------------
// Text form

int HexDigit(char c) {
    // Accepts both letter cases and answers -1 for anything that is not a hex digit.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Lowercase, so every written file uses lowercase hex digits.
constexpr char Hex[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence at s (0 when there is none), so that text stays
// readable in the file and only stray bytes are escaped.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    // The ranges below accept only shortest-form UTF-8 up to U+10FFFF without surrogates: E0 needs
    // A0..BF next, ED needs 80..9F, F0 needs 90..BF and F4 needs 80..8F. C0, C1 and F5 and above
    // are never lead bytes.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    size_t extra = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        lo = lead == 0xE0 ? 0xA0 : 0x80;
        hi = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        lo = lead == 0xF0 ? 0x90 : 0x80;
        hi = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The last byte of the sequence sits at i + extra, so it must lie inside s. For example, with
    // C3 at index 0 of a 2-byte text, index 1 must exist.
    if (i + extra >= s.size())
        return 0;
    for (size_t k = 1; k <= extra; ++k) {
        // Only the first continuation byte has the narrowed range; later ones are always 80..BF.
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b(i + k) < min || b(i + k) > max)
            return 0;
    }
    return extra + 1;
}

// Appends text, escaping with `escape` ('\\' gives "\xNN", '%' gives "%NN") the bytes that must not
// appear raw.
void AppendEscaped(std::string& out, std::string_view text, char escape) {
    // With '%' (key paths), control bytes, DEL, stray high bytes and '%' itself become "%NN". With
    // '\' (quoted texts), '"' and '\' get a backslash and the rest become "\xNN". For example, a
    // newline byte becomes "%0a" or "\x0a", and a lone 0xFF byte becomes "\xff".
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // A valid multi-byte sequence is copied whole, so readable text stays readable in the
            // file.
            if (const size_t n = Utf8SequenceLength(text, i); n > 0) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
        }
        // Any byte of 0x80 or above that reaches this point did not start a valid sequence and is
        // escaped like a control byte.
        const bool control = c < 0x20 || c >= 0x7F;
        // This branch comes first, so in quoted texts '\' gets "\\" and not "\x5c".
        if (escape == '\\' && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (control || c == static_cast<unsigned char>(escape)) {
            out += escape;
            if (escape == '\\')
                out += 'x';
            out += Hex[c >> 4];
            out += Hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
}

void AppendQuoted(std::string& out, std::string_view text) {
    // The name or data goes between double quotes with '\' escaping, so the parser's Quoted reads
    // it back byte for byte.
    out += '"';
    AppendEscaped(out, text, '\\');
    out += '"';
}

std::string Serialize(const Store& store, int root) {
    // One comment line naming the root; Parse skips it because it starts with ';'.
    std::string out = "; Quenlith registry store: ";
    out += RootNames[root];
    out += "\n";
    // The map is iterated in folded-path order, so a parent's key line comes before its
    // children's.
    for (const auto& [folded, key] : store) {
        // The root key is written only when it has values. Any other key is written even when it
        // is empty, so empty keys survive a reload; "[]" reads back as the root.
        if (folded.empty() && key.values.empty())
            continue;
        out += "\n[";
        // A ']' inside a name needs no escape, because Parse takes everything between the first
        // and last character of the line.
        AppendEscaped(out, key.path, '%');
        out += "]\n";
        for (const auto& value : key.values) {
            AppendQuoted(out, value.name);
            out += '=';
            if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
                out += value.type == REG_SZ ? "sz:" : "expand_sz:";
                AppendQuoted(out, value.data);
            } else if (value.type == REG_DWORD && value.data.size() == 4) {
                uint32_t v = 0;
                // Rebuilds the number from little-endian bytes: data 0a 00 00 00 gives 0x0000000a,
                // written as "0000000a".
                for (int i = 3; i >= 0; --i)
                    v = (v << 8) | static_cast<unsigned char>(value.data[static_cast<size_t>(i)]);
                char text[9];
                for (int i = 7; i >= 0; --i, v >>= 4)
                    text[i] = Hex[v & 0xF];
                text[8] = '\0';
                out += "dword:";
                out += text;
            } else {
                out += "hex(";
                std::string type;
                // The type is written in hex with the fewest digits, and the loop runs at least
                // once. Type 3 gives "3" and type 0 gives "0".
                for (DWORD t = value.type; type.empty() || t != 0; t >>= 4)
                    type.insert(type.begin(), Hex[t & 0xF]);
                out += type;
                out += "):";
                // Bytes are separated by commas; empty data leaves nothing after "):".
                for (size_t i = 0; i < value.data.size(); ++i) {
                    if (i > 0)
                        out += ',';
                    const auto c = static_cast<unsigned char>(value.data[i]);
                    out += Hex[c >> 4];
                    out += Hex[c & 0xF];
                }
            }
            out += '\n';
        }
    }
    return out;
}

// A cursor over one line; every read is checked against the end.
class LineReader {
public:
    // Reads move m_pos forward. Take and HexByte leave it in place when they fail, but Quoted may
    // stop partway, and every caller then gives up on the line.
    explicit LineReader(std::string_view line) : m_line(line) {}
    bool AtEnd() const { return m_pos >= m_line.size(); }
    // substr clamps at the end, so a tail shorter than expected simply fails to match.
    bool Take(std::string_view expected) {
        if (m_line.substr(m_pos, expected.size()) != expected)
            return false;
        m_pos += expected.size();
        return true;
    }
    // Needs exactly two hex digits at the cursor.
    bool HexByte(unsigned char& out) {
        if (m_pos + 2 > m_line.size())
            return false;
        const int hi = HexDigit(m_line[m_pos]), lo = HexDigit(m_line[m_pos + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out = static_cast<unsigned char>(hi * 16 + lo);
        m_pos += 2;
        return true;
    }
    // A quoted text with "\\", "\"" and "\xNN" escapes.
    bool Quoted(std::string& out) {
        // Appends to out without clearing it. Bytes other than the three escapes are copied raw,
        // so hand-written UTF-8 and even raw control bytes are accepted. For example, "a\x0a"
        // gives 'a' and a newline byte.
        if (!Take("\""))
            return false;
        while (m_pos < m_line.size()) {
            const char c = m_line[m_pos++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_line.size())
                return false;
            const char e = m_line[m_pos++];
            if (e == '\\' || e == '"') {
                out += e;
            } else if (e == 'x') {
                unsigned char b = 0;
                if (!HexByte(b))
                    return false;
                out += static_cast<char>(b);
            } else {
                // Any other escape, or a line that ends before the closing quote, rejects the
                // line.
                return false;
            }
        }
        return false;
    }
    // Up to maxDigits hexadecimal digits, at least one.
    bool HexNumber(size_t minDigits, size_t maxDigits, uint32_t& out) {
        // Reads up to maxDigits digits, then requires that no further hex digit follows. For
        // "dword:", 9 digits fail instead of being cut to 8, and fewer than minDigits fail as
        // well.
        size_t digits = 0;
        out = 0;
        while (m_pos < m_line.size() && digits < maxDigits && HexDigit(m_line[m_pos]) >= 0) {
            out = out * 16 + static_cast<uint32_t>(HexDigit(m_line[m_pos++]));
            ++digits;
        }
        return digits >= minDigits && (m_pos >= m_line.size() || HexDigit(m_line[m_pos]) < 0);
    }
    // Spaces and tabs after a value are allowed; anything else rejects the line.
    bool OnlyBlanksLeft() const {
        for (size_t i = m_pos; i < m_line.size(); ++i)
            if (m_line[i] != ' ' && m_line[i] != '\t')
                return false;
        return true;
    }
    // Tells an empty "hex(N):" list, followed by the end of the line or a blank, from one that
    // holds bytes.
    bool AtBlankOrEnd() const {
        return m_pos >= m_line.size() || m_line[m_pos] == ' ' || m_line[m_pos] == '\t';
    }

private:
    std::string_view m_line;
    size_t m_pos = 0;
};

// Each '%' needs two hex digits after it, so index i+2 must exist. "a%25b" gives "a%b", while
// "a%2" and "a%zz" reject the key line.
std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// Reads one line of the form "name"=kind:data with no blanks around '='. It answers nothing when
// any part does not fit, so Parse drops just that line.
std::optional<Value> ParseValueLine(std::string_view line) {
    LineReader r(line);
    Value value;
    // No call can name a value whose name holds a NUL.
    if (!r.Quoted(value.name) || !r.Take("=") || value.name.find('\0') != std::string::npos)
        return std::nullopt;
    // Both prefixes are tried; "expand_sz:" is only checked when "sz:" did not match.
    const bool sz = r.Take("sz:");
    const bool expandSz = !sz && r.Take("expand_sz:");
    if (sz || expandSz) {
        value.type = sz ? REG_SZ : REG_EXPAND_SZ;
        if (!r.Quoted(value.data))
            return std::nullopt;
    } else if (r.Take("dword:")) {
        uint32_t v = 0;
        // Exactly 8 digits. The number is stored least significant byte first, mirroring
        // Serialize.
        if (!r.HexNumber(8, 8, v))
            return std::nullopt;
        value.type = REG_DWORD;
        for (int i = 0; i < 4; ++i, v >>= 8)
            value.data += static_cast<char>(v & 0xFF);
    } else if (r.Take("hex(")) {
        uint32_t type = 0;
        // A type of 1 to 8 hex digits, so any 32-bit type fits.
        if (!r.HexNumber(1, 8, type) || !r.Take("):"))
            return std::nullopt;
        value.type = type;
        if (!r.AtBlankOrEnd()) {
            // Every item must be exactly two digits and separated by a single comma, so "0a,,0b"
            // or "a" reject the line.
            do {
                unsigned char b = 0;
                if (!r.HexByte(b))
                    return std::nullopt;
                value.data += static_cast<char>(b);
            } while (r.Take(","));
        }
    } else {
        return std::nullopt;
    }
    if (!r.OnlyBlanksLeft())
        return std::nullopt;
    return value;
}

Store Parse(std::string_view text) {
    // Starts with the root key, so a parse of an empty or unreadable file still has it.
    Store store;
    EnsureRootKey(store);
    // The key that following value lines belong to. It is null before the first key line and after
    // a damaged one.
    Key* current = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // After the last line this may pass text.size(), which ends the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1); // edited on another system
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            current = nullptr; // values after a damaged key line belong to no key
            if (line.size() < 2 || line.back() != ']')
                continue;
            const auto path = PercentDecode(line.substr(1, line.size() - 2));
            // No call can name a key whose name holds a NUL.
            if (!path || path->find('\0') != std::string::npos)
                continue;
            const auto parts = SplitPath(*path);
            // A trailing separator is refused here although SplitPath tolerates it, so "[A\]" is
            // skipped; Serialize never writes one.
            if (!parts || (!path->empty() && path->back() == '\\'))
                continue;
            // Missing ancestors are made too, so a lone "[A\B]" also yields key "A".
            current = CreateKeyPath(store, *parts).first;
            continue;
        }
        // Lines starting with anything else, and value lines outside a key, are ignored.
        if (line.front() != '"' || current == nullptr)
            continue;
        auto value = ParseValueLine(line);
        if (!value)
            continue;
        // A repeated name, compared folded, keeps its first position and name but takes the later
        // type and data.
        if (Value* existing = FindValue(*current, value->name)) {
            existing->type = value->type;
            existing->data = std::move(value->data);
        } else {
            current->values.push_back(std::move(*value));
        }
    }
    return store;
}

// ---------------------------------------------------------------------------------------------
// Files

using winapi::UniqueFd;

// Device and inode tell a renamed-in replacement apart; size and modification time catch a file
// edited in place.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeSec = 0;
    int64_t mtimeNsec = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Captures the fields that Refresh compares to decide whether to parse again.
FileIdentity IdentityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec),
            static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// The parsed state of one root. Refresh keeps it current, and WithStoreWrite replaces it after a
// successful write.
struct RootCache {
    // False until the first successful Refresh, and after the folder changes.
    bool valid = false;
    // The path this cache was read from; a different path resets the whole cache.
    std::string file;
    UniqueFd pinned;                      // the parsed version, held open (see the top of this file)
    std::optional<FileIdentity> identity; // none: the file did not exist
    // Holds the root key at least after any successful Refresh.
    Store store;
};

std::mutex gStoreMutex; // taken before gFolderMutex
RootCache gCaches[RootCount];
// Guards only gFolderOverride, so CurrentFolder can read it without gStoreMutex.
std::mutex gFolderMutex;
// Empty means the environment chooses the folder.
std::string gFolderOverride;

// Counts every attempt to lock a store for reading or writing. A read counts even when no lock
// file could be opened.
std::atomic<uint64_t> gStoreLocks{0};

std::mutex gHandleMutex;
// Owns the record behind each open handle, keyed by the record's own address. A handle is valid
// exactly while it is in this map.
std::map<HKEY__*, std::unique_ptr<HKEY__>> gHandles;

// Falls back from HOME to the password entry and finally to "/tmp".
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/tmp";
}

// Any error not listed, including read errors in Refresh, becomes ERROR_WRITE_FAULT.
LONG ErrnoToError(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_OUTOFMEMORY;
    default:
        return ERROR_WRITE_FAULT;
    }
}

// Blocks until the lock is granted and retries only when a signal interrupts the wait.
int RetryFlock(int fd, int operation) {
    int rc;
    do
        rc = ::flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// Loops because write may take only part of the text.
bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Brings the cache of one root up to date with its file. The caller holds gStoreMutex and the
// file lock (when there is one).
LONG Refresh(RootCache& cache, const std::string& file) {
    // Moving to another folder drops the parsed store and the pinned file of the old one.
    if (cache.file != file) {
        cache = RootCache{};
        cache.file = file;
    }
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // A missing file or folder is an empty store; other open errors fail the call and leave
        // the cache as it was.
        if (errno != ENOENT && errno != ENOTDIR)
            return ErrnoToError(errno);
        // An empty store is built only when the cache did not already record an absent file, so
        // repeated reads of a missing file do no work.
        if (!cache.valid || cache.identity) {
            cache.store = Store{};
            EnsureRootKey(cache.store);
            cache.identity.reset();
            cache.pinned.Reset();
            cache.valid = true;
        }
        return ERROR_SUCCESS;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return ErrnoToError(errno);
    const FileIdentity identity = IdentityOf(st);
    // The same identity means the parsed store is current, and nothing is read.
    if (cache.valid && cache.identity && *cache.identity == identity)
        return ERROR_SUCCESS;
    // Checked before reading so an oversized file is never loaded.
    if (st.st_size > MaxStoreFileSize)
        return ERROR_OUTOFMEMORY;
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ErrnoToError(errno);
        }
        if (n == 0)
            break;
        // Checked again while reading, because the file can grow after the fstat.
        if (text.size() + static_cast<size_t>(n) > static_cast<size_t>(MaxStoreFileSize))
            return ERROR_OUTOFMEMORY;
        text.append(buffer, static_cast<size_t>(n));
    }
    cache.store = Parse(text);
    cache.identity = identity;
    // The file stays open with the store parsed from it, as the top of the file explains.
    cache.pinned = std::move(fd);
    cache.valid = true;
    return ERROR_SUCCESS;
}

// Looked up on every call: the override first, then the environment variable checked below, then
// an absolute XDG_CONFIG_HOME, then the home folder. A changed path resets the cache in Refresh.
std::string CurrentFolder() {
    {
        std::lock_guard lock(gFolderMutex);
        if (!gFolderOverride.empty())
            return gFolderOverride;
    }
    if (const char* env = std::getenv("QUENLITH_REGISTRY"); env != nullptr && *env != '\0')
        return env;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return std::string(config) + "/quenlith/registry";
    return HomeFolder() + "/.config/quenlith/registry";
}

struct RootFiles {
    std::string folder, file, lock, temp;
};

// For root index 1 this gives "<folder>/HKCU.txt", "<folder>/HKCU.lock" and
// "<folder>/HKCU.txt.new".
RootFiles FilesOf(int root) {
    RootFiles f;
    f.folder = CurrentFolder();
    const std::string base = f.folder + "/" + RootFileNames[root];
    f.file = base + ".txt";
    f.lock = base + ".lock";
    f.temp = base + ".txt.new";
    return f;
}

// Runs `read` on the current store of a root under a shared lock.
template <class F> LONG WithStoreRead(int root, F&& read) {
    // Held through the whole read, so threads of this process take turns even under a shared file
    // lock.
    std::lock_guard guard(gStoreMutex);
    const RootFiles files = FilesOf(root);
    // Readers never make the folder; without a lock file (a folder nobody wrote yet, or one we may
    // not write to) reading is still safe, since writers only ever rename whole files into place.
    UniqueFd lock(::open(files.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // Opening without O_CREAT still allows a shared lock on an existing lock file that we may not
    // write.
    if (!lock)
        lock.Reset(::open(files.lock.c_str(), O_RDONLY | O_CLOEXEC));
    gStoreLocks.fetch_add(1, std::memory_order_relaxed);
    // With no lock file at all, the read goes ahead unlocked. While the lock is taken, it stays
    // held as long as `lock` lives, which covers `read`.
    if (lock && RetryFlock(lock.Get(), LOCK_SH) != 0)
        return ErrnoToError(errno);
    RootCache& cache = gCaches[root];
    if (const LONG rc = Refresh(cache, files.file); rc != ERROR_SUCCESS)
        return rc;
    // `read` sees only the cache; anything it needs must be copied out before the return.
    return read(static_cast<const Store&>(cache.store));
}

// Runs `change` on a copy of the store under the exclusive lock; `change` sets `changed` when the
// copy differs, and the copy then replaces the file.
template <class F> LONG WithStoreWrite(int root, F&& change) {
    // Folder creation, the exclusive lock, a fresh read and the change all happen in this order,
    // so a change is applied to what other processes last wrote.
    std::lock_guard guard(gStoreMutex);
    const RootFiles files = FilesOf(root);
    std::error_code error;
    std::filesystem::create_directories(files.folder, error);
    if (error)
        return ErrnoToError(error.value());
    UniqueFd lock(::open(files.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock)
        return ErrnoToError(errno);
    gStoreLocks.fetch_add(1, std::memory_order_relaxed);
    if (RetryFlock(lock.Get(), LOCK_EX) != 0)
        return ErrnoToError(errno);
    RootCache& cache = gCaches[root];
    if (const LONG rc = Refresh(cache, files.file); rc != ERROR_SUCCESS)
        return rc;
    // The change works on a copy, so a failing or partial change leaves the cache untouched.
    Store copy = cache.store;
    bool changed = false;
    // An unchanged copy writes nothing and returns the lambda's own code, which is ERROR_SUCCESS.
    if (const LONG rc = change(copy, changed); rc != ERROR_SUCCESS || !changed)
        return rc;
    const std::string text = Serialize(copy, root);
    // One temp name per root is enough, because only the holder of the exclusive lock writes it.
    UniqueFd out(::open(files.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out)
        return ErrnoToError(errno);
    // Synced before the rename, so a crash leaves the old file or the new one, never an empty one.
    if (!WriteAll(out.Get(), text) || ::fsync(out.Get()) != 0) {
        const int saved = errno;
        ::unlink(files.temp.c_str());
        return ErrnoToError(saved);
    }
    struct stat st {};
    // The temp file's stat taken before the rename is the identity the renamed file has. The next
    // Refresh therefore treats the new file as already parsed and does not read it back.
    if (::fstat(out.Get(), &st) != 0 || ::rename(files.temp.c_str(), files.file.c_str()) != 0) {
        const int saved = errno;
        ::unlink(files.temp.c_str());
        return ErrnoToError(saved);
    }
    cache.store = std::move(copy);
    cache.identity = IdentityOf(st);
    // Pins the file just written, as Refresh does for a file it read.
    cache.pinned = std::move(out);
    cache.valid = true;
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Handles

struct Target {
    int root;
    std::string path;
    REGSAM sam;
    // True for the three root handles, which skip every access check.
    bool predefined;
};

// The predefined handles map to a root by subtracting the constant from the handle value. Any
// other handle must be in gHandles, and its record is copied under gHandleMutex.
std::optional<Target> Resolve(HKEY key) {
    const auto raw = reinterpret_cast<ULONG_PTR>(key);
    if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE)
        return Target{static_cast<int>(raw - 0x80000000u), "", KEY_ALL_ACCESS, true};
    std::lock_guard lock(gHandleMutex);
    const auto found = gHandles.find(key);
    if (found == gHandles.end())
        return std::nullopt;
    return Target{found->second->root, found->second->path, found->second->sam, false};
}

// The record's address becomes the handle, so two live handles never compare equal.
HKEY NewHandle(int root, std::string path, REGSAM sam) {
    auto record = std::make_unique<HKEY__>(HKEY__{root, std::move(path), sam});
    HKEY handle = record.get();
    std::lock_guard lock(gHandleMutex);
    gHandles.emplace(handle, std::move(record));
    return handle;
}

// The rights pass when any bit of `right` was asked for.
bool Allows(const Target& target, REGSAM right) {
    return target.predefined || (target.sam & right) != 0;
}

// The names of target's key followed by those of subKey.
std::optional<std::vector<std::string>> FullPath(const Target& target, const char* subKey) {
    auto parts = SplitPath(target.path);
    auto sub = SplitPath(subKey ? subKey : "");
    if (!parts || !sub)
        return std::nullopt;
    parts->insert(parts->end(), sub->begin(), sub->end());
    return parts;
}

// The key a call names through a handle and a subkey below it.
struct NamedKey {
    Target target;
    std::vector<std::string> parts; // the full path of names
};

// ERROR_INVALID_HANDLE for an unknown handle and ERROR_BAD_PATHNAME for an unsplittable path;
// named is set only on success.
LONG NameKey(HKEY root, const char* subKey, NamedKey& named) {
    auto target = Resolve(root);
    if (!target)
        return ERROR_INVALID_HANDLE;
    auto parts = FullPath(*target, subKey);
    if (!parts)
        return ERROR_BAD_PATHNAME;
    named = NamedKey{std::move(*target), std::move(*parts)};
    return ERROR_SUCCESS;
}

// Turns any exception, such as allocation failures in the string work, into an error code, so none
// crosses into callers of the platform calls.
template <class F> LONG Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    } catch (...) {
        return ERROR_WRITE_FAULT;
    }
}

// A null name names the default value, the one with an empty name.
std::string NameOf(const char* name) {
    return name ? name : "";
}

// A null name stays null instead of becoming an empty string.
std::optional<std::string> Utf8Name(LPCWSTR name) {
    if (name == nullptr)
        return std::nullopt;
    return winapi::ToUtf8(name);
}

// The pointer lives only as long as the optional. In the W calls, the temporary from Utf8Name
// lasts to the end of the full expression, which covers the whole call.
const char* CStrOrNull(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Operations shared by the A and W calls

LONG OpenKey(HKEY root, const char* subKey, REGSAM sam, PHKEY result) {
    // *result is cleared before any other check, so each failure after it leaves null there.
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    NamedKey named{};
    if (const LONG rc = NameKey(root, subKey, named); rc != ERROR_SUCCESS)
        return rc;
    const Target& target = named.target;
    std::string canonical;
    const LONG rc = WithStoreRead(target.root, [&](const Store& store) {
        // The handle's own key has gone, which differs from a subkey that was never there.
        if (!FindKey(store, Fold(target.path)))
            return ERROR_KEY_DELETED;
        const Key* key = FindKey(store, Fold(JoinKeyParts(named.parts, named.parts.size())));
        if (!key)
            return ERROR_FILE_NOT_FOUND;
        // The handle takes the stored case of the path, not the case the caller typed.
        canonical = key->path;
        return ERROR_SUCCESS;
    });
    if (rc == ERROR_SUCCESS)
        *result = NewHandle(target.root, std::move(canonical), sam);
    return rc;
}

LONG CreateKey(HKEY root, const char* subKey, REGSAM sam, PHKEY result, LPDWORD disposition) {
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    NamedKey named{};
    if (const LONG rc = NameKey(root, subKey, named); rc != ERROR_SUCCESS)
        return rc;
    const Target& target = named.target;
    std::string canonical;
    bool created = false;
    const LONG rc = WithStoreWrite(target.root, [&](Store& store, bool& changed) {
        if (!FindKey(store, Fold(target.path)))
            return ERROR_KEY_DELETED;
        // KEY_CREATE_SUB_KEY is needed only when the key does not yet exist; opening an existing
        // key through CreateKey needs no right.
        if (!FindKey(store, Fold(JoinKeyParts(named.parts, named.parts.size()))) &&
            !Allows(target, KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        const auto [key, isNew] = CreateKeyPath(store, named.parts);
        canonical = key->path;
        created = isNew;
        // Opening an existing key changes nothing, so the file is not rewritten, though the
        // exclusive lock is still taken.
        changed = isNew;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS)
        return rc;
    *result = NewHandle(target.root, std::move(canonical), sam);
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG QueryValue(HKEY handle, const char* name, LPDWORD type, LPBYTE data, LPDWORD dataSize, bool wide) {
    const auto target = Resolve(handle);
    if (!target)
        return ERROR_INVALID_HANDLE;
    // A buffer without a size is refused; a size without a buffer is a size query.
    if (data != nullptr && dataSize == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (!Allows(*target, KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    DWORD foundType = REG_NONE;
    std::string bytes;
    const LONG rc = WithStoreRead(target->root, [&](const Store& store) {
        const Key* key = FindKey(store, Fold(target->path));
        if (!key)
            return ERROR_KEY_DELETED;
        const Value* value = FindValue(*key, NameOf(name));
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        foundType = value->type;
        bytes = value->data;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS)
        return rc;
    // The W call converts UTF-8 to UTF-16 and adds no terminator, so stored "ab" reports 4 bytes
    // there and 2 bytes in the A call.
    if (wide && IsStringType(foundType)) {
        const std::u16string text = winapi::ToUtf16(bytes);
        bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
    }
    if (bytes.size() > UINT32_MAX)
        return ERROR_OUTOFMEMORY;
    const auto need = static_cast<DWORD>(bytes.size());
    if (type)
        *type = foundType;
    // With no buffer, the call reports only the size needed.
    if (data == nullptr) {
        if (dataSize)
            *dataSize = need;
        return ERROR_SUCCESS;
    }
    // A buffer that is too small receives nothing; the caller gets the size needed and
    // ERROR_MORE_DATA.
    if (*dataSize < need) {
        *dataSize = need;
        return ERROR_MORE_DATA;
    }
    if (need > 0)
        std::memcpy(data, bytes.data(), need);
    *dataSize = need;
    return ERROR_SUCCESS;
}

LONG SetValue(HKEY handle, const char* name, DWORD type, const BYTE* data, DWORD dataSize, bool wide) {
    const auto target = Resolve(handle);
    if (!target)
        return ERROR_INVALID_HANDLE;
    if (data == nullptr && dataSize != 0)
        return ERROR_INVALID_PARAMETER;
    if (!Allows(*target, KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    // With null data and a zero size, the value is stored with empty data.
    std::string bytes(reinterpret_cast<const char*>(data), data ? dataSize : 0);
    if (wide && IsStringType(type)) {
        // The size is counted in bytes, so 6 bytes of UTF-16 make 3 units.
        if (dataSize % 2 != 0)
            return ERROR_INVALID_PARAMETER; // half a UTF-16 unit cannot be stored as text
        std::u16string text(dataSize / 2, u'\0');
        if (dataSize > 0)
            std::memcpy(text.data(), data, dataSize);
        bytes = winapi::ToUtf8(text);
    }
    const std::string valueName = NameOf(name);
    return WithStoreWrite(target->root, [&](Store& store, bool& changed) {
        Key* key = FindKey(store, Fold(target->path));
        if (!key)
            return ERROR_KEY_DELETED;
        // Writing the same type and bytes again leaves `changed` false, so the file is not
        // rewritten.
        if (Value* value = FindValue(*key, valueName)) {
            changed = value->type != type || value->data != bytes;
            value->type = type;
            value->data = bytes;
        } else {
            key->values.push_back(Value{valueName, type, bytes});
            changed = true;
        }
        return ERROR_SUCCESS;
    });
}

LONG DeleteValue(HKEY handle, const char* name) {
    const auto target = Resolve(handle);
    if (!target)
        return ERROR_INVALID_HANDLE;
    if (!Allows(*target, KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    const std::string folded = Fold(NameOf(name));
    return WithStoreWrite(target->root, [&](Store& store, bool& changed) {
        Key* key = FindKey(store, Fold(target->path));
        if (!key)
            return ERROR_KEY_DELETED;
        // Erases the only match; names are unique under folding.
        for (auto it = key->values.begin(); it != key->values.end(); ++it) {
            if (Fold(it->name) == folded) {
                key->values.erase(it);
                changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

// Deletes a key with all keys below it, or, with no subkey, empties the key but keeps it.
LONG DeleteTree(HKEY root, const char* subKey) {
    NamedKey named{};
    if (const LONG rc = NameKey(root, subKey, named); rc != ERROR_SUCCESS)
        return rc;
    // Without a subkey the key itself stays and loses its values and subkeys.
    const bool keepKey = subKey == nullptr || *subKey == '\0';
    // Folded once here; the lambda may run after another process changed the file, so it looks the
    // key up again.
    const std::string folded = Fold(JoinKeyParts(named.parts, named.parts.size()));
    return WithStoreWrite(named.target.root, [&](Store& store, bool& changed) {
        Key* key = FindKey(store, folded);
        if (!key)
            return ERROR_FILE_NOT_FOUND;
        if (keepKey) {
            changed = !key->values.empty();
            key->values.clear();
        }
        // For the root, the prefix is empty and every key except the root counts as below.
        const std::string prefix = folded.empty() ? "" : folded + '\\';
        for (auto it = store.begin(); it != store.end();) {
            // The trailing separator in the prefix keeps "ab" from matching when "a" is deleted.
            // Erasing returns the next iterator, so the walk goes on safely.
            const bool below = !it->first.empty() && it->first.compare(0, prefix.size(), prefix) == 0;
            if (below || (!keepKey && it->first == folded)) {
                it = store.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        return ERROR_SUCCESS;
    });
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The platform calls

LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD, REGSAM sam, PHKEY result) {
    // The options argument is ignored; the A calls pass their names through unchanged.
    return Guarded([&] { return OpenKey(root, subKey, sam, result); });
}

LONG RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD, REGSAM sam, PHKEY result) {
    // The W calls convert names to UTF-8 and otherwise share the same work as the A calls.
    return Guarded([&] { return OpenKey(root, CStrOrNull(Utf8Name(subKey)), sam, result); });
}

LONG RegCreateKeyExA(HKEY root, LPCSTR subKey, DWORD, REGSAM sam, PHKEY result, LPDWORD disposition) {
    return Guarded([&] { return CreateKey(root, subKey, sam, result, disposition); });
}

LONG RegCreateKeyExW(HKEY root, LPCWSTR subKey, DWORD, REGSAM sam, PHKEY result, LPDWORD disposition) {
    return Guarded([&] { return CreateKey(root, CStrOrNull(Utf8Name(subKey)), sam, result, disposition); });
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return Guarded([&] { return QueryValue(key, name, type, data, dataSize, false); });
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return Guarded([&] { return QueryValue(key, CStrOrNull(Utf8Name(name)), type, data, dataSize, true); });
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD type, const BYTE* data, DWORD dataSize) {
    return Guarded([&] { return SetValue(key, name, type, data, dataSize, false); });
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD type, const BYTE* data, DWORD dataSize) {
    return Guarded([&] { return SetValue(key, CStrOrNull(Utf8Name(name)), type, data, dataSize, true); });
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    return Guarded([&] { return DeleteValue(key, name); });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) {
    return Guarded([&] { return DeleteValue(key, CStrOrNull(Utf8Name(name))); });
}

LONG RegDeleteTreeA(HKEY root, LPCSTR subKey) {
    return Guarded([&] { return DeleteTree(root, subKey); });
}

LONG RegDeleteTreeW(HKEY root, LPCWSTR subKey) {
    return Guarded([&] { return DeleteTree(root, CStrOrNull(Utf8Name(subKey))); });
}

LONG RegEnumValueA(HKEY handle, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize) {
    return Guarded([&] {
        const auto target = Resolve(handle);
        if (!target)
            return ERROR_INVALID_HANDLE;
        // Only names and types are listed, so reserved, data and dataSize must be null.
        if (name == nullptr || nameLength == nullptr || reserved != nullptr || data != nullptr ||
            dataSize != nullptr)
            return ERROR_INVALID_PARAMETER;
        if (!Allows(*target, KEY_QUERY_VALUE))
            return ERROR_ACCESS_DENIED;
        std::string found;
        DWORD foundType = REG_NONE;
        const LONG rc = WithStoreRead(target->root, [&](const Store& store) {
            const Key* key = FindKey(store, Fold(target->path));
            if (!key)
                return ERROR_KEY_DELETED;
            // The index counts values in stored order, which is the order in the file.
            if (index >= key->values.size())
                return ERROR_NO_MORE_ITEMS;
            found = key->values[index].name;
            foundType = key->values[index].type;
            return ERROR_SUCCESS;
        });
        if (rc != ERROR_SUCCESS)
            return rc;
        // nameLength is in characters and must also fit the terminator. When it is too small, it
        // is left unchanged and the call fails.
        if (*nameLength <= found.size())
            return ERROR_MORE_DATA;
        // Copies the terminating NUL, then reports the length without it.
        std::memcpy(name, found.c_str(), found.size() + 1);
        *nameLength = static_cast<DWORD>(found.size());
        if (type)
            *type = foundType;
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExA(HKEY handle, DWORD index, LPSTR name, LPDWORD nameLength) {
    return Guarded([&] {
        // Lists the direct children of a key one index per call; each call walks the store under a
        // fresh shared lock.
        const auto target = Resolve(handle);
        if (!target)
            return ERROR_INVALID_HANDLE;
        if (name == nullptr || nameLength == nullptr)
            return ERROR_INVALID_PARAMETER;
        if (!Allows(*target, KEY_ENUMERATE_SUB_KEYS))
            return ERROR_ACCESS_DENIED;
        std::string child;
        const LONG rc = WithStoreRead(target->root, [&](const Store& store) {
            const std::string folded = Fold(target->path);
            if (!FindKey(store, folded))
                return ERROR_KEY_DELETED;
            const std::string prefix = folded.empty() ? "" : folded + '\\';
            DWORD seen = 0;
            // The map is ordered by folded path, so the children come in name order.
            for (auto it = store.lower_bound(prefix); it != store.end(); ++it) {
                const std::string& path = it->first;
                // All keys under the prefix sort together, so the first key that does not match
                // ends the walk.
                if (path.compare(0, prefix.size(), prefix) != 0)
                    break;
                // Deeper keys are skipped. With keys "a", "a\b", "a\b\c" and "a\d", handle "a"
                // lists "b" at index 0 and "d" at index 1.
                if (path.size() == prefix.size() || path.find('\\', prefix.size()) != std::string::npos)
                    continue;
                if (seen++ == index) {
                    const std::string& canonical = it->second.path;
                    const size_t slash = canonical.rfind('\\');
                    // The child's last name is taken from its stored path, so it keeps the case
                    // first written.
                    child = slash == std::string::npos ? canonical : canonical.substr(slash + 1);
                    return ERROR_SUCCESS;
                }
            }
            return ERROR_NO_MORE_ITEMS;
        });
        if (rc != ERROR_SUCCESS)
            return rc;
        if (*nameLength <= child.size())
            return ERROR_MORE_DATA;
        std::memcpy(name, child.c_str(), child.size() + 1);
        *nameLength = static_cast<DWORD>(child.size());
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY key) {
    // Closing a root handle does nothing and succeeds.
    if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    std::unique_ptr<HKEY__> record;
    {
        std::lock_guard lock(gHandleMutex);
        const auto found = gHandles.find(key);
        if (found == gHandles.end())
            return ERROR_INVALID_HANDLE;
        // The record leaves the map under the lock and is freed when `record` goes out of scope,
        // after the lock is released.
        record = std::move(found->second);
        gHandles.erase(found);
    }
    return ERROR_SUCCESS;
}

namespace winapi {

void SetRegistryFolder(const std::string& folder) {
    // gStoreMutex comes before gFolderMutex, the same order as everywhere else. Holding it keeps
    // any store call from running with the old cache during the switch.
    std::lock_guard guard(gStoreMutex);
    {
        std::lock_guard lock(gFolderMutex);
        // An empty folder clears the override, and the environment chooses again.
        gFolderOverride = folder;
    }
    for (auto& cache : gCaches)
        cache = RootCache{};
}

std::string RegistryFolder() {
    // Gives the folder the next store call will use, worked out afresh each time.
    return CurrentFolder();
}

uint64_t RegistryStoreLocks() {
    // Relaxed, so the count orders no other memory access.
    return gStoreLocks.load(std::memory_order_relaxed);
}

} // namespace winapi

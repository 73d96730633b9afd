/*
 * Reads an XML clip description into a flat table of element names and texts. LoadXmlFile reads
 * the file under a size cap and hands the bytes to LoadXmlBuffer. LoadXmlBuffer guesses the
 * encoding from the first 200 bytes, turns what pugixml cannot read directly into UTF-8, parses
 * the text and finds the root. CMxfClip loads once, keeps the status, and flattens the root's
 * first element into name-to-text pairs that GetValue reads.
 */
#include "MxfClip.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VelFilePath.h"
#include "winapi/drives.h"
#include "winapi/file.h"

namespace {

// How many leading bytes the encoding guess looks at.
constexpr size_t GuessBytes = 200;

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool IsShiftJis(const std::string& name) {
    return name == "SHIFT_JIS" || name == "SHIFT-JIS" || name == "SJIS" || name == "X-SJIS" ||
           name == "MS_KANJI" || name == "WINDOWS-31J" || name == "CP932" || name == "MS932";
}

bool IsUtf8(const std::string& name) {
    return name == "UTF-8" || name == "UTF8" || name == "US-ASCII" || name == "ASCII";
}

// Closes the iconv descriptor on every return; a failed iconv_open answers (iconv_t)-1, which is
// never closed.
struct IconvHandle {
    iconv_t handle;
    explicit IconvHandle(iconv_t h) : handle(h) {}
    ~IconvHandle() {
        if (handle != reinterpret_cast<iconv_t>(-1))
            iconv_close(handle);
    }
    bool Valid() const { return handle != reinterpret_cast<iconv_t>(-1); }
};

// Converts text in the named encoding to UTF-8; false on an unknown encoding or a bad sequence.
bool ConvertToUtf8(const char* from, const char* data, size_t size, std::string& out) {
    IconvHandle cd(iconv_open("UTF-8", from));
    if (!cd.Valid())
        return false;
    out.clear();
    std::vector<char> chunk(4096);
    char* in = const_cast<char*>(data);
    size_t inLeft = size;
    while (true) {
        char* outPtr = chunk.data();
        size_t outLeft = chunk.size();
        // When size is 0 the first pass has no input and only flushes. E2BIG means the 4096-byte
        // chunk filled up, so the loop appends it and goes on. Any other error, such as an invalid
        // or cut-off sequence, fails.
        size_t rc = iconv(cd.handle, inLeft ? &in : nullptr, &inLeft, &outPtr, &outLeft);
        out.append(chunk.data(), chunk.size() - outLeft);
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            return false;
        }
        if (inLeft == 0) {
            // Flush any shift state.
            outPtr = chunk.data();
            outLeft = chunk.size();
            iconv(cd.handle, nullptr, nullptr, &outPtr, &outLeft);
            out.append(chunk.data(), chunk.size() - outLeft);
            return true;
        }
    }
}

std::string Utf8Of(const pugi::char_t* text) {
    return text ? std::string(text) : std::string();
}

} // namespace

std::string GuessXmlEncoding(const char* data, size_t size) {
    size_t n = size < GuessBytes ? size : GuessBytes;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(data);
    // Byte order marks decide first, then the zero bytes around '<' and '?' that undeclared UTF-16
    // starts with.
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return "UTF-8";
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return "UTF-16LE";
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        return "UTF-16BE";
    if (n >= 4 && b[0] == '<' && b[1] == 0 && b[2] == '?' && b[3] == 0)
        return "UTF-16LE";
    if (n >= 4 && b[0] == 0 && b[1] == '<' && b[2] == 0 && b[3] == '?')
        return "UTF-16BE";
    std::string head(data, n);
    if (head.compare(0, 5, "<?xml") != 0)
        return "UTF-8";
    size_t end = head.find("?>");
    size_t at = head.find("encoding");
    // Only an encoding attribute before "?>" counts; one found after the declaration is ignored.
    if (at == std::string::npos || (end != std::string::npos && at > end))
        return "UTF-8";
    at += 8;
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n'))
        ++at;
    if (at >= head.size() || head[at] != '=')
        return "UTF-8";
    ++at;
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n'))
        ++at;
    if (at >= head.size() || (head[at] != '"' && head[at] != '\''))
        return "UTF-8";
    char quote = head[at++];
    size_t close = head.find(quote, at);
    // An empty name, or one over 40 characters, falls back to UTF-8; otherwise the name is
    // upper-cased, so encoding='shift_jis' answers "SHIFT_JIS".
    if (close == std::string::npos || close == at || close - at > 40)
        return "UTF-8";
    return Upper(head.substr(at, close - at));
}

int LoadXmlBuffer(const char* data, size_t size, pugi::xml_document& document, pugi::xml_node& root,
                  const char* rootTag) {
    // Both outputs are emptied first, so every failure leaves an empty document and a null root.
    root = pugi::xml_node();
    document.reset();
    if (size > MaxClipXmlBytes)
        return XmlLoadTooLarge;
    std::string encoding = GuessXmlEncoding(data, size);
    pugi::xml_encoding parseEncoding = pugi::encoding_utf8;
    std::string converted;
    const void* text = data;
    size_t textSize = size;
    if (IsUtf8(encoding)) {
        parseEncoding = pugi::encoding_utf8;
    } else if (encoding == "UTF-16LE" || encoding == "UTF-16BE" || encoding == "UTF-16") {
        // A bare "UTF-16" leaves the byte order to pugixml's own detection.
        parseEncoding = encoding == "UTF-16BE"   ? pugi::encoding_utf16_be
                        : encoding == "UTF-16LE" ? pugi::encoding_utf16_le
                                                 : pugi::encoding_auto;
    } else if (encoding == "ISO-8859-1" || encoding == "LATIN1" || encoding == "ISO_8859-1") {
        parseEncoding = pugi::encoding_latin1;
    } else {
        // Shift-JIS (cameras write it with the declaration's name in several spellings) and any
        // other declared encoding iconv knows are turned into UTF-8 before parsing.
        const char* from = IsShiftJis(encoding) ? "CP932" : encoding.c_str();
        // Every Shift-JIS spelling is read as CP932; an encoding iconv cannot open, or a sequence
        // it rejects, answers XmlLoadBadEncoding.
        if (!ConvertToUtf8(from, data, size, converted))
            return XmlLoadBadEncoding;
        // converted stays alive until the function returns, so it outlasts the parse that reads
        // it.
        text = converted.data();
        textSize = converted.size();
    }
    // parse_default leaves out parse_doctype: a DOCTYPE is skipped, so no entity is ever defined,
    // expanded or fetched; pugixml itself never loads anything external.
    pugi::xml_parse_result result = document.load_buffer(text, textSize, pugi::parse_default, parseEncoding);
    if (!result)
        return XmlLoadNotWellFormed;
    root = document.child(rootTag);
    return root ? XmlLoadOk : XmlLoadRootMissing;
}

int LoadXmlFile(const TCHAR* path, pugi::xml_document& document, pugi::xml_node& root, const char* rootTag) {
    root = pugi::xml_node();
    document.reset();
    if (!path || !path[0])
        return XmlLoadCannotOpen;
    // The Windows-style path is turned into a native one; an empty result means it could not be
    // resolved.
    std::string native = winapi::ResolveWindowsPath(OrvToUtf8(path));
    if (native.empty())
        return XmlLoadCannotOpen;
    // The name on disk that matches without regard to case replaces the built one when there is
    // one.
    native = OrvToUtf8(VelFilePath::FindNoCase(OrvFromUtf8(native).c_str()).GetText());
    // Only a regular file is read, and the open never waits on what the path names.
    const winapi::MediaFile opened = winapi::OpenMediaFile(native.c_str(), GENERIC_READ);
    if (opened.descriptor < 0)
        return XmlLoadCannotOpen;
    // Closes the descriptor on every return below, the read errors included.
    struct Closer {
        int fd;
        ~Closer() { winapi::CloseDescriptor(fd); }
    } file{opened.descriptor};
    std::string data;
    char chunk[65536];
    for (;;) {
        const int64_t n = winapi::ReadSome(file.fd, chunk, sizeof chunk);
        // A read cut off by a signal is retried; any other read error counts as a file that cannot
        // be opened.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return XmlLoadCannotOpen;
        if (n == 0)
            break;
        // Checked before the append, so the buffer never grows past MaxClipXmlBytes; a file of
        // exactly that length still loads.
        if (data.size() + size_t(n) > MaxClipXmlBytes)
            return XmlLoadTooLarge;
        data.append(chunk, size_t(n));
    }
    return LoadXmlBuffer(data.data(), data.size(), document, root, rootTag);
}

CMxfClip::CMxfClip(const TCHAR* path) {
    // A null path leaves the clip unloaded, so LoadBuffer can still be used.
    if (path)
        Load(path);
}

CMxfClip::~CMxfClip() = default;

bool CMxfClip::Load(const TCHAR* path) {
    // Flatten sets m_loaded even when loading fails, so each object loads once; a second Load or
    // LoadBuffer answers false and changes nothing.
    if (m_loaded)
        return false;
    m_path = path;
    return Flatten(LoadXmlFile(path, m_document, m_root, "P2Main"));
}

bool CMxfClip::LoadBuffer(const char* data, size_t size) {
    if (m_loaded)
        return false;
    return Flatten(LoadXmlBuffer(data, size, m_document, m_root, "P2Main"));
}

bool CMxfClip::Flatten(int status) {
    m_loaded = true;
    m_loadError = status;
    m_values.Clear();
    // A failed load keeps its status in m_loadError and leaves the table empty.
    if (!m_root)
        return false;
    // Only the root's first element child is flattened: for <P2Main><A>...</A><B>...</B></P2Main>
    // the values come from A alone.
    pugi::xml_node first =
        m_root.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
    if (first)
        AddNodeValues(first);
    return true;
}

void CMxfClip::AddNodeValues(const pugi::xml_node& node) {
    // Depth first in document order, without recursion: a hostile file may nest deeply.
    std::vector<pugi::xml_node> stack;
    auto pushChildren = [&stack](const pugi::xml_node& parent) {
        std::vector<pugi::xml_node> children;
        for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element)
                children.push_back(child);
        // Children are pushed in reverse so that popping from the back takes the first child
        // first, which keeps document order.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    };
    pushChildren(node);
    while (!stack.empty()) {
        pugi::xml_node child = stack.back();
        stack.pop_back();
        bool hasElements = false;
        for (pugi::xml_node c = child.first_child(); c && !hasElements; c = c.next_sibling())
            hasElements = c.type() == pugi::node_element;
        // An element with element children is only descended into, and its own text is dropped.
        if (hasElements) {
            pushChildren(child);
            continue;
        }
        std::string text;
        // A leaf's value is its first text or CDATA node, or empty when it has none.
        for (pugi::xml_node c = child.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
                text = Utf8Of(c.value());
                break;
            }
        }
        // Keys are bare element names, so a later leaf replaces an earlier one of the same name:
        // <A><N>1</N><C><N>2</N></C></A> leaves N = "2".
        SetValue(OrvFromUtf8(Utf8Of(child.name())).c_str(), OrvFromUtf8(text).c_str());
    }
}

void CMxfClip::SetValue(const TCHAR* name, const TCHAR* text) {
    if (!name)
        return;
    if (!text)
        text = _T("");
    // A null name is ignored and a null text is stored as empty; Contains is asked only of a table
    // that is not empty.
    if (m_values.GetCount() > 0 && m_values.Contains(name))
        m_values.Get(name) = text;
    else
        m_values.Add(name, text);
}

ORVString CMxfClip::GetValue(const TCHAR* name) {
    // A null or unknown name answers an empty string, the same as a stored empty value.
    if (!name || m_values.GetCount() == 0 || !m_values.Contains(name))
        return ORVString(_T(""));
    return m_values.Get(name);
}

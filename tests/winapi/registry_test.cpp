/*
 * Tests a file-backed emulation of the Win32 registry calls. Keys and values live in one text file
 * per root (HKCU.txt, HKLM.txt, HKCR.txt) in a folder chosen by SetRegistryFolder, else
 * QUENLITH_REGISTRY, XDG_CONFIG_HOME or HOME. RegistryTest points the folder at a fresh temp
 * folder in SetUp and clears the choice in TearDown. Reload sets the same folder again, so the
 * next call parses the file rather than using this process's cached copy. Small helpers wrap the A
 * calls: Key closes handles, and Query follows the size-then-data protocol. The tests cover path
 * and name rules, the buffer protocol, the line format and how damaged lines are tolerated,
 * handles and access rights, deletion, enumeration order, and writers in other threads and
 * processes.
 */
#include "winapi/registry.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "child_process.h"
#include "winapi/utf.h"

namespace fs = std::filesystem;

namespace {

// The forward slash belongs to one key name, "VFW Encoder/Decoder"; only the backslash separates
// keys.
constexpr const char* SettingsKey = "SOFTWARE\\ORVANE\\VFW Encoder/Decoder\\QNLT";

// Reads the whole file as bytes, keeping \r\n. A missing file fails to open, giving an empty range
// and so an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's contents outright; tests use it to hand-write or damage the store without
// going through the API.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Closes a handle at the end of a scope.
struct Key {
    HKEY handle = nullptr;
    Key() = default;
    explicit Key(HKEY h) : handle(h) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (handle)
            RegCloseKey(handle);
    }
    // The conversion lets a Key stand wherever an HKEY is taken.
    operator HKEY() const { return handle; }
    // Overloading & lets &key hand the handle's address straight to the out-parameter of
    // RegOpenKeyExA or RegCreateKeyExA. Copying is deleted so that each handle is closed once.
    PHKEY operator&() { return &handle; }
};

// The failure is recorded with EXPECT because ASSERT cannot be used in a function returning a
// value. key starts null, so a failed call that writes nothing returns nullptr.
HKEY CreateKey(HKEY root, const char* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, sam, &key, nullptr), ERROR_SUCCESS) << path;
    return key;
}

LONG SetBytes(HKEY key, const char* name, DWORD type, const std::string& bytes) {
    // Data and size are passed rather than c_str, so the bytes may hold NULs and carry no added
    // terminator.
    return RegSetValueExA(key, name, type, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

LONG SetText(HKEY key, const char* name, const std::string& text) {
    return SetBytes(key, name, REG_SZ, text);
}

// The value's bytes and type, or nothing when it cannot be read.
std::optional<std::pair<DWORD, std::string>> Query(HKEY key, const char* name) {
    // The first call passes no buffer and only learns the type and size.
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // If the value grew between the two calls, ERROR_MORE_DATA leaves the new size in size and the
    // loop retries with a bigger buffer. On success the string is cut to the size reported.
    while (true) {
        std::string data(size, '\0');
        const LONG rc = RegQueryValueExA(key, name, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (rc == ERROR_MORE_DATA)
            continue; // another process made it longer since we asked the size
        if (rc != ERROR_SUCCESS)
            return std::nullopt;
        data.resize(size);
        return std::make_pair(type, data);
    }
}

std::optional<std::string> QueryText(HKEY key, const char* name) {
    auto value = Query(key, name);
    if (!value)
        return std::nullopt;
    // A type other than REG_SZ is flagged as a failure, but the bytes are still returned.
    EXPECT_EQ(value->first, REG_SZ);
    return value->second;
}

// The key is opened afresh for every read, with read access only, as an independent reader would.
// A missing key gives nullopt.
std::optional<std::string> ReadSetting(const char* name) {
    Key key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    return QueryText(key, name);
}

std::vector<std::string> SubKeys(HKEY key) {
    std::vector<std::string> names;
    // Enumerates from index 0 until ERROR_NO_MORE_ITEMS; any other code is flagged and ends the
    // list.
    for (DWORD i = 0;; ++i) {
        char name[256];
        // On input length is the buffer size; on success it is the name's length without the NUL.
        DWORD length = sizeof name;
        const LONG rc = RegEnumKeyExA(key, i, name, &length);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(rc, ERROR_SUCCESS);
        if (rc != ERROR_SUCCESS)
            break;
        // The check shows that the returned length excludes the NUL and that the name is
        // terminated.
        EXPECT_EQ(std::strlen(name), length);
        names.emplace_back(name, length);
    }
    return names;
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The "registry" subfolder does not exist yet, so tests can check when a call creates it.
        m_folder = m_temp.Path() / "registry";
        winapi::SetRegistryFolder(m_folder.string());
    }
    // An empty string clears the override, so later code falls back to the environment.
    void TearDown() override { winapi::SetRegistryFolder(""); }
    fs::path File(const char* root = "HKCU") const { return m_folder / (std::string(root) + ".txt"); }
    // Forgets what this process cached, so the next call parses the file again.
    void Reload() const { winapi::SetRegistryFolder(m_folder.string()); }

    testtools::TempFolder m_temp;
    fs::path m_folder;
};

TEST_F(RegistryTest, CreateMakesEveryKeyOnThePathAndOnlyBackslashSeparates) {
    Key key;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, KEY_ALL_ACCESS, &key, &disposition),
              ERROR_SUCCESS);
    // The first creation reports a new key; the second, with the path in another case, opens the
    // same key.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_TRUE(fs::is_directory(m_folder));

    Key again;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "software\\orvane\\vfw encoder/decoder\\qnlt", 0,
                              KEY_ALL_ACCESS, &again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    Key orvane;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\ORVANE", 0, KEY_READ, &orvane), ERROR_SUCCESS);
    // Only one child appears under ORVANE, which shows that the slash did not split the name.
    EXPECT_EQ(SubKeys(orvane), std::vector<std::string>{"VFW Encoder/Decoder"});

    Key wrong;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\ORVANE\\VFW Encoder", 0, KEY_READ, &wrong),
              ERROR_FILE_NOT_FOUND);
    // The failed open leaves the out handle null.
    EXPECT_EQ(wrong.handle, nullptr);
    // The key is saved as a bracketed path line, in the case first used.
    EXPECT_NE(ReadFile(File()).find("[SOFTWARE\\ORVANE\\VFW Encoder/Decoder\\QNLT]\n"), std::string::npos);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheCaseFirstWritten) {
    // "Software" and "Foo" take their case from this first creation; the later upper-case path
    // reuses both keys.
    Key key(CreateKey(HKEY_CURRENT_USER, "Software\\Foo"));
    Key bar(CreateKey(HKEY_CURRENT_USER, "SOFTWARE\\FOO\\Bar"));
    ASSERT_EQ(SetText(key, "MaxQuality", "1"), ERROR_SUCCESS);
    // The upper-case name matches the existing value, which takes the new data but keeps its first
    // spelling, as the file check below shows.
    ASSERT_EQ(SetText(key, "MAXQUALITY", "2"), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(key, "maxquality"), "2");

    Key software;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software", 0, KEY_READ, &software), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(software), std::vector<std::string>{"Foo"});
    const std::string text = ReadFile(File());
    EXPECT_NE(text.find("[Software\\Foo]\n\"MaxQuality\"=sz:\"2\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Software\\Foo\\Bar]\n"), std::string::npos) << text;
    // Only ASCII letters fold.
    ASSERT_EQ(SetText(key, "\xC3\x84rger", "a"), ERROR_SUCCESS);
    // The two names differ only in a byte of a two-byte UTF-8 letter, which is compared as is, so
    // the lookup fails.
    EXPECT_FALSE(QueryText(key, "\xC3\xA4rger"));
}

TEST_F(RegistryTest, QueryFollowsTheBufferProtocol) {
    Key key(CreateKey(HKEY_CURRENT_USER, SettingsKey));
    ASSERT_EQ(SetText(key, "OutputFolder", "/media/out"), ERROR_SUCCESS); // ten bytes, no NUL
    struct Case {
        const char* label;
        bool withData;
        DWORD size;
        LONG rc;
        DWORD sizeAfter;
        bool filled;
    };
    // Only a buffer of at least ten bytes receives the data. Both a short buffer and an empty one
    // return ERROR_MORE_DATA with the full size and leave the buffer untouched. With no buffer,
    // the call succeeds and only reports the size.
    const Case cases[] = {
        {"size only", false, 0, ERROR_SUCCESS, 10, false},
        {"short buffer", true, 9, ERROR_MORE_DATA, 10, false},
        {"empty buffer", true, 0, ERROR_MORE_DATA, 10, false},
        {"exact buffer", true, 10, ERROR_SUCCESS, 10, true},
        {"large buffer", true, 1024, ERROR_SUCCESS, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        char buffer[1024];
        // The '#' fill shows any write, including a terminating NUL that the call must not add.
        std::memset(buffer, '#', sizeof buffer);
        DWORD type = 0, size = c.size;
        EXPECT_EQ(RegQueryValueExA(key, "OutputFolder", &type,
                                   c.withData ? reinterpret_cast<BYTE*>(buffer) : nullptr, &size),
                  c.rc);
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_EQ(std::string(buffer, 10), c.filled ? "/media/out" : "##########");
        EXPECT_EQ(buffer[10], '#'); // nothing is added after the stored bytes
    }
    BYTE byte = 0;
    // A data buffer without a size pointer is invalid; with neither, the call succeeds as a mere
    // check that the value exists.
    EXPECT_EQ(RegQueryValueExA(key, "OutputFolder", nullptr, &byte, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(key, "OutputFolder", nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

TEST_F(RegistryTest, MissingKeysAndValuesAreNotFound) {
    Key key(CreateKey(HKEY_CURRENT_USER, SettingsKey));
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Nothing", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    Key missing;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Nobody", 0, KEY_READ, &missing),
              ERROR_FILE_NOT_FOUND);
    // No HKLM file has been written, so the key is missing under that root even though it exists
    // under HKCU.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, SettingsKey, 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(key, "Nothing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\Nobody"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ReadingNeverMakesTheFolder) {
    Key key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(m_folder));
    Key root;
    // A null subkey opens the root itself, which exists even with no file, lists nothing and still
    // creates no folder.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeys(root).empty());
    EXPECT_FALSE(fs::exists(m_folder));
}

TEST_F(RegistryTest, EveryByteOfTextRoundTripsThroughTheFile) {
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes += static_cast<char>(b);
    struct Case {
        std::string name, data;
    };
    // The cases cover every byte value, quotes and backslashes, line breaks, invalid UTF-8,
    // embedded NULs, the empty name (the default value), a name with control bytes, and text that
    // resembles escapes.
    const std::vector<Case> cases = {
        {"all bytes", allBytes},
        {"quotes \"and\" back\\slashes", "C:\\\"quoted\"\\"},
        {"lines", "line1\nline2\r\n\tend"},
        {"invalid utf8", "\xFF\xFE\xC3(\xE6\x97 \xED\xA0\x80"},
        {"utf8", "\xC3\x9Cn\xC3\xAF\x63\xC3\xB8\x64\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
        {"empty", ""},
        {"with nul", std::string("ab\0cd\0", 6)},
        {"", "the default value"},
        {std::string("name=\"x\"\n\x01", 10), "odd name"},
        {"escape-like", "\\x41 \\\\x41 %41 ]["},
    };
    // The key path holds '%', ']', '[' and a control byte, to test how key names are escaped in
    // the bracket line.
    const char* keyPath = "Software\\Odd%Key]\x01\\[x]";
    {
        Key key(CreateKey(HKEY_CURRENT_USER, keyPath));
        for (const auto& c : cases)
            ASSERT_EQ(SetText(key, c.name.c_str(), c.data), ERROR_SUCCESS) << c.name;
    }
    // Writes go to the file, and Reload makes the reads below come from parsing it.
    Reload();
    const std::string text = ReadFile(File());
    size_t valueLines = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        valueLines += !line.empty() && line[0] == '"';
    // Counting lines that begin with a quote checks that each value takes exactly one line, so
    // newlines in names or data must be escaped.
    EXPECT_EQ(valueLines, cases.size()) << text; // no byte breaks a line
    EXPECT_NE(text.find("\"utf8\"=sz:\"\xC3\x9Cn\xC3\xAF"), std::string::npos)
        << text; // UTF-8 stays readable

    Key key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QueryText(key, c.name.c_str()), c.data);
    }
    // A null name reads the value stored under the empty name.
    EXPECT_EQ(QueryText(key, nullptr), "the default value");
}

TEST_F(RegistryTest, EachTypeHasAReadableLineAndComesBackAsStored) {
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
        const char* line;
    };
    // A four-byte DWORD prints as eight hex digits from its little-endian bytes, so 78 56 34 12
    // gives 12345678. A DWORD of another length falls back to hex(4). An unlisted type prints its
    // number in hex, 0x12345 giving hex(12345).
    const Case cases[] = {
        {"Text", REG_SZ, "text", "\"Text\"=sz:\"text\""},
        {"Path", REG_EXPAND_SZ, "%TEMP%\\x", "\"Path\"=expand_sz:\"%TEMP%\\\\x\""},
        {"Count", REG_DWORD, std::string("\x0a\x00\x00\x00", 4), "\"Count\"=dword:0000000a"},
        {"Big", REG_DWORD, "\x78\x56\x34\x12", "\"Big\"=dword:12345678"},
        {"Short", REG_DWORD, "\x01\x02\x03", "\"Short\"=hex(4):01,02,03"},
        {"Blob", REG_BINARY, "\x0a\x0b", "\"Blob\"=hex(3):0a,0b"},
        {"Empty", REG_BINARY, "", "\"Empty\"=hex(3):"},
        {"None", REG_NONE, "\xff", "\"None\"=hex(0):ff"},
        {"Custom", 0x12345, std::string(1, '\0'), "\"Custom\"=hex(12345):00"},
    };
    {
        Key key(CreateKey(HKEY_CURRENT_USER, "Software\\Types"));
        for (const auto& c : cases)
            ASSERT_EQ(SetBytes(key, c.name, c.type, c.data), ERROR_SUCCESS);
    }
    Reload();
    const std::string text = ReadFile(File());
    Key key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Types", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(text.find(std::string(c.line) + "\n"), std::string::npos) << text;
        // The pair compares type and bytes exactly, so the round trip through the file must keep
        // both.
        EXPECT_EQ(Query(key, c.name), std::make_pair(c.type, c.data));
    }
}

TEST_F(RegistryTest, HandWrittenFileIsRead) {
    fs::create_directories(m_folder);
    // CRLF endings, a ';' comment line, trailing spaces after a value and upper-case hex digits in
    // data are all accepted.
    WriteFile(File(), "; written by hand\r\n"
                      "[Software\\Hand\\Made]\r\n"
                      "\"Name\"=sz:\"value with \\\"quotes\\\" and \\x01\"  \r\n"
                      "\"Flags\"=DWORD:0000002A\r\n"
                      "\"Bytes\"=hex(3):DE,ad\r\n"
                      "\r\n"
                      "[Software\\Hand\\Made\\Deeper]\n"
                      "\"x\"=sz:\"y\"\n");
    Key key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\hand\\made", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(key, "name"), std::string("value with \"quotes\" and \x01"));
    EXPECT_FALSE(Query(key, "Flags")); // type words are lower case
    // "DE,ad" shows that hex digits of data are read in either case, unlike the type word.
    EXPECT_EQ(Query(key, "Bytes"), std::make_pair(REG_BINARY, std::string("\xde\xad")));
    EXPECT_EQ(SubKeys(key), std::vector<std::string>{"Deeper"});
    Key hand;
    // No line names Software\Hand, yet it opens, because the deeper key implies its parents.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Hand", 0, KEY_READ, &hand), ERROR_SUCCESS);
}

TEST_F(RegistryTest, AFileEditedInPlaceIsReadAgain) {
    Key key(CreateKey(HKEY_CURRENT_USER, "K"));
    ASSERT_EQ(SetText(key, "v", "1"), ERROR_SUCCESS);
    // This read fills the cache that the hand edit below must override.
    EXPECT_EQ(QueryText(key, "v"), "1");             // now cached
    WriteFile(File(), "[K]\n\"v\"=sz:\"edited\"\n"); // same file, new size and time
    EXPECT_EQ(QueryText(key, "v"), "edited");
    // The write starts from the edited file rather than the stale cache, so v keeps the edited
    // text.
    ASSERT_EQ(SetText(key, "w", "2"), ERROR_SUCCESS); // a change starts from the edited text
    EXPECT_EQ(QueryText(key, "v"), "edited");
}

TEST_F(RegistryTest, DamagedLinesAreSkippedAndTheRestIsKept) {
    struct Case {
        const char* label;
        std::string file;
        std::vector<std::string> present; // names in key "K" that must read "ok"
        std::vector<std::string> absent;
    };
    // Each case damages one line, which is dropped alone, while "b" still reads "ok". A bad key
    // line drops the values under it until the next good key line. Among duplicate values the last
    // one wins, and a key named twice in another case merges its values.
    const Case cases[] = {
        {"value before any key", "\"a\"=sz:\"ok\"\n[K]\n\"b\"=sz:\"ok\"\n", {"b"}, {"a"}},
        {"unterminated text", "[K]\n\"a\"=sz:\"ok\n\"b\"=sz:\"ok\"\n", {"b"}, {"a"}},
        {"unterminated name", "[K]\n\"a=sz:\"ok\"\n\"b\"=sz:\"ok\"\n", {"b"}, {"a"}},
        {"unknown escape", "[K]\n\"a\"=sz:\"o\\qk\"\n\"b\"=sz:\"ok\"\n", {"b"}, {"a"}},
        {"short hex escape", "[K]\n\"a\"=sz:\"ok\\x4\"\n\"b\"=sz:\"ok\"\n", {"b"}, {"a"}},
        {"escape at end of line", "[K]\n\"a\"=sz:\"ok\\", {}, {"a"}},
        {"dword too short", "[K]\n\"a\"=dword:0000001\n\"b\"=sz:\"ok\"\n", {"b"}, {"a"}},
        {"dword too long", "[K]\n\"a\"=dword:000000001\n\"b\"=sz:\"ok\"\n", {"b"}, {"a"}},
        {"odd hex digits", "[K]\n\"a\"=hex(3):0a,b\n\"b\"=sz:\"ok\"\n", {"b"}, {"a"}},
        {"hex type too long", "[K]\n\"a\"=hex(123456789):00\n\"b\"=sz:\"ok\"\n", {"b"}, {"a"}},
        {"junk after value", "[K]\n\"a\"=sz:\"ok\"x\n\"b\"=sz:\"ok\"\n", {"b"}, {"a"}},
        {"unknown type", "[K]\n\"a\"=qword:00\n\"b\"=sz:\"ok\"\n", {"b"}, {"a"}},
        {"bad key line drops its values", "[K]\n\"b\"=sz:\"ok\"\n[K\n\"a\"=sz:\"ok\"\n", {"b"}, {"a"}},
        {"empty key name", "[K\\\\L]\n\"a\"=sz:\"ok\"\n[K]\n\"b\"=sz:\"ok\"\n", {"b"}, {"a"}},
        {"bad percent escape", "[K%zz]\n\"a\"=sz:\"ok\"\n[K]\n\"b\"=sz:\"ok\"\n", {"b"}, {}},
        {"binary junk", std::string("[K]\n\0\xff\x01garbage\n\"b\"=sz:\"ok\"\n", 27), {"b"}, {}},
        {"last line cut", "[K]\n\"b\"=sz:\"ok\"\n\"a\"=sz:\"o", {"b"}, {"a"}},
        {"duplicate value: last wins", "[K]\n\"b\"=sz:\"no\"\n\"B\"=sz:\"ok\"\n", {"b"}, {}},
        {"key repeated", "[K]\n\"a\"=sz:\"ok\"\n[k]\n\"b\"=sz:\"ok\"\n", {"a", "b"}, {}},
    };
    // WriteFile does not create folders, so the folder is made once here.
    fs::create_directories(m_folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(File(), c.file);
        // Each case's file is parsed anew, not served from the previous case's cache.
        Reload();
        Key key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key), ERROR_SUCCESS);
        for (const auto& name : c.present)
            EXPECT_EQ(QueryText(key, name.c_str()), "ok") << name;
        for (const auto& name : c.absent)
            EXPECT_FALSE(Query(key, name.c_str())) << name;
    }
}

// No call can name a key or value whose name holds a NUL: a file that spells one (%00, \x00) has its
// line skipped, rather than listing a key that cannot be opened or a value that cannot be read.
TEST_F(RegistryTest, NamesHoldingANulAreSkipped) {
    fs::create_directories(m_folder);
    // The first key line spells a NUL with %00 and one value name spells it with \x00; both lines
    // are skipped, leaving K with no subkeys and one value, "d".
    WriteFile(File(), "[K\\L%00M]\n\"a\"=sz:\"x\"\n[K]\n\"b\\x00c\"=sz:\"x\"\n\"d\"=sz:\"ok\"\n");
    Reload();
    Key key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key), ERROR_SUCCESS);
    // The skipped key line left no subkey under K.
    EXPECT_EQ(SubKeys(key), std::vector<std::string>{});
    char name[16];
    DWORD length = sizeof name;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, length), "d");
    length = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, CutOrScrambledFilesNeverCrash) {
    {
        Key key(CreateKey(HKEY_CURRENT_USER, "Software\\A\\B"));
        SetText(key, "text", "some \"text\"\n with \x01 escapes \xff");
        SetBytes(key, "bin", REG_BINARY, "\x01\x02\x03\x04\x05");
        SetBytes(key, "num", REG_DWORD, "\x01\x00\x00\x00");
    }
    const std::string whole = ReadFile(File());
    // Every prefix of a valid file must parse without crashing; the results are not checked, only
    // that the calls return.
    for (size_t length = 0; length <= whole.size(); ++length) {
        WriteFile(File(), whole.substr(0, length));
        Reload();
        Key key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\A\\B", 0, KEY_READ, &key) == ERROR_SUCCESS) {
            Query(key, "text");
            Query(key, "bin");
            Query(key, "num");
        }
    }
    // The fixed seed makes the scrambled files the same on every run.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::string scrambled = whole;
        for (int i = 0; i < 8; ++i)
            scrambled[rng() % scrambled.size()] = static_cast<char>(rng());
        WriteFile(File(), scrambled);
        Reload();
        Key key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\A\\B", 0, KEY_READ, &key) == ERROR_SUCCESS)
            Query(key, "text");
    }
    // A store damaged this way still takes writes.
    Key key(CreateKey(HKEY_CURRENT_USER, "Software\\A\\B"));
    // After the last scrambled file, the store must still take a write and read it back after
    // Reload.
    EXPECT_EQ(SetText(key, "after", "ok"), ERROR_SUCCESS);
    Reload();
    EXPECT_EQ(QueryText(key, "after"), "ok");
}

TEST_F(RegistryTest, WideCallsConvertNamesAndText) {
    HKEY raw = nullptr;
    // Names and text given as UTF-16 are stored as UTF-8, as the A reads and the file check below
    // show.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Quenlith\\\u00D1ame", 0, KEY_ALL_ACCESS, &raw,
                              nullptr),
              ERROR_SUCCESS);
    Key key;
    key.handle = raw;
    const std::u16string text = u"Gr\u00FC\u00DFe \U0001F600";
    ASSERT_EQ(RegSetValueExW(key, u"T\u00EAxt", REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                             static_cast<DWORD>(text.size() * 2)),
              ERROR_SUCCESS);
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F"
                             "e \xF0\x9F\x98\x80";
    EXPECT_EQ(QueryText(key, "T\xC3\xAAxt"), utf8); // read through A: the stored UTF-8
    EXPECT_NE(ReadFile(File()).find("\"T\xC3\xAAxt\"=sz:\"" + utf8 + "\""), std::string::npos);

    // Read through W: UTF-16 bytes, sized in bytes.
    DWORD type = 0, size = 0;
    // The name differs from the one set only in the case of ASCII letters, so it matches.
    ASSERT_EQ(RegQueryValueExW(key, u"t\u00EAXT", &type, nullptr, &size), ERROR_SUCCESS);
    // Reads through W report UTF-16 bytes; the emoji takes two units, counted like the others.
    EXPECT_EQ(size, text.size() * 2);
    std::u16string back(size / 2, u'\0');
    // One unit short gives ERROR_MORE_DATA and leaves the full size in shortSize.
    DWORD shortSize = size - 2;
    EXPECT_EQ(RegQueryValueExW(key, u"t\u00EAXT", &type, reinterpret_cast<BYTE*>(back.data()), &shortSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(shortSize, size);
    ASSERT_EQ(RegQueryValueExW(key, u"t\u00EAXT", &type, reinterpret_cast<BYTE*>(back.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(back, text);

    // Written through A, read through W.
    ASSERT_EQ(SetText(key, "A", "\xE6\x97\xA5"), ERROR_SUCCESS);
    char16_t unit[2] = {};
    size = sizeof unit;
    ASSERT_EQ(RegQueryValueExW(key, u"A", &type, reinterpret_cast<BYTE*>(unit), &size), ERROR_SUCCESS);
    // Three UTF-8 bytes written through A come back as one UTF-16 unit, two bytes.
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(unit[0], u'\u65E5');

    // Binary data is not text and passes unchanged; half a UTF-16 unit is refused.
    const BYTE bytes[3] = {1, 2, 3};
    ASSERT_EQ(RegSetValueExW(key, u"Bin", REG_BINARY, bytes, 3), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "Bin"), std::make_pair(REG_BINARY, std::string("\x01\x02\x03")));
    // Text through W must be whole UTF-16 units; three bytes are refused and nothing is stored.
    EXPECT_EQ(RegSetValueExW(key, u"Odd", REG_SZ, bytes, 3), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(Query(key, "Odd"));

    Key opened;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\quenlith\\\u00D1ame", 0, KEY_READ, &opened),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"BIN"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Quenlith"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Quenlith", 0, KEY_READ, &opened),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, HandlesAreCheckedAndFreed) {
    HKEY key = CreateKey(HKEY_CURRENT_USER, "Software\\H");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A second close of the same handle is refused, as is any later use of it.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetText(key, "x", "y"), ERROR_INVALID_HANDLE); // a closed handle is refused, not followed
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    // Closing a predefined root handle reports success.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    // A handle value this code never returned is refused rather than treated as a key.
    EXPECT_EQ(SetText(reinterpret_cast<HKEY>(uintptr_t{0x80000009}), "x", "y"), ERROR_INVALID_HANDLE);
    // A null out-pointer is refused before any key is opened.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

    Key bad;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "\\Software", 0, KEY_ALL_ACCESS, &bad, nullptr),
              ERROR_BAD_PATHNAME);
    // A leading backslash and an empty path component are both refused, and bad stays null.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\\\X", 0, KEY_ALL_ACCESS, &bad, nullptr),
              ERROR_BAD_PATHNAME);
    EXPECT_EQ(bad.handle, nullptr);
    Key trailing;
    // A single trailing backslash is accepted and opens the key.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\H\\", 0, KEY_READ, &trailing), ERROR_SUCCESS);

    // A null subkey opens the key itself; relative paths build on the handle's key.
    Key parent(CreateKey(HKEY_CURRENT_USER, "Software\\H"));
    // Paths relative to a handle build on that handle's key, so this makes Software\H\Child\Grand.
    Key child(CreateKey(parent, "Child\\Grand"));
    Key same;
    ASSERT_EQ(RegOpenKeyExA(child, nullptr, 0, KEY_ALL_ACCESS, &same), ERROR_SUCCESS);
    ASSERT_EQ(SetText(same, "v", "1"), ERROR_SUCCESS);
    Key byPath;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\h\\child\\grand", 0, KEY_READ, &byPath),
              ERROR_SUCCESS);
    EXPECT_EQ(QueryText(byPath, "v"), "1");
}

TEST_F(RegistryTest, AccessRightsOfTheHandleApply) {
    Key full(CreateKey(HKEY_CURRENT_USER, "Software\\R"));
    ASSERT_EQ(SetText(full, "v", "1"), ERROR_SUCCESS);
    Key readOnly, queryOnly, writeOnly;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\R", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    // KEY_READ can query but not set or delete; KEY_QUERY_VALUE alone cannot list subkeys;
    // KEY_SET_VALUE can set but not query.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\R", 0, KEY_QUERY_VALUE, &queryOnly), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\R", 0, KEY_SET_VALUE, &writeOnly), ERROR_SUCCESS);
    EXPECT_EQ(SetText(readOnly, "v", "2"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(readOnly, "v"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(QueryText(readOnly, "v"), "1");
    char name[16];
    DWORD length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(queryOnly, 0, name, &length), ERROR_ACCESS_DENIED);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(writeOnly, "v", nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetText(writeOnly, "v", "3"), ERROR_SUCCESS);
    Key sub;
    // Creating a subkey needs more than read access on the parent handle.
    EXPECT_EQ(RegCreateKeyExA(readOnly, "Sub", 0, KEY_ALL_ACCESS, &sub, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(QueryText(full, "v"), "3");
}

TEST_F(RegistryTest, DeletingAKeyTakesItsTreeAndLeavesItsNeighbours) {
    Key a(CreateKey(HKEY_CURRENT_USER, "a"));
    Key ab(CreateKey(HKEY_CURRENT_USER, "a\\b\\c\\d"));
    Key abc(CreateKey(HKEY_CURRENT_USER, "a\\bc"));
    Key ab2(CreateKey(HKEY_CURRENT_USER, "a\\b c"));
    ASSERT_EQ(SetText(ab, "v", "1"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(a, "keep", "1"), ERROR_SUCCESS);
    // The case-insensitive path deletes b and all its descendants, but not "bc" or "b c", which
    // only share its start.
    ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "A\\B"), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(a), (std::vector<std::string>{"b c", "bc"}));
    // A handle opened before the deletion now reports ERROR_KEY_DELETED for writes, and reads find
    // nothing.
    EXPECT_EQ(SetText(ab, "v", "2"), ERROR_KEY_DELETED); // a handle to a deleted key is not revived
    EXPECT_FALSE(Query(ab, "v"));
    EXPECT_EQ(QueryText(a, "keep"), "1");

    // Without a subkey the key stays and loses its values and subkeys.
    ASSERT_EQ(RegDeleteTreeA(a, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeys(a).empty());
    EXPECT_FALSE(Query(a, "keep"));
    Key stillThere;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "a", 0, KEY_READ, &stillThere), ERROR_SUCCESS);

    ASSERT_EQ(SetText(a, "x", "1"), ERROR_SUCCESS);
    // The value name is matched without regard to case when deleting too.
    ASSERT_EQ(RegDeleteValueA(a, "X"), ERROR_SUCCESS);
    EXPECT_FALSE(Query(a, "x"));
}

TEST_F(RegistryTest, EnumerationListsChildrenInNameOrder) {
    Key parent(CreateKey(HKEY_CURRENT_USER, "P"));
    for (const char* name : {"delta", "Alpha", "charlie\\deep", "Bravo", "a b"})
        Key child(CreateKey(parent, name));
    // Subkeys come in case-insensitive name order: "a b" sorts before "Alpha" because a space
    // sorts before a letter. "charlie" exists only as the parent of "deep".
    EXPECT_EQ(SubKeys(parent), (std::vector<std::string>{"a b", "Alpha", "Bravo", "charlie", "delta"}));
    char name[5];
    DWORD length = sizeof name; // "Alpha" needs six with its NUL
    EXPECT_EQ(RegEnumKeyExA(parent, 1, name, &length), ERROR_MORE_DATA);
    length = 6;
    char exact[6];
    EXPECT_EQ(RegEnumKeyExA(parent, 1, exact, &length), ERROR_SUCCESS);
    // On success the length excludes the NUL: five for "Alpha".
    EXPECT_EQ(length, 5u);
    EXPECT_STREQ(exact, "Alpha");
    // Index 5 is one past the fifth and last subkey.
    EXPECT_EQ(RegEnumKeyExA(parent, 5, exact, &length), ERROR_NO_MORE_ITEMS);
    // A null name buffer is refused even with a length.
    EXPECT_EQ(RegEnumKeyExA(parent, 0, nullptr, &length), ERROR_INVALID_PARAMETER);
    // Each test starts from an empty folder, so the root holds only P.
    EXPECT_EQ(SubKeys(HKEY_CURRENT_USER), std::vector<std::string>{"P"});
}

TEST_F(RegistryTest, ValueEnumerationListsNamesInTheOrderFirstSet) {
    Key key(CreateKey(HKEY_CURRENT_USER, "V"));
    for (const char* name : {"vidc.qnlt", "Zeta", "alpha"})
        ASSERT_EQ(SetText(key, name, "x"), ERROR_SUCCESS);
    // Overwriting through another case keeps the value's first place and its first spelling,
    // "Zeta".
    ASSERT_EQ(SetText(key, "ZETA", "again"), ERROR_SUCCESS); // the same value: no new place
    const DWORD number = 7;
    ASSERT_EQ(RegSetValueExA(key, "n", REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    const std::vector<std::pair<std::string, DWORD>> expected = {
        {"vidc.qnlt", REG_SZ}, {"Zeta", REG_SZ}, {"alpha", REG_SZ}, {"n", REG_DWORD}};
    for (DWORD i = 0; i < expected.size(); ++i) {
        char name[16];
        DWORD length = sizeof name, type = REG_NONE;
        ASSERT_EQ(RegEnumValueA(key, i, name, &length, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(std::string(name, length), expected[i].first);
        EXPECT_EQ(type, expected[i].second);
    }
    char name[9];
    DWORD length = sizeof name; // "vidc.qnlt" needs ten with its NUL
    EXPECT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    length = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 4, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    DWORD size = 0;
    // A size pointer without a data buffer is refused.
    EXPECT_EQ(RegEnumValueA(key, 1, name, &length, nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_PARAMETER);
    Key queryless;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "V", 0, KEY_SET_VALUE, &queryless), ERROR_SUCCESS);
    // Listing values needs query access, which a KEY_SET_VALUE handle lacks.
    EXPECT_EQ(RegEnumValueA(queryless, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, EachRootHasItsOwnFile) {
    struct Case {
        HKEY root;
        const char* file;
    };
    const Case cases[] = {
        {HKEY_CURRENT_USER, "HKCU"}, {HKEY_LOCAL_MACHINE, "HKLM"}, {HKEY_CLASSES_ROOT, "HKCR"}};
    for (const auto& c : cases) {
        Key key(CreateKey(c.root, "Software\\Root"));
        ASSERT_EQ(SetText(key, "which", c.file), ERROR_SUCCESS);
    }
    Reload();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each root was saved to a file named after it.
        EXPECT_TRUE(fs::exists(File(c.file)));
        Key key;
        ASSERT_EQ(RegOpenKeyExA(c.root, "Software\\Root", 0, KEY_READ, &key), ERROR_SUCCESS);
        EXPECT_EQ(QueryText(key, "which"), c.file);
    }
}

TEST(RegistryFolderChoice, FollowsOverrideThenEnvironment) {
    struct Case {
        const char* label;
        const char* registry; // QUENLITH_REGISTRY, nullptr: unset
        const char* config;   // XDG_CONFIG_HOME
        const char* home;
        const char* expected;
    };
    // A non-empty QUENLITH_REGISTRY wins. Otherwise an absolute XDG_CONFIG_HOME gives
    // <config>/quenlith/registry, and if neither applies HOME gives
    // <home>/.config/quenlith/registry.
    const Case cases[] = {
        {"variable", "/reg", "/cfg", "/home/u", "/reg"},
        {"config home", nullptr, "/cfg", "/home/u", "/cfg/quenlith/registry"},
        {"empty variable", "", "/cfg", "/home/u", "/cfg/quenlith/registry"},
        {"relative config home is ignored", nullptr, "cfg", "/home/u", "/home/u/.config/quenlith/registry"},
        {"home", nullptr, nullptr, "/home/u", "/home/u/.config/quenlith/registry"},
    };
    auto save = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto put = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    // The variables are process-wide, so their values are saved and restored for other tests.
    const auto savedRegistry = save("QUENLITH_REGISTRY"), savedConfig = save("XDG_CONFIG_HOME"),
               savedHome = save("HOME");
    // Clearing the override lets the environment decide in the cases below.
    winapi::SetRegistryFolder("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        put("QUENLITH_REGISTRY", c.registry);
        put("XDG_CONFIG_HOME", c.config);
        put("HOME", c.home);
        EXPECT_EQ(winapi::RegistryFolder(), c.expected);
    }
    // An explicit folder overrides every variable.
    winapi::SetRegistryFolder("/override");
    EXPECT_EQ(winapi::RegistryFolder(), "/override");
    winapi::SetRegistryFolder("");
    put("QUENLITH_REGISTRY", savedRegistry ? savedRegistry->c_str() : nullptr);
    put("XDG_CONFIG_HOME", savedConfig ? savedConfig->c_str() : nullptr);
    put("HOME", savedHome ? savedHome->c_str() : nullptr);
}

// ---------------------------------------------------------------------------------------------
// Several processes

// Writes Counter = 1..N into the settings key, one change at a time; the folder comes from
// QUENLITH_REGISTRY, as a deliverable started on its own would find it.
winapi_test::ChildRole counterWriter("registry-counter", [] {
    const int count = std::atoi(std::getenv("TEST_COUNT"));
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS)
        return 1;
    // Each number is a separate write, so a reader can see every intermediate value.
    for (int i = 1; i <= count; ++i) {
        const std::string text = std::to_string(i);
        if (SetText(key, "Counter", text) != ERROR_SUCCESS)
            return 2;
    }
    RegCloseKey(key);
    return 0;
});

TEST_F(RegistryTest, AnotherProcessSeesEachWrite) {
    // This read finds nothing, and may cache an empty store before the child writes.
    EXPECT_FALSE(ReadSetting("Counter"));
    auto child = winapi_test::StartChild("registry-counter",
                                         {{"QUENLITH_REGISTRY", m_folder.string()}, {"TEST_COUNT", "1"}});
    ASSERT_EQ(winapi_test::WaitChild(child).first, 0);
    EXPECT_EQ(ReadSetting("Counter"), "1"); // the cached empty store is not trusted
}

TEST_F(RegistryTest, ReaderFollowsAWriterInAnotherProcess) {
    {
        Key key(CreateKey(HKEY_CURRENT_USER, SettingsKey));
        ASSERT_EQ(SetText(key, "Counter", "0"), ERROR_SUCCESS);
    }
    constexpr int Count = 300;
    auto child = winapi_test::StartChild("registry-counter", {{"QUENLITH_REGISTRY", m_folder.string()},
                                                              {"TEST_COUNT", std::to_string(Count)}});
    int last = 0;
    std::string failure;
    // The loop ends on reaching Count, or after the read that follows the child's exit, or on the
    // first bad read.
    for (bool exited = false; last < Count && !exited;) {
        exited = winapi_test::HasExited(child); // one more read after the end sees the last value
        const auto text = ReadSetting("Counter");
        // Never missing, torn, damaged or older than what was seen before.
        if (!text || std::to_string(std::atoi(text->c_str())) != *text || std::atoi(text->c_str()) < last) {
            failure = text ? "read " + *text + " after " + std::to_string(last) : "value missing";
            break;
        }
        last = std::atoi(text->c_str());
    }
    EXPECT_EQ(winapi_test::WaitChild(child).first, 0);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(last, Count);
}

TEST_F(RegistryTest, ConcurrentWritersInSeveralProcessesLoseNothing) {
    // The test runs four processes of three threads each, every thread writing twenty values with
    // distinct names, while this process's threads write to another key. Every value must survive,
    // so no writer's save may drop another's change.
    constexpr int Processes = 4, Threads = 3, Values = 20;
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::atomic<int> failures{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < Threads; ++t)
                threads.emplace_back([&, t] {
                    HKEY key = nullptr;
                    if (RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, KEY_ALL_ACCESS, &key, nullptr) !=
                        0) {
                        ++failures;
                        return;
                    }
                    for (int v = 0; v < Values; ++v) {
                        const std::string name =
                            "p" + std::to_string(p) + "t" + std::to_string(t) + "v" + std::to_string(v);
                        failures += SetText(key, name.c_str(), name) != ERROR_SUCCESS;
                    }
                    RegCloseKey(key);
                });
            for (auto& thread : threads)
                thread.join();
            // _exit ends the forked child at once, without running this process's exit handlers or
            // test teardown; the exit status reports any failed write.
            _exit(failures.load() == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Threads of this process write too, in another key, while the children run.
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([t] {
            Key key(CreateKey(HKEY_CURRENT_USER, "Software\\Parent"));
            for (int v = 0; v < Values; ++v) {
                const std::string name = "t" + std::to_string(t) + "v" + std::to_string(v);
                EXPECT_EQ(SetText(key, name.c_str(), name), ERROR_SUCCESS);
                // Reads of the settings key are interleaved with the children's writes to it.
                ReadSetting(name.c_str());
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The final checks parse the file, not this process's cache.
    Reload();
    Key key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    for (int p = 0; p < Processes; ++p)
        for (int t = 0; t < Threads; ++t)
            for (int v = 0; v < Values; ++v) {
                const std::string name =
                    "p" + std::to_string(p) + "t" + std::to_string(t) + "v" + std::to_string(v);
                EXPECT_EQ(QueryText(key, name.c_str()), name);
            }
    Key parent;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Parent", 0, KEY_READ, &parent), ERROR_SUCCESS);
    for (int t = 0; t < Threads; ++t)
        for (int v = 0; v < Values; ++v) {
            const std::string name = "t" + std::to_string(t) + "v" + std::to_string(v);
            EXPECT_EQ(QueryText(parent, name.c_str()), name);
        }
}

} // namespace

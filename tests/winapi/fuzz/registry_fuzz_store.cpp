// libFuzzer entry: any bytes as a root's file of the registry store (HKCU.txt), read as the store
// reads a file another process wrote: every key and value walked through the calls, a value set
// (the store written anew), and the file read again. Lines that do not parse are lost, never
// anything else: what the first reading found must come back, byte for byte, from the written file.
// Seeds (with ORV_FUZZ_SEEDS): files of every kind of value, escapes, damaged lines and long paths.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_seeds.h"
#include "winapi/registry.h"

namespace {

// Far more than any seed holds; a walk stops there rather than taking a run's whole time.
constexpr int MostKeys = 300;
constexpr int DeepestKey = 64;
constexpr DWORD NameBuffer = 70000;

struct State {
    std::string folder;
    std::string file, temp;
};

State& Fuzz() {
    static State* state = [] {
        auto* s = new State;
        s->folder = fuzzseeds::RunFolder("registry-fuzz");
        s->file = s->folder + "/HKCU.txt";
        s->temp = s->folder + "/input.new";
        winapi::SetRegistryFolder(s->folder);
        return s;
    }();
    return *state;
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "registry_fuzz_store: %s\n", what.c_str());
    std::abort();
}

// (type, data) of each value by name, of each key by path.
using Values = std::map<std::string, std::tuple<DWORD, std::string>>;
using Walked = std::map<std::string, Values>;

void WalkKey(HKEY key, const std::string& path, int depth, Walked& walked, std::vector<char>& name) {
    if (int(walked.size()) >= MostKeys)
        return;
    Values& values = walked[path];
    for (DWORD index = 0;; ++index) {
        DWORD length = NameBuffer;
        DWORD type = 0;
        const LONG rc = RegEnumValueA(key, index, name.data(), &length, nullptr, &type, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            Fail("a value cannot be enumerated: " + std::to_string(rc));
        const std::string valueName(name.data(), length);
        // A name holding a NUL cannot be asked for by name.
        if (valueName.find('\0') != std::string::npos)
            continue;
        DWORD size = 0, queriedType = 0;
        if (RegQueryValueExA(key, valueName.c_str(), &queriedType, nullptr, &size) != ERROR_SUCCESS)
            Fail("an enumerated value cannot be asked for its size");
        std::string data(size, '\0');
        if (RegQueryValueExA(key, valueName.c_str(), &queriedType, reinterpret_cast<BYTE*>(data.data()),
                             &size) != ERROR_SUCCESS ||
            size != data.size() || queriedType != type)
            Fail("an enumerated value reads otherwise than it was enumerated");
        values.emplace(valueName, std::make_tuple(type, data));
        // Text through the wide call: every stored byte sequence converts or is refused, never overrun.
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            std::u16string wideName(valueName.begin(), valueName.end());
            bool ascii = true;
            for (char c : valueName)
                ascii = ascii && static_cast<unsigned char>(c) < 0x80;
            if (ascii) {
                DWORD wideSize = 0;
                if (RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(wideName.c_str()), nullptr, nullptr,
                                     &wideSize) == ERROR_SUCCESS) {
                    std::vector<BYTE> wide(wideSize + 2);
                    DWORD got = wideSize;
                    RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(wideName.c_str()), nullptr, wide.data(),
                                     &got);
                    if (got > wideSize)
                        Fail("a wide text came out longer than its size");
                }
            }
        }
    }
    if (depth >= DeepestKey)
        return;
    std::vector<std::string> subkeys;
    for (DWORD index = 0;; ++index) {
        DWORD length = NameBuffer;
        const LONG rc = RegEnumKeyExA(key, index, name.data(), &length);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            Fail("a key cannot be enumerated: " + std::to_string(rc));
        subkeys.emplace_back(name.data(), length);
    }
    for (const std::string& subkey : subkeys) {
        HKEY child = nullptr;
        if (RegOpenKeyExA(key, subkey.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS)
            Fail("an enumerated key cannot be opened: " + subkey);
        WalkKey(child, path + "\\" + subkey, depth + 1, walked, name);
        RegCloseKey(child);
    }
}

Walked Walk() {
    Walked walked;
    std::vector<char> name(NameBuffer);
    HKEY root = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &root) != ERROR_SUCCESS)
        Fail("the root cannot be opened");
    WalkKey(root, "", 0, walked, name);
    RegCloseKey(root);
    return walked;
}

std::string Folded(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz();
    const std::string folder = fuzzseeds::Folder();
    if (folder.empty())
        return 0;
    fuzzseeds::Write(folder, "settings",
                     "; Quenlith registry store: HKEY_CURRENT_USER\n\n"
                     "[SOFTWARE\\ORVANE\\VFW Encoder/Decoder\\QNLT]\n"
                     "\"MaxQuality\"=sz:\"1\"\n"
                     "\"Count\"=dword:0000000a\n"
                     "\"Blob\"=hex(3):0a,0b\n"
                     "\"Path\"=expand_sz:\"%TEMP%\\\\cards\"\n"
                     "\"\"=sz:\"default\"\n");
    fuzzseeds::Write(folder, "escapes",
                     "[A%25B\\caf%C3%A9\\%01ctl]\r\n"
                     "\"q\\\"uote\\\\\"=sz:\"\\x00\\xff\\x80 \\\"x\\\"\"\r\n"
                     "\"empty\"=hex(0):\n"
                     "\"big\"=hex(ffffffff):00,01,02\n"
                     "\"odd\"=hex(4):01,02\n");
    fuzzseeds::Write(folder, "damaged",
                     "[Good]\n\"a\"=dword:1\n\"b\"=sz:\"unterminated\n[Bad\n\"c\"=sz:\"after a bad key\"\n"
                     "[Empty\\\\Name]\n\"d\"=hex(3):0g\n[%zz]\n[Good]\n\"A\"=sz:\"same name, other case\"\n"
                     "\"e\"=dword:0000000a trailing\n");
    std::string deep = "[";
    for (int i = 0; i < 40; ++i)
        deep += (i ? "\\k" : "k") + std::to_string(i);
    fuzzseeds::Write(folder, "deep", deep + "]\n\"v\"=sz:\"deep\"\n[k0\\K1]\n\"w\"=dword:ffffffff\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    State& state = Fuzz();
    // Written aside and renamed, as another process's change lands: the store sees a new file.
    FILE* out = std::fopen(state.temp.c_str(), "wb");
    if (out == nullptr || (size > 0 && std::fwrite(data, 1, size, out) != size) || std::fclose(out) != 0)
        Fail("cannot write the input");
    if (std::rename(state.temp.c_str(), state.file.c_str()) != 0)
        Fail("cannot put the input in place");
    winapi::SetRegistryFolder(state.folder);
    const Walked before = Walk();

    // A change: the store is written anew from what it read.
    HKEY touched = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "FuzzTouched", 0, KEY_ALL_ACCESS, &touched, &disposition) !=
        ERROR_SUCCESS)
        Fail("a key cannot be made");
    const char mark[] = "mark";
    if (RegSetValueExA(touched, "FuzzMark", REG_SZ, reinterpret_cast<const BYTE*>(mark), 4) != ERROR_SUCCESS)
        Fail("a value cannot be set");
    RegCloseKey(touched);

    // Read from the written file, not from what this process keeps.
    winapi::SetRegistryFolder(state.folder);
    Walked after = Walk();
    Walked expected = before;
    if (int(before.size()) < MostKeys - 1) {
        // Names keep the case they were first written in.
        std::string keyPath = "\\FuzzTouched";
        for (const auto& [path, values] : before)
            if (Folded(path) == Folded(keyPath))
                keyPath = path;
        Values& values = expected[keyPath];
        std::string valueName = "FuzzMark";
        for (const auto& [name, value] : values)
            if (Folded(name) == Folded(valueName))
                valueName = name;
        values[valueName] = std::make_tuple(DWORD(REG_SZ), std::string("mark"));
        if (expected != after)
            Fail("the written store reads back otherwise than the store it was written from");
    }
    return 0;
}

// The shared settings: defaults, both load paths, the older packed layouts, the reload rule and the
// registry value functions.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "OrvLog.h"
#include "Preferences.h"
#include "QuenlithSettings.h"
#include "RegistryValues.h"
#include "temp_folder.h"
#include "winapi/debugout.h"
#include "winapi/drives.h"
#include "winapi/registry.h"
#include "winapi/utf.h"

namespace fs = std::filesystem;

namespace {

// A preferences file as each build reads it: 8-bit text in the narrow build, UTF-16 characters
// (little-endian, optionally after a byte-order mark) in the wide one.
void WritePreferences(const std::string& path, const std::string& utf8, bool byteOrderMark = false) {
    // Binary mode keeps the bytes exactly as written, with no line-end translation.
    std::ofstream f(path, std::ios::binary);
#ifdef ORV_WIDE
    std::u16string text = winapi::ToUtf16(utf8);
    // The mark goes before the first character, where a reader has to skip it.
    if (byteOrderMark)
        text.insert(text.begin(), char16_t(0xFEFF));
    // Each UTF-16 unit is written low byte first.
    for (char16_t c : text)
        f.put(char(c & 0xFF)).put(char(c >> 8));
#else
    (void)byteOrderMark;
    f << utf8;
#endif
}

} // namespace

namespace {

// Each test gets a fresh temporary folder that backs the registry and drive C. Registry writes
// from one test therefore never reach another.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = m_folder.Path().string();
        winapi::SetRegistryFolder(m_dir + "/registry");
        winapi::SetDriveFolder('C', m_dir + "/c");
        fs::create_directories(m_dir + "/c");
    }
    void TearDown() override {
        // Clearing the folder and the debug hook keeps later tests from writing here. It also
        // stops logging into a test's local vector, which the hook lambdas capture by reference.
        winapi::SetRegistryFolder("");
        winapi::SetDebugOutputHook(nullptr);
    }
    // The length is given in characters and excludes the terminator. An ASSERT failure here only
    // leaves Put; the calling test keeps running.
    static void Put(const TCHAR* name, const TCHAR* value) {
        ASSERT_EQ(0, RegWriteValue(HKEY_CURRENT_USER, value, RegKindText,
                                   static_cast<DWORD>(OrvStrLen(value)), name));
    }
    // Copies the text out so that EXPECT_EQ compares contents rather than pointers.
    static OrvText Text(const ORVString& s) { return s.GetText(); }
    testtools::TempFolder m_folder;
    std::string m_dir;
};

// The slate font of the defaults: "Arial,40,0,700,ffffff".
void ExpectArial40BoldWhite(const VelFont& font) {
    EXPECT_EQ(OrvText(_T("Arial")), OrvText(font.GetFace()));
    EXPECT_EQ(40, font.GetSize());
    EXPECT_EQ(0, font.GetStyle());
    EXPECT_EQ(700, font.GetWeight());
    EXPECT_EQ(0xFFFFFFu, font.GetColour());
}

// A pointer to member lets one table loop call every getter, with the name printed on failure.
struct IntGetter {
    const char* name;
    int (QuenlithSettings::*get)();
    int expected;
};

// The registry folder is empty here, so every value comes from the defaults.
TEST_F(SettingsTest, FreshUserGetsEveryDefault) {
    QuenlithSettings s;
    const IntGetter cases[] = {
        {"MaxQuality", &QuenlithSettings::GetMaxQuality, 1},
        {"FirstAC", &QuenlithSettings::GetFirstAC, 1},
        {"Blocky", &QuenlithSettings::GetBlocky, 0},
        {"Output50i", &QuenlithSettings::GetOutput50i, 0},
        {"Output60i", &QuenlithSettings::GetOutput60i, 1},
        {"Native", &QuenlithSettings::GetNative, 0},
        {"SelfContainedAvi", &QuenlithSettings::GetSelfContainedAvi, 0},
        {"MarkFrame", &QuenlithSettings::GetMarkFrame, 0},
        {"Rotate", &QuenlithSettings::GetRotate, 0},
        {"BurnTimecode", &QuenlithSettings::GetBurnTimecode, 0},
        {"BurnFilename", &QuenlithSettings::GetBurnFilename, 0},
        {"Green", &QuenlithSettings::GetGreen, 0},
        {"NoRecompress", &QuenlithSettings::GetNoRecompress, 0},
        {"AudioTracks", &QuenlithSettings::GetAudioTracks, 0},
        {"SlateFlag", &QuenlithSettings::GetSlateFlag, 0},
        {"Yuv10BitMode", &QuenlithSettings::GetYuv10BitMode, 0},
        {"YuvMarkMode", &QuenlithSettings::GetYuvMarkMode, 0},
        {"UseProxy", &QuenlithSettings::GetUseProxy, 1},
        {"ProxyMarkFrame", &QuenlithSettings::GetProxyMarkFrame, 1},
    };
    // (s.*c.get)() calls the getter through the member pointer on the object s.
    for (const IntGetter& c : cases)
        EXPECT_EQ(c.expected, (s.*c.get)()) << c.name;
    EXPECT_EQ(OrvText(), Text(s.GetOutputFolder()));
    EXPECT_EQ(OrvText(), Text(s.GetProxyOutputFolder()));
    EXPECT_TRUE(s.IsValue(_T("ProxyFrameSize"), _T("1")));
    EXPECT_TRUE(s.IsValue(_T("Use709Color"), _T("0")));
    EXPECT_TRUE(s.IsValue(_T("HideConfigDialog"), _T("0")));
    // 24 is the number of named values, the same 24 names that Save writes later in this file.
    EXPECT_EQ(24, s.GetCount());

    VelFont font = s.GetSlateFont();
    ExpectArial40BoldWhite(font);
    EXPECT_EQ(100, s.GetSlateOriginX());
    EXPECT_EQ(200, s.GetSlateOriginY());
    // By default there are seven slate fields with empty values, in the order listed below.
    ORVMap fields = s.GetSlateFields();
    const TCHAR* names[] = {_T("ProgramName"),  _T("UserClipName"),  _T("SceneNo."), _T("TakeNo."),
                            _T("CreationDate"), _T("StartTimecode"), _T("Pulldown")};
    ASSERT_EQ(7u, fields.GetCount());
    ORVString key, value;
    for (unsigned i = 0; i < 7; ++i) {
        ASSERT_TRUE(fields.GetAt(i, key, value));
        EXPECT_EQ(OrvText(names[i]), Text(key));
        EXPECT_TRUE(value.IsEmpty());
    }
}

TEST_F(SettingsTest, CurrentLayoutReadsEveryNamedValueAndMissingOnesBecomeEmpty) {
    // A UseProxy value in the key makes the object read every named value; the next test shows
    // what happens without it.
    Put(_T("UseProxy"), _T("0"));
    Put(_T("MaxQuality"), _T("0"));
    Put(_T("OutputFolder"), _T("/cards/out"));
    Put(_T("ProxyFrameSize"), _T("1/2"));
    QuenlithSettings s;
    EXPECT_EQ(0, s.GetUseProxy());
    EXPECT_EQ(0, s.GetMaxQuality());
    EXPECT_EQ(OrvText(_T("/cards/out")), Text(s.GetOutputFolder()));
    EXPECT_TRUE(s.IsValue(_T("ProxyFrameSize"), _T("1/2")));
    // Absent from the key: an empty text, read as 0, not the default.
    EXPECT_TRUE(s.IsValue(_T("HideConfigDialog"), _T("")));
    EXPECT_FALSE(s.IsValue(_T("HideConfigDialog"), _T("1")));
    // Output60i and FirstAC default to 1, but they are missing from the key, so they read as empty
    // text and therefore 0.
    EXPECT_EQ(0, s.GetOutput60i());
    EXPECT_EQ(0, s.GetFirstAC());
}

TEST_F(SettingsTest, WithoutUseProxyOrPackedLineOnlyTheOutputFolderIsRead) {
    Put(_T("OutputFolder"), _T("/media/p2"));
    Put(_T("MaxQuality"), _T("0"));
    QuenlithSettings s;
    EXPECT_EQ(OrvText(_T("/media/p2")), Text(s.GetOutputFolder()));
    // MaxQuality was written as 0, but without UseProxy or a packed line only OutputFolder is
    // taken from the key, so the default 1 stays.
    EXPECT_EQ(1, s.GetMaxQuality());
}

struct LegacyCase {
    // A packed line is blank-separated: a layout number, then the values, then the folder.
    const TCHAR* packed;
    // MaxQuality, Green, FirstAC, Blocky, Output60i, Output50i, SelfContainedAvi, Native, MarkFrame,
    // Rotate, BurnTimecode, BurnFilename, NoRecompress, AudioTracks, SlateFlag
    int values[15];
    const TCHAR* folder;
};

TEST_F(SettingsTest, PackedLayoutsAreImported) {
    // In layout 5 the two numbers after NoRecompress are not among the fifteen checked here. In
    // layout 4 the trailing "9 9" does not reach AudioTracks or SlateFlag, which stay 0. In layout
    // 3 no number lands on FirstAC. In the oldest layout the first number is MaxQuality.
    const LegacyCase cases[] = {
        {_T("5 1 1 0 1 0 1 1 1 1 1 1 1 1 0 0 2 1 D:\\Out Folder"),
         {1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1},
         _T("D:\\Out Folder")},
        {_T("4 0 1 1 0 1 0 0 0 1 0 1 0 1 9 9 /out"),
         {0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0},
         _T("/out")},
        {_T("3 1 0 1 1 0 1 0 1 0 1 0 /three"), {1, 0, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0}, _T("/three")},
        // The oldest layout has no layout number.
        {_T("0 1 1 0 1 /old"), {0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, _T("/old")},
        // Too few blanks inside the first 48 characters: no folder.
        {_T("5 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 /late"),
         {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000},
         _T("")},
        // Numbers that are not there count as 0.
        {_T("5 1"), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, _T("")},
    };
    for (const LegacyCase& c : cases) {
        SCOPED_TRACE(OrvToUtf8(c.packed));
        // Each case gets its own registry folder, named by its index &c - cases from 0 to 5, so no
        // value from an earlier case is still present.
        winapi::SetRegistryFolder(m_dir + "/registry-" + std::to_string(&c - cases));
        Put(_T("strSettings"), c.packed);
        QuenlithSettings s;
        // The getters are listed in the same order as LegacyCase::values, so index i matches the
        // comment above that field.
        int got[15] = {s.GetMaxQuality(),   s.GetGreen(),       s.GetFirstAC(),          s.GetBlocky(),
                       s.GetOutput60i(),    s.GetOutput50i(),   s.GetSelfContainedAvi(), s.GetNative(),
                       s.GetMarkFrame(),    s.GetRotate(),      s.GetBurnTimecode(),     s.GetBurnFilename(),
                       s.GetNoRecompress(), s.GetAudioTracks(), s.GetSlateFlag()};
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(c.values[i], got[i]) << "value " << i;
        EXPECT_EQ(OrvText(c.folder), Text(s.GetOutputFolder()));
    }
}

TEST_F(SettingsTest, SaveWritesAllNamedValuesInTheCurrentLayout) {
    // The tenth number after the layout number is Rotate, so only Rotate is 1.
    Put(_T("strSettings"), _T("5 0 0 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0 /x"));
    {
        QuenlithSettings s;
        EXPECT_EQ(1, s.GetRotate());
        std::vector<std::string> debugLines;
        // Save emits one debug line per value written, so 24 lines are expected.
        winapi::SetDebugOutputHook([&](const std::string& t) { debugLines.push_back(t); });
        EXPECT_TRUE(s.Save());
        EXPECT_EQ(24u, debugLines.size());
    }
    HKEY key = nullptr;
    // "VFW Encoder/Decoder" is a single key name that contains a slash, not two levels.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\ORVANE\\VFW Encoder/Decoder\\QNLT",
                                           0, KEY_READ, &key));
    const char* names[] = {"OutputFolder",   "MaxQuality",     "FirstAC",      "Blocky",
                           "Output50i",      "Output60i",      "Native",       "SelfContainedAvi",
                           "MarkFrame",      "Rotate",         "BurnTimecode", "BurnFilename",
                           "Green",          "NoRecompress",   "AudioTracks",  "SlateFlag",
                           "Yuv10BitMode",   "YuvMarkMode",    "UseProxy",     "ProxyOutputFolder",
                           "ProxyFrameSize", "ProxyMarkFrame", "Use709Color",  "HideConfigDialog"};
    for (const char* name : names) {
        DWORD type = 0, size = 0;
        // Every one of the 24 names exists and has the text type REG_SZ.
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, name, &type, nullptr, &size)) << name;
        EXPECT_EQ(REG_SZ, type) << name;
    }
    // Stored without the terminating NUL.
    DWORD type = 0, size = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Rotate", &type, nullptr, &size));
    EXPECT_EQ(1u, size); // UTF-8 in the store in both widths
    RegCloseKey(key);

    // The next object takes the current layout and no longer looks at the packed line.
    Put(_T("strSettings"), _T("5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 /y"));
    QuenlithSettings again;
    EXPECT_EQ(1, again.GetRotate());
    EXPECT_EQ(OrvText(_T("/x")), Text(again.GetOutputFolder()));
}

TEST_F(SettingsTest, SlateValuesAreParsed) {
    Put(_T("SlateFont"), _T("Arial,40,0,700,ffffff"));
    Put(_T("SlateOrigin"), _T("12,34"));
    // Entries are "name,value" pairs separated by ';'. The empty entry ends the list, so
    // "Ignored,x" is not taken and the count is 2.
    Put(_T("SlateFields"), _T("Camera,A;Reel,7;;Ignored,x"));
    QuenlithSettings s;
    VelFont font = s.GetSlateFont();
    ExpectArial40BoldWhite(font);
    EXPECT_EQ(12, s.GetSlateOriginX());
    EXPECT_EQ(34, s.GetSlateOriginY());
    ORVMap fields = s.GetSlateFields();
    ASSERT_EQ(2u, fields.GetCount());
    ORVString key, value;
    ASSERT_TRUE(fields.GetAt(1, key, value));
    EXPECT_EQ(OrvText(_T("Reel")), Text(key));
    EXPECT_EQ(OrvText(_T("7")), Text(value));

    Put(_T("SlateFont"), _T("Verdana,18,2,400,00ff80"));
    // Load rereads the key into the existing object, replacing the font parsed earlier.
    s.Load();
    font = s.GetSlateFont();
    EXPECT_EQ(OrvText(_T("Verdana")), OrvText(font.GetFace()));
    EXPECT_EQ(2, font.GetStyle());
    EXPECT_EQ(0x00FF80u, font.GetColour());
}

TEST_F(SettingsTest, EveryTwentyFifthReadReloadsAndSeesAnotherProcess) {
    QuenlithSettings s;
    // Reads are counted across all getters; these are reads 1 to 23.
    for (int i = 0; i < 23; ++i)
        ASSERT_EQ(1, s.GetMaxQuality());
    // Another process of the suite changes the value (the current layout, so every value is read).
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int ok = RegWriteInt(_T("UseProxy"), 1) == 0 && RegWriteInt(_T("MaxQuality"), 0) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // Exit status 0 means both writes in the child returned 0.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(1, s.GetMaxQuality()); // 24th read: from memory
    EXPECT_EQ(0, s.GetMaxQuality()); // 25th read: reloaded
    // A setting made in memory and not saved is lost at the next reload.
    s.SetRotate(1);
    // Reads 26 to 49; GetRotate below is the 50th.
    for (int i = 0; i < 24; ++i)
        s.GetBlocky();
    EXPECT_EQ(0, s.GetRotate()); // the 50th read reloads before answering: the unsaved 1 is gone
}

TEST_F(SettingsTest, UnknownNamesAreNotAdded) {
    QuenlithSettings s;
    s.SetInt(_T("NoSuchValue"), 5);
    s.SetString(_T("NoSuchValue"), _T("x"));
    // Setting an unknown name does not create it: Find answers null and the count stays 24.
    EXPECT_EQ(nullptr, s.Find(_T("NoSuchValue")));
    EXPECT_EQ(24, s.GetCount());
    EXPECT_EQ(0, s.GetInt(_T("NoSuchValue")));
    // An unknown name reads as 0 and matches empty text.
    EXPECT_TRUE(s.IsValue(_T("NoSuchValue"), _T("")));
}

TEST_F(SettingsTest, PreferencesFileUpdatesKnownNamesOnly) {
    std::string path = m_dir + "/prefs.txt";
    // Blanks around the name and before the value are dropped, but trailing blanks of the value
    // are kept. "Unknown" is not a default, so it is reported rather than added. An empty value is
    // stored as empty.
    WritePreferences(path, "  Name   =   value with trailing  \n"
                           "Other=x\n"
                           "Unknown = 1\n"
                           "=orphan\n"
                           "Empty =\n");
    std::vector<std::string> lines;
    winapi::SetDebugOutputHook([&](const std::string& t) { lines.push_back(t); });
    Preferences p;
    p.AddDefault(_T("Name"), _T("a"));
    p.AddDefault(_T("Other"), _T("b"));
    p.AddDefault(_T("Empty"), _T("c"));
    // Adding an existing name again adds no entry, as the count of 3 shows.
    p.AddDefault(_T("Name"), _T("ignored"));
    EXPECT_TRUE(p.LoadFile(OrvFromUtf8(path).c_str()));
    EXPECT_TRUE(p.IsValue(_T("Name"), _T("value with trailing  ")));
    EXPECT_TRUE(p.IsValue(_T("Other"), _T("x")));
    EXPECT_TRUE(p.IsValue(_T("Empty"), _T("")));
    EXPECT_EQ(3, p.GetCount());
    // Only "Unknown = 1" is reported, as one line that starts with "ERROR" and names
    // Preferences::update; "=orphan" produces no line.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].rfind("ERROR", 0));
    EXPECT_NE(std::string::npos, lines[0].find("Preferences::update"));
    // A missing file makes LoadFile answer false.
    EXPECT_FALSE(p.LoadFile(OrvFromUtf8(m_dir + "/missing.txt").c_str()));
}

TEST_F(SettingsTest, LongPreferencesLinesAreTakenInPieces) {
    std::string path = m_dir + "/long.txt";
    std::string value(300, 'v');
    WritePreferences(path, "Name=" + value + "\n");
    Preferences p;
    p.AddDefault(_T("Name"), _T(""));
    ASSERT_TRUE(p.LoadFile(OrvFromUtf8(path).c_str()));
    // The first 255 characters are one line; the rest is a line whose name is all 'v'.
    EXPECT_EQ(250u, p.GetString(_T("Name")).GetLength());
}

// Characters beyond ASCII (one outside the 16-bit plane) come through in either build; line ends
// may be "\r\n"; in the wide build a byte-order mark before the first name is not part of it.
TEST_F(SettingsTest, PreferencesFileKeepsEveryCharacter) {
    const std::string path = m_dir + "/wide.txt";
    // The same content is read once without and once with a byte-order mark; the narrow build
    // ignores the flag.
    for (const bool mark : {false, true}) {
        WritePreferences(
            path,
            "Folder = D:\\Montage \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAC\r\nName=\xE6\x98\xA0\xE5\x83\x8F\r\n",
            mark);
        Preferences p;
        p.AddDefault(_T("Folder"), _T(""));
        p.AddDefault(_T("Name"), _T(""));
        ASSERT_TRUE(p.LoadFile(OrvFromUtf8(path).c_str()));
        EXPECT_TRUE(
            p.IsValue(_T("Folder"), OrvFromUtf8("D:\\Montage \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAC").c_str()))
            << mark << ": " << OrvToUtf8(p.GetString(_T("Folder")).GetText());
        EXPECT_TRUE(p.IsValue(_T("Name"), OrvFromUtf8("\xE6\x98\xA0\xE5\x83\x8F").c_str())) << mark;
    }
#ifdef ORV_WIDE
    // An odd last byte is no character; the line before it is whole.
    WritePreferences(path, "Name=ok\n");
    // Appends a single byte, so the wide file ends on half a UTF-16 unit.
    std::ofstream(path, std::ios::binary | std::ios::app).put('x');
    Preferences p;
    p.AddDefault(_T("Name"), _T(""));
    ASSERT_TRUE(p.LoadFile(OrvFromUtf8(path).c_str()));
    EXPECT_TRUE(p.IsValue(_T("Name"), _T("ok")));
#endif
}

TEST_F(SettingsTest, RegistryValueFunctions) {
    int number = 0;
    DWORD size = sizeof(number);
    // Before anything is written there is no key at all, which answers -2 and sets size to 0.
    EXPECT_EQ(-2, RegReadValue(HKEY_CURRENT_USER, &number, RegKindInteger, &size, _T("MaxQuality")));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0, RegReadInt(_T("MaxQuality")));
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, ORV_SETTINGS_KEY, nullptr));

    // Writing creates the whole key path.
    EXPECT_EQ(0, RegWriteInt(_T("MaxQuality"), -12));
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, _T("SOFTWARE\\ORVANE"), _T("VFW Encoder/Decoder")));
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, _T("SOFTWARE\\ORVANE\\VFW Encoder"), nullptr));
    // Value names are matched without regard to case.
    EXPECT_EQ(-12, RegReadInt(_T("MAXQUALITY")));
    size = 0;
    // With the key present but the value absent, the answer is -1.
    EXPECT_EQ(-1, RegReadValue(HKEY_CURRENT_USER, &number, RegKindInteger, &size, _T("Missing")));

    double d = 0;
    double written = 2.5;
    // A double is written with a size argument of 0 and still succeeds.
    EXPECT_EQ(0, RegWriteValue(HKEY_CURRENT_USER, &written, RegKindDouble, 0, _T("Ratio")));
    EXPECT_EQ(0, RegReadValue(HKEY_CURRENT_USER, &d, RegKindDouble, &size, _T("Ratio")));
    EXPECT_DOUBLE_EQ(2.5, d);

    // A text is always terminated, even when the buffer is too small for it.
    Put(_T("OutputFolder"), _T("abcdefgh"));
    TCHAR small[4] = {'x', 'x', 'x', 'x'};
    size = sizeof(small);
    // The buffer holds 4 characters: "abc" plus the terminator, and size reports the 3 stored
    // characters in bytes.
    EXPECT_EQ(0, RegReadValue(HKEY_CURRENT_USER, small, RegKindText, &size, _T("OutputFolder")));
    EXPECT_EQ(OrvText(_T("abc")), OrvText(small));
    EXPECT_EQ(3 * sizeof(TCHAR), size);

    // A text length that runs past the text stops at its NUL; nothing after it is stored.
    const TCHAR* text = _T("kept");
    // 100 is the length passed, but writing stops at the NUL after "kept", so the store holds 4
    // bytes.
    EXPECT_EQ(0, RegWriteValue(HKEY_CURRENT_USER, text, RegKindText, 100, _T("OutputFolder")));
    ORVString read;
    EXPECT_EQ(OrvText(_T("kept")), OrvText(RegReadString(_T("OutputFolder"), read)));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\ORVANE\\VFW Encoder/Decoder\\QNLT",
                                           0, KEY_READ, &key));
    DWORD type = 0, bytes = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "OutputFolder", &type, nullptr, &bytes));
    EXPECT_EQ(4u, bytes); // UTF-8 in the store in both widths
    RegCloseKey(key);
    // A missing value reads back as empty text.
    EXPECT_EQ(OrvText(), OrvText(RegReadString(_T("Missing"), read)));
}

} // namespace

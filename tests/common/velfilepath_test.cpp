// Path splitting and rebuilding, the sibling-folder steps of a P2 clip, and the case-blind lookup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_folder.h"
#include "VelFilePath.h"

namespace {

// Turns a path part into UTF-8, so EXPECT_EQ compares std::string values and prints them readably
// on failure; it takes a reference so the getters' results can be passed straight in.
std::string U8(const ORVString& text) {
    return OrvToUtf8(text.GetText());
}

// The drive comes back upper-cased with its colon. The folder runs from the root separator through
// the last one, the name stops before the dot and the extension keeps its dot.
TEST(VelFilePath, SplitsAWindowsPath) {
    VelFilePath path(_T("x:\\CONTENTS\\VIDEO\\0001AB.MXF"));
    EXPECT_EQ(U8(path.GetDrive()), "X:");
    EXPECT_EQ(U8(path.GetFolder()), "\\CONTENTS\\VIDEO\\");
    EXPECT_EQ(U8(path.GetDriveAndFolder()), "X:\\CONTENTS\\VIDEO\\");
    EXPECT_EQ(U8(path.GetName()), "0001AB");
    EXPECT_EQ(U8(path.GetExtension()), ".MXF");
    // The full path is the given text, drive letter case included.
    EXPECT_EQ(U8(path.GetFullPath()), "x:\\CONTENTS\\VIDEO\\0001AB.MXF");
    // Only compared against DriveNone, so any kind of drive the letter maps to passes.
    EXPECT_NE(path.GetDriveType(), VelFilePath::DriveNone);
}

TEST(VelFilePath, SplitsANativePath) {
    // The extension is split at the last dot, so the inner dot stays in the name (0001AB.v2);
    // SetParts below cuts at the first dot instead.
    VelFilePath path(_T("/media/card/CONTENTS/VIDEO/0001AB.v2.MXF"));
    EXPECT_EQ(U8(path.GetDrive()), "");
    EXPECT_EQ(path.GetDriveType(), VelFilePath::DriveNone);
    EXPECT_EQ(U8(path.GetFolder()), "/media/card/CONTENTS/VIDEO/");
    EXPECT_EQ(U8(path.GetName()), "0001AB.v2");
    EXPECT_EQ(U8(path.GetExtension()), ".MXF");
}

TEST(VelFilePath, NullPathChangesNothing) {
    VelFilePath path(_T("C:\\a\\b.txt"));
    path.SetPath(nullptr);
    EXPECT_EQ(U8(path.GetFullPath()), "C:\\a\\b.txt");
}

TEST(VelFilePath, StepsToTheAudioSibling) {
    VelFilePath path(_T("X:\\CONTENTS\\VIDEO\\0001AB.MXF"));
    path.UpFolder(nullptr, true, 1);
    path.AddFolder(_T("AUDIO"));
    EXPECT_EQ(U8(path.SetParts(nullptr, nullptr, _T("0001AB00"))), "X:\\CONTENTS\\AUDIO\\0001AB00.MXF");
    EXPECT_EQ(U8(path.GetFolder()), "\\CONTENTS\\AUDIO\\");
    EXPECT_EQ(U8(path.GetDriveAndFolder()), "X:\\CONTENTS\\AUDIO\\");

    VelFilePath native(_T("/card/CONTENTS/VIDEO/0001AB.MXF"));
    native.UpFolder(nullptr, true, 1);
    // On a native path AddFolder closes with a forward slash, matching the separators already
    // there.
    native.AddFolder(_T("CLIP"));
    // The extension may be given without its dot; the builder adds it.
    EXPECT_EQ(U8(native.SetParts(nullptr, nullptr, nullptr, _T("xml"))), "/card/CONTENTS/CLIP/0001AB.xml");
}

TEST(VelFilePath, SetPartsNameAndExtensionRules) {
    VelFilePath path(_T("X:\\CONTENTS\\VIDEO\\0001AB.MXF"));
    path.SetParts(nullptr, nullptr, _T("0001AB00"));
    EXPECT_EQ(U8(path.GetExtension()), ".MXF");
    path.SetParts(nullptr, nullptr, _T("0001AB.xml"));
    EXPECT_EQ(U8(path.GetName()), "0001AB");
    EXPECT_EQ(U8(path.GetExtension()), ".xml");
    // The name is cut at its first dot; an empty extension lets its tail through.
    path.SetParts(nullptr, nullptr, _T("A.b.c"), _T(""));
    EXPECT_EQ(U8(path.GetName()), "A");
    EXPECT_EQ(U8(path.GetExtension()), ".b.c");
    // A given extension wins over the name's tail.
    EXPECT_EQ(U8(path.SetParts(nullptr, nullptr, _T("B.bin"), _T("WAV"))), "X:\\CONTENTS\\VIDEO\\B.WAV");
    // Drive and folder replace the stored ones; the builder adds the colon and the separator.
    EXPECT_EQ(U8(path.SetParts(_T("E"), _T("\\P2"))), "E:\\P2\\B.WAV");
    // GetDriveAndFolder joins the stored parts as they were given, so neither the colon nor the
    // closing separator appears.
    EXPECT_EQ(U8(path.GetDriveAndFolder()), "E\\P2");
}

TEST(VelFilePath, LongNameIsCut) {
    // Both SetParts and the path constructor leave a 300-character name at MaxPart characters.
    OrvText longName(300, 'n');
    VelFilePath path(_T("/x/a.MXF"));
    path.SetParts(nullptr, nullptr, longName.c_str());
    EXPECT_EQ(path.GetName().GetLength(), VelFilePath::MaxPart);
    VelFilePath split((_T("/x/") + longName + _T(".MXF")).c_str());
    EXPECT_EQ(split.GetName().GetLength(), VelFilePath::MaxPart);
}

// A card deep in folders: the folder is never cut, so the sibling folders are found beside the
// clip's own at any depth the system allows.
TEST(VelFilePath, ADeepFolderIsKeptWhole) {
    // Each segment is 24 characters, so starting from the single slash the loop stops at 1 + 13 ×
    // 24 = 313 characters, past 300.
    OrvText card = _T("/");
    while (card.size() < 300)
        card += _T("a-folder-of-the-archive/");
    card += _T("CARD/CONTENTS/");
    VelFilePath path((card + _T("VIDEO/0001AB.MXF")).c_str());
    EXPECT_EQ(OrvText(path.GetFolder().GetText()), card + _T("VIDEO/"));
    EXPECT_EQ(OrvText(path.GetDriveAndFolder().GetText()), card + _T("VIDEO/"));
    EXPECT_EQ(U8(path.GetName()), "0001AB");
    path.UpFolder(nullptr, true, 1);
    path.AddFolder(_T("AUDIO"));
    EXPECT_EQ(OrvText(path.SetParts(nullptr, nullptr, _T("0001AB00")).GetText()),
              card + _T("AUDIO/0001AB00.MXF"));

    // The folder here is the root backslash, 400 f's and the 16 characters of \CONTENTS\VIDEO\,
    // 417 in all, well past MAX_PATH.
    VelFilePath windows((_T("E:\\") + OrvText(400, 'f') + _T("\\CONTENTS\\VIDEO\\0001AB.MXF")).c_str());
    EXPECT_EQ(windows.GetFolder().GetLength(), 1 + 400 + 16); // the drive's root to VIDEO
    windows.UpFolder(nullptr, true, 1);
    windows.AddFolder(_T("CLIP"));
    // XML without a dot becomes .XML, and the 400-character folder comes back uncut.
    EXPECT_EQ(OrvText(windows.SetParts(nullptr, nullptr, nullptr, _T("XML")).GetText()),
              _T("E:\\") + OrvText(400, 'f') + _T("\\CONTENTS\\CLIP\\0001AB.XML"));
}

TEST(VelFilePath, ConstructorWithNameAndExtension) {
    VelFilePath path(_T("/card/CONTENTS/VIDEO/"), _T("0001AB"), _T(".MXF"));
    EXPECT_EQ(U8(path.GetFullPath()), "/card/CONTENTS/VIDEO/0001AB.MXF");
}

struct UpCase {
    const TCHAR* folder;
    int levels;
    const char* folderAfter;
    const char* removed; // nullptr: the out text is not touched
};

class VelFilePathUp : public ::testing::TestWithParam<UpCase> {};

TEST_P(VelFilePathUp, WalksBack) {
    const UpCase& c = GetParam();
    VelFilePath path;
    path.SetParts(nullptr, c.folder, _T("n"), _T(".e"));
    // Preset so that a case where UpFolder writes nothing can be told apart from one where it
    // writes an empty text.
    ORVString removed(_T("untouched"));
    path.UpFolder(&removed, true, c.levels);
    EXPECT_EQ(U8(path.GetFolder()), c.folderAfter);
    EXPECT_EQ(U8(removed), c.removed ? c.removed : "untouched");
}

// Names are taken by the parameter's position, so they must stay in the order of the Values list
// below, one per case.
std::string VelFilePathUpName(const ::testing::TestParamInfo<UpCase>& info) {
    static const char* const names[] = {"OneLevel",       "TwoLevels",      "OneLevelWithoutEndSeparator",
                                        "ForwardSlashes", "RootOneLevel",   "RootThreeLevels",
                                        "Empty",          "RelativePastTop"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Cases, VelFilePathUp,
                         ::testing::Values(UpCase{_T("\\CONTENTS\\VIDEO\\"), 1, "\\CONTENTS\\", "VIDEO\\"},
                                           UpCase{_T("\\CONTENTS\\VIDEO\\"), 2, "\\", "CONTENTS\\VIDEO\\"},
                                           UpCase{_T("\\CONTENTS\\VIDEO"), 1, "\\CONTENTS\\", "VIDEO"},
                                           UpCase{_T("/a/b/c/"), 1, "/a/b/", "c/"},
                                           UpCase{_T("\\"), 1, "\\", ""}, UpCase{_T("\\"), 3, "\\", ""},
                                           UpCase{_T(""), 1, "", nullptr},
                                           UpCase{_T("CONTENTS\\VIDEO\\"), 2, "", nullptr}),
                         VelFilePathUpName);

TEST(VelFilePath, UpFolderWithoutApplyOnlyReports) {
    VelFilePath path(_T("X:\\CONTENTS\\VIDEO\\0001AB.MXF"));
    ORVString removed;
    // With apply false the removed part is written out while the folder keeps its levels.
    path.UpFolder(&removed, false, 1);
    EXPECT_EQ(U8(removed), "VIDEO\\");
    EXPECT_EQ(U8(path.GetFolder()), "\\CONTENTS\\VIDEO\\");
}

TEST(VelFilePath, UpFolderOnAVeryLongFolder) {
    OrvText folder = _T("/");
    // Forty segments of eight characters each; the last uses letter 39 % 26 = 13, n, so one level
    // up removes foldern/ and cuts 8 characters from the 321.
    for (int i = 0; i < 40; ++i)
        folder += _T("folder") + OrvText(1, TCHAR('a' + i % 26)) + _T("/");
    VelFilePath path;
    path.SetParts(nullptr, folder.c_str(), _T("n"));
    ORVString removed;
    path.UpFolder(&removed, true, 1);
    EXPECT_EQ(U8(removed), "foldern/");
    EXPECT_EQ(OrvText(path.GetFolder().GetText()), folder.substr(0, folder.size() - 8));
}

// A folder is closed with the separator kind it already uses, and one that already ends in a
// separator gets none; a text with no separator, such as a, stays as it is.
TEST(VelFilePath, AppendBackslash) {
    const struct {
        const TCHAR* path;
        const char* expected;
    } cases[] = {{_T("\\"), "\\"},
                 {_T("a"), "a"},
                 {_T("\\CONTENTS"), "\\CONTENTS\\"},
                 {_T("/card/CONTENTS"), "/card/CONTENTS/"},
                 {_T("ab/"), "ab/"}};
    for (const auto& c : cases) {
        ORVString path(c.path);
        VelFilePath::AppendBackslash(path);
        EXPECT_EQ(U8(path), c.expected) << c.expected;
    }
}

// Each part of the asked path is matched against the disk regardless of case and the spelling
// found there comes back; when a part does not exist, as VIDEO below, the asked path comes back
// unchanged.
TEST(VelFilePath, FindNoCaseMatchesAnUpperCaseCardTree) {
    namespace fs = std::filesystem;
    testtools::TempFolder folder;
    const std::string root = folder.Path().string();
    fs::create_directories(root + "/CONTENTS/AUDIO");
    std::ofstream(root + "/CONTENTS/AUDIO/0001AB00.MXF") << "x";
    std::string asked = root + "/contents/Audio/0001ab00.mxf";
    EXPECT_EQ(U8(VelFilePath::FindNoCase(OrvFromUtf8(asked).c_str())), root + "/CONTENTS/AUDIO/0001AB00.MXF");
    std::string missing = root + "/contents/VIDEO/0001ab00.mxf";
    EXPECT_EQ(U8(VelFilePath::FindNoCase(OrvFromUtf8(missing).c_str())), missing);
}

} // namespace

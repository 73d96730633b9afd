// The proxy request protocol the plug-in, the request tool and the tray program share: the pieces a
// path travels in, where a clip's proxy goes, which paths are taken, and the placeholder's test.
#include <gtest/gtest.h>

#include "ProxyProtocol.h"

namespace {

TEST(ProxyProtocol, APathTravelsInEightBytePiecesWithItsZero) {
    struct Case {
        const char* path;
        std::vector<std::pair<uint32_t, uint32_t>> pieces;
    };
    // clang-format off
    const Case cases[] = {
        {"D:\\C\\0001AB.MXF", {{0x435C3A44, 0x3030305C}, {0x2E424131, 0x0046584D}}}, // 15 characters
        {"/a/b/c/d", {{0x622F612F, 0x642F632F}, {0, 0}}},                            // 8: the zero alone
        {"/x", {{0x0000782F, 0}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto pieces = p2::ProxyRequestPieces(c.path);
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].wParam, c.pieces[i].first) << i;
            EXPECT_EQ(pieces[i].lParam, c.pieces[i].second) << i;
            uint8_t bytes[p2::ProxyPieceBytes];
            p2::PutProxyRequestPiece(pieces[i], bytes);
            const std::string text = std::string(c.path) + std::string(8, '\0');
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 8), text.substr(i * 8, 8));
        }
    }
}

TEST(ProxyProtocol, TheProxyGoesBesideTheClipsFolderOrIntoTheFolderGiven) {
    struct Case {
        const char* clip;
        const char* folder;
        const char* proxy;
    };
    // clang-format off
    const Case cases[] = {
        {"/c/CONTENTS/VIDEO/0001AB.MXF", "", "/c/CONTENTS/PROXY/0001AB.MXF"},
        {"/c/CONTENTS/VIDEO/0001AB.MXF", "/out", "/out/0001AB.MXF"},
        {"/c/CONTENTS/VIDEO/0001AB.MXF", "/out/", "/out/0001AB.MXF"},
        {"/c/CONTENTS/VIDEO/0001AB.MXF", "D:\\out\\", "D:\\out\\0001AB.MXF"},
        {"D:\\C\\CONTENTS\\VIDEO\\0001AB.MXF", "", "D:\\C\\CONTENTS/PROXY/0001AB.MXF"},
        {"/VIDEO/0001AB.MXF", "", "/PROXY/0001AB.MXF"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(p2::ProxyPathFor(c.clip, c.folder), c.proxy) << c.clip << " in '" << c.folder << "'";
}

TEST(ProxyProtocol, OnlyPlainAbsolutePathsAreTaken) {
    struct Case {
        const char* path;
        bool taken;
    };
    // clang-format off
    const Case cases[] = {
        {"/c/CONTENTS/VIDEO/0001AB.MXF", true},
        {"D:\\C\\CONTENTS\\VIDEO\\0001AB.MXF", true},
        {"/c/CONTENTS/VIDEO/0001AB.MXF.", true},  // a name that ends in a dot is a name
        {"/c/..x/0001AB.MXF", true},
        {"c/CONTENTS/VIDEO/0001AB.MXF", false},
        {"0001AB.MXF", false},
        {"", false},
        {"/c/CONTENTS/VIDEO/../VIDEO/0001AB.MXF", false},
        {"/c/CONTENTS/./VIDEO/0001AB.MXF", false},
        {"D:\\C\\..\\0001AB.MXF", false},
        {"/c/CONTENTS/VIDEO/..", false},
        {"/c/CONTENTS/VIDEO/", false},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(p2::ProxyPathProblem(c.path).empty(), c.taken)
            << c.path << ": " << p2::ProxyPathProblem(c.path);
}

// One test for every reader: 06 0E and a third byte of 00, whatever the fourth (the plug-in's
// placeholder and a proxy being written alike); complete once the third byte is set.
TEST(ProxyProtocol, ThePlaceholderTest) {
    struct Case {
        uint8_t head[3];
        bool unfinished, complete;
    };
    // clang-format off
    const Case cases[] = {
        {{0x06, 0x0E, 0x00}, true, false},
        {{0x06, 0x0E, 0x2B}, false, true},
        {{0x06, 0x0F, 0x00}, false, false},
        {{0x00, 0x00, 0x00}, false, false},
        {{'h', 'e', 'l'}, false, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(p2::IsUnfinishedProxy(c.head), c.unfinished) << int(c.head[0]) << " " << int(c.head[2]);
        EXPECT_EQ(p2::IsProxyComplete(c.head), c.complete);
    }
    EXPECT_EQ(p2::PlaceholderBytes, 18u);
    EXPECT_TRUE(p2::IsUnfinishedProxy(p2::PlaceholderKey));
}

} // namespace

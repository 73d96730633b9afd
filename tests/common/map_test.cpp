/*
 * Checks ORVMap, an insertion-ordered list of text pairs that keeps duplicate keys, along with the
 * Associative_List template whose Exception it throws. Walks (GetFirst, GetNext), lookups
 * (Contains, Get, Set), GetAt and Add all move one shared cursor. So a lookup in the middle of a
 * walk changes where the walk goes next, and copies carry the cursor with them. A missing key
 * throws NoSuchKey (3), reading an empty list throws EmptyList (1), and GetAt or a walk that runs
 * off the end answers false without writing to its outputs.
 */
#include "OrvMap.h"
#include "text_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using ListException = Associative_List<ORVString, ORVString>::Exception;

// A map of the keys k0..k(n-1) with the values v0..v(n-1).
class FiveKeys : public ::testing::Test {
protected:
    void SetUp() override {
        // Each Add leaves the cursor on the new pair, so after SetUp it stands on k4.
        for (int i = 0; i < 5; ++i)
            map.Add(Key(i).GetText(), Value(i).GetText());
    }
    static ORVString Key(int i) {
        ORVString s;
        s.Format(_T("k%d"), i);
        return s;
    }
    static ORVString Value(int i) {
        ORVString s;
        s.Format(_T("v%d"), i);
        return s;
    }
    // The key the next GetNext lands on, or "<end>".
    std::string Next() {
        ORVString *key = nullptr, *value = nullptr;
        // When GetNext answers false the pointers are left unwritten, which is why "<end>" is
        // returned instead of reading key.
        return map.GetNext(&key, &value) ? U8(key) : "<end>";
    }
    ORVMap map;
};

Pairs Walk(ORVMap& map) {
    Pairs pairs;
    ORVString *key = nullptr, *value = nullptr;
    // The result lists the pairs in stored order, duplicates included.
    for (bool more = map.GetFirst(&key, &value); more; more = map.GetNext(&key, &value))
        pairs.emplace_back(U8(key), U8(value));
    return pairs;
}

TEST(ORVMapTest, KeepsInsertionOrder) {
    ORVMap map;
    map.Add(_T("zeta"), _T("1"));
    map.Add(_T("alpha"), _T("2"));
    map.Add(_T("Mid"), _T("3"));
    // Empty key and value texts are stored; only null ones are skipped.
    map.Add(_T(""), _T(""));
    EXPECT_EQ(map.GetCount(), 4u);
    EXPECT_EQ(Walk(map), (Pairs{{"zeta", "1"}, {"alpha", "2"}, {"Mid", "3"}, {"", ""}}));
}

TEST(ORVMapTest, AddIgnoresMissingTexts) {
    ORVMap map;
    // A null key or value makes Add do nothing, and Contains(nullptr) answers false instead of
    // throwing.
    map.Add(nullptr, _T("v"));
    map.Add(_T("k"), nullptr);
    map.Add(nullptr, nullptr);
    EXPECT_EQ(map.GetCount(), 0u);
    EXPECT_FALSE(map.Contains(nullptr));
}

TEST(ORVMapTest, DuplicateKeysAreKeptAndLookupsFindTheFirst) {
    ORVMap map;
    map.Add(_T("a"), _T("1"));
    map.Add(_T("a"), _T("2"));
    EXPECT_EQ(map.GetCount(), 2u);
    EXPECT_EQ(U8(map.Get(_T("a")).GetText()), "1");
    ORVString key, value;
    ASSERT_TRUE(map.GetAt(1, key, value));
    EXPECT_EQ(U8(key.GetText()), "a");
    EXPECT_EQ(U8(value.GetText()), "2");
    // Set, like Get, acts on the first matching pair only, so the second "a" keeps "2".
    map.Set(_T("a"), _T("3"));
    EXPECT_EQ(Walk(map), (Pairs{{"a", "3"}, {"a", "2"}}));
}

TEST(ORVMapTest, KeysCompareExactly) {
    ORVMap map;
    map.Add(_T("UseProxy"), _T("1"));
    struct Case {
        const TCHAR* key;
        bool found;
    };
    const Case cases[] = {{_T("UseProxy"), true},   {_T("useproxy"), false}, {_T("USEPROXY"), false},
                          {_T("UseProxy "), false}, {_T("UseProx"), false},  {_T(""), false}};
    for (const Case& c : cases)
        EXPECT_EQ(map.Contains(c.key), c.found) << U8(c.key);
}

TEST(ORVMapTest, GetAnswersTheStoredStringForUseInPlace) {
    ORVMap map;
    map.Add(_T("name"), _T("old"));
    // Get returns the stored string itself, so assigning to it changes the map.
    map.Get(_T("name")) = _T("new");
    EXPECT_EQ(U8(map.Get(_T("name")).GetText()), "new");
    map.Set(_T("name"), _T("newer"));
    EXPECT_EQ(U8(map.Get(_T("name")).GetText()), "newer");
    // A null value empties the stored value but keeps the pair.
    map.Set(_T("name"), nullptr);
    EXPECT_TRUE(map.Get(_T("name")).IsEmpty());
}

TEST(ORVMapTest, MissingKeysThrowValueThree) {
    ORVMap map;
    map.Add(_T("a"), _T("1"));
    // A null key is treated as missing. Set throws instead of adding, so the map still holds only
    // "a".
    for (const TCHAR* key : {_T("b"), _T("A"), static_cast<const TCHAR*>(nullptr)}) {
        try {
            map.Get(key);
            ADD_FAILURE() << "Get did not throw";
        } catch (ListException e) {
            EXPECT_EQ(e, 3);
        }
        try {
            map.Set(key, _T("x"));
            ADD_FAILURE() << "Set did not throw";
        } catch (ListException e) {
            EXPECT_EQ(e, 3);
        }
    }
    EXPECT_EQ(Walk(map), (Pairs{{"a", "1"}}));
    ORVMap empty;
    // Only the type is checked here, not which value an empty map throws.
    EXPECT_THROW(empty.Get(_T("a")), ListException);
}

TEST(ORVMapTest, GetFirstOnAnEmptyMapLeavesThePointersAlone) {
    ORVMap map;
    ORVString marker;
    ORVString *key = &marker, *value = &marker;
    EXPECT_FALSE(map.GetFirst(&key, &value));
    EXPECT_EQ(key, &marker);
    EXPECT_EQ(value, &marker);
    EXPECT_FALSE(map.GetNext(&key, &value));
    EXPECT_EQ(key, &marker);
}

TEST_F(FiveKeys, GetNextStaysOnTheLastPair) {
    ORVString *key = nullptr, *value = nullptr;
    ASSERT_TRUE(map.GetFirst(&key, &value));
    for (int i = 1; i < 5; ++i)
        ASSERT_TRUE(map.GetNext(&key, &value));
    EXPECT_EQ(U8(key), "k4");
    ORVString* last = key;
    key = value = nullptr;
    // GetNext keeps answering false at the end and leaves key null, which shows it wrote nothing.
    EXPECT_FALSE(map.GetNext(&key, &value));
    EXPECT_FALSE(map.GetNext(&key, &value));
    EXPECT_EQ(key, nullptr);
    // The cursor stayed on the last pair: one step back lands on the one before it.
    ORVString k, v;
    ASSERT_TRUE(map.GetAt(3, k, v));
    EXPECT_EQ(U8(k.GetText()), "k3");
    // GetAt(3) put the cursor on index 3, so the next step lands on k4.
    EXPECT_EQ(Next(), "k4");
    ASSERT_TRUE(map.GetFirst(&key, &value));
    EXPECT_EQ(U8(key), "k0");
    EXPECT_EQ(U8(value), "v0");
    // GetFirst hands back k0's own string, not the k4 string the walk ended on.
    EXPECT_NE(key, last);
}

// A lookup during a walk moves the walk's cursor: the walk goes on after the found pair, or after
// the first pair when the key is missing.
TEST_F(FiveKeys, LookupsMoveTheCursorOfAWalk) {
    struct Case {
        int walkedTo; // index of the pair the walk stands on before the lookup
        const char* operation;
        const TCHAR* key;
        const char* next; // where the following GetNext lands
    };
    // {3, Contains k1} moves the cursor to k1, so the walk resumes at k2. A miss such as "zz" or
    // the case-different "K2" leaves the cursor on the first pair, so the walk resumes at k1. {0,
    // Set k4} leaves it on the last pair, so the walk ends.
    const Case cases[] = {
        {1, "Contains", _T("k3"), "k4"}, {3, "Contains", _T("k1"), "k2"}, {2, "Contains", _T("zz"), "k1"},
        {1, "Get", _T("k2"), "k3"},      {4, "Get", _T("k0"), "k1"},      {3, "Get", _T("zz"), "k1"},
        {0, "Set", _T("k4"), "<end>"},   {4, "Set", _T("nope"), "k1"},    {2, "Contains", _T("K2"), "k1"},
    };
    for (const Case& c : cases) {
        ORVString *key = nullptr, *value = nullptr;
        ASSERT_TRUE(map.GetFirst(&key, &value));
        for (int i = 0; i < c.walkedTo; ++i)
            ASSERT_TRUE(map.GetNext(&key, &value));
        std::string op = c.operation;
        // Missing keys make Get and Set throw 3. Catching it here lets the cursor check run for
        // those cases too.
        try {
            if (op == "Contains")
                map.Contains(c.key);
            else if (op == "Get")
                map.Get(c.key);
            else
                map.Set(c.key, _T("set"));
        } catch (ListException e) {
            EXPECT_EQ(e, 3);
        }
        EXPECT_EQ(Next(), c.next) << c.walkedTo << " " << op << " " << U8(c.key);
    }
}

TEST_F(FiveKeys, GetAtCopiesThePairAndStepsTheCursorBothWays) {
    // The order jumps both forward and back and repeats index 1, showing that GetAt seeks any
    // index from wherever the cursor is.
    const DWORD order[] = {2, 4, 0, 3, 1, 1};
    for (DWORD index : order) {
        ORVString key, value;
        ASSERT_TRUE(map.GetAt(index, key, value));
        EXPECT_EQ(U8(key.GetText()), U8(Key(static_cast<int>(index)).GetText()));
        EXPECT_EQ(U8(value.GetText()), U8(Value(static_cast<int>(index)).GetText()));
        // Copies, not the map's own strings.
        key = _T("changed");
        EXPECT_TRUE(map.Contains(Key(static_cast<int>(index)).GetText()));
        // Contains on the line above moved the cursor, so GetAt is called again to put it back on
        // index before Next is checked.
        ASSERT_TRUE(map.GetAt(index, key, value));
        EXPECT_EQ(Next(), index == 4 ? "<end>" : U8(Key(static_cast<int>(index) + 1).GetText()));
    }
}

TEST_F(FiveKeys, GetAtOutOfRangeAnswersFalseAndMovesNothing) {
    ORVString key(_T("keep")), value(_T("keep"));
    // This GetAt also leaves the cursor on index 2, which the final Next relies on.
    ASSERT_TRUE(map.GetAt(2, key, value));
    key = _T("keep");
    value = _T("keep");
    for (DWORD index : {5u, 6u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(map.GetAt(index, key, value));
        EXPECT_EQ(U8(key.GetText()), "keep");
        EXPECT_EQ(U8(value.GetText()), "keep");
    }
    EXPECT_EQ(Next(), "k3");
}

TEST_F(FiveKeys, AppendingDuringAWalkGoesToTheEnd) {
    ORVString *key = nullptr, *value = nullptr;
    ASSERT_TRUE(map.GetFirst(&key, &value));
    map.Add(_T("k5"), _T("v5"));
    // The cursor is on the new pair now.
    EXPECT_EQ(Next(), "<end>");
    ORVString k, v;
    ASSERT_TRUE(map.GetAt(5, k, v));
    EXPECT_EQ(U8(k.GetText()), "k5");
    EXPECT_EQ(map.GetCount(), 6u);
}

TEST_F(FiveKeys, ClearEmptiesTheMap) {
    map.Clear();
    EXPECT_EQ(map.GetCount(), 0u);
    ORVString *key = nullptr, *value = nullptr;
    EXPECT_FALSE(map.GetFirst(&key, &value));
    EXPECT_FALSE(map.Contains(_T("k0")));
    map.Add(_T("again"), _T("1"));
    EXPECT_EQ(Walk(map), (Pairs{{"again", "1"}}));
}

TEST_F(FiveKeys, CopiesAreIndependentAndKeepOrderAndCursor) {
    ORVString k, v;
    ASSERT_TRUE(map.GetAt(2, k, v));
    // The copy takes the original's cursor on index 2, so its first GetNext gives k3, and the
    // original's own cursor is not moved.
    ORVMap copy(map);
    EXPECT_EQ(Next(), "k3");
    ORVString *key = nullptr, *value = nullptr;
    ASSERT_TRUE(copy.GetNext(&key, &value));
    EXPECT_EQ(U8(key), "k3");
    copy.Set(_T("k0"), _T("other"));
    EXPECT_EQ(U8(map.Get(_T("k0")).GetText()), "v0");
    ORVMap assigned;
    assigned.Add(_T("x"), _T("y"));
    // Assignment replaces the "x" pair entirely instead of adding to it.
    assigned = copy;
    EXPECT_EQ(Walk(assigned), Walk(copy));
    ORVMap moved(std::move(assigned));
    EXPECT_EQ(moved.GetCount(), 5u);
    EXPECT_EQ(U8(moved.Get(_T("k0")).GetText()), "other");
}

TEST(AssociativeListTest, ReadingFromAnEmptyListThrowsValueOne) {
    Associative_List<ORVString, ORVString> list;
    // The second pass, after Append and RemoveAll, checks that RemoveAll brings the list back to
    // the same empty state, where reads throw 1 and every move answers false.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            list.GetValue();
            ADD_FAILURE() << "no exception";
        } catch (Associative_List<ORVString, ORVString>::Exception e) {
            EXPECT_EQ(e, 1);
        }
        EXPECT_THROW(list.GetKey(), ListException);
        EXPECT_FALSE(list.Find(ORVString(_T("a"))));
        EXPECT_FALSE(list.Rewind());
        EXPECT_FALSE(list.StepForward());
        EXPECT_FALSE(list.MoveTo(0));
        list.Append(ORVString(_T("a")), ORVString(_T("1")));
        list.RemoveAll();
    }
    EXPECT_EQ(ListException::EmptyList, 1);
    EXPECT_EQ(ListException::NoSuchKey, 3);
}

TEST(AssociativeListTest, CursorIndexFollowsTheCursor) {
    Associative_List<int, int> list;
    for (int i = 0; i < 6; ++i) {
        // Append leaves the cursor on the new element, so its index equals the count before the
        // append.
        list.Append(i * 10, i);
        EXPECT_EQ(list.GetCursorIndex(), static_cast<uint32_t>(i));
        EXPECT_EQ(list.GetKey(), i * 10);
    }
    EXPECT_TRUE(list.Find(30));
    EXPECT_EQ(list.GetCursorIndex(), 3u);
    EXPECT_EQ(list.GetValue(), 3);
    // A failed Find leaves the cursor on index 0, not where it was.
    EXPECT_FALSE(list.Find(35));
    EXPECT_EQ(list.GetCursorIndex(), 0u);
    EXPECT_EQ(list.GetKey(), 0);
    // Append walks from the cursor to the end, so the cursor ends on index 6.
    list.Append(60, 6); // walks from index 0 to the end
    EXPECT_EQ(list.GetCursorIndex(), 6u);
    EXPECT_TRUE(list.MoveTo(1));
    EXPECT_EQ(list.GetValue(), 1);
    EXPECT_EQ(list.GetCount(), 7u);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetCursorIndex(), 0u);
}

TEST(AssociativeListTest, FreesALongListWithoutRecursion) {
    Associative_List<int, int> list;
    // 300000 nodes are appended. Find(299999) walks all of them, and the destructor frees them all
    // when the test ends.
    for (int i = 0; i < 300000; ++i)
        list.Append(i, i);
    EXPECT_EQ(list.GetCount(), 300000u);
    EXPECT_TRUE(list.Find(299999));
}

} // namespace

#include "ORVArray.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A page as the dialog classes make them: ORVObj first, then the page number.
class Page : public ORVObj, public ORVNumberedPage {
public:
    explicit Page(int number) : m_number(number) {}
    int GetPageNumber() const override { return m_number; }

private:
    int m_number;
};

// The number side first: the stored pointer must still be the ORVObj part.
class ReversedPage : public ORVNumberedPage, public ORVObj {
public:
    explicit ReversedPage(int number) : m_number(number) {}
    int GetPageNumber() const override { return m_number; }

private:
    int m_number;
};

class Plain : public ORVObj {};

TEST(ORVArrayTest, FindsTheFirstPageWithTheNumber) {
    Page one(1), two(2), otherTwo(2);
    ReversedPage three(3);
    Plain plain;
    ORVArray pages;
    pages.Add(&plain);
    pages.Add(&one);
    pages.Add(&two);
    pages.Add(&otherTwo);
    pages.Add(&three);
    EXPECT_EQ(pages.GetCount(), 5u);
    struct Case {
        int id;
        ORVObj* expected;
    };
    const Case cases[] = {{1, &one}, {2, &two}, {3, &three}, {0, nullptr}, {4, nullptr}, {-1, nullptr}};
    for (const Case& c : cases)
        EXPECT_EQ(pages.FindById(c.id), c.expected) << c.id;
    EXPECT_EQ(pages.GetAt(1), static_cast<void*>(static_cast<ORVObj*>(&one)));
    EXPECT_EQ(pages.GetAt(5), nullptr);
}

TEST(ORVArrayTest, IgnoresNullAndOwnsNothing) {
    auto page = std::make_unique<Page>(7);
    ORVArray pages;
    pages.Add(static_cast<void*>(nullptr));
    pages.Add(static_cast<ORVObj*>(nullptr));
    EXPECT_EQ(pages.GetCount(), 0u);
    {
        ORVArray scoped;
        scoped.Add(page.get());
        pages.Add(page.get());
        scoped.RemoveAll();
        EXPECT_EQ(scoped.GetCount(), 0u);
    }
    // Neither RemoveAll nor the destructor deleted the page (a sanitizer build would object).
    EXPECT_EQ(page->GetPageNumber(), 7);
    EXPECT_EQ(pages.FindById(7), page.get());
    pages.RemoveAll();
    EXPECT_EQ(pages.FindById(7), nullptr);
}

TEST(ORVArrayTest, RootTestAnswersFalse) {
    Page page(1);
    const ORVObj& root = page;
    for (DWORD value : {0u, 1u, 0xFFFFFFFFu})
        EXPECT_FALSE(root.Test(value));
}

} // namespace

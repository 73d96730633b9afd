// ORVObj, the root of the dialog-side classes, and ORVArray, the unowned pointer list that holds
// dialog pages.
#pragma once

#include <winapi/types.h>

#include <deque>

class ORVObj {
public:
    virtual ~ORVObj();
    // No class of the suite answers true.
    virtual bool Test(DWORD value) const;
};

// What FindById needs of a page: its number. The dialog page class derives from ORVObj and from this,
// and the array reaches the number from the ORVObj pointer it holds by a cross-cast; the page keeps
// ORVObj's slot order as its own.
class ORVNumberedPage {
public:
    virtual int GetPageNumber() const = 0;

protected:
    ~ORVNumberedPage() = default;
};

class ORVArray {
public:
    ORVArray() = default;
    ORVArray(const ORVArray&) = default;
    ORVArray& operator=(const ORVArray&) = default;
    virtual ~ORVArray();

    // Elements are not owned: nothing here ever deletes one. A null pointer is ignored.
    void Add(void* element);
    // Pages arrive here (a derived-to-base conversion beats one to void*), so the stored pointer is
    // always the ORVObj part of the object, whatever the class's base order.
    void Add(ORVObj* element) { Add(static_cast<void*>(element)); }
    // Elements must be ORVObj objects (pages); the first whose page number equals id, else null.
    // Elements that are not numbered pages are passed over.
    ORVObj* FindById(int id) const;
    DWORD GetCount() const { return static_cast<DWORD>(m_elements.size()); }
    // The element at a 0-based position, or null past the end.
    void* GetAt(DWORD index) const { return index < m_elements.size() ? m_elements[index] : nullptr; }
    void RemoveAll() { m_elements.clear(); }

private:
    std::deque<void*> m_elements;
};

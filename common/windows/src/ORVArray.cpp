/*
 * Holds unowned element pointers in insertion order and finds a page by number, scanning from the
 * front and stopping at the first match.
 */
#include "ORVArray.h"

ORVObj::~ORVObj() = default;

bool ORVObj::Test(DWORD) const {
    return false;
}

ORVArray::~ORVArray() = default;

void ORVArray::Add(void* element) {
    if (element)
        m_elements.push_back(element);
}

ORVObj* ORVArray::FindById(int id) const {
    for (void* element : m_elements) {
        auto* object = static_cast<ORVObj*>(element);
        auto* page = dynamic_cast<const ORVNumberedPage*>(object);
        if (page && page->GetPageNumber() == id)
            return object;
    }
    return nullptr;
}

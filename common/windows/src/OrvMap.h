// Insertion-ordered map of string pairs. Duplicate keys are kept; lookups find the first. Every
// operation, reads included, moves the map's one cursor: one thread at a time.
#pragma once

#include "Associative_List.h"
#include "ORVString.h"

#include <winapi/types.h>

class ORVMap {
public:
    using List = Associative_List<ORVString, ORVString>;

    ORVMap() = default;
    ORVMap(const ORVMap&) = default;
    ORVMap(ORVMap&&) noexcept = default;
    ORVMap& operator=(const ORVMap&) = default;
    ORVMap& operator=(ORVMap&&) noexcept = default;
    virtual ~ORVMap();

    // Appends without looking for the key; a null key or value adds nothing.
    void Add(const TCHAR* key, const TCHAR* value);
    bool Contains(const TCHAR* key);
    // The first pair's value, to read or assign in place; throws List::NoSuchKey when missing.
    ORVString& Get(const TCHAR* key);
    void Set(const TCHAR* key, const TCHAR* value);
    // Walk: the pointers name the map's own strings. GetFirst leaves them untouched on an empty map.
    bool GetFirst(ORVString** key, ORVString** value);
    bool GetNext(ORVString** key, ORVString** value);
    DWORD GetCount() const { return m_list.GetCount(); }
    // Copies the pair at index and leaves the cursor on it; false when the index is not below the count.
    bool GetAt(DWORD index, ORVString& key, ORVString& value);
    void Clear() { m_list.RemoveAll(); }

private:
    bool Give(ORVString** key, ORVString** value);

    List m_list;
};

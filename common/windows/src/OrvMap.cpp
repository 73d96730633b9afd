/*
 * Implements ORVMap on one Associative_List whose cursor does the work: Find, Rewind, StepForward
 * and MoveTo place it, and GetKey and GetValue read the pair under it.
 */
#include "OrvMap.h"

ORVMap::~ORVMap() = default;

void ORVMap::Add(const TCHAR* key, const TCHAR* value) {
    if (!key || !value)
        return;
    m_list.Append(ORVString(key), ORVString(value));
}

bool ORVMap::Contains(const TCHAR* key) {
    return key && m_list.Find(ORVString(key));
}

ORVString& ORVMap::Get(const TCHAR* key) {
    // Find leaves the cursor on the first matching pair, and GetValue then answers that pair's
    // value.
    if (!key || !m_list.Find(ORVString(key)))
        throw List::NoSuchKey;
    return m_list.GetValue();
}

void ORVMap::Set(const TCHAR* key, const TCHAR* value) {
    // A missing key passes Get's List::NoSuchKey on to the caller.
    Get(key) = value;
}

bool ORVMap::Give(ORVString** key, ORVString** value) {
    if (key)
        *key = &m_list.GetKey();
    if (value)
        *value = &m_list.GetValue();
    return true;
}

bool ORVMap::GetFirst(ORVString** key, ORVString** value) {
    return m_list.Rewind() && Give(key, value);
}

bool ORVMap::GetNext(ORVString** key, ORVString** value) {
    return m_list.StepForward() && Give(key, value);
}

bool ORVMap::GetAt(DWORD index, ORVString& key, ORVString& value) {
    if (!m_list.MoveTo(index))
        return false;
    key = m_list.GetKey().GetText();
    value = m_list.GetValue().GetText();
    return true;
}

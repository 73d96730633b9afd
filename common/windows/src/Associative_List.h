// Insertion-ordered list of (key, value) pairs with one shared cursor. Lookups, steps and appends all
// move the cursor, so a walk and a lookup on the same list affect each other; ORVMap relies on that.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

template <class Key, class Value> class Associative_List {
public:
    // Thrown by value.
    enum Exception {
        EmptyList = 1, // a pair was expected but the list has none
        NoSuchKey = 3, // no pair has the requested key
    };

    Associative_List() = default;
    Associative_List(const Associative_List& other) { CopyFrom(other); }
    Associative_List& operator=(const Associative_List& other) {
        if (this != &other) {
            RemoveAll();
            CopyFrom(other);
        }
        return *this;
    }
    Associative_List(Associative_List&& other) noexcept { Take(other); }
    Associative_List& operator=(Associative_List&& other) noexcept {
        if (this != &other) {
            RemoveAll();
            Take(other);
        }
        return *this;
    }
    ~Associative_List() { RemoveAll(); }

    uint32_t GetCount() const { return m_count; }
    uint32_t GetCursorIndex() const { return m_cursorIndex; }

    // Leaves the cursor on the first pair with the key (true), or on the first pair after a miss.
    bool Find(const Key& key) {
        m_cursor = m_first.get();
        m_cursorIndex = 0;
        for (Node* node = m_first.get(); node; node = node->next.get()) {
            if (node->key == key) {
                m_cursor = node;
                return true;
            }
            ++m_cursorIndex;
        }
        m_cursor = m_first.get();
        m_cursorIndex = 0;
        return false;
    }

    // Adds the pair at the end, reaching the last node by walking on from the cursor.
    void Append(const Key& key, const Value& value) {
        auto node = std::make_unique<Node>(key, value);
        Node* added = node.get();
        if (m_count == 0) {
            m_first = std::move(node);
            m_cursorIndex = 0;
        } else {
            while (m_cursorIndex + 1 < m_count) {
                m_cursor = m_cursor->next.get();
                ++m_cursorIndex;
            }
            node->previous = m_cursor;
            m_cursor->next = std::move(node);
            ++m_cursorIndex;
        }
        m_cursor = added;
        ++m_count;
    }

    // Frees the nodes one by one from the front, so a long list cannot exhaust the stack.
    void RemoveAll() {
        while (m_first)
            m_first = std::move(m_first->next);
        m_count = 0;
        m_cursor = nullptr;
        m_cursorIndex = 0;
    }

    // The pair under the cursor; throws EmptyList when there is none.
    Key& GetKey() { return Current().key; }
    Value& GetValue() { return Current().value; }

    // Rewinds the cursor to the first pair; false when the list is empty.
    bool Rewind() {
        if (m_count == 0)
            return false;
        m_cursor = m_first.get();
        m_cursorIndex = 0;
        return true;
    }

    // Moves the cursor one pair on; false (and no move) when the list is empty or the cursor is last.
    bool StepForward() {
        if (m_count == 0 || !m_cursor->next)
            return false;
        m_cursor = m_cursor->next.get();
        ++m_cursorIndex;
        return true;
    }

    // Steps the cursor from where it stands to the pair at index; false (and no move) when out of range.
    bool MoveTo(uint32_t index) {
        if (index >= m_count)
            return false;
        while (m_cursorIndex < index) {
            m_cursor = m_cursor->next.get();
            ++m_cursorIndex;
        }
        while (m_cursorIndex > index) {
            m_cursor = m_cursor->previous;
            --m_cursorIndex;
        }
        return true;
    }

private:
    struct Node {
        Node(const Key& k, const Value& v) : key(k), value(v) {}
        Key key;
        Value value;
        Node* previous = nullptr;
        std::unique_ptr<Node> next;
    };

    Node& Current() {
        if (m_count == 0 || !m_cursor)
            throw EmptyList;
        return *m_cursor;
    }

    void CopyFrom(const Associative_List& other) {
        for (const Node* node = other.m_first.get(); node; node = node->next.get())
            Append(node->key, node->value);
        if (m_count)
            MoveTo(other.m_cursorIndex);
    }

    void Take(Associative_List& other) {
        m_first = std::move(other.m_first);
        m_count = other.m_count;
        m_cursor = other.m_cursor;
        m_cursorIndex = other.m_cursorIndex;
        other.m_count = 0;
        other.m_cursor = nullptr;
        other.m_cursorIndex = 0;
    }

    uint32_t m_count = 0;
    std::unique_ptr<Node> m_first;
    Node* m_cursor = nullptr;
    uint32_t m_cursorIndex = 0;
};

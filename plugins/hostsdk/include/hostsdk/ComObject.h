// The IUnknown every object of a plug-in answers with: QueryInterface over the interfaces the object
// lists, and one reference count changed atomically, whatever thread the host calls from.
//
//     class CThing final : public ComObject<CThing, ISfThing, ISfOther> { ... };
//
// ComObject adds no virtual function of its own (no virtual destructor either), so each interface
// table keeps exactly the host's slots: the object is destroyed by Release through its own type.
// The class keeps its destructor private and names its ComObject a friend.
//
// Which identities an interface answers is said once, beside the interface's declaration, by a
// specialisation of ComInterface (the interface's own and those of its bases short of IUnknown):
//
//     template <> struct ComInterface<ISfThing> { static constexpr GUID Ids[] = {IID_ISfThing}; };
#pragma once

#include <atomic>

#include "hostsdk/Com.h"

template <typename Derived, typename First, typename... Others>
class ComObject : public First, public Others... {
public:
    // IUnknown answers through the first interface; any identity not listed clears out.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown)
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        else
            (void)(FindInterface<First>(iid, out) || ... || FindInterface<Others>(iid, out));
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    // A release nobody took (the count already 0) gives nothing back: the count never wraps.
    ULONG Release() override {
        ULONG count = m_refCount.load(std::memory_order_relaxed);
        do {
            if (count == 0)
                return 0;
        } while (!m_refCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                                   std::memory_order_relaxed));
        if (count == 1)
            delete static_cast<Derived*>(this);
        return count - 1;
    }

protected:
    // The count the object starts with: 0 when the first QueryInterface takes the first reference,
    // 1 when the maker holds one.
    explicit ComObject(ULONG initialCount = 0) : m_refCount(initialCount) {}
    ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

private:
    template <typename Interface> bool FindInterface(REFIID iid, void** out) {
        for (const GUID& id : ComInterface<Interface>::Ids)
            if (iid == id) {
                *out = static_cast<Interface*>(this);
                return true;
            }
        return false;
    }

    std::atomic<ULONG> m_refCount;
};

// The slot an interface function takes in its table, read from the compiler's member pointer (a
// virtual member pointer holds 1 + the byte offset of its slot): the host-interface tests hold our
// declarations to the hosts' slot numbers with it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace testtools {

template <typename Member> int SlotOf(Member member) {
    struct {
        uintptr_t pointer;
        ptrdiff_t adjust;
    } raw;
    static_assert(sizeof(Member) == sizeof(raw));
    std::memcpy(&raw, &member, sizeof(raw));
    EXPECT_EQ(raw.pointer % sizeof(void*), 1u) << "not a virtual function";
    return int((raw.pointer - 1) / sizeof(void*));
}

} // namespace testtools

#define EXPECT_SLOT(member, slot) EXPECT_EQ(testtools::SlotOf(&member), slot) << #member

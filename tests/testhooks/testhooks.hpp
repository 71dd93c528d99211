// testhooks.hpp: method tables that the test-only module gathers from its source files.
#pragma once

#include "base/refs.hpp"

#include <cstring>

namespace testhooks {

// The stored bits of an enumeration field, which may lie outside its enumerators (mode 7, mf 99):
// reading such a field as its enumeration type is undefined behaviour.
template <typename Enum>
unsigned raw_enum(const Enum &field) {
    static_assert(sizeof(Enum) == sizeof(unsigned));
    unsigned value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

extern PyMethodDef reference_methods[];  // reference.cpp: liblzma called directly, for comparisons
extern PyMethodDef failalloc_methods[];  // failalloc.cpp: allocation-failure injection

}  // namespace testhooks

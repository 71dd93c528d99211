// int_converters.cpp: Python integers into 32-bit liblzma option fields.
#include "filters/filters.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

namespace pylzma {

namespace {

template <typename T>
int convert_u32(PyObject *obj, void *ptr, const char *overflow_message) {
    unsigned long long value = PyLong_AsUnsignedLongLong(obj);
    if (PyErr_Occurred()) {
        return 0;
    }
    if (value > std::numeric_limits<uint32_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, overflow_message);
        return 0;
    }
    // Enumerations get the raw 32-bit value: liblzma, not this module, judges its range.
    static_assert(sizeof(T) == sizeof(uint32_t));
    auto narrow = static_cast<uint32_t>(value);
    std::memcpy(ptr, &narrow, sizeof narrow);
    return 1;
}

}  // namespace

int uint32_converter(PyObject *obj, void *ptr) {
    return convert_u32<uint32_t>(obj, ptr, "Value too large for uint32_t type");
}

int lzma_mode_converter(PyObject *obj, void *ptr) {
    return convert_u32<lzma_mode>(obj, ptr, "Value too large for lzma_mode type");
}

int lzma_mf_converter(PyObject *obj, void *ptr) {
    return convert_u32<lzma_match_finder>(obj, ptr, "Value too large for lzma_match_finder type");
}

}  // namespace pylzma

// allocator.cpp: the allocator bridge that gives liblzma the interpreter's raw allocator.
#include "base/allocator.hpp"

#include <cstdint>

namespace pylzma {

// May run without the interpreter lock (inside lzma_code): raw allocator only, and no
// exception on failure; liblzma reports LZMA_MEM_ERROR instead.
extern "C" void *PyLzma_Malloc(void *, size_t items, size_t size) {
    if (size == 0) {
        return PyMem_RawMalloc(0);
    }
    if (items > static_cast<size_t>(PY_SSIZE_T_MAX) / size) {
        return nullptr;
    }
    return PyMem_RawMalloc(items * size);
}

extern "C" void PyLzma_Free(void *, void *ptr) {
    PyMem_RawFree(ptr);
}

const lzma_allocator bridge_allocator = {PyLzma_Malloc, PyLzma_Free, nullptr};

}  // namespace pylzma

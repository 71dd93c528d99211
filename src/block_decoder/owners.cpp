// owners.cpp: the allocator that the block decoder module gives liblzma.
#include "block_decoder/owners.hpp"

#include <cstdint>

namespace block_decoder {

namespace {

extern "C" void *raw_alloc(void *, size_t items, size_t size) {
    if (size != 0 && items > SIZE_MAX / size) {
        return nullptr;
    }
    return PyMem_RawMalloc(items * size);
}

extern "C" void raw_free(void *, void *ptr) {
    PyMem_RawFree(ptr);
}

}  // namespace

const lzma_allocator raw_allocator = {raw_alloc, raw_free, nullptr};

}  // namespace block_decoder

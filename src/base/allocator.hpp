// allocator.hpp: the allocator bridge that gives liblzma the interpreter's raw allocator.
#pragma once

#include "base/compat.hpp"

#include <lzma.h>

#include <cstddef>
#include <utility>

namespace pylzma {

// liblzma's allocation callbacks, routed to the raw allocator (usable without the interpreter
// lock, since liblzma allocates inside lzma_code).
extern "C" void *PyLzma_Malloc(void *opaque, size_t items, size_t size);
extern "C" void PyLzma_Free(void *opaque, void *ptr);

// The one allocator record that every liblzma call of the module is given.
extern const lzma_allocator bridge_allocator;

// A block that liblzma allocated through the bridge for the caller to free (decoded filter
// properties); freed through the bridge on scope exit.
class BridgeBlock {
  public:
    explicit BridgeBlock(void *owned) : ptr_(owned) {}
    BridgeBlock(const BridgeBlock &) = delete;
    BridgeBlock &operator=(const BridgeBlock &) = delete;
    ~BridgeBlock() {
        PyLzma_Free(nullptr, ptr_);
    }

  private:
    void *ptr_;
};

}  // namespace pylzma

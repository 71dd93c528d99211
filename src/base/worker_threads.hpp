// worker_threads.hpp: the threads= and block_size= arguments, and liblzma's multi-threaded options.
#pragma once

#include "base/compat.hpp"

#include <lzma.h>

#include <cstdint>

namespace pylzma {

// The most worker threads liblzma's multi-threaded coders take.
inline constexpr long long MAX_THREADS = 16384;

// threads=: 0 (one per processor) to MAX_THREADS. False with the host's TypeError for a
// non-integer, ValueError for anything out of range. `obj` null leaves `threads` as it is.
bool parse_threads(PyObject *obj, uint32_t &threads);
// block_size=: a non-negative integer of at most 64 bits, as parse_threads.
bool parse_block_size(PyObject *obj, uint64_t &block_size);

// The worker count for threads=: the processors liblzma reports for 0 (1 when it cannot tell).
uint32_t worker_count(uint32_t threads);

// The memory that a multi-threaded decoder may use before it runs fewer threads: a quarter of
// physical memory (1, that is one thread, when liblzma cannot tell how much there is).
uint64_t decoder_threading_memlimit();

}  // namespace pylzma

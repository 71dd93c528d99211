// worker_threads.hpp: the threads=, block_size= and memlimit_threading= arguments, and the planning
// of liblzma's worker threads.
#pragma once

#include "base/compat.hpp"

#include <lzma.h>

#include <cstdint>

namespace pylzma {

// The most worker threads liblzma's multi-threaded coders take.
inline constexpr long long MAX_THREADS = 16384;

// How long liblzma's threaded coders may wait for their workers before lzma_code returns (ms):
// the coding loops handle signals between such waits.
inline constexpr uint32_t WORKER_WAIT_MS = 50;

// The memory that threads may take: the caller's, or by default a quarter of physical memory, as
// xz's for -T0 (1, that is one thread, when liblzma cannot tell how much there is). A multi-
// threaded decoder runs fewer threads rather than exceed it; the encoder plans its workers by it.
struct ThreadingBudget {
    uint64_t bytes = 0;
    bool given = false;  // set by the caller, not the default
};
ThreadingBudget default_threading_budget();

// threads=: 0 (one per processor) to MAX_THREADS. False with the host's TypeError for a
// non-integer, ValueError for anything out of range. `obj` null leaves `threads` as it is.
bool parse_threads(PyObject *obj, uint32_t &threads);
// block_size=: a non-negative integer of at most 64 bits, as parse_threads.
bool parse_block_size(PyObject *obj, uint64_t &block_size);
// memlimit_threading=: None (the default budget) or bytes, as parse_block_size.
bool parse_threading_budget(PyObject *obj, ThreadingBudget &budget);

// The worker count for threads=: the processors liblzma reports for 0 (1 when it cannot tell).
uint32_t worker_count(uint32_t threads);

// The workers of the multi-threaded encoder set up with `options` (filters or preset, block size)
// for threads=: as many as the budget allows, at least one, when the count is automatic (0) or
// the caller set the budget; otherwise the count asked for.
uint32_t encoder_worker_count(const lzma_mt &options, uint32_t threads,
                              const ThreadingBudget &budget);

}  // namespace pylzma

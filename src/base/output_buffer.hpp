// output_buffer.hpp: the output of one coding call, which liblzma writes while the interpreter lock
// is released.
#pragma once

#include "base/refs.hpp"

#include <lzma.h>

#include <cstdint>

namespace pylzma {

// Initial size of every output bytes object (a decompressor may start smaller, at its limit).
inline constexpr Py_ssize_t INITIAL_BUFFER_SIZE = 8192;

// liblzma writes into the first bytes object (made with the interpreter lock held), and when that
// fills, into blocks from the raw allocator, which need no interpreter lock: a call whose output
// stays under SPILL_AT takes the lock back only once, when it ends. Past that the output moves
// into one bytes object that grows with the lock held, by at least 1 MiB at a time, so the lock
// is taken no more often than once per MiB and no second copy of a large output is ever held.
// finish() hands out one bytes object of exactly the bytes produced: the first object trimmed when
// nothing else was needed, otherwise one copy of the pieces.
class OutputBuffer {
  public:
    static constexpr size_t FIRST_BLOCK = 32 << 10;
    static constexpr size_t LARGEST_BLOCK = 1 << 20;
    static constexpr Py_ssize_t SPILL_AT = 4 << 20;
    static constexpr Py_ssize_t SMALLEST_STEP = 1 << 20;
    static constexpr Py_ssize_t LARGEST_STEP = 8 << 20;

    OutputBuffer() = default;
    OutputBuffer(const OutputBuffer &) = delete;
    OutputBuffer &operator=(const OutputBuffer &) = delete;
    ~OutputBuffer() {
        if (block_count_ != 0) {
            free_blocks();
        }
    }

    // With the interpreter lock held: makes the first object and points the stream's output at
    // it. False with the host's MemoryError set.
    bool start(lzma_stream &s, Py_ssize_t size) {
        bytes_.reset(PyBytes_FromStringAndSize(nullptr, size));
        if (!bytes_) {
            return false;
        }
        segment_ = bytes_begin();
        s.next_out = segment_;
        s.avail_out = static_cast<size_t>(size);
        return true;
    }

    // Bytes produced so far in this call.
    Py_ssize_t produced(const lzma_stream &s) const {
        return done_ + (segment_ != nullptr ? s.next_out - segment_ : 0);
    }

    enum class Room : uint8_t { ready, needs_lock, no_memory };
    // Without the interpreter lock, once the stream's output room is used up: points the stream
    // at a new block, never beyond a positive max_length. needs_lock when the output has grown
    // past SPILL_AT (then call extend_locked), no_memory when the block cannot be allocated.
    Room extend(lzma_stream &s, Py_ssize_t max_length);

    // With the interpreter lock held: gives the stream more room in the one growing bytes object.
    // False with the host's MemoryError set.
    bool extend_locked(lzma_stream &s, Py_ssize_t max_length);

    // With the interpreter lock held: the output as one bytes object, or null with the host's
    // MemoryError set.
    PyObject *finish(const lzma_stream &s) {
        if (block_count_ != 0) {
            return assemble(s);
        }
        Py_ssize_t total = produced(s);
        if (total != PyBytes_GET_SIZE(bytes_.get()) && _PyBytes_Resize(bytes_.slot(), total) < 0) {
            lost(total);
            return nullptr;
        }
        return bytes_.release();
    }

  private:
    static constexpr int MAX_BLOCKS = 16;

    struct Block {
        uint8_t *data;
        size_t size;
    };

    uint8_t *bytes_begin() const {
        return reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(bytes_.get()));
    }
    // finish() when blocks hold part of the output: one new object with all of it.
    PyObject *assemble(const lzma_stream &s);
    // Copies the first object and the blocks (all full but the last, which holds `last_used`
    // bytes) to `to`, and frees the blocks.
    void gather(uint8_t *to, size_t last_used);
    void free_blocks();
    // Marks the output lost after a failed resize, keeping its count.
    void lost(Py_ssize_t total) {
        done_ = total;
        segment_ = nullptr;
    }

    Ref bytes_;                   // the first object; the growing one after spilling
    uint8_t *segment_ = nullptr;  // start of the storage the stream writes into now
    Py_ssize_t done_ = 0;         // bytes produced in front of segment_
    Block blocks_[MAX_BLOCKS];
    int block_count_ = 0;
    bool spilled_ = false;
};

}  // namespace pylzma

// decompressor.hpp: the record behind each LZMADecompressor object and the decompressor's entry
// points.
#pragma once

#include "base/formats.hpp"
#include "base/stream_core.hpp"

#include <cstdint>
#include <cstring>

namespace pylzma {

// Unconsumed input kept between decompress() calls, from the host's general allocator.
class CarryBuffer {
  public:
    CarryBuffer() = default;
    CarryBuffer(const CarryBuffer &) = delete;
    CarryBuffer &operator=(const CarryBuffer &) = delete;
    ~CarryBuffer() {
        PyMem_Free(data_);
    }

    uint8_t *data() const {
        return data_;
    }
    size_t capacity() const {
        return capacity_;
    }
    void clear() {
        PyMem_Free(data_);
        data_ = nullptr;
        capacity_ = 0;
    }
    // Enlarges the block to exactly `size` bytes, keeping its contents; false (nothing raised,
    // the block as it was) when memory is short.
    bool enlarge(size_t size) {
        auto *grown = static_cast<uint8_t *>(PyMem_Realloc(data_, size));
        if (grown == nullptr) {
            return false;
        }
        data_ = grown;
        capacity_ = size;
        return true;
    }
    // Keeps the stream's unconsumed input, which lies elsewhere (the caller's buffer), for the next
    // call: copies it in, replacing a block too small for it, and points the stream at the copy.
    // False (nothing raised, the stream as it was) when memory is short.
    bool keep(lzma_stream &s) {
        if ((data_ == nullptr || capacity_ < s.avail_in) && !replace(s.avail_in)) {
            return false;
        }
        std::memcpy(data_, s.next_in, s.avail_in);
        s.next_in = data_;
        return true;
    }

  private:
    // Replaces the block with one of exactly `size` bytes; false (no block) when memory is short.
    bool replace(size_t size) {
        clear();
        data_ = static_cast<uint8_t *>(PyMem_Malloc(size));
        if (data_ == nullptr) {
            return false;
        }
        capacity_ = size;
        return true;
    }

    uint8_t *data_ = nullptr;
    size_t capacity_ = 0;
};

// FORMAT_AUTO with worker threads sets up no decoder at first: the first bytes decide between
// liblzma's multi-threaded .xz decoder and the automatic one, however the input is cut.
struct DeferredDecoder {
    bool pending = false;
    DecoderPlan plan;  // its threads and memory limit
    // Whether the last undecided call made no progress, as liblzma notes for a call with no room
    // for output: a second such call in a row is "Insufficient buffer space", as with one thread.
    bool stalled = false;
};

// liblzma's multi-threaded .xz decoder decodes ahead of what it hands out and waits for its
// workers only in a call that brings no new input. decompress() calls it again until it has no
// more to give, and answers as the single-threaded decoder answers for the same input.
struct WorkerDecoder {
    bool running = false;  // the stream holds liblzma's multi-threaded decoder
    // Whether the last call made no progress: liblzma refuses the second such call in a row that
    // has no room for output, which the drained decoder's own record no longer tells.
    bool idle = false;
};

// The C++ members are made and unmade by the type's RecordMembers list (decompressor_type.cpp);
// check, eof, needs_input and unused_data are the object's read-only attributes.
// Lifecycle: finished once the end of the stream is reached; faulted while `fault` waits to be
// raised.
struct Decompressor {
    PyObject_HEAD
    StreamCore core;  // the stream's next_in is null whenever no unconsumed input is held
    int check;
    bool eof;
    bool needs_input;
    Ref unused_data;
    CarryBuffer carry;
    DeferredDecoder deferred;
    WorkerDecoder workers;
    lzma_ret fault;  // liblzma's refusal, kept by decompress_to_fault() for the next call
};

static_assert(sizeof(bool) == sizeof(char), "T_BOOL members read one char");
static_assert(sizeof(Ref) == sizeof(PyObject *), "T_OBJECT_EX reads the reference in place");

extern PyTypeObject Decompressor_type;
extern const StreamTexts decompressor_texts;

// decoder_setup.cpp, the one place that decides which decoder runs. With the object locked:
// sets up the decoder of `format` (a row of the format table), or for FORMAT_AUTO with threads
// leaves the choice to the first bytes (settle_deferred_decoder); liblzma's status.
lzma_ret start_decoder(Decompressor *d, int format, const DecoderPlan &plan);

enum class Deferred : uint8_t { decided, held, failed };
// In decompress(), while a FORMAT_AUTO decoder with threads waits for its first bytes: sets up
// the decoder that the staged input asks for (decided), or keeps all of the input for the next
// call, which may tell (held, the call's result in `held`). failed: recorded in `failure`, with
// liblzma's answer in `status`. `in_carry`: the staged input lies in the carry buffer.
Deferred settle_deferred_decoder(Decompressor *d, bool in_carry, Py_ssize_t max_length,
                                 bool took_input, Ref &held, lzma_ret &status,
                                 CallFailure &failure);

PyObject *_lzma_LZMADecompressor_decompress(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                            PyObject *kwnames);
// The wide build's decompress_to_fault(data, max_length=-1, /).
PyObject *decompress_to_fault(PyObject *self, PyObject *const *args, Py_ssize_t nargs);

// Adds the LZMADecompressor type to the module.
int decompressor_module_init(PyObject *module);

}  // namespace pylzma

// output_buffer.hpp: the bytes object that one coding call has liblzma write into, and its growth.
#pragma once

#include "base/refs.hpp"

#include <lzma.h>

#include <cstdint>

namespace pylzma {

// Initial size of every output bytes object (a decompressor may start smaller, at its limit).
inline constexpr Py_ssize_t INITIAL_BUFFER_SIZE = 8192;

// Enlarges `*output` by an eighth of its size plus 6 bytes, never beyond a positive max_length.
// False with the host's exception set; the reference may then have been cleared.
bool grow_buffer(PyObject **output, Py_ssize_t max_length);

// liblzma writes straight into the storage of the bytes object that is returned: the object
// starts at a given size, grows with grow_buffer whenever it fills, and is trimmed once to the
// bytes produced. Every failure leaves the host's MemoryError set.
class OutputBuffer {
  public:
    // Makes the object and points the stream's output at it.
    bool start(lzma_stream &s, Py_ssize_t size) {
        bytes_.reset(PyBytes_FromStringAndSize(nullptr, size));
        if (!bytes_) {
            return false;
        }
        s.next_out = begin();
        s.avail_out = static_cast<size_t>(size);
        return true;
    }

    // Bytes produced so far in this call; reads only the stream and the object's address.
    Py_ssize_t produced(const lzma_stream &s) const {
        return s.next_out - begin();
    }

    // Enlarges the object (see grow_buffer) and points the stream at the room behind what was
    // produced.
    bool grow(lzma_stream &s, Py_ssize_t max_length) {
        Py_ssize_t done = produced(s);
        if (!grow_buffer(bytes_.slot(), max_length)) {
            return false;
        }
        s.next_out = begin() + done;
        s.avail_out = static_cast<size_t>(PyBytes_GET_SIZE(bytes_.get()) - done);
        return true;
    }

    // Trims the object to the bytes produced and hands it on; null when the trim fails.
    PyObject *finish(const lzma_stream &s) {
        Py_ssize_t done = produced(s);
        if (done != PyBytes_GET_SIZE(bytes_.get()) && _PyBytes_Resize(bytes_.slot(), done) < 0) {
            return nullptr;
        }
        return bytes_.release();
    }

  private:
    uint8_t *begin() const {
        return reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(bytes_.get()));
    }

    Ref bytes_;
};

}  // namespace pylzma

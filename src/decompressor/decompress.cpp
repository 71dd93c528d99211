// decompress.cpp: LZMADecompressor.decompress(): stage the input, drain the decoder, keep the
// leftover.
#include "decompressor/decompressor.hpp"

#include <cstring>

namespace pylzma {

namespace {

uint8_t *storage(PyObject *bytes) {
    return reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(bytes));
}

// Decode failure: any leftover input and this call's data are dropped.
PyObject *decode_failed(Decompressor *d) {
    d->stream.next_in = nullptr;
    return nullptr;
}

// Gives the decoder its input: the caller's buffer in place when nothing is left over,
// otherwise the leftover with the new data appended in the carry buffer. On a failed
// enlargement (MemoryError) the object is unchanged.
bool stage_input(Decompressor *d, const uint8_t *data, size_t len, bool &carry_in_use) {
    lzma_stream &s = d->stream;
    if (s.next_in == nullptr) {
        s.next_in = data;
        s.avail_in = len;
        carry_in_use = false;
        return true;
    }
    size_t offset = static_cast<size_t>(s.next_in - d->carry_buffer);
    size_t left = s.avail_in;
    size_t room_at_end = d->carry_capacity - (offset + left);
    size_t room = d->carry_capacity - left;
    if (len > room) {
        size_t new_size = offset + left + len;
        auto *grown = static_cast<uint8_t *>(PyMem_Realloc(d->carry_buffer, new_size));
        if (grown == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        d->carry_buffer = grown;
        d->carry_capacity = new_size;
    } else if (len > room_at_end) {
        std::memmove(d->carry_buffer, d->carry_buffer + offset, left);
        offset = 0;
    }
    uint8_t *leftover = d->carry_buffer + offset;
    if (len != 0) {
        std::memcpy(leftover + left, data, len);
    }
    s.next_in = leftover;
    s.avail_in = left + len;
    carry_in_use = true;
    return true;
}

// Runs the decoder into a new bytes object of at most max_length bytes (no bound when negative).
PyObject *drain_decoder(Decompressor *d, Py_ssize_t max_length) {
    lzma_stream &s = d->stream;
    Py_ssize_t size =
        (max_length >= 0 && max_length < INITIAL_BUFFER_SIZE) ? max_length : INITIAL_BUFFER_SIZE;
    Ref result(PyBytes_FromStringAndSize(nullptr, size));
    if (!result) {
        return nullptr;
    }
    uint8_t *start = storage(result.get());
    s.next_out = start;
    s.avail_out = static_cast<size_t>(size);
    Py_ssize_t produced;
    for (;;) {
        lzma_ret status;
        {
            GilRelease nogil;
            status = lzma_code(&s, LZMA_RUN);
            produced = s.next_out - start;
            // No progress is expected once all input is consumed and room remains.
            if (status == LZMA_BUF_ERROR && s.avail_in == 0 && s.avail_out != 0) {
                status = LZMA_OK;
            }
        }
        if (catch_lzma_error(status)) {
            return nullptr;
        }
        if (status == LZMA_GET_CHECK || status == LZMA_NO_CHECK) {
            d->check = lzma_get_check(&s);
        }
        if (status == LZMA_STREAM_END) {
            d->eof = true;
            break;
        }
        if (s.avail_out == 0) {
            if (produced == max_length) {
                break;
            }
            if (grow_buffer(result.slot(), max_length) < 0) {
                return nullptr;
            }
            start = storage(result.get());
            s.next_out = start + produced;
            s.avail_out = static_cast<size_t>(PyBytes_GET_SIZE(result.get()) - produced);
        } else if (s.avail_in == 0) {
            break;
        }
    }
    if (produced != PyBytes_GET_SIZE(result.get()) &&
        _PyBytes_Resize(result.slot(), produced) < 0) {
        return nullptr;
    }
    return result.release();
}

// Sets needs_input and unused_data, and keeps unconsumed input for the next call. False with
// an exception set when a copy cannot be made.
bool keep_leftover(Decompressor *d, bool carry_in_use) {
    lzma_stream &s = d->stream;
    if (d->eof) {
        d->needs_input = false;
        if (s.avail_in != 0) {
            PyObject *old = d->unused_data;
            d->unused_data = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(s.next_in),
                                                       static_cast<Py_ssize_t>(s.avail_in));
            Py_XDECREF(old);
            return d->unused_data != nullptr;
        }
        return true;
    }
    if (s.avail_in == 0) {
        s.next_in = nullptr;
        d->needs_input = s.avail_out != 0;
        return true;
    }
    d->needs_input = false;
    if (carry_in_use) {
        return true;  // the leftover already lies in the carry buffer
    }
    if (d->carry_buffer == nullptr || d->carry_capacity < s.avail_in) {
        PyMem_Free(d->carry_buffer);
        d->carry_buffer = static_cast<uint8_t *>(PyMem_Malloc(s.avail_in));
        if (d->carry_buffer == nullptr) {
            d->carry_capacity = 0;
            PyErr_NoMemory();
            return false;
        }
        d->carry_capacity = s.avail_in;
    }
    std::memcpy(d->carry_buffer, s.next_in, s.avail_in);
    s.next_in = d->carry_buffer;
    return true;
}

}  // namespace

PyObject *_lzma_LZMADecompressor_decompress(PyObject *op, PyObject *const *args, Py_ssize_t nargs,
                                            PyObject *kwnames) {
    static const char *const keywords[] = {"data", "max_length", nullptr};
    static compat::ArgParser parser = {.keywords = keywords, .fname = "decompress"};
    auto *self = reinterpret_cast<Decompressor *>(op);
    PyObject *buf[2] = {};
    Py_ssize_t given = nargs + (kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0);
    if (kwnames != nullptr || nargs < 1 || nargs > 2) {
        args = compat::unpack_keywords(args, nargs, nullptr, kwnames, &parser, 1, 2, 0, buf);
        if (args == nullptr) {
            return nullptr;
        }
    }
    BufferView view;
    if (!view.acquire(args[0])) {
        return nullptr;
    }
    if (!view.is_c_contiguous()) {
        compat::bad_argument("decompress", "argument 'data'", "contiguous buffer", args[0]);
        return nullptr;
    }
    Py_ssize_t max_length = -1;
    if (given > 1 && args[1] != nullptr) {
        if (reject_float(args[1])) {
            return nullptr;
        }
        Ref index(PyNumber_Index(args[1]));
        if (!index) {
            return nullptr;
        }
        max_length = PyLong_AsSsize_t(index.get());
        if (max_length == -1 && PyErr_Occurred()) {
            return nullptr;
        }
    }
    if (self->lock == nullptr) {
        return raise_not_initialized("LZMADecompressor");
    }
    ObjectLockGuard guard(self->lock);
    if (!self->ready) {
        return raise_not_initialized("LZMADecompressor");
    }
    if (self->eof) {
        PyErr_SetString(PyExc_EOFError, "Already at end of stream");
        return nullptr;
    }
    bool carry_in_use;
    if (!stage_input(self, static_cast<const uint8_t *>(view.data()),
                     static_cast<size_t>(view.size()), carry_in_use)) {
        return nullptr;
    }
    Ref result(drain_decoder(self, max_length));
    if (!result || !keep_leftover(self, carry_in_use)) {
        return decode_failed(self);
    }
    return result.release();
}

}  // namespace pylzma

// compress.cpp: LZMACompressor.compress() and flush(), and the encoder loop they share.
#include "compressor/compressor.hpp"

namespace pylzma {

namespace {

uint8_t *storage(PyObject *bytes) {
    return reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(bytes));
}

// Runs the encoder over `input` into a new bytes object that liblzma fills in place.
PyObject *run_encoder(Compressor *c, const uint8_t *input, size_t input_len, lzma_action action) {
    Ref result(PyBytes_FromStringAndSize(nullptr, INITIAL_BUFFER_SIZE));
    if (!result) {
        return nullptr;
    }
    lzma_stream &s = c->stream;
    uint8_t *start = storage(result.get());
    s.next_in = input;
    s.avail_in = input_len;
    s.next_out = start;
    s.avail_out = INITIAL_BUFFER_SIZE;
    Py_ssize_t produced;
    for (;;) {
        lzma_ret status;
        {
            GilRelease nogil;
            status = lzma_code(&s, action);
            produced = s.next_out - start;
            // No progress is expected when there was nothing to consume and room remained.
            if (status == LZMA_BUF_ERROR && input_len == 0 && s.avail_out > 0) {
                status = LZMA_OK;
            }
        }
        if (catch_lzma_error(status)) {
            return nullptr;
        }
        if (action == LZMA_RUN ? s.avail_in == 0 : status == LZMA_STREAM_END) {
            break;
        }
        if (s.avail_out == 0) {
            if (grow_buffer(result.slot(), -1) < 0) {
                return nullptr;
            }
            start = storage(result.get());
            s.next_out = start + produced;
            s.avail_out = static_cast<size_t>(PyBytes_GET_SIZE(result.get()) - produced);
        }
    }
    if (produced != PyBytes_GET_SIZE(result.get()) &&
        _PyBytes_Resize(result.slot(), produced) < 0) {
        return nullptr;
    }
    return result.release();
}

}  // namespace

PyObject *_lzma_LZMACompressor_compress(PyObject *op, PyObject *data) {
    auto *self = reinterpret_cast<Compressor *>(op);
    BufferView view;
    if (!view.acquire(data)) {
        return nullptr;
    }
    if (!view.is_c_contiguous()) {
        compat::bad_argument("compress", "argument", "contiguous buffer", data);
        return nullptr;
    }
    if (self->lock == nullptr) {
        return raise_not_initialized("LZMACompressor");
    }
    ObjectLockGuard guard(self->lock);
    if (!self->ready) {
        return raise_not_initialized("LZMACompressor");
    }
    if (self->flushed) {
        PyErr_SetString(PyExc_ValueError, "Compressor has been flushed");
        return nullptr;
    }
    return run_encoder(self, static_cast<const uint8_t *>(view.data()),
                       static_cast<size_t>(view.size()), LZMA_RUN);
}

PyObject *_lzma_LZMACompressor_flush(PyObject *op, PyObject *) {
    auto *self = reinterpret_cast<Compressor *>(op);
    if (self->lock == nullptr) {
        return raise_not_initialized("LZMACompressor");
    }
    ObjectLockGuard guard(self->lock);
    if (!self->ready) {
        return raise_not_initialized("LZMACompressor");
    }
    if (self->flushed) {
        PyErr_SetString(PyExc_ValueError, "Repeated call to flush()");
        return nullptr;
    }
    self->flushed = 1;
    return run_encoder(self, nullptr, 0, LZMA_FINISH);
}

}  // namespace pylzma

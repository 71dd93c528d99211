// compress.cpp: LZMACompressor.compress() and flush(), and the encoder loop they share.
#include "base/coding_steps.hpp"
#include "compressor/compressor.hpp"
#include "filters/filters.hpp"

namespace pylzma {

namespace {

// Runs the encoder over `input` into a new bytes object; liblzma writes the output in place, with
// the interpreter lock released for the whole loop, which a threaded encoder runs in short steps
// (it waits for its workers no longer than WORKER_WAIT_MS at a time) with signals handled between
// them. A failure is recorded in `failure`; one after which the encoder cannot go on, that loses
// input it took or output it made, or a signal handler's exception, marks the stream failed (a
// flushed stream stays finished).
PyObject *run_encoder(StreamCore &core, const uint8_t *input, size_t input_len, lzma_action action,
                      CallFailure &failure) {
    lzma_stream &s = *core.stream;
    OutputBuffer out;
    if (!out.start(s, INITIAL_BUFFER_SIZE)) {
        failure.host();  // the stream is not touched
        return nullptr;
    }
    s.next_in = input;
    s.avail_in = input_len;
    lzma_ret status;
    StepClock steps(core);
    {
        GilRelease nogil;
        for (;;) {
            status = lzma_code(&s, action);
            // No progress is expected when there was nothing to consume and room remained.
            if (status == LZMA_BUF_ERROR && input_len == 0 && s.avail_out > 0) {
                status = LZMA_OK;
            }
            if (!lzma_status_succeeded(status)) {
                failure.status(status);
                break;
            }
            if (action == LZMA_RUN ? s.avail_in == 0 : status == LZMA_STREAM_END) {
                break;
            }
            if (s.avail_out == 0 && !make_output_room(out, s, -1, nogil, failure)) {
                break;
            }
            if (core.threaded && !steps.pause(nogil, failure)) {
                break;
            }
        }
    }
    core.progress.store(read_progress(s));  // for readers while the next call runs
    Py_ssize_t produced = out.produced(s);
    if (!failure) {
        if (PyObject *result = out.finish(s)) {
            return result;
        }
        failure.host();
    }
    // "No progress" consumed and produced nothing, so the same call may be made again.
    bool untouched = !steps.interrupted() &&
                     (status == LZMA_BUF_ERROR || lzma_status_succeeded(status)) &&
                     s.avail_in == input_len && produced == 0;
    if (!untouched && core.state == Lifecycle::ready) {
        core.state = Lifecycle::failed;
    }
    return nullptr;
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
    Ref result;
    LockedCall call(self->core, compressor_texts);
    if (call.proceed()) {
        if (self->core.state == Lifecycle::finished) {
            call.failure().message(PyExc_ValueError, "Compressor has been flushed");
        } else {
            result.reset(run_encoder(self->core, static_cast<const uint8_t *>(view.data()),
                                     static_cast<size_t>(view.size()), LZMA_RUN, call.failure()));
#if PYLZMA_WIDE_FILTERS
            if (view.size() > 0) {
                self->at_block_start = false;
            }
#endif
        }
    }
    return call.finish(result);
}

PyObject *_lzma_LZMACompressor_flush(PyObject *op, PyObject *) {
    auto *self = reinterpret_cast<Compressor *>(op);
    Ref result;
    LockedCall call(self->core, compressor_texts);
    if (call.proceed()) {
        if (self->core.state == Lifecycle::finished) {
            call.failure().message(PyExc_ValueError, "Repeated call to flush()");
        } else {
            // Set before any output is made: a flush that fails still counts as done.
            self->core.state = Lifecycle::finished;
            result.reset(run_encoder(self->core, nullptr, 0, LZMA_FINISH, call.failure()));
            // Nothing codes on this stream again (only a new set-up), so the coder ends now: a
            // threaded encoder's workers and their memory go with the flush, not with the object.
            self->core.stream.end();
        }
    }
    return call.finish(result);
}

#if PYLZMA_WIDE_FILTERS
namespace {

// Codes the input given so far to its end in the output with `action` (a block end or a sync
// flush), on an encoder that can: `able` tells, `refusal` says why not. The stream goes on.
PyObject *flush_point(PyObject *op, lzma_action action, bool Compressor::*able,
                      const char *refusal) {
    auto *self = reinterpret_cast<Compressor *>(op);
    Ref result;
    LockedCall call(self->core, compressor_texts);
    if (call.proceed()) {
        if (self->core.state == Lifecycle::finished) {
            call.failure().message(PyExc_ValueError, "Compressor has been flushed");
        } else if (!(self->*able)) {
            // Refused before liblzma sees it: an action the coder lacks would end the stream.
            call.failure().message(PyExc_ValueError, refusal);
        } else {
            // The threaded encoder's barrier lets its workers go on with the blocks before it.
            if (action == LZMA_FULL_FLUSH && self->core.threaded) {
                action = LZMA_FULL_BARRIER;
            }
            result.reset(run_encoder(self->core, nullptr, 0, action, call.failure()));
            if (result) {
                self->at_block_start = action != LZMA_SYNC_FLUSH || self->at_block_start;
            }
        }
    }
    return call.finish(result);
}

}  // namespace

PyObject *_lzma_LZMACompressor_end_block(PyObject *op, PyObject *) {
    return flush_point(op, LZMA_FULL_FLUSH, &Compressor::ends_blocks,
                       "end_block() needs a FORMAT_XZ compressor");
}

PyObject *_lzma_LZMACompressor_sync_flush(PyObject *op, PyObject *) {
    return flush_point(op, LZMA_SYNC_FLUSH, &Compressor::sync_flushes,
                       "sync_flush() needs a single-threaded FORMAT_XZ or FORMAT_RAW compressor "
                       "whose filters are LZMA2 and delta only");
}

PyObject *_lzma_LZMACompressor_change_filters(PyObject *op, PyObject *filters) {
    auto *self = reinterpret_cast<Compressor *>(op);
    FilterChain chain;  // made before the lock: a mapping's __getitem__ may run Python code
    if (!chain.parse(filters)) {
        return nullptr;
    }
    Ref result;
    LockedCall call(self->core, compressor_texts);
    if (call.proceed()) {
        StreamCore &core = self->core;
        if (core.state == Lifecycle::finished) {
            call.failure().message(PyExc_ValueError, "Compressor has been flushed");
        } else if (!self->ends_blocks) {
            call.failure().message(PyExc_ValueError,
                                   "change_filters() needs a FORMAT_XZ compressor");
        } else if (!self->at_block_start) {
            call.failure().message(PyExc_ValueError,
                                   "change_filters() needs a block start: call end_block() first");
        } else {
            lzma_ret status;
            {
                GilRelease nogil;
                status = lzma_filters_update(core.stream.get(), chain.get());  // copies the chain
            }
            if (status == LZMA_OK) {
                Py_INCREF(Py_None);
                result.reset(Py_None);
            } else {
                // What a refused chain leaves of the encoder is not said: it codes no further.
                call.failure().status(status);
                core.state = Lifecycle::failed;
            }
        }
    }
    return call.finish(result);
}
#endif

}  // namespace pylzma

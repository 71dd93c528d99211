// decompress.cpp: LZMADecompressor.decompress() (and the wide build's decompress_to_fault()):
// stage the input, drain the decoder, keep the leftover.
#include "base/arguments.hpp"
#include "base/coding_steps.hpp"
#include "decompressor/decompressor.hpp"
#include "module/module_name.hpp"

#include <cstring>

namespace pylzma {

namespace {

// The input of one call: where the decoder reads it, and what the object held before, so that
// a call that took nothing can leave the object exactly as it was.
struct StagedInput {
    size_t length = 0;      // of the whole staged input, leftover included
    size_t leftover = 0;    // bytes carried from earlier calls, in front of the new data
    bool in_carry = false;  // the input lies in the carry buffer (else in the caller's buffer)
};

// Gives the decoder its input: the caller's buffer in place when nothing is left over,
// otherwise the leftover with the new data appended in the carry buffer. False (MemoryError
// recorded, the object unchanged) when the carry buffer cannot be enlarged.
bool stage_input(Decompressor *d, const uint8_t *data, size_t len, StagedInput &staged,
                 CallFailure &failure) {
    lzma_stream &s = *d->core.stream;
    if (s.next_in == nullptr) {
        s.next_in = data;
        s.avail_in = len;
        staged = {len, 0, false};
        return true;
    }
    CarryBuffer &carry = d->carry;
    size_t offset = static_cast<size_t>(s.next_in - carry.data());
    size_t left = s.avail_in;
    size_t room_at_end = carry.capacity() - (offset + left);
    size_t room = carry.capacity() - left;
    if (len > room) {
        if (!carry.enlarge(offset + left + len)) {
            failure.no_memory();
            return false;
        }
    } else if (len > room_at_end) {
        std::memmove(carry.data(), carry.data() + offset, left);
        offset = 0;
    }
    uint8_t *leftover = carry.data() + offset;
    if (len != 0) {
        std::memcpy(leftover + left, data, len);
    }
    s.next_in = leftover;
    s.avail_in = left + len;
    staged = {left + len, left, true};
    return true;
}

// Whether liblzma's multi-threaded decoder holds input its workers have not decoded yet, or
// output it has not handed out.
bool workers_busy(const WorkerDecoder &workers, lzma_stream &s) {
    if (!workers.running) {
        return false;
    }
    Progress p = read_progress(s);
    return p.in != s.total_in || p.out != s.total_out;
}

// Runs the decoder into `out`, at most max_length bytes (no bound when negative), with the
// interpreter lock released for the whole loop; then records the check and the end of the stream.
// A failure is recorded in `failure`, with `status` the last decoder status.
//
// A threaded decoder runs in short steps, with signals handled between them, and takes its input
// a slice at a time (a block without sizes is decoded by this thread itself). liblzma's
// multi-threaded decoder is called again once the input is consumed, or the output has reached
// max_length, until it has nothing more to do: the call then returns all the output its input
// allows, and finds what follows it (the end of the stream, a fault) when one thread would.
void drain_decoder(Decompressor *d, OutputBuffer &out, Py_ssize_t max_length, lzma_ret &status,
                   StepClock &steps, CallFailure &failure) {
    lzma_stream &s = *d->core.stream;
    const bool threaded = d->core.threaded;
    WorkerDecoder &workers = d->workers;
    const uint64_t total_in = s.total_in;
    const uint64_t total_out = s.total_out;
    int check = -1;
    {
        GilRelease nogil;
        bool at_limit = false;  // the output has reached max_length in this call
        for (bool first = true;; first = false) {
            size_t held_back = 0;
            if (threaded && s.avail_in > STEP_INPUT) {
                held_back = s.avail_in - STEP_INPUT;
                s.avail_in = STEP_INPUT;
            }
            const size_t room = s.avail_out;
            status = lzma_code(&s, LZMA_RUN);
            s.avail_in += held_back;
            // No progress is expected once all input is consumed and room remains, nor from the
            // workers once the output has reached its limit.
            const bool stalled =
                status == LZMA_BUF_ERROR && (at_limit || (s.avail_in == 0 && s.avail_out != 0));
            // liblzma refuses the second call in a row that makes no progress. Draining made the
            // last one; one thread would have made progress in it unless the call before did not.
            if (stalled ||
                (status == LZMA_BUF_ERROR && first && workers.running && !workers.idle)) {
                status = LZMA_OK;
            }
            if (!lzma_status_succeeded(status)) {
                failure.status(status);
                break;
            }
            if (status == LZMA_GET_CHECK || status == LZMA_NO_CHECK) {
                check = lzma_get_check(&s);
            }
            if (status == LZMA_STREAM_END) {
                break;
            }
            if (s.avail_out == 0) {
                if (out.produced(s) == max_length) {
                    // One thread stops here. Workers still busy with the block may be about to
                    // end it, or find a fault, right here, which one thread finds in this call:
                    // they are called until they have nothing more to do without room.
                    if (stalled || (room == 0 && !at_limit) || !workers_busy(workers, s)) {
                        break;
                    }
                    at_limit = true;
                } else if (!make_output_room(out, s, max_length, nogil, failure)) {
                    break;
                }
            } else if (s.avail_in == 0 && (stalled || !workers.running)) {
                break;
            }
            if (threaded && !steps.pause(nogil, failure)) {
                break;
            }
        }
    }
    if (check != -1) {
        d->check = check;
    }
    if (status == LZMA_STREAM_END) {
        d->eof = true;
        d->core.state = Lifecycle::finished;
    }
    if (threaded) {
        workers.idle = s.total_in == total_in && s.total_out == total_out;
    }
    // For readers while the next call runs. At the end of the stream the totals: liblzma's threaded
    // decoder may not yet count its workers' last bytes in its progress figures.
    d->core.progress.store(d->eof ? Progress{s.total_in, s.total_out} : read_progress(s));
}

// Sets needs_input and unused_data, and keeps unconsumed input for the next call. False with
// the failure recorded when a copy cannot be made.
bool keep_leftover(Decompressor *d, const StagedInput &staged, CallFailure &failure) {
    lzma_stream &s = *d->core.stream;
    if (d->eof) {
        d->needs_input = false;
        if (s.avail_in != 0) {
            d->unused_data.reset(PyBytes_FromStringAndSize(
                reinterpret_cast<const char *>(s.next_in), static_cast<Py_ssize_t>(s.avail_in)));
            if (!d->unused_data) {
                failure.host();
                return false;
            }
        }
        return true;
    }
    if (s.avail_in == 0) {
        s.next_in = nullptr;
        d->needs_input = s.avail_out != 0;
        return true;
    }
    d->needs_input = false;
    // A leftover staged in the carry buffer lies there already.
    if (!staged.in_carry && !d->carry.keep(s)) {
        failure.no_memory();
        return false;
    }
    return true;
}

// After a failure: a call that took no input and made no output (and whose decoder did not
// refuse to go on) leaves the object as it was, leftover input included, so that it can be
// repeated; any other leaves the stream failed, holding no input.
void settle_failure(Decompressor *d, const StagedInput &staged, lzma_ret status,
                    Py_ssize_t produced, bool interrupted = false) {
    lzma_stream &s = *d->core.stream;
    bool untouched = !interrupted && (status == LZMA_BUF_ERROR || lzma_status_succeeded(status)) &&
                     s.avail_in == staged.length && produced == 0;
    if (untouched) {
        s.avail_in = staged.leftover;
        if (!staged.in_carry) {
            s.next_in = nullptr;
        }
        return;
    }
    d->core.state = Lifecycle::failed;
    s.next_in = nullptr;
    s.avail_in = 0;
}

// decompress_to_fault() after liblzma refused to go on in a call that made output: that output
// is handed out, and the refusal waits for the next call; the stream holds no input from now on.
void keep_fault(Decompressor *d, lzma_ret status, CallFailure &failure) {
    lzma_stream &s = *d->core.stream;
    failure.forget();
    d->fault = status;
    d->core.state = Lifecycle::faulted;
    d->needs_input = false;
    s.next_in = nullptr;
    s.avail_in = 0;
}

// The work of one call, with the object locked and ready. `to_fault`: the output made before
// liblzma refuses to go on is handed out, the refusal raised by the next call.
PyObject *decode(Decompressor *d, const BufferView &view, Py_ssize_t max_length, bool to_fault,
                 CallFailure &failure) {
    if (PYLZMA_WIDE_FILTERS && d->core.state == Lifecycle::faulted) {
        // Raised now, taking none of this call's input.
        d->core.state = Lifecycle::failed;
        failure.status(d->fault);
        return nullptr;
    }
    if (d->core.state == Lifecycle::finished) {
        failure.message(PyExc_EOFError, "Already at end of stream");
        return nullptr;
    }
    StagedInput staged;
    if (!stage_input(d, static_cast<const uint8_t *>(view.data()), static_cast<size_t>(view.size()),
                     staged, failure)) {
        return nullptr;
    }
    lzma_stream &s = *d->core.stream;
    if (d->deferred.pending) {
        Ref held;
        lzma_ret status = LZMA_OK;
        switch (settle_deferred_decoder(d, staged.in_carry, max_length, view.size() != 0, held,
                                        status, failure)) {
        case Deferred::decided:
            break;
        case Deferred::held:
            return held.release();
        case Deferred::failed:
            // Undecided, it took nothing and the object is as it was; refused, it cannot go on.
            settle_failure(d, staged, status, 0);
            return nullptr;
        }
    }
    Py_ssize_t size =
        (max_length >= 0 && max_length < INITIAL_BUFFER_SIZE) ? max_length : INITIAL_BUFFER_SIZE;
    OutputBuffer out;
    lzma_ret status = LZMA_OK;
    Py_ssize_t produced = 0;
    StepClock steps(d->core);
    if (!out.start(s, size)) {
        failure.host();
    } else {
        drain_decoder(d, out, max_length, status, steps, failure);
        produced = out.produced(s);
    }
    const bool kept = PYLZMA_WIDE_FILTERS && to_fault && produced != 0 && failure.is_status();
    if (!failure || kept) {
        Ref result(out.finish(s));
        if (!result) {
            failure.host();
        } else if (kept) {
            keep_fault(d, status, failure);
            return result.release();
        } else if (keep_leftover(d, staged, failure)) {
            return result.release();
        }
    }
    settle_failure(d, staged, status, produced, steps.interrupted());
    return nullptr;
}

// The data as a contiguous buffer and max_length as a size (-1 when `limit` is null); false with
// the exception set.
bool take_arguments(const char *fname, const char *data_name, PyObject *data, PyObject *limit,
                    BufferView &view, Py_ssize_t &max_length) {
    if (!view.acquire(data)) {
        return false;
    }
    if (!view.is_c_contiguous()) {
        compat::bad_argument(fname, data_name, "contiguous buffer", data);
        return false;
    }
    max_length = -1;
    if (limit == nullptr) {
        return true;
    }
    if (reject_float(limit)) {
        return false;
    }
    Ref index(PyNumber_Index(limit));
    if (!index) {
        return false;
    }
    max_length = PyLong_AsSsize_t(index.get());
    return !(max_length == -1 && PyErr_Occurred());
}

PyObject *locked_decode(Decompressor *self, const BufferView &view, Py_ssize_t max_length,
                        bool to_fault) {
    Ref result;
    LockedCall call(self->core, decompressor_texts);
    if (call.proceed()) {
        result.reset(decode(self, view, max_length, to_fault, call.failure()));
    }
    return call.finish(result);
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
    Py_ssize_t max_length = -1;
    PyObject *limit = given > 1 ? args[1] : nullptr;
    if (!take_arguments("decompress", "argument 'data'", args[0], limit, view, max_length)) {
        return nullptr;
    }
    return locked_decode(self, view, max_length, false);
}

#if PYLZMA_WIDE_FILTERS
PyObject *decompress_to_fault(PyObject *op, PyObject *const *args, Py_ssize_t nargs) {
    if (!compat::check_positional("decompress_to_fault", nargs, 1, 2)) {
        return nullptr;
    }
    BufferView view;
    Py_ssize_t max_length = -1;
    PyObject *limit = nargs > 1 ? args[1] : nullptr;
    if (!take_arguments("decompress_to_fault", "argument 1", args[0], limit, view, max_length)) {
        return nullptr;
    }
    return locked_decode(reinterpret_cast<Decompressor *>(op), view, max_length, true);
}
#endif

}  // namespace pylzma

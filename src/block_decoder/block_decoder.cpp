// block_decoder.cpp: the BlockDecoder type, liblzma's decoder of one .xz block whose sizes an index
// gives.
#include "block_decoder/block_decoder.hpp"

#include "base/stream_core.hpp"
#include "block_decoder/owners.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace block_decoder {

namespace {

using pylzma::BufferView;
using pylzma::catch_lzma_error;
using pylzma::GilRelease;
using pylzma::Lifecycle;
using pylzma::LockedCall;
using pylzma::Ref;

const pylzma::StreamTexts texts = {
    "BlockDecoder object is not initialized",
    "BlockDecoder object is already in use by this thread",
    "BlockDecoder cannot go on after an earlier error; make a new one for the block",
};

// What one decoder holds: made in place when the object is made, destroyed with it. The stream's
// lifecycle is finished at the end of the block, failed once liblzma refused the data.
struct State {
    pylzma::StreamCore core;
    // The decoder keeps a pointer to it and writes the sizes it finds into it.
    lzma_block block = {};
    Ref pending;  // input given but not consumed yet: a bytes object from pending_at on, or null
    size_t pending_at = 0;
    Ref unused_data;         // input given after the end of the block
    uint64_t remaining = 0;  // uncompressed bytes still to come, as the index records them
    bool needs_input = true;
};

struct DecoderObject {
    PyObject_HEAD
    State state;
};

State &state_of(PyObject *self) {
    return reinterpret_cast<DecoderObject *>(self)->state;
}

const char *const ALREADY_AT_END = "Already at end of block";

// A non-negative integer of at most `max` (anything with __index__); false with TypeError or
// ValueError naming `name`.
bool to_u64(PyObject *obj, const char *name, uint64_t max, uint64_t &out) {
    Ref number(PyNumber_Index(obj));
    if (!number) {
        return false;
    }
    unsigned long long value = PyLong_AsUnsignedLongLong(number.get());
    bool overflow = value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr;
    if (overflow && !PyErr_ExceptionMatches(PyExc_OverflowError)) {
        return false;
    }
    if (overflow || value > max) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "%s must be an integer from 0 to %llu", name,
                     static_cast<unsigned long long>(max));
        return false;
    }
    out = value;
    return true;
}

// Decodes the block header at the start of `header` into the state's block and sets up the
// decoder; false with the exception set.
bool set_up(State &s, const BufferView &header, uint32_t check, uint64_t unpadded,
            uint64_t uncompressed, const uint64_t *memlimit) {
    auto *bytes = static_cast<const uint8_t *>(header.data());
    // A null first byte starts an index, not a block: the index and the data disagree.
    if (header.size() == 0 || bytes[0] == 0) {
        return catch_lzma_error(LZMA_DATA_ERROR);
    }
    lzma_block &block = s.block;
    block.version = 1;
    block.header_size = lzma_block_header_size_decode(bytes[0]);
    block.check = static_cast<lzma_check>(check);
    if (static_cast<size_t>(header.size()) < block.header_size) {
        return catch_lzma_error(LZMA_DATA_ERROR);
    }
    FilterOptions filters;
    block.filters = filters.get();
    lzma_ret status = lzma_block_header_decode(&block, &pylzma::bridge_allocator, bytes);
    if (status == LZMA_OK) {
        status = lzma_block_compressed_size(&block, unpadded);
    }
    if (status == LZMA_OK && block.uncompressed_size != LZMA_VLI_UNKNOWN &&
        block.uncompressed_size != uncompressed) {
        status = LZMA_DATA_ERROR;
    }
    if (status == LZMA_OK && memlimit != nullptr) {
        uint64_t usage = lzma_raw_decoder_memusage(filters.get());
        status = usage == UINT64_MAX ? LZMA_OPTIONS_ERROR
                 : usage > *memlimit ? LZMA_MEMLIMIT_ERROR
                                     : LZMA_OK;
    }
    if (status == LZMA_OK) {
        block.uncompressed_size = uncompressed;
        status = lzma_block_decoder(s.core.stream.get(), &block);
    }
    block.filters = nullptr;  // their options go with `filters`; the decoder holds its own copy
    s.remaining = uncompressed;
    if (!catch_lzma_error(status)) {
        return false;
    }
    s.core.state = Lifecycle::ready;
    return true;
}

PyObject *decoder_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    static const char *const keywords[] = {
        "header", "check", "unpadded_size", "uncompressed_size", "memlimit", nullptr};
    PyObject *header_obj, *unpadded_obj, *uncompressed_obj, *memlimit_obj = Py_None;
    int check;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OiOO|O:BlockDecoder",
                                     const_cast<char **>(keywords), &header_obj, &check,
                                     &unpadded_obj, &uncompressed_obj, &memlimit_obj)) {
        return nullptr;
    }
    if (check < 0 || check > LZMA_CHECK_ID_MAX) {
        PyErr_Format(PyExc_ValueError, "check must be a check id from 0 to %d, not %d",
                     LZMA_CHECK_ID_MAX, check);
        return nullptr;
    }
    uint64_t unpadded, uncompressed, memlimit;
    if (!to_u64(unpadded_obj, "unpadded_size", LZMA_VLI_MAX, unpadded) ||
        !to_u64(uncompressed_obj, "uncompressed_size", LZMA_VLI_MAX, uncompressed) ||
        (memlimit_obj != Py_None && !to_u64(memlimit_obj, "memlimit", UINT64_MAX, memlimit))) {
        return nullptr;
    }
    BufferView header;
    if (!header.acquire(header_obj)) {
        return nullptr;
    }
    Ref self(type->tp_alloc(type, 0));
    if (!self) {
        return nullptr;
    }
    State &s = *new (&state_of(self.get())) State();
    if (!s.core.lock.make() ||
        !set_up(s, header, static_cast<uint32_t>(check), unpadded, uncompressed,
                memlimit_obj != Py_None ? &memlimit : nullptr)) {
        return nullptr;
    }
    return self.release();
}

void decoder_dealloc(PyObject *self) {
    state_of(self).~State();
    Py_TYPE(self)->tp_free(self);
}

// The input of one call: what is left of earlier calls' input, then `fresh`, and who holds it.
class Input {
  public:
    // False with MemoryError when the two must be joined and cannot be.
    bool take(State &s, PyObject *fresh_obj, const uint8_t *fresh, size_t fresh_size) {
        data_ = fresh;
        size_ = fresh_size;
        owner_ = fresh_obj;
        if (!s.pending) {
            return true;
        }
        PyObject *pending = s.pending.get();
        auto *left = reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(pending)) + s.pending_at;
        size_t left_size = static_cast<size_t>(PyBytes_GET_SIZE(pending)) - s.pending_at;
        if (size_ == 0) {
            data_ = left;
            size_ = left_size;
            owner_ = pending;
            return true;
        }
        joined_.reset(
            PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(left_size + size_)));
        if (!joined_) {
            return false;
        }
        auto *to = reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(joined_.get()));
        std::memcpy(to, left, left_size);
        std::memcpy(to + left_size, data_, size_);
        data_ = to;
        size_ += left_size;
        owner_ = joined_.get();
        return true;
    }

    const uint8_t *data() const {
        return data_;
    }
    size_t size() const {
        return size_;
    }

    // The bytes from `consumed` on as (bytes object, offset): the same object when it is one,
    // else a copy. Null with MemoryError.
    PyObject *rest(size_t consumed, size_t &offset) const {
        if (PyBytes_CheckExact(owner_)) {
            offset = static_cast<size_t>(
                data_ + consumed - reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(owner_)));
            Py_INCREF(owner_);
            return owner_;
        }
        offset = 0;
        return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(data_ + consumed),
                                         static_cast<Py_ssize_t>(size_ - consumed));
    }

  private:
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    PyObject *owner_ =
        nullptr;  // borrowed: the caller's object, the state's pending one or joined_
    Ref joined_;
};

// Keeps the input from `consumed` on for the next call, or as unused_data once the block has ended.
// False when a bytes object cannot be made (the host's MemoryError is set).
bool keep_rest(State &s, const Input &in, size_t consumed, bool ended) {
    size_t offset = 0;
    Ref rest;
    if (consumed < in.size()) {
        rest.reset(in.rest(consumed, offset));
        if (!rest) {
            return false;
        }
    }
    if (!ended) {
        s.pending.reset(rest.release());
        s.pending_at = offset;
        return true;
    }
    s.pending.reset();
    if (!rest) {
        rest.reset(PyBytes_FromStringAndSize(nullptr, 0));
    } else if (offset != 0) {
        rest.reset(PyBytes_FromStringAndSize(
            PyBytes_AS_STRING(rest.get()) + offset,
            PyBytes_GET_SIZE(rest.get()) - static_cast<Py_ssize_t>(offset)));
    }
    s.unused_data.reset(rest.release());
    return bool(s.unused_data);
}

// Runs liblzma over the input into out[0, room), and into one byte of scratch room once the data
// the index records is out (the check behind it still has to be read). Releases the interpreter
// lock while liblzma works.
lzma_ret run(State &s, const Input &in, uint8_t *out, size_t room, size_t &consumed,
             size_t &produced) {
    lzma_stream *st = s.core.stream.get();
    uint8_t scratch[1];
    st->next_in = in.data();
    st->avail_in = in.size();
    bool in_scratch = room == 0;
    st->next_out = in_scratch ? scratch : out;
    st->avail_out = in_scratch ? sizeof scratch : room;
    lzma_ret status;
    {
        GilRelease nogil;
        for (;;) {
            size_t in_before = st->avail_in, out_before = st->avail_out;
            status = lzma_code(st, LZMA_RUN);
            if (status != LZMA_OK) {
                break;
            }
            if (st->avail_out == 0 && !in_scratch && room == s.remaining) {
                in_scratch = true;  // all the data is out; what follows it goes on without output
                st->next_out = scratch;
                st->avail_out = sizeof scratch;
                continue;
            }
            if (st->avail_in == 0 || st->avail_out == 0 ||
                (st->avail_in == in_before && st->avail_out == out_before)) {
                break;
            }
        }
    }
    consumed = in.size() - st->avail_in;
    produced = in_scratch ? room : room - st->avail_out;
    if (in_scratch && st->avail_out == 0) {
        status = LZMA_DATA_ERROR;  // more data than the index records (liblzma never lets it out)
    }
    return status;
}

// One call, holding the object lock: the input given, output into out[0, room) with room at most
// the data still to come. The number of bytes written, or -1 with the failure recorded.
Py_ssize_t decode(State &s, LockedCall &call, PyObject *data_obj, const BufferView &data,
                  uint8_t *out, size_t room) {
    if (s.core.state == Lifecycle::finished) {
        call.failure().message(PyExc_EOFError, ALREADY_AT_END);
        return -1;
    }
    Input in;
    if (!in.take(s, data_obj, static_cast<const uint8_t *>(data.data()),
                 static_cast<size_t>(data.size()))) {
        call.failure().host();
        return -1;
    }
    size_t consumed = 0, produced = 0;
    bool ended = false;
    if ((room == 0 && s.remaining != 0) || (in.size() == 0 && s.needs_input)) {
        // No room for data that is still to come, or nothing to decode: the input waits.
        s.needs_input = in.size() == 0;
    } else {
        lzma_ret status = run(s, in, out, room, consumed, produced);
        s.remaining -= produced;
        ended = status == LZMA_STREAM_END;
        if (!ended && status != LZMA_OK) {
            s.core.state = Lifecycle::failed;
            s.pending.reset();
            call.failure().status(status);
            return -1;
        }
        s.needs_input = !ended && consumed == in.size() && s.core.stream.get()->avail_out != 0;
    }
    if (!keep_rest(s, in, consumed, ended)) {
        call.failure().host();
        return -1;
    }
    if (ended) {
        s.core.state = Lifecycle::finished;
    }
    return static_cast<Py_ssize_t>(produced);
}

// The room for output: at most `limit`, and no more than the data still to come.
size_t room_for(const State &s, size_t limit) {
    return static_cast<size_t>(std::min<uint64_t>(limit, s.remaining));
}

bool arity(const char *name, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "%s() takes exactly 2 arguments (%zd given)", name, nargs);
        return false;
    }
    return true;
}

PyObject *decoder_decompress(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (!arity("decompress", nargs)) {
        return nullptr;
    }
    Py_ssize_t max_length = PyNumber_AsSsize_t(args[1], PyExc_OverflowError);
    if (max_length == -1 && PyErr_Occurred() != nullptr) {
        return nullptr;
    }
    if (max_length < 0) {
        PyErr_SetString(PyExc_ValueError, "max_length must not be negative");
        return nullptr;
    }
    BufferView data;
    if (!data.acquire(args[0])) {
        return nullptr;
    }
    State &s = state_of(self);
    LockedCall call(s.core, texts);
    Ref out;
    if (call.proceed()) {
        size_t room = room_for(s, static_cast<size_t>(max_length));
        out.reset(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room)));
        if (!out) {
            call.failure().host();
        } else {
            auto *to = reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(out.get()));
            Py_ssize_t produced = decode(s, call, args[0], data, to, room);
            if (produced >= 0 && produced != PyBytes_GET_SIZE(out.get()) &&
                _PyBytes_Resize(out.slot(), produced) < 0) {
                call.failure().host();
            }
        }
    }
    return call.finish(out);
}

PyObject *decoder_decompress_into(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (!arity("decompress_into", nargs)) {
        return nullptr;
    }
    BufferView data;
    WritableView out;
    if (!data.acquire(args[0]) || !out.acquire(args[1])) {
        return nullptr;
    }
    State &s = state_of(self);
    LockedCall call(s.core, texts);
    Ref count;
    if (call.proceed()) {
        Py_ssize_t produced = decode(s, call, args[0], data, out.data(), room_for(s, out.size()));
        if (produced >= 0) {
            count.reset(PyLong_FromSsize_t(produced));
            if (!count) {
                call.failure().host();
            }
        }
    }
    return call.finish(count);
}

PyObject *get_eof(PyObject *self, void *) {
    return PyBool_FromLong(state_of(self).core.state == Lifecycle::finished);
}

PyObject *get_needs_input(PyObject *self, void *) {
    return PyBool_FromLong(state_of(self).needs_input);
}

PyObject *get_unused_data(PyObject *self, void *) {
    PyObject *unused = state_of(self).unused_data.get();
    if (unused == nullptr) {
        return PyBytes_FromStringAndSize(nullptr, 0);
    }
    Py_INCREF(unused);
    return unused;
}

PyObject *get_header_size(PyObject *self, void *) {
    return PyLong_FromUnsignedLong(state_of(self).block.header_size);
}

PyMethodDef methods[] = {
    {"decompress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decoder_decompress)),
     METH_FASTCALL,
     "decompress($self, data, max_length, /)\n--\n\n"
     "Decode `data` (the bytes after the block header, in order) and return at most max_length\n"
     "bytes of the block's data. Input that is not decoded yet is kept for the next call."},
    {"decompress_into",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decoder_decompress_into)),
     METH_FASTCALL,
     "decompress_into($self, data, buffer, /)\n--\n\n"
     "As decompress(), writing into the writable buffer; returns the number of bytes written."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"eof", get_eof, nullptr, "True once the block's end (its check, verified) has been decoded.",
     nullptr},
    {"needs_input", get_needs_input, nullptr,
     "True if more input is needed before more data can be decoded.", nullptr},
    {"unused_data", get_unused_data, nullptr, "Input given after the end of the block.", nullptr},
    {"header_size", get_header_size, nullptr,
     "Size of the block header: the block's data starts this many bytes into it.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject decoder_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

}  // namespace

bool block_decoder_type_init(PyObject *module) {
    decoder_type.tp_name = "pylzma_native._block_decoder.BlockDecoder";
    decoder_type.tp_basicsize = sizeof(DecoderObject);
    decoder_type.tp_flags = Py_TPFLAGS_DEFAULT;
    decoder_type.tp_doc =
        "BlockDecoder(header, check, unpadded_size, uncompressed_size, memlimit=None)\n--\n\n"
        "Decoder of one .xz block whose sizes an index records.\n\n"
        "header holds the block header at its start (more bytes may follow it); check is the\n"
        "stream's check id; unpadded_size and uncompressed_size are the index's record of the\n"
        "block. liblzma's block decoder checks the header, the sizes and the block's integrity\n"
        "check against them; memlimit refuses a filter chain that needs more memory.";
    decoder_type.tp_new = decoder_new;
    decoder_type.tp_dealloc = decoder_dealloc;
    decoder_type.tp_methods = methods;
    decoder_type.tp_getset = getset;
    if (PyType_Ready(&decoder_type) < 0) {
        return false;
    }
    Py_INCREF(&decoder_type);
    if (PyModule_AddObject(module, "BlockDecoder", reinterpret_cast<PyObject *>(&decoder_type)) <
        0) {
        Py_DECREF(&decoder_type);
        return false;
    }
    return true;
}

}  // namespace block_decoder

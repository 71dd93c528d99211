// decompressor_type.cpp: the LZMADecompressor type: its argument checks, initialiser, methods and
// members.
#include "base/arguments.hpp"
#include "base/coding_steps.hpp"
#include "base/formats.hpp"
#include "base/liblzma_compat.hpp"
#include "base/object_record.hpp"
#include "base/worker_threads.hpp"
#include "decompressor/decompressor.hpp"
#include "filters/filters.hpp"
#include "module/module_name.hpp"

#include <structmember.h>

#include <cstddef>

namespace pylzma {

// Sets up the Python type LZMADecompressor and its constructor. Decompressor_init() checks the
// arguments, then prepares the filter chain and an empty bytes object, and only then takes the
// object lock, under which it resets the fields and starts the decoder. Arguments that
// parse_decoder_args() refuses leave an existing object as it was, while a set-up that fails once
// the lock is held leaves it uninitialised. The tables expose the decoding functions and the state
// kept in the object, and decompressor_module_init() adds the finished type to the module.
const StreamTexts decompressor_texts = {
    "LZMADecompressor object is not initialized",
    "LZMADecompressor object is already in use by this thread",
    "LZMADecompressor stream cannot go on after an earlier error; call __init__() to start a new "
    "one",
};

namespace {

// The arguments, checked: none that the format refuses.
struct DecoderArgs {
    int format = FORMAT_AUTO;
    PyObject *filters = nullptr;  // null or None: no chain
    DecoderPlan plan;             // its chain is parsed once the object lock is about to be taken
};

// An omitted argument (null) and an explicit None both count as absent, so memlimit=None passes
// even for a format that refuses a limit.
bool given(PyObject *arg) {
    return arg != nullptr && arg != Py_None;
}

// Argument intake and the checks that leave the object untouched when they fail.
bool parse_decoder_args(PyObject *args, PyObject *kwargs, DecoderArgs &a) {
    // The parser leaves the outputs of omitted arguments untouched, so null later means "not
    // passed". The pointers are borrowed and need no release.
    PyObject *format = nullptr;
    PyObject *memlimit = nullptr;
    PyObject *threads = nullptr;
    PyObject *budget = nullptr;
#if PYLZMA_WIDE_FILTERS
    // The names must stand in the same order as the output pointers in the parse call. Those after
    // $ in the format string are keyword-only.
    static const char *const keywords[] = {
        "format", "memlimit", "filters", "threads", "memlimit_threading", "ignore_check", nullptr};
    PyObject *ignore_check = Py_False;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOO$OOO!:LZMADecompressor",
                                     compat::keyword_list(keywords), &format, &memlimit, &a.filters,
                                     &threads, &budget, &PyBool_Type, &ignore_check)) {
        return false;
    }
    // O! admits only bool objects, and True is a single object, so comparing pointers is enough.
    a.plan.ignore_check = ignore_check == Py_True;  // .lzma and raw decoders have no check to skip
#else
    static const char *const keywords[] = {"format",  "memlimit",           "filters",
                                           "threads", "memlimit_threading", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOO$OO:LZMADecompressor",
                                     compat::keyword_list(keywords), &format, &memlimit, &a.filters,
                                     &threads, &budget)) {
        return false;
    }
#endif
    if (format != nullptr) {
        if (reject_float(format)) {
            return false;
        }
        a.format = compat::long_as_int(format);
        // -1 is both the error result and a possible argument, so only a pending exception makes
        // it a failure.
        if (a.format == -1 && PyErr_Occurred()) {
            return false;
        }
    }
    if (!parse_threads(threads, a.plan.threads) || !parse_threading_budget(budget, a.plan.budget)) {
        return false;
    }
    const FormatRules &rules = format_rules(a.format);
    if (a.plan.threads != 1) {
        if (refuse(rules.decoder_threads)) {
            return false;
        }
        // Without the threaded decoder, threads=4 raises ValueError, while threads=0 becomes 1 and
        // decoding goes on with a single thread.
        if (!PYLZMA_LIBLZMA_HAS_MT_DECODER) {
            if (a.plan.threads > 1) {
                PyErr_SetString(PyExc_ValueError,
                                "this liblzma has no multi-threaded decoder: threads must be 0 "
                                "or 1");
                return false;
            }
            a.plan.threads = 1;  // one per processor: the one this liblzma has
        }
    }
    if (given(memlimit)) {
        if (refuse(rules.memlimit)) {
            return false;
        }
        a.plan.memlimit = PyLong_AsUnsignedLongLong(memlimit);
        // The conversion returns all ones on failure, which is also the valid limit 2**64 - 1, so
        // the pending exception decides, not the value.
        if (PyErr_Occurred()) {
            return false;
        }
    }
    // One of the two rules applies to each call: filters_missing catches FORMAT_RAW without a
    // chain, filters_given a chain passed with a format that takes none.
    return !refuse(given(a.filters) ? rules.filters_given : rules.filters_missing);
}

// Refuses a format without a decoder and parses the raw chain, before the object lock is taken
// (parsing may run the caller's Python code); false with an exception set.
bool prepare_chain(DecoderArgs &a, FilterChain &chain) {
    // This test runs after parse_decoder_args() has succeeded, so a format refused here also
    // resets an object that is being re-initialised.
    if (format_rules(a.format).decoder == nullptr) {
        refuse_format(a.format);
        return false;
    }
    if (!given(a.filters)) {
        return true;
    }
    // The plan only borrows the array that parse() fills in, so the chain has to outlive
    // start_decoder().
    a.plan.filters = chain.get();
    return chain.parse(a.filters);
}

int Decompressor_init(PyObject *op, PyObject *args, PyObject *kwargs) {
    auto *self = reinterpret_cast<Decompressor *>(op);
    DecoderArgs a;
    if (!parse_decoder_args(args, kwargs, a) || !self->core.lock.make()) {
        return -1;
    }
    FilterChain chain;
    bool prepared = prepare_chain(a, chain);
    // Made before the lock is taken; the objects that go are released once the lock is released.
    Ref unused_data(prepared ? PyBytes_FromStringAndSize(nullptr, 0) : nullptr);
    // A failed allocation is handled like a refused chain; in both cases the exception is already
    // set.
    prepared = prepared && unused_data;
    // Locals are destroyed in reverse order, so chain, unused_data and this one must stay declared
    // ahead of call to outlive it.
    Ref replaced;
    // A re-initialisation waits for any decompress() in progress on this object.
    LockedCall call(self->core, decompressor_texts, LockedCall::Entry::init);
    // Entered even when prepared is false: the object is then reset and no decoder is started, so
    // a refused re-initialisation does not leave the old stream usable.
    if (call.proceed()) {
        StreamCore &core = self->core;
        lzma_stream &s = *core.stream;
        // Set first, and changed to ready only after start_decoder() succeeds, so a failure in
        // between leaves the object uninitialised.
        core.state = Lifecycle::uninitialised;
        // threads=0 counts as threaded, since it asks for one worker per processor; where liblzma
        // has no threaded decoder it has already become 1.
        core.threaded = a.plan.threads != 1;
        core.progress.store({});
        // Input left from the previous stream is dropped here, along with what carry holds, so
        // that the new decoder starts with none of it.
        s.next_in = nullptr;
        s.avail_in = 0;
        self->eof = false;
        self->needs_input = true;
        self->check = format_rules(a.format).decoder_check;
        self->carry.clear();
        replaced = std::move(self->unused_data);  // a failed set-up leaves none
        if (prepared) {
            lzma_ret status = start_decoder(self, a.format, a.plan);
            if (lzma_status_succeeded(status)) {
                self->unused_data = std::move(unused_data);
                core.state = Lifecycle::ready;
            } else {
                call.failure().status(status);
            }
        }
    }
    int result = call.finish();
    return prepared ? result : -1;  // a refused set-up raised before the lock was taken
}

// The casts through void (*)() let functions with the fast-call signature sit in a PyCFunction
// slot. The flags must match the real signatures, because the interpreter casts back according to
// them. Without METH_KEYWORDS, decompress_to_fault takes positional arguments only.
PyMethodDef Decompressor_methods[] = {
    {"decompress",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(_lzma_LZMADecompressor_decompress)),
     METH_FASTCALL | METH_KEYWORDS,
     "decompress($self, /, data, max_length=-1)\n"
     "--\n"
     "\n"
     "Decompress *data*, returning uncompressed data as bytes.\n"
     "\n"
     "If *max_length* is nonnegative, returns at most *max_length* bytes of\n"
     "decompressed data. If this limit is reached and further output can be\n"
     "produced, *self.needs_input* will be set to ``False``. In this case, the next\n"
     "call to *decompress()* may provide *data* as b'' to obtain more of the output.\n"
     "\n"
     "If all of the input data was decompressed and returned (either because this\n"
     "was less than *max_length* bytes, or because *max_length* was negative),\n"
     "*self.needs_input* will be set to True.\n"
     "\n"
     "Attempting to decompress data after the end of stream is reached raises an\n"
     "EOFError.  Any data found after the end of the stream is ignored and saved in\n"
     "the unused_data attribute."},
#if PYLZMA_WIDE_FILTERS
    {"decompress_to_fault",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decompress_to_fault)),
     METH_FASTCALL,
     "decompress_to_fault($self, data, max_length=-1, /)\n"
     "--\n"
     "\n"
     "As decompress(), except when the decoder finds damaged data after it has made\n"
     "output in this call: that output is returned, and the error that decompress()\n"
     "would have raised is raised by the next call, which takes none of its data.\n"
     "The stream cannot go on after that, as after any error."},
#endif
    {nullptr, nullptr, 0, nullptr},
};

// The interpreter reads these fields straight from the struct, so each type code must fit the C
// type of its field. With T_OBJECT_EX, a null unused_data, as after a failed set-up, raises
// AttributeError where plain T_OBJECT would give None.
PyMemberDef Decompressor_members[] = {
    {const_cast<char *>("check"), T_INT, offsetof(Decompressor, check), READONLY,
     const_cast<char *>("ID of the integrity check used by the input stream.")},
    {const_cast<char *>("eof"), T_BOOL, offsetof(Decompressor, eof), READONLY,
     const_cast<char *>("True if the end-of-stream marker has been reached.")},
    {const_cast<char *>("needs_input"), T_BOOL, offsetof(Decompressor, needs_input), READONLY,
     const_cast<char *>(
         "True if more input is needed before more decompressed data can be produced.")},
    {const_cast<char *>("unused_data"), T_OBJECT_EX, offsetof(Decompressor, unused_data), READONLY,
     const_cast<char *>("Data found after the end of the compressed stream.")},
    {nullptr, 0, 0, 0, nullptr},
};

PyObject *Decompressor_get_progress(PyObject *op, void *) {
    return progress_value(reinterpret_cast<Decompressor *>(op)->core);
}

// The null setter makes progress read-only.
PyGetSetDef Decompressor_getset[] = {
    {"progress", Decompressor_get_progress, nullptr,
     "(input, output): the compressed bytes the decoder's workers have taken in and the\n"
     "decompressed bytes they have made so far; on one thread, what decompress() has consumed\n"
     "and returned.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// CPython takes the text before the -- line as the type's __text_signature__, so the names, order
// and defaults have to follow the keyword lists in parse_decoder_args(), in both builds.
constexpr const char Decompressor_doc[] =
#if PYLZMA_WIDE_FILTERS
    "LZMADecompressor(format=FORMAT_AUTO, memlimit=None, filters=None, *, threads=1, "
    "memlimit_threading=None, ignore_check=False)\n"
#else
    "LZMADecompressor(format=FORMAT_AUTO, memlimit=None, filters=None, *, threads=1, "
    "memlimit_threading=None)\n"
#endif
    "--\n"
    "\n"
    "Create a decompressor object for decompressing data incrementally.\n"
    "\n"
    "  format\n"
    "    Specifies the container format of the input stream.  If this is\n"
    "    FORMAT_AUTO (the default), the decompressor will automatically detect\n"
    "    whether the input is FORMAT_XZ or FORMAT_ALONE.  Streams created with\n"
    "    FORMAT_RAW cannot be autodetected.\n"
    "  memlimit\n"
    "    Limit the amount of memory used by the decompressor.  This will cause\n"
    "    decompression to fail if the input cannot be decompressed within the\n"
    "    given limit.\n"
    "  filters\n"
    "    A custom filter chain.  This argument is required for FORMAT_RAW, and\n"
    "    not accepted with any other format.  When provided, this should be a\n"
    "    sequence of dicts, each indicating the ID and options for a single\n"
    "    filter.\n"
    "  threads\n"
    "    Worker threads for .xz input (keyword-only): 0 uses one per processor,\n"
    "    N > 1 uses N, in liblzma's multi-threaded decoder, which decodes blocks\n"
    "    in parallel when their headers carry their sizes.  The default, 1,\n"
    "    decodes on one thread.  Not accepted with FORMAT_ALONE or FORMAT_RAW.\n"
    "  memlimit_threading\n"
    "    The memory the worker threads may use (keyword-only), in bytes: the\n"
    "    decoder runs fewer threads rather than exceed it, and one when even\n"
    "    that would.  None (the default) is a quarter of physical memory.\n"
#if PYLZMA_WIDE_FILTERS
    "  ignore_check\n"
    "    True (keyword-only) decodes .xz input without verifying its integrity\n"
    "    check, as xz --ignore-check does; the headers' CRC32s are still\n"
    "    verified.  No effect on FORMAT_ALONE and FORMAT_RAW input.\n"
#endif
    "\n"
    "For one-shot decompression, use the decompress() function instead.";

using DecompressorMembers =
    RecordMembers<Decompressor, &Decompressor::core, &Decompressor::unused_data,
                  &Decompressor::carry, &Decompressor::deferred, &Decompressor::workers>;

PyTypeObject make_decompressor_type() {
    PyTypeObject type =
        DecompressorMembers::type(PYLZMA_QUALIFIED("LZMADecompressor"), Decompressor_doc,
                                  Decompressor_methods, Decompressor_init, Decompressor_getset);
    // The member table is not among the arguments of type(), so it is set here. It must be in
    // place before the type is readied, which is when the attribute descriptors are made from it.
    type.tp_members = Decompressor_members;
    return type;
}

}  // namespace

PyTypeObject Decompressor_type = make_decompressor_type();

int decompressor_module_init(PyObject *module) {
    // Readies the type and adds it under the part of its name after the last dot; -1 with an
    // exception set on failure.
    return PyModule_AddType(module, &Decompressor_type);
}

}  // namespace pylzma

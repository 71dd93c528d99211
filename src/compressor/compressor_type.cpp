// compressor_type.cpp: the LZMACompressor type: its initialiser, encoder set-up and deallocator.
#include "base/coding_steps.hpp"
#include "base/formats.hpp"
#include "base/lzma_check_calls.h"
#include "base/worker_threads.hpp"
#include "compressor/compressor.hpp"
#include "filters/filters.hpp"

#include <new>

namespace pylzma {

const StreamTexts compressor_texts = {
    "LZMACompressor object is not initialized",
    "LZMACompressor object is already in use by this thread",
    "LZMACompressor stream cannot go on after an earlier error; call __init__() to start a new "
    "one",
};

namespace {

struct EncoderArgs {
    int format = FORMAT_XZ;
    int check = -1;
    uint32_t preset = LZMA_PRESET_DEFAULT;
    PyObject *preset_obj = Py_None;
    PyObject *filters = Py_None;
    uint32_t threads = 1;
    uint64_t block_size = 0;
    ThreadingBudget budget = default_threading_budget();

    // The multi-threaded .xz encoder, which also writes every block's sizes into its header.
    bool multithreaded() const {
        return threads != 1 || block_size != 0;
    }
};

// Argument intake and the checks that leave the object untouched when they fail.
bool parse_encoder_args(PyObject *args, PyObject *kwargs, EncoderArgs &a) {
    static const char *const keywords[] = {"format",  "check",      "preset", "filters",
                                           "threads", "block_size", nullptr};
    PyObject *threads = nullptr;
    PyObject *block_size = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|iiOO$OO:LZMACompressor",
                                     compat::keyword_list(keywords), &a.format, &a.check,
                                     &a.preset_obj, &a.filters, &threads, &block_size)) {
        return false;
    }
    if (a.format != FORMAT_XZ && a.check != -1 && a.check != LZMA_CHECK_NONE) {
        PyErr_SetString(PyExc_ValueError, "Integrity checks are only supported by FORMAT_XZ");
        return false;
    }
    if (a.preset_obj != Py_None) {
        if (a.filters != Py_None) {
            PyErr_SetString(PyExc_ValueError, "Cannot specify both preset and filter chain");
            return false;
        }
        if (!uint32_converter(a.preset_obj, &a.preset)) {
            return false;
        }
    }
    if (!parse_threads(threads, a.threads) || !parse_block_size(block_size, a.block_size)) {
        return false;
    }
    if (a.multithreaded() && a.format != FORMAT_XZ) {
        PyErr_SetString(PyExc_ValueError,
                        "threads other than 1, or a nonzero block_size, need FORMAT_XZ");
        return false;
    }
    return true;
}

// Everything the encoder set-up needs, checked before the object lock is taken: checking may
// run the caller's Python code (a mapping's __getitem__), which must never run while the object
// is locked. False with an exception set.
struct EncoderSetup {
    FilterChain chain;
    lzma_options_lzma alone_options;  // FORMAT_ALONE from a preset
};

bool prepare_encoder(const EncoderArgs &a, EncoderSetup &setup) {
    if (a.format != FORMAT_XZ && a.format != FORMAT_ALONE && a.format != FORMAT_RAW) {
        PyErr_Format(PyExc_ValueError, "Invalid container format: %d", a.format);
        return false;
    }
    if (a.filters == Py_None) {
        if (a.format == FORMAT_RAW) {
            PyErr_SetString(PyExc_ValueError, "Must specify filters for FORMAT_RAW");
            return false;
        }
        if (a.format == FORMAT_ALONE && lzma_lzma_preset(&setup.alone_options, a.preset)) {
            PyErr_Format(lzma_error_type, "Invalid compression preset: %u", a.preset);
            return false;
        }
        return true;
    }
    if (!setup.chain.parse(a.filters)) {
        return false;
    }
    const FilterChain &chain = setup.chain;
    if (a.format == FORMAT_ALONE &&
        !(chain[0].id == LZMA_FILTER_LZMA1 && chain[1].id == LZMA_VLI_UNKNOWN)) {
        PyErr_SetString(PyExc_ValueError,
                        "Invalid filter chain for FORMAT_ALONE - must be a single LZMA1 filter");
        return false;
    }
    return true;
}

// liblzma calls only: this runs with the object locked.
lzma_ret setup_encoder(lzma_stream *stream, const EncoderArgs &a, const EncoderSetup &setup) {
    const FilterChain &chain = setup.chain;
    switch (a.format) {
    case FORMAT_XZ: {
        // Any other check value reaches liblzma unchanged, as a raw 32-bit value.
        auto check = static_cast<uint32_t>(a.check == -1 ? LZMA_CHECK_CRC64 : a.check);
        if (a.multithreaded()) {
            lzma_mt options = {};
            options.block_size = a.block_size;
            options.timeout = WORKER_WAIT_MS;  // each call still consumes all of its input
            options.preset = a.preset;
            options.filters = a.filters == Py_None ? nullptr : chain.get();
            options.threads = encoder_worker_count(options, a.threads, a.budget);
            return pylzma_stream_encoder_mt(stream, &options, check);
        }
        if (a.filters == Py_None) {
            return pylzma_easy_encoder(stream, a.preset, check);
        }
        return pylzma_stream_encoder(stream, chain.get(), check);
    }
    case FORMAT_ALONE:
        return lzma_alone_encoder(stream,
                                  a.filters == Py_None
                                      ? &setup.alone_options
                                      : static_cast<const lzma_options_lzma *>(chain[0].options));
    default:
        return lzma_raw_encoder(stream, chain.get());
    }
}

PyObject *Compressor_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    PyObject *op = PyType_GenericNew(type, args, kwargs);
    if (op != nullptr) {
        new (&reinterpret_cast<Compressor *>(op)->core) StreamCore();
    }
    return op;
}

int Compressor_init(PyObject *op, PyObject *args, PyObject *kwargs) {
    auto *self = reinterpret_cast<Compressor *>(op);
    EncoderArgs a;
    if (!parse_encoder_args(args, kwargs, a) || !self->core.lock.make()) {
        return -1;
    }
    EncoderSetup setup;
    bool prepared = prepare_encoder(a, setup);
    // A re-initialisation waits for any compress() or flush() in progress on this object.
    LockedCall call(self->core, compressor_texts, LockedCall::Entry::init);
    if (call.proceed()) {
        StreamCore &core = self->core;
        core.state = Lifecycle::uninitialised;
        core.threaded = a.multithreaded();
        core.progress = {};
        if (prepared) {
            if (a.multithreaded()) {
                // liblzma (5.4.1 at least) hangs in the next lzma_code when its threaded encoder
                // is set up again over a threaded encoder that has taken input: end that first.
                core.stream.end();
            }
            lzma_ret status;
            {
                // Setting up again ends the previous coder, joining its workers: see LzmaStream.
                GilRelease nogil;
                status = setup_encoder(core.stream.get(), a, setup);
            }
            if (lzma_status_succeeded(status)) {
                core.state = Lifecycle::ready;
            } else {
                call.failure().status(status);
            }
        }
    }
    int result = call.finish();
    return prepared ? result : -1;  // a refused set-up raised before the lock was taken
}

void Compressor_dealloc(PyObject *op) {
    reinterpret_cast<Compressor *>(op)->core.~StreamCore();
    Py_TYPE(op)->tp_free(op);
}

PyMethodDef Compressor_methods[] = {
    {"compress", _lzma_LZMACompressor_compress, METH_O,
     "compress($self, data, /)\n"
     "--\n"
     "\n"
     "Provide data to the compressor object.\n"
     "\n"
     "Returns a chunk of compressed data if possible, or b'' otherwise.\n"
     "\n"
     "When you have finished providing data to the compressor, call the\n"
     "flush() method to finish the compression process."},
    {"flush", _lzma_LZMACompressor_flush, METH_NOARGS,
     "flush($self, /)\n"
     "--\n"
     "\n"
     "Finish the compression process.\n"
     "\n"
     "Returns the compressed data left in internal buffers.\n"
     "\n"
     "The compressor object may not be used after this method is called."},
    {nullptr, nullptr, 0, nullptr},
};

PyObject *Compressor_get_progress(PyObject *op, void *) {
    return progress_value(reinterpret_cast<Compressor *>(op)->core);
}

PyGetSetDef Compressor_getset[] = {
    {"progress", Compressor_get_progress, nullptr,
     "(input, output): the uncompressed bytes the encoder's workers have taken in and the\n"
     "compressed bytes they have made so far; on one thread, what compress() has consumed and\n"
     "returned.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char Compressor_doc[] =
    "LZMACompressor(format=FORMAT_XZ, check=-1, preset=None, filters=None, *, threads=1, "
    "block_size=0)\n"
    "\n"
    "Create a compressor object for compressing data incrementally.\n"
    "\n"
    "format specifies the container format to use for the output. This can\n"
    "be FORMAT_XZ (default), FORMAT_ALONE, or FORMAT_RAW.\n"
    "\n"
    "check specifies the integrity check to use. For FORMAT_XZ, the default\n"
    "is CHECK_CRC64. FORMAT_ALONE and FORMAT_RAW do not support integrity\n"
    "checks; for these formats, check must be omitted, or be CHECK_NONE.\n"
    "\n"
    "The settings used by the compressor can be specified either as a\n"
    "preset compression level (with the 'preset' argument), or in detail\n"
    "as a custom filter chain (with the 'filters' argument). For FORMAT_XZ\n"
    "and FORMAT_ALONE, the default is to use the PRESET_DEFAULT preset\n"
    "level. For FORMAT_RAW, the caller must always specify a filter chain;\n"
    "the raw compressor does not support preset compression levels.\n"
    "\n"
    "preset (if provided) should be an integer in the range 0-9, optionally\n"
    "OR-ed with the constant PRESET_EXTREME.\n"
    "\n"
    "filters (if provided) should be a sequence of dicts. Each dict should\n"
    "have an entry for \"id\" indicating the ID of the filter, plus\n"
    "additional entries for options to the filter.\n"
    "\n"
    "threads (keyword-only) selects liblzma's multi-threaded .xz encoder: 0 uses\n"
    "as many worker threads as there are processors, N > 1 uses N. The\n"
    "default, 1, is the single-threaded encoder. block_size (keyword-only), if\n"
    "nonzero, starts a new block every block_size bytes of input, each block\n"
    "with its sizes in its header so that decoders can work on blocks in\n"
    "parallel; it uses the multi-threaded encoder too. Both need FORMAT_XZ.\n"
    "\n"
    "For one-shot compression, use the compress() function instead.\n";

PyTypeObject make_compressor_type() {
    PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
    type.tp_name = "pylzma_native._lzma.LZMACompressor";
    type.tp_basicsize = sizeof(Compressor);
    type.tp_dealloc = Compressor_dealloc;
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = Compressor_doc;
    type.tp_methods = Compressor_methods;
    type.tp_getset = Compressor_getset;
    type.tp_init = Compressor_init;
    type.tp_new = Compressor_new;
    return type;
}

}  // namespace

PyTypeObject Compressor_type = make_compressor_type();

int compressor_module_init(PyObject *module) {
    return PyModule_AddType(module, &Compressor_type);
}

}  // namespace pylzma

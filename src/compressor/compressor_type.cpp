// compressor_type.cpp: the LZMACompressor type: its initialiser, encoder set-up and deallocator.
#include "compressor/compressor.hpp"
#include "filters/filters.hpp"
#include "module/lzma_check_calls.h"

namespace pylzma {

namespace {

enum Format { FORMAT_AUTO = 0, FORMAT_XZ = 1, FORMAT_ALONE = 2, FORMAT_RAW = 3 };

struct EncoderArgs {
    int format = FORMAT_XZ;
    int check = -1;
    uint32_t preset = LZMA_PRESET_DEFAULT;
    PyObject *preset_obj = Py_None;
    PyObject *filters = Py_None;
};

// Argument intake and the checks that leave the object untouched when they fail.
bool parse_encoder_args(PyObject *args, PyObject *kwargs, EncoderArgs &a) {
    static const char *const keywords[] = {"format", "check", "preset", "filters", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|iiOO:LZMACompressor",
                                     compat::keyword_list(keywords), &a.format, &a.check,
                                     &a.preset_obj, &a.filters)) {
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
    return true;
}

// Validates the format and parses the chain the format takes; false with an exception set.
bool prepare_chain(const EncoderArgs &a, FilterChain &chain) {
    if (a.format != FORMAT_XZ && a.format != FORMAT_ALONE && a.format != FORMAT_RAW) {
        PyErr_Format(PyExc_ValueError, "Invalid container format: %d", a.format);
        return false;
    }
    if (a.filters == Py_None) {
        if (a.format == FORMAT_RAW) {
            PyErr_SetString(PyExc_ValueError, "Must specify filters for FORMAT_RAW");
            return false;
        }
        return true;
    }
    return chain.parse(a.filters);
}

lzma_ret setup_xz_encoder(lzma_stream *stream, const EncoderArgs &a, const FilterChain &chain) {
    // Any other check value reaches liblzma unchanged, as a raw 32-bit value.
    auto check = static_cast<uint32_t>(a.check == -1 ? LZMA_CHECK_CRC64 : a.check);
    if (a.filters == Py_None) {
        return pylzma_easy_encoder(stream, a.preset, check);
    }
    return pylzma_stream_encoder(stream, chain.get(), check);
}

// Sets ValueError or LZMAError itself (and returns LZMA_PROG_ERROR) when it refuses the settings.
lzma_ret setup_alone_encoder(lzma_stream *stream, const EncoderArgs &a, const FilterChain &chain) {
    if (a.filters == Py_None) {
        lzma_options_lzma options;
        if (lzma_lzma_preset(&options, a.preset)) {
            PyErr_Format(lzma_error_type, "Invalid compression preset: %u", a.preset);
            return LZMA_PROG_ERROR;
        }
        return lzma_alone_encoder(stream, &options);
    }
    if (chain[0].id == LZMA_FILTER_LZMA1 && chain[1].id == LZMA_VLI_UNKNOWN) {
        return lzma_alone_encoder(stream, static_cast<const lzma_options_lzma *>(chain[0].options));
    }
    PyErr_SetString(PyExc_ValueError,
                    "Invalid filter chain for FORMAT_ALONE - must be a single LZMA1 filter");
    return LZMA_PROG_ERROR;
}

lzma_ret setup_encoder(lzma_stream *stream, const EncoderArgs &a, const FilterChain &chain) {
    switch (a.format) {
    case FORMAT_XZ:
        return setup_xz_encoder(stream, a, chain);
    case FORMAT_ALONE:
        return setup_alone_encoder(stream, a, chain);
    default:
        return lzma_raw_encoder(stream, chain.get());
    }
}

int Compressor_init(PyObject *op, PyObject *args, PyObject *kwargs) {
    auto *self = reinterpret_cast<Compressor *>(op);
    EncoderArgs a;
    if (!parse_encoder_args(args, kwargs, a)) {
        return -1;
    }
    if (!ensure_object_lock(self->lock)) {
        return -1;
    }
    // The chain is parsed before the object lock is taken: parsing may run the caller's
    // Python code, which must never run while this object is locked.
    FilterChain chain;
    bool chain_ok = prepare_chain(a, chain);
    // A re-initialisation waits for any compress() or flush() in progress on this object.
    ObjectLockGuard guard(self->lock);
    self->allocator = bridge_allocator();
    self->stream.allocator = &self->allocator;
    self->flushed = 0;
    self->ready = false;
    if (!chain_ok) {
        return -1;
    }
    lzma_ret status = setup_encoder(&self->stream, a, chain);
    if (PyErr_Occurred() || catch_lzma_error(status)) {
        return -1;
    }
    self->ready = true;
    return 0;
}

void Compressor_dealloc(PyObject *op) {
    auto *self = reinterpret_cast<Compressor *>(op);
    lzma_end(&self->stream);
    if (self->lock != nullptr) {
        PyThread_free_lock(self->lock);
    }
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

constexpr const char Compressor_doc[] =
    "LZMACompressor(format=FORMAT_XZ, check=-1, preset=None, filters=None)\n"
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
    "For one-shot compression, use the compress() function instead.\n";

PyTypeObject make_compressor_type() {
    PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
    type.tp_name = "_lzma.LZMACompressor";
    type.tp_basicsize = sizeof(Compressor);
    type.tp_dealloc = Compressor_dealloc;
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = Compressor_doc;
    type.tp_methods = Compressor_methods;
    type.tp_init = Compressor_init;
    type.tp_new = PyType_GenericNew;
    return type;
}

}  // namespace

PyTypeObject Compressor_type = make_compressor_type();

int compressor_module_init(PyObject *module) {
    return PyModule_AddType(module, &Compressor_type);
}

}  // namespace pylzma

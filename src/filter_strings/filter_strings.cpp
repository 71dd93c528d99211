// filter_strings.cpp: the module _filter_strings, liblzma's filter-string parser and filter
// support.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <lzma.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Frees what std::malloc gave.
struct MallocFree {
    void operator()(uint8_t *p) const {
        std::free(p);
    }
};

// liblzma names this ID from 5.6 on; older headers lack the macro, the ID itself is fixed.
constexpr lzma_vli filter_riscv = 0x0B;

// An owned reference, released on scope exit unless handed on.
struct RefDeleter {
    void operator()(PyObject *obj) const {
        Py_DECREF(obj);
    }
};
using Ref = std::unique_ptr<PyObject, RefDeleter>;

// A string that liblzma allocated with malloc() (no custom allocator was given).
struct FreeDeleter {
    void operator()(char *text) const {
        std::free(text);
    }
};
using LzmaText = std::unique_ptr<char, FreeDeleter>;

// A filter chain that lzma_str_to_filters() filled in: its option blocks are freed on scope exit.
class ParsedChain {
  public:
    ParsedChain() {
        filters_[0].id = LZMA_VLI_UNKNOWN;
    }
    ParsedChain(const ParsedChain &) = delete;
    ParsedChain &operator=(const ParsedChain &) = delete;
    ~ParsedChain() {
        lzma_filters_free(filters_, nullptr);
    }
    lzma_filter *filters() {
        return filters_;
    }

  private:
    lzma_filter filters_[LZMA_FILTERS_MAX + 1];
};

bool set_item(PyObject *dict, const char *key, unsigned long long value) {
    Ref number(PyLong_FromUnsignedLongLong(value));
    return number && PyDict_SetItemString(dict, key, number.get()) == 0;
}

bool is_lzma(lzma_vli id) {
    return id == LZMA_FILTER_LZMA1 || id == LZMA_FILTER_LZMA2;
}

bool is_bcj(lzma_vli id) {
    switch (id) {
    case LZMA_FILTER_X86:
    case LZMA_FILTER_POWERPC:
    case LZMA_FILTER_IA64:
    case LZMA_FILTER_ARM:
    case LZMA_FILTER_ARMTHUMB:
    case LZMA_FILTER_SPARC:
    case LZMA_FILTER_ARM64:
    case filter_riscv:
        return true;
    default:
        return false;
    }
}

// The options of one filter, in the keys of the package's filter specifiers.
bool add_options(PyObject *dict, const lzma_filter &filter) {
    if (is_lzma(filter.id)) {
        const auto *lzma = static_cast<const lzma_options_lzma *>(filter.options);
        return set_item(dict, "dict_size", lzma->dict_size) && set_item(dict, "lc", lzma->lc) &&
               set_item(dict, "lp", lzma->lp) && set_item(dict, "pb", lzma->pb) &&
               set_item(dict, "mode", lzma->mode) && set_item(dict, "nice_len", lzma->nice_len) &&
               set_item(dict, "mf", lzma->mf) && set_item(dict, "depth", lzma->depth);
    }
    if (filter.id == LZMA_FILTER_DELTA) {
        return set_item(dict, "dist",
                        static_cast<const lzma_options_delta *>(filter.options)->dist);
    }
    if (is_bcj(filter.id)) {
        const auto *bcj = static_cast<const lzma_options_bcj *>(filter.options);
        return set_item(dict, "start_offset", bcj == nullptr ? 0 : bcj->start_offset);
    }
    return true;
}

PyObject *specifiers(lzma_filter *filters) {
    Ref list(PyList_New(0));
    if (!list) {
        return nullptr;
    }
    for (const lzma_filter *filter = filters; filter->id != LZMA_VLI_UNKNOWN; ++filter) {
        Ref dict(PyDict_New());
        if (!dict || !set_item(dict.get(), "id", filter->id) || !add_options(dict.get(), *filter) ||
            PyList_Append(list.get(), dict.get()) != 0) {
            return nullptr;
        }
    }
    return list.release();
}

// Fills `chain` from a filter string; false with ValueError(message, position) for one liblzma
// refuses.
bool parse_chain(const char *text, uint32_t flags, ParsedChain &chain) {
    int position = 0;
    const char *message = lzma_str_to_filters(text, &position, chain.filters(), flags, nullptr);
    if (message == nullptr) {
        return true;
    }
    Ref details(Py_BuildValue("(si)", message, position));
    if (details) {
        PyErr_SetObject(PyExc_ValueError, details.get());
    }
    return false;
}

PyObject *parse(PyObject *, PyObject *args) {
    const char *text = nullptr;
    int all_filters = 0;
    if (!PyArg_ParseTuple(args, "yp:parse", &text, &all_filters)) {
        return nullptr;
    }
    ParsedChain chain;
    if (!parse_chain(text, all_filters ? LZMA_STR_ALL_FILTERS : 0, chain)) {
        return nullptr;
    }
    return specifiers(chain.filters());
}

PyObject *list_filters(PyObject *, PyObject *) {
    char *listed = nullptr;
    lzma_ret ret = lzma_str_list_filters(&listed, LZMA_VLI_UNKNOWN, LZMA_STR_ENCODER, nullptr);
    LzmaText owned(listed);
    if (ret == LZMA_MEM_ERROR) {
        return PyErr_NoMemory();
    }
    if (ret != LZMA_OK) {
        PyErr_Format(PyExc_RuntimeError, "lzma_str_list_filters() returned %d",
                     static_cast<int>(ret));
        return nullptr;
    }
    return PyUnicode_FromString(owned.get());
}

bool filter_id(PyObject *arg, lzma_vli *id) {
    unsigned long long value = PyLong_AsUnsignedLongLong(arg);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        return false;
    }
    *id = value;
    return true;
}

PyObject *encoder_is_supported(PyObject *, PyObject *arg) {
    lzma_vli id = 0;
    if (!filter_id(arg, &id)) {
        return nullptr;
    }
    return PyBool_FromLong(lzma_filter_encoder_is_supported(id));
}

PyObject *decoder_is_supported(PyObject *, PyObject *arg) {
    lzma_vli id = 0;
    if (!filter_id(arg, &id)) {
        return nullptr;
    }
    return PyBool_FromLong(lzma_filter_decoder_is_supported(id));
}

// The memory that liblzma's raw encoder or decoder needs for the chain a filter string describes
// (UINT64_MAX: options that coder refuses); ValueError(message, position) for an unparsable string.
PyObject *memusage(PyObject *args, const char *format, uint64_t (*usage)(const lzma_filter *)) {
    const char *text = nullptr;
    if (!PyArg_ParseTuple(args, format, &text)) {
        return nullptr;
    }
    ParsedChain chain;
    if (!parse_chain(text, LZMA_STR_ALL_FILTERS, chain)) {
        return nullptr;
    }
    return PyLong_FromUnsignedLongLong(usage(chain.filters()));
}

PyObject *encoder_memusage(PyObject *, PyObject *args) {
    return memusage(args, "y:encoder_memusage", lzma_raw_encoder_memusage);
}

PyObject *decoder_memusage(PyObject *, PyObject *args) {
    return memusage(args, "y:decoder_memusage", lzma_raw_decoder_memusage);
}

// The memory liblzma's threaded .xz encoder needs for the chain a filter string describes, with
// `threads` threads and blocks of `block_size` bytes (0: liblzma's default for the chain).
PyObject *mt_encoder_memusage(PyObject *, PyObject *args) {
    const char *text = nullptr;
    unsigned int threads = 0;
    unsigned long long block_size = 0;
    if (!PyArg_ParseTuple(args, "yIK:mt_encoder_memusage", &text, &threads, &block_size)) {
        return nullptr;
    }
    ParsedChain chain;
    if (!parse_chain(text, 0, chain)) {
        return nullptr;
    }
    lzma_mt mt{};
    mt.threads = threads;
    mt.block_size = block_size;
    mt.filters = chain.filters();
    mt.check = LZMA_CHECK_CRC64;
    return PyLong_FromUnsignedLongLong(lzma_stream_encoder_mt_memusage(&mt));
}

// An lzma_stream, ended on scope exit.
class Stream {
  public:
    Stream() = default;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream() {
        lzma_end(&strm_);
    }
    lzma_stream *get() {
        return &strm_;
    }

  private:
    lzma_stream strm_ = LZMA_STREAM_INIT;
};

// The figure liblzma's own decoder gives (lzma_memusage()) once the memory usage limit stops it,
// over the input that read(size) hands out; 0 when the input ends or fails first. This is what xz
// reports as the memory required; the package's decoders do not expose it.
PyObject *memusage_at_limit(PyObject *, PyObject *args) {
    PyObject *read = nullptr;
    int lzma_alone = 0;
    unsigned long long memlimit = 0;
    if (!PyArg_ParseTuple(args, "OpK:memusage_at_limit", &read, &lzma_alone, &memlimit)) {
        return nullptr;
    }
    Stream stream;
    lzma_stream *strm = stream.get();
    // xz reads .xz input through the threaded decoder (one thread at -T1), which counts its own.
    lzma_mt mt{};
    mt.flags = LZMA_CONCATENATED;
    mt.threads = 1;
    mt.memlimit_threading = memlimit;
    mt.memlimit_stop = memlimit;
    lzma_ret ret =
        lzma_alone ? lzma_alone_decoder(strm, memlimit) : lzma_stream_decoder_mt(strm, &mt);
    if (ret == LZMA_MEM_ERROR) {
        return PyErr_NoMemory();
    }
    if (ret != LZMA_OK) {
        return PyLong_FromLong(0);
    }
    constexpr Py_ssize_t piece = 1 << 16;
    // From the C library: the C++ runtime's operator new is not linked into the modules.
    std::unique_ptr<uint8_t, MallocFree> out(static_cast<uint8_t *>(std::malloc(piece)));
    if (!out) {
        return PyErr_NoMemory();
    }
    while (true) {
        Ref data(PyObject_CallFunction(read, "n", piece));
        if (!data) {
            return nullptr;
        }
        char *bytes = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(data.get(), &bytes, &size) != 0) {
            return nullptr;
        }
        if (size == 0) {
            return PyLong_FromLong(0);
        }
        strm->next_in = reinterpret_cast<const uint8_t *>(bytes);
        strm->avail_in = static_cast<size_t>(size);
        while (strm->avail_in != 0) {
            strm->next_out = out.get();
            strm->avail_out = piece;
            ret = lzma_code(strm, LZMA_RUN);
            if (ret == LZMA_MEMLIMIT_ERROR) {
                return PyLong_FromUnsignedLongLong(lzma_memusage(strm));
            }
            if (ret != LZMA_OK) {
                return PyLong_FromLong(0);
            }
        }
    }
}

PyMethodDef methods[] = {
    {"parse", parse, METH_VARARGS,
     "parse($module, text, all_filters, /)\n--\n\nThe filter chain or preset that *text* describes "
     "in liblzma's filter-string syntax (lzma_str_to_filters()), as a list of filter specifier "
     "dicts. *all_filters* also admits the filters the .xz format cannot hold (LZMA1). Raises "
     "ValueError(message, position) for a string that liblzma refuses."},
    {"list_filters", list_filters, METH_NOARGS,
     "list_filters($module, /)\n--\n\nThe .xz filters that liblzma's parser knows, one a line, "
     "each with its encoder options (lzma_str_list_filters())."},
    {"encoder_is_supported", encoder_is_supported, METH_O,
     "encoder_is_supported($module, filter_id, /)\n--\n\nWhether the loaded liblzma can encode "
     "with the filter *filter_id*."},
    {"decoder_is_supported", decoder_is_supported, METH_O,
     "decoder_is_supported($module, filter_id, /)\n--\n\nWhether the loaded liblzma can decode "
     "the filter *filter_id*."},
    {"encoder_memusage", encoder_memusage, METH_VARARGS,
     "encoder_memusage($module, text, /)\n--\n\nThe bytes of memory liblzma's raw encoder needs "
     "for the chain *text* describes (lzma_raw_encoder_memusage()); 2**64 - 1 for options it "
     "refuses."},
    {"decoder_memusage", decoder_memusage, METH_VARARGS,
     "decoder_memusage($module, text, /)\n--\n\nThe bytes of memory liblzma's raw decoder needs "
     "for the chain *text* describes (lzma_raw_decoder_memusage()); 2**64 - 1 for options it "
     "refuses."},
    {"mt_encoder_memusage", mt_encoder_memusage, METH_VARARGS,
     "mt_encoder_memusage($module, text, threads, block_size, /)\n--\n\nThe bytes of memory "
     "liblzma's threaded .xz encoder needs for the chain *text* describes with *threads* threads "
     "and blocks of *block_size* bytes (lzma_stream_encoder_mt_memusage()); 2**64 - 1 for "
     "options it refuses."},
    {"memusage_at_limit", memusage_at_limit, METH_VARARGS,
     "memusage_at_limit($module, read, lzma_alone, memlimit, /)\n--\n\nThe memory usage "
     "(lzma_memusage()) of liblzma's .xz decoder (*lzma_alone*: its .lzma decoder) when the limit "
     "*memlimit* stops it on the input that *read(size)* returns in pieces; 0 if the input ends or "
     "fails first."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_filter_strings",
    "liblzma's filter strings and the filters the loaded liblzma supports.",
    0,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__filter_strings() {
    return PyModuleDef_Init(&module_def);
}

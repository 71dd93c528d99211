// filter_specifier.cpp: one filter specifier (a dict) into one liblzma filter record.
#include "filters/filter_families.hpp"
#include "filters/filters.hpp"

#include <cstdint>

namespace pylzma {

// Turns a Python mapping that describes one filter into a liblzma filter record.
// lzma_filter_converter() reads the ID, finds its row in the family table and calls that row's
// parser, which returns an options block that passes to the caller. The parsers treat the mapping
// as keyword arguments beside a shared empty tuple, so filters_module_init() must succeed before
// the first specifier is parsed.
PyObject *shared_empty_tuple = nullptr;

int filters_module_init() {
    shared_empty_tuple = PyTuple_New(0);
    return shared_empty_tuple != nullptr ? 0 : -1;
}

namespace {

// Keyword-parses a specifier with no positional arguments.
template <typename... Outputs>
bool parse_spec_keywords(PyObject *spec, const char *format, const char *const *keywords,
                         Outputs... outputs) {
    // A key that is not in the list is an error, which is why each list also names keys that were
    // read earlier, such as "id".
    return PyArg_ParseTupleAndKeywords(shared_empty_tuple, spec, format,
                                       compat::keyword_list(keywords), outputs...) != 0;
}

// Replaces whatever the keyword parse raised with one ValueError; the null result lets a parser
// return it directly.
void *replace_with_value_error(const char *message) {
    PyErr_SetString(PyExc_ValueError, message);
    return nullptr;
}

// Reads "preset" before the keyword parse: 6 when absent.
bool read_preset(PyObject *spec, uint32_t *preset) {
    Ref entry(PyMapping_GetItemString(spec, "preset"));
    if (!entry) {
        // Only KeyError means the entry is absent; other exceptions from the mapping go on to the
        // caller.
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) {
            return false;
        }
        PyErr_Clear();
        *preset = LZMA_PRESET_DEFAULT;
        return true;
    }
    return uint32_converter(entry.get(), preset) != 0;
}

}  // namespace

bool options_from_preset(lzma_options_lzma *options, uint32_t preset) {
    // lzma_lzma_preset() returns true on failure, the reverse of this function.
    if (lzma_lzma_preset(options, preset)) {
        PyErr_Format(lzma_error_type, "Invalid compression preset: %u", preset);
        return false;
    }
    return true;
}

void *parse_lzma_options(PyObject *spec) {
    static const char *const keywords[] = {"id",   "preset",   "dict_size", "lc",    "lp",   "pb",
                                           "mode", "nice_len", "mf",        "depth", nullptr};
    uint32_t preset;
    if (!read_preset(spec, &preset)) {
        return nullptr;
    }
    auto options = PyMemBlock<lzma_options_lzma>::zeroed();
    if (!options) {
        return PyErr_NoMemory();
    }
    // The preset fills the options first and the keyword parse then overwrites just the entries
    // present: {"preset": 6, "lc": 0} keeps preset 6 apart from lc. Swapping the two steps would
    // lose the caller's values.
    if (!options_from_preset(options.get(), preset)) {
        return nullptr;
    }
    // These only receive values that have already been read, and are not used afterwards.
    PyObject *id_scratch;
    PyObject *preset_scratch;
    if (!parse_spec_keywords(spec, "|OOO&O&O&O&O&O&O&O&", keywords, &id_scratch, &preset_scratch,
                             uint32_converter, &options->dict_size, uint32_converter, &options->lc,
                             uint32_converter, &options->lp, uint32_converter, &options->pb,
                             lzma_mode_converter, &options->mode, uint32_converter,
                             &options->nice_len, lzma_mf_converter, &options->mf, uint32_converter,
                             &options->depth)) {
        return replace_with_value_error("Invalid filter specifier for LZMA filter");
    }
    return options.release();
}

void *parse_delta_options(PyObject *spec) {
    static const char *const keywords[] = {"id", "dist", nullptr};
    PyObject *id_scratch;
    // Stands when the specifier has no "dist" entry.
    uint32_t dist = 1;
    if (!parse_spec_keywords(spec, "|OO&", keywords, &id_scratch, uint32_converter, &dist)) {
        return replace_with_value_error("Invalid filter specifier for delta filter");
    }
    auto options = PyMemBlock<lzma_options_delta>::zeroed();
    if (!options) {
        return PyErr_NoMemory();
    }
    options->type = LZMA_DELTA_TYPE_BYTE;
    options->dist = dist;
    return options.release();
}

void *parse_bcj_options(PyObject *spec) {
    static const char *const keywords[] = {"id", "start_offset", nullptr};
    PyObject *id_scratch;
    uint32_t start_offset = 0;
    if (!parse_spec_keywords(spec, "|OO&", keywords, &id_scratch, uint32_converter,
                             &start_offset)) {
        return replace_with_value_error("Invalid filter specifier for BCJ filter");
    }
    // A block is made even for the default offset 0, because lzma_filter_converter() takes a null
    // result as failure.
    auto options = PyMemBlock<lzma_options_bcj>::zeroed();
    if (!options) {
        return PyErr_NoMemory();
    }
    options->start_offset = start_offset;
    return options.release();
}

// Returns 1, or 0 with an exception set. On failure the record may already hold the new ID without
// a block of its own, so the caller must put the terminator back before releasing the chain, as
// FilterChain does.
int lzma_filter_converter(PyObject *spec, void *ptr) {
    auto *filter = static_cast<lzma_filter *>(ptr);
    if (!PyMapping_Check(spec)) {
        PyErr_SetString(PyExc_TypeError, "Filter specifier must be a dict or dict-like object");
        return 0;
    }
    {
        Ref id(PyMapping_GetItemString(spec, "id"));
        if (!id) {
            if (PyErr_ExceptionMatches(PyExc_KeyError)) {
                PyErr_SetString(PyExc_ValueError, "Filter specifier must have an \"id\" entry");
            }
            return 0;
        }
        filter->id = PyLong_AsUnsignedLongLong(id.get());
    }
    // All ones can be an error or a real argument. An ID of 2**64 - 1 converts without an
    // exception and is then refused by the table lookup.
    if (PyErr_Occurred()) {
        return 0;
    }
    const FilterFamily *family = find_filter_family(filter->id);
    if (family == nullptr) {
        PyErr_Format(PyExc_ValueError, "Invalid filter ID: %llu",
                     static_cast<unsigned long long>(filter->id));
        return 0;
    }
    filter->options = family->parse_options(spec);
    return filter->options != nullptr;
}

}  // namespace pylzma

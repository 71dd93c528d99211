// filters.hpp: filter specifiers into liblzma filter records and chains, the converters the
// host's keyword parser calls for 32-bit option values, and the property codec functions.
#pragma once

#include "base/lzma_status.hpp"
#include "base/refs.hpp"

#include <lzma.h>

namespace pylzma {

// Positional tuple for keyword-parsing a filter specifier; made by filters_module_init and kept
// for the life of the process.
extern PyObject *shared_empty_tuple;

// Makes the filter layer's process-wide objects (the module entry and the test hooks call it);
// -1 with an exception set.
int filters_module_init();

// Host converter convention ("O&" units): 1 after storing the value, 0 with an exception set.
int uint32_converter(PyObject *obj, void *ptr);
int lzma_mode_converter(PyObject *obj, void *ptr);
int lzma_mf_converter(PyObject *obj, void *ptr);

// Fills an LZMA1/LZMA2 options block from a preset level; false with LZMAError "Invalid
// compression preset: %u" when liblzma refuses the level.
bool options_from_preset(lzma_options_lzma *options, uint32_t preset);

// Fills one filter record from one filter specifier: 1 on success (the record owns a
// PyMem block in `options`), 0 with an exception set (no block left allocated).
int lzma_filter_converter(PyObject *spec, void *ptr);

// Room for up to four filters and the terminator.
inline constexpr int MAX_FILTERS = LZMA_FILTERS_MAX;

// liblzma filter records made from filter specifiers; the chain owns the options blocks that
// lzma_filter_converter gave them until it goes out of scope, and callers close the scope right
// after liblzma's initialiser or property encoder has returned. Until a parse succeeds it reads
// as the empty chain.
class FilterChain {
  public:
    FilterChain() {
        filters_[0] = {LZMA_VLI_UNKNOWN, nullptr};
    }
    FilterChain(const FilterChain &) = delete;
    FilterChain &operator=(const FilterChain &) = delete;
    ~FilterChain() {
        release();
    }

    // A sequence of specifiers. True with the chain terminated; false with an exception set,
    // every block made already freed.
    bool parse(PyObject *sequence);
    // One specifier, as a chain of one filter; as parse().
    bool parse_one(PyObject *spec);

    const lzma_filter *get() const {
        return filters_;
    }
    const lzma_filter &operator[](int i) const {
        return filters_[i];
    }

  private:
    // Frees the options block of each record before the terminator; leaves the empty chain.
    void release();

    lzma_filter filters_[MAX_FILTERS + 1];
};

// Module functions _encode_filter_properties and _decode_filter_properties.
PyObject *_lzma_encode_filter_properties(PyObject *module, PyObject *filter);
PyObject *_lzma_decode_filter_properties(PyObject *module, PyObject *const *args, Py_ssize_t nargs);

}  // namespace pylzma

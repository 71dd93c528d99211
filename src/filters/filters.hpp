// filters.hpp: filter specifiers into liblzma filter records and chains, the converters the
// host's keyword parser calls for 32-bit option values, and the property codec functions.
#pragma once

#include "base/lzma_status.hpp"
#include "base/refs.hpp"

#include <lzma.h>

namespace pylzma {

// Positional tuple for keyword-parsing a filter specifier; made by the module entry and kept
// for the life of the process.
extern PyObject *shared_empty_tuple;

// Host converter convention ("O&" units): 1 after storing the value, 0 with an exception set.
int uint32_converter(PyObject *obj, void *ptr);
int lzma_mode_converter(PyObject *obj, void *ptr);
int lzma_mf_converter(PyObject *obj, void *ptr);

// Fills one filter record from one filter specifier: 1 on success (the record owns a
// PyMem block in `options`), 0 with an exception set (no block left allocated).
int lzma_filter_converter(PyObject *spec, void *ptr);

// Room for up to four filters and the terminator.
inline constexpr int MAX_FILTERS = LZMA_FILTERS_MAX;
using FilterArray = lzma_filter[MAX_FILTERS + 1];

// True with the chain terminated; false with an exception set, every block made already freed.
bool parse_filter_chain_spec(FilterArray &chain, PyObject *sequence);
// Frees the options block of each record before the terminator.
void release_filter_chain(FilterArray &chain);

// A chain parsed from a Python sequence that owns its option blocks until it goes out of
// scope; callers close the scope right after liblzma's initialiser has returned. Until a parse
// succeeds it reads as the empty chain.
class FilterChain {
  public:
    FilterChain() {
        filters_[0] = {LZMA_VLI_UNKNOWN, nullptr};
    }
    FilterChain(const FilterChain &) = delete;
    FilterChain &operator=(const FilterChain &) = delete;
    ~FilterChain() {
        release_filter_chain(filters_);
    }

    bool parse(PyObject *sequence) {
        return parse_filter_chain_spec(filters_, sequence);
    }
    const lzma_filter *get() const {
        return filters_;
    }
    const lzma_filter &operator[](int i) const {
        return filters_[i];
    }

  private:
    FilterArray filters_;
};

// Module functions _encode_filter_properties and _decode_filter_properties.
PyObject *_lzma_encode_filter_properties(PyObject *module, PyObject *filter);
PyObject *_lzma_decode_filter_properties(PyObject *module, PyObject *const *args, Py_ssize_t nargs);

}  // namespace pylzma

// filters.hpp: filter specifiers into liblzma filter records and chains, and the converters
// the host's keyword parser calls for 32-bit option values.
#pragma once

#include "module/frame.hpp"

namespace pylzma {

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

// 0 with the chain terminated; -1 with an exception set, every block made already freed.
int parse_filter_chain_spec(FilterArray &chain, PyObject *sequence);
// Frees the options block of each record before the terminator.
void release_filter_chain(FilterArray &chain);

// A chain parsed from a Python sequence that owns its option blocks until it goes out of
// scope; callers close the scope right after liblzma's initialiser has returned.
class FilterChain {
  public:
    FilterChain() = default;
    FilterChain(const FilterChain &) = delete;
    FilterChain &operator=(const FilterChain &) = delete;
    ~FilterChain() {
        if (parsed_) {
            release_filter_chain(filters_);
        }
    }

    bool parse(PyObject *sequence) {
        parsed_ = parse_filter_chain_spec(filters_, sequence) == 0;
        return parsed_;
    }
    const lzma_filter *get() const {
        return filters_;
    }
    const lzma_filter &operator[](int i) const {
        return filters_[i];
    }

  private:
    FilterArray filters_;
    bool parsed_ = false;
};

}  // namespace pylzma

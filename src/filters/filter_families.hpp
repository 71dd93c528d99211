// filter_families.hpp: what the module knows about each filter ID, in one table.
#pragma once

#include "base/compat.hpp"

#include <lzma.h>

namespace pylzma {

struct FilterFamily {
    lzma_vli id;
    // A PyMem options block from a filter specifier; null with an exception set.
    void *(*parse_options)(PyObject *spec);
    // The option entries of a decoded specifier dict, after "id"; false with an exception set.
    bool (*add_fields)(PyObject *spec, const void *options);
};

// The row for `id`, or null for an ID the module does not take.
const FilterFamily *find_filter_family(lzma_vli id);

// The rows' functions: options parsers (filter_specifier.cpp) and field writers
// (property_codec.cpp).
void *parse_lzma_options(PyObject *spec);
void *parse_delta_options(PyObject *spec);
void *parse_bcj_options(PyObject *spec);
bool add_lzma1_fields(PyObject *spec, const void *options);
bool add_lzma2_fields(PyObject *spec, const void *options);
bool add_delta_fields(PyObject *spec, const void *options);
bool add_bcj_fields(PyObject *spec, const void *options);

}  // namespace pylzma

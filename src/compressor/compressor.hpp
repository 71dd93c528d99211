// compressor.hpp: the record behind each LZMACompressor object and the compressor's entry points.
#pragma once

#include "base/stream_core.hpp"

namespace pylzma {

// The C++ members are made and unmade by the type's RecordMembers list (compressor_type.cpp).
// Lifecycle: finished once flush() has begun, whatever its outcome.
struct Compressor {
    PyObject_HEAD
    StreamCore core;
    uint32_t threads;  // the worker threads of the encoder set up last, 0 before one is
};

extern PyTypeObject Compressor_type;
extern const StreamTexts compressor_texts;

PyObject *_lzma_LZMACompressor_compress(PyObject *self, PyObject *data);
PyObject *_lzma_LZMACompressor_flush(PyObject *self, PyObject *unused);

// Adds the LZMACompressor type to the module.
int compressor_module_init(PyObject *module);

}  // namespace pylzma

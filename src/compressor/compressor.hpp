// compressor.hpp: the record behind each LZMACompressor object and the entry points of its methods.
#pragma once

#include "module/frame.hpp"

namespace pylzma {

struct Compressor {
    PyObject_HEAD
    lzma_allocator allocator;
    lzma_stream stream;
    int flushed;
    PyThread_type_lock lock;  // made by the first initialisation, kept until deallocation
    bool ready;               // the last initialisation set up an encoder
};

extern PyTypeObject Compressor_type;

PyObject *_lzma_LZMACompressor_compress(PyObject *self, PyObject *data);
PyObject *_lzma_LZMACompressor_flush(PyObject *self, PyObject *unused);

// The lock of an object whose initialisation never ran is null, and `ready` is false after a
// failed one; both make the methods refuse the object.
PyObject *raise_not_initialized(const char *type_name);

}  // namespace pylzma

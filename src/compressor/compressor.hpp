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

}  // namespace pylzma

// decompressor.hpp: the record behind each LZMADecompressor object and its decompress() entry.
#pragma once

#include "module/frame.hpp"

namespace pylzma {

struct Decompressor {
    PyObject_HEAD
    lzma_allocator allocator;
    lzma_stream stream;  // next_in is null whenever no unconsumed input is held
    int check;
    bool eof;
    PyObject *unused_data;
    bool needs_input;
    uint8_t *carry_buffer;  // unconsumed input kept between calls (PyMem family)
    size_t carry_capacity;
    PyThread_type_lock lock;  // made by the first initialisation, kept until deallocation
    bool ready;               // the last initialisation set up a decoder
};

static_assert(sizeof(bool) == sizeof(char), "T_BOOL members read one char");

extern PyTypeObject Decompressor_type;

PyObject *_lzma_LZMADecompressor_decompress(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                            PyObject *kwnames);

}  // namespace pylzma

// compressor.hpp: the record behind each LZMACompressor object and the compressor's entry points.
#pragma once

#include "base/stream_core.hpp"
#include "module/module_name.hpp"

namespace pylzma {

// The C++ members are made and unmade by the type's RecordMembers list (compressor_type.cpp).
// Lifecycle: finished once flush() has begun, whatever its outcome.
struct Compressor {
    PyObject_HEAD
    StreamCore core;
    uint32_t threads;  // the worker threads of the encoder set up last, 0 before one is
#if PYLZMA_WIDE_FILTERS
    // What the encoder set up last can do besides compress() and flush(): end a block (an .xz
    // stream) and sync-flush (one thread, a chain of LZMA2 and delta filters only).
    bool ends_blocks;
    bool sync_flushes;
    bool at_block_start;  // nothing given since the set-up or the last end_block(): the chain may
                          // change
#endif
};

extern PyTypeObject Compressor_type;
extern const StreamTexts compressor_texts;

PyObject *_lzma_LZMACompressor_compress(PyObject *self, PyObject *data);
PyObject *_lzma_LZMACompressor_flush(PyObject *self, PyObject *unused);
#if PYLZMA_WIDE_FILTERS
PyObject *_lzma_LZMACompressor_end_block(PyObject *self, PyObject *unused);
PyObject *_lzma_LZMACompressor_sync_flush(PyObject *self, PyObject *unused);
PyObject *_lzma_LZMACompressor_change_filters(PyObject *self, PyObject *filters);
#endif

// Adds the LZMACompressor type to the module.
int compressor_module_init(PyObject *module);

}  // namespace pylzma

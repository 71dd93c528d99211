// frame.hpp: what the module frame shares with the other subsystems: the process-wide
// objects, liblzma status translation, the allocator bridge and output buffer growth.
#pragma once

#include "module/compat.hpp"
#include "module/refs.hpp"

#include <lzma.h>

#include <cstddef>

namespace pylzma {

// Created by the module entry and kept for the life of the process.
extern PyObject *lzma_error_type;     // _lzma.LZMAError
extern PyObject *shared_empty_tuple;  // positional tuple for keyword-parsing a filter specifier

// Initial size of every output bytes object (a decompressor may start smaller, at its limit).
inline constexpr Py_ssize_t INITIAL_BUFFER_SIZE = 8192;

// 0 for a success-like status; otherwise sets LZMAError (MemoryError for LZMA_MEM_ERROR) and
// returns 1.
int catch_lzma_error(lzma_ret status);

// liblzma's allocation callbacks, routed to the raw allocator (usable without the
// interpreter lock, since liblzma allocates inside lzma_code).
extern "C" void *PyLzma_Malloc(void *opaque, size_t items, size_t size);
extern "C" void PyLzma_Free(void *opaque, void *ptr);

inline constexpr lzma_allocator bridge_allocator() {
    return {PyLzma_Malloc, PyLzma_Free, nullptr};
}

// Enlarges `output` by an eighth of its size plus 6 bytes, never beyond a positive max_length.
int grow_buffer(PyObject **output, Py_ssize_t max_length);

// The object lock of a stream object is made by its first initialisation and kept until
// deallocation, so no thread can ever wait on a lock that is freed. False with MemoryError
// "Unable to allocate lock" when it cannot be made.
bool ensure_object_lock(PyThread_type_lock &lock);

// A stream object whose initialisation never ran, or whose last set-up failed, refuses work.
PyObject *raise_not_initialized(const char *type_name);

// Registration of each subsystem with the module, called by the module entry in order.
int constants_module_init(PyObject *module);
int compressor_module_init(PyObject *module);
int decompressor_module_init(PyObject *module);

// Module functions.
PyObject *_lzma_is_check_supported(PyObject *module, PyObject *arg);
PyObject *_lzma__encode_filter_properties(PyObject *module, PyObject *filter);
PyObject *_lzma__decode_filter_properties(PyObject *module, PyObject *const *args,
                                          Py_ssize_t nargs);

// TypeError for a float where an integer is expected; true when `obj` is a float.
bool reject_float(PyObject *obj);

}  // namespace pylzma

// lzma_status.hpp: translation of liblzma status codes into Python exceptions.
#pragma once

#include "base/compat.hpp"

#include <lzma.h>

namespace pylzma {

// _lzma.LZMAError, made by lzma_status_module_init and kept for the life of the process.
extern PyObject *lzma_error_type;

// Makes LZMAError and adds it to `module` (the module entry and the test hooks call it); -1 with
// an exception set.
int lzma_status_module_init(PyObject *module);

// True for the success-like statuses (LZMA_OK, LZMA_STREAM_END, LZMA_NO_CHECK, LZMA_GET_CHECK).
// Raises nothing, so a call holding an object lock can decide with it.
constexpr bool lzma_status_succeeded(lzma_ret status) {
    constexpr unsigned success_like =
        1u << LZMA_OK | 1u << LZMA_STREAM_END | 1u << LZMA_NO_CHECK | 1u << LZMA_GET_CHECK;
    auto index = static_cast<unsigned>(status);
    return index < 32 && (success_like >> index & 1u) != 0;
}

// True for a success-like status; otherwise sets LZMAError with the status's message
// (MemoryError for LZMA_MEM_ERROR) and returns false.
bool catch_lzma_error(lzma_ret status);

}  // namespace pylzma

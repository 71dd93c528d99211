// module.hpp: the parts of the module entry that live in files of their own.
#pragma once

#include "base/compat.hpp"

namespace pylzma {

// Adds the 28 integer constants (in _lzma_wide also the wider filter IDs liblzma supports).
int constants_module_init(PyObject *module);

// Module function is_check_supported.
PyObject *_lzma_is_check_supported(PyObject *module, PyObject *arg);

}  // namespace pylzma

// check_supported.cpp: the module function is_check_supported.
#include "base/arguments.hpp"
#include "base/lzma_check_calls.h"
#include "module/module.hpp"

namespace pylzma {

PyObject *_lzma_is_check_supported(PyObject *, PyObject *arg) {
    if (reject_float(arg)) {
        return nullptr;
    }
    int check_id = compat::long_as_int(arg);
    if (check_id == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    // A negative ID reaches liblzma as the large unsigned value it reinterprets to.
    return PyBool_FromLong(pylzma_check_is_supported(static_cast<uint32_t>(check_id)));
}

}  // namespace pylzma

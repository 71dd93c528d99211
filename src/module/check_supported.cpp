// check_supported.cpp: the module function is_check_supported and the float refusal it shares.
#include "module/frame.hpp"
#include "module/lzma_check_calls.h"

namespace pylzma {

bool reject_float(PyObject *obj) {
    if (PyType_IsSubtype(Py_TYPE(obj), &PyFloat_Type)) {
        PyErr_SetString(PyExc_TypeError, "integer argument expected, got float");
        return true;
    }
    return false;
}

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

// arguments.hpp: argument checks that several entry points share.
#pragma once

#include "base/compat.hpp"

namespace pylzma {

// True, with TypeError "integer argument expected, got float", when `obj` is a float.
inline bool reject_float(PyObject *obj) {
    if (PyType_IsSubtype(Py_TYPE(obj), &PyFloat_Type)) {
        PyErr_SetString(PyExc_TypeError, "integer argument expected, got float");
        return true;
    }
    return false;
}

}  // namespace pylzma

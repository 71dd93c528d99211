// output_buffer.cpp: growth rule for the output bytes objects that liblzma writes into.
#include "base/output_buffer.hpp"

namespace pylzma {

bool grow_buffer(PyObject **output, Py_ssize_t max_length) {
    Py_ssize_t size = PyBytes_GET_SIZE(*output);
    if (size > (PY_SSIZE_T_MAX - 6) - (size >> 3)) {
        PyErr_NoMemory();
        return false;
    }
    Py_ssize_t new_size = size + (size >> 3) + 6;
    if (max_length > 0 && new_size > max_length) {
        new_size = max_length;
    }
    return _PyBytes_Resize(output, new_size) == 0;
}

}  // namespace pylzma

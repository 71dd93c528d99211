// object_state.cpp: what both stream types do with their object lock and their ready state.
#include "module/frame.hpp"

namespace pylzma {

bool ensure_object_lock(PyThread_type_lock &lock) {
    if (lock == nullptr) {
        lock = PyThread_allocate_lock();
        if (lock == nullptr) {
            PyErr_SetString(PyExc_MemoryError, "Unable to allocate lock");
            return false;
        }
    }
    return true;
}

PyObject *raise_not_initialized(const char *type_name) {
    PyErr_Format(PyExc_ValueError, "%s object is not initialized", type_name);
    return nullptr;
}

}  // namespace pylzma

// object_lock.cpp: taking a stream object's lock, and making it.
#include "base/object_lock.hpp"

namespace pylzma {

void wait_for_object_lock(PyThread_type_lock lock) {
    PyThreadState *saved = PyEval_SaveThread();
    PyThread_acquire_lock(lock, 1);
    PyEval_RestoreThread(saved);
}

bool ObjectLock::make() {
    if (lock_ == nullptr) {
        lock_ = PyThread_allocate_lock();
        if (lock_ == nullptr) {
            PyErr_SetString(PyExc_MemoryError, "Unable to allocate lock");
            return false;
        }
    }
    return true;
}

}  // namespace pylzma

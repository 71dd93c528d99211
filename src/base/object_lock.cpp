// object_lock.cpp: taking a stream object's lock, and making it.
#include "base/object_lock.hpp"

#include "base/refs.hpp"

namespace pylzma {

void wait_for_object_lock(PyThread_type_lock lock) {
    GilRelease nogil;
    PyThread_acquire_lock(lock, 1);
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

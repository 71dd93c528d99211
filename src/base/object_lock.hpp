// object_lock.hpp: the lock that serialises the calls on one stream object.
#pragma once

#include "base/compat.hpp"

#include <pythread.h>

#include <atomic>

namespace pylzma {

// Waits for `lock` with the interpreter lock released.
void wait_for_object_lock(PyThread_type_lock lock);

// Takes `lock` without waiting when it is free; otherwise waits for it with the interpreter lock
// released, so the holder (which needs the interpreter lock back after each liblzma call) can
// finish.
inline void acquire_object_lock(PyThread_type_lock lock) {
    if (PyThread_acquire_lock(lock, 0) == 0) {
        wait_for_object_lock(lock);
    }
}

// Made by the object's first initialisation and kept until deallocation, so no thread can ever
// wait on a lock that is freed. It knows the thread that holds it: a thread that asks again for
// a lock it holds is refused at once instead of waiting for ever.
class ObjectLock {
  public:
    ObjectLock() = default;
    ObjectLock(const ObjectLock &) = delete;
    ObjectLock &operator=(const ObjectLock &) = delete;
    ~ObjectLock() {
        if (lock_ != nullptr) {
            PyThread_free_lock(lock_);
        }
    }

    bool made() const {
        return lock_ != nullptr;
    }
    // Makes the lock unless it exists; false with MemoryError "Unable to allocate lock".
    bool make();

    // Takes the lock (acquire_object_lock); false, taking nothing, when this thread holds it.
    bool acquire() {
        unsigned long me = PyThread_get_thread_ident();
        if (owner_.load(std::memory_order_relaxed) == me) {
            return false;
        }
        acquire_object_lock(lock_);
        owner_.store(me, std::memory_order_relaxed);
        return true;
    }
    // Takes the lock only when it is free; false, taking nothing, when any thread holds it.
    bool try_acquire() {
        if (PyThread_acquire_lock(lock_, 0) == 0) {
            return false;
        }
        owner_.store(PyThread_get_thread_ident(), std::memory_order_relaxed);
        return true;
    }
    void release() {
        owner_.store(0, std::memory_order_relaxed);
        PyThread_release_lock(lock_);
    }

  private:
    PyThread_type_lock lock_ = nullptr;
    // Only the holder writes its own identity here, so only the holder can read it back.
    std::atomic<unsigned long> owner_{0};
};

}  // namespace pylzma
